// What the stand-ins of outside libraries (DSXXX, Qellib, MCARD32) share: a record of every
// call and faults that make the next call of one entry point return a code (internal to the
// stand-ins).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace simqel {

struct CallLog {
    std::vector<std::string> calls;
    std::map<std::string, std::int32_t> faults;

    // Records "name(args)"; the code of a fault waiting for the call, or 0.
    std::int32_t Enter(const std::string& name, const std::string& args) {
        calls.push_back(name + "(" + args + ")");
        const auto f = faults.find(name);
        if (f == faults.end())
            return 0;
        const std::int32_t code = f->second;
        faults.erase(f);
        return code;
    }
    void Clear() {
        calls.clear();
        faults.clear();
    }
};

} // namespace simqel
