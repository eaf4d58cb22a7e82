// Placeholder: no graph is built yet.
#include "rundle/graphs.h"

#include "rundle/errors.h"

namespace rundle {

HRESULT CreateGraphCalculator(int, const OwnPages&, const Environment&, const char* progId,
                              std::unique_ptr<GraphCalculator>*) {
    return Error(Code::BadGraphNumber, E_RUNDLE, progId);
}

} // namespace rundle
