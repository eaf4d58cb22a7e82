/*
 * Copies one queued request into plain fields, stopping at the first call that fails and returning
 * its HRESULT. After such a return f may be partly filled, but its data is replaced only on
 * success.
 */
#include "requests.h"

#include <algorithm>

namespace controllers {

HRESULT ReadRequest(IRequests* requests, LONG index, int maxBytes, ComPtr<IRequest>* request,
                    RequestFields* f) {
    HRESULT hr = requests->get_Item(index, request->put());
    if (FAILED(hr))
        return hr;
    VARIANT_BOOL absolute = VARIANT_FALSE;
    if (FAILED(hr = (*request)->get_Address(&f->address)) ||
        FAILED(hr = (*request)->get_SubAddress(&f->subAddress)) ||
        FAILED(hr = (*request)->get_AbsoluteAddress(&absolute)))
        return hr;
    f->absolute = absolute != VARIANT_FALSE;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(std::max(maxBytes, 0)));
    LONG actual = 0;
    hr = (*request)->GetData(static_cast<LONG>(data.size()), data.data(), &actual);
    if (FAILED(hr))
        return hr;
    // Keeps the count inside the buffer: with room for 4 bytes, 9 becomes 4 and -1 becomes 0.
    actual = std::clamp<LONG>(actual, 0, static_cast<LONG>(data.size()));
    data.resize(static_cast<std::size_t>(actual));
    f->data = std::move(data);
    return S_OK;
}

} // namespace controllers
