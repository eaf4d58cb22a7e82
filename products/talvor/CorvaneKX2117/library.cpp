// CorvaneKX2117: the KX2117 chip of the Talvor platform, two channels that follow a wideband
// detector, a volume control, the detector time codes and a generic biquad.
#include "orsena/library_module.h"
#include "talvor/definitions.h"

namespace {

const talvor::LibraryDefinition& Definition() {
    return talvor::Kx2117Definition();
}

} // namespace

TALVOR_LIBRARY_MODULE(Definition, "CorvaneKX2117 1.0 Type Library")
