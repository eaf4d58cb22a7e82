// Reading the requests a product library queues on a memory: the fields every chip family
// interprets in its own way, and the data bytes up to a family's limit.
#pragma once

#include <cstdint>
#include <vector>

#include "brovik/core.h"
#include "com/unknown.h"

namespace controllers {

struct RequestFields {
    LONG address = 0;    // Address: the command code, register class or space of the chip
    LONG subAddress = 0; // SubAddress: the command address, row or block
    bool absolute = false;
    std::vector<std::uint8_t> data; // at most the limit given to ReadRequest
};

// Item(index) of the collection into *request and its fields into *f, with up to maxBytes
// data bytes.
HRESULT ReadRequest(IRequests* requests, LONG index, int maxBytes, ComPtr<IRequest>* request,
                    RequestFields* f);

} // namespace controllers
