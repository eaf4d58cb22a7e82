// What a memory holds, for the layer's tests: its request queue, and each request as
// "address sub abs|rel bytes".
#pragma once

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "brovik/core.h"

namespace rundle_test {

inline ComPtr<IRequests> RequestsOf(IMemory* memory) {
    ComPtr<IMemory2> m2;
    ComPtr<IRequests> requests;
    if (memory && SUCCEEDED(memory->QueryInterface(IMemory2::iid, m2.put_void())))
        m2->get_Requests(requests.put());
    return requests;
}

inline std::vector<std::string> Describe(IMemory* memory) {
    std::vector<std::string> out;
    ComPtr<IRequests> requests = RequestsOf(memory);
    if (!requests)
        return out;
    LONG n = 0;
    requests->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IRequest> r;
        requests->get_Item(i, r.put());
        LONG address = 0, sub = 0, actual = -1;
        VARIANT_BOOL absolute = VARIANT_FALSE;
        unsigned char data[64];
        r->get_Address(&address);
        r->get_SubAddress(&sub);
        r->get_AbsoluteAddress(&absolute);
        r->GetData(64, data, &actual);
        out.push_back(std::to_string(address) + " " + std::to_string(sub) +
                      (absolute ? " abs " : " rel ") + std::to_string(actual));
    }
    return out;
}

// "address sub abs|rel 32" for each (address, page) pair: the text Describe gives whole pages.
inline std::vector<std::string> PageRequests(std::initializer_list<std::pair<int, int>> pages,
                                             bool absolute) {
    std::vector<std::string> out;
    for (auto [address, page] : pages)
        out.push_back(std::to_string(address) + " " + std::to_string(2 * page) +
                      (absolute ? " abs 32" : " rel 32"));
    return out;
}

} // namespace rundle_test
