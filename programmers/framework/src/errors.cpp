/*
 * Reports a component's error text and source through com::ReportError, always under the
 * IProgrammer interface id.
 */
#include "programmer/errors.h"

#include "brovik/programmer.h"
#include "com/errorinfo.h"

namespace programmer {

HRESULT ReportComponentError(HRESULT hr, std::string_view text, std::string_view source) noexcept {
    return com::ReportError(hr, text, IProgrammer::iid, source);
}

} // namespace programmer
