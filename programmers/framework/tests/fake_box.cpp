/*
 * Keeps one scripted box for the whole process: Log records each operation with its tick and fails
 * the one named by failOn, and the tests read the log back through CallsOf and Texts.
 */
#include "fake_box.h"

#include "com/errorinfo.h"
#include "timing/clock.h"

namespace fakebox {

Box& Box::Instance() {
    static Box box;
    return box;
}

void Box::Reset() {
    *this = Box{};
}

HRESULT Box::Log(const std::string& what, int ear) {
    calls.push_back(Call{what, ear, timing::tick_count()});
    // The match must end at a space or at the end, so "Read" does not fail "ReadBits 8".
    if (!failOn.empty() && what.compare(0, failOn.size(), failOn) == 0 &&
        (what.size() == failOn.size() || what[failOn.size()] == ' '))
        return com::ReportError(failure, "The fake box failed in " + failOn + ".");
    return S_OK;
}

std::vector<Call> Box::CallsOf(const std::string& prefix) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
        if (c.what.compare(0, prefix.size(), prefix) == 0)
            out.push_back(c);
    }
    return out;
}

std::vector<std::string> Box::Texts() const {
    std::vector<std::string> out;
    for (const Call& c : calls)
        out.push_back(c.what);
    return out;
}

} // namespace fakebox
