// CorvaneKX2104Cfg: the KX2104 chip of the Talvor platform, two channels with a five-stage
// equaliser.
#include "orsena/library_module.h"
#include "talvor/definitions.h"

namespace {

const talvor::LibraryDefinition& Definition() {
    return talvor::Kx2104Definition();
}

} // namespace

TALVOR_LIBRARY_MODULE(Definition, "CorvaneKX2104Cfg 1.0 Type Library")
