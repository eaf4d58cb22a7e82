// Test support: what a caller sees of a failing call.
//
//   ErrorObject e = TakeError();          // the thread's error object, taken out of its slot
//   EXPECT_EQ(Fails(obj->Call()), (Failure{0x80028E02, "Index out of range."}));
//
// Fails(hr) pairs a failing HRESULT with the description of the error object it left (and
// takes that object); a success reads "(succeeded)". A Failure prints as 0x<hr> "<text>", so a
// mismatch shows both.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>

#include "com/errorinfo.h"
#include "com/types.h"

namespace testsupport {

struct ErrorObject {
    bool present = false;
    std::string description;
    std::string source;
    GUID iid{};
};

inline ErrorObject TakeError() {
    ErrorObject e;
    if (auto info = com::TakeErrorInfo()) {
        e.present = true;
        e.description = info->description;
        e.source = info->source;
        e.iid = info->iid;
    }
    return e;
}

struct Failure {
    uint32_t hr = 0;
    std::string text;

    Failure() = default;
    // Both forms, so that a code is written as the documents give it (0x80028E02) or as the
    // named HRESULT (E_INVALIDARG).
    Failure(uint32_t code, std::string description) : hr(code), text(std::move(description)) {}
    Failure(HRESULT code, std::string description)
        : hr(static_cast<uint32_t>(code)), text(std::move(description)) {}

    friend bool operator==(const Failure&, const Failure&) = default;
};

inline std::ostream& operator<<(std::ostream& os, const Failure& f) {
    return os << std::hex << "0x" << f.hr << std::dec << " \"" << f.text << "\"";
}

inline Failure Fails(HRESULT hr) {
    if (SUCCEEDED(hr))
        return {hr, "(succeeded)"};
    return {hr, com::TakeErrorDescription()};
}

} // namespace testsupport
