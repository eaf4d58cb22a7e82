/*
 * Plays a chip that gives one fixed answer whatever is sent to it: a factory picks the answer
 * bytes by family name, and each exchange is counted and copies them out with zeros behind.
 */
#include "virtualcontrollers/identity_devices.h"

#include <algorithm>

namespace simcontrollers {

bool IdentityDevice::Exchange(std::span<const std::uint8_t> /*sent*/, int /*sent_bits*/,
                              std::span<std::uint8_t> reply, int reply_bits) {
    std::lock_guard lk(m_);
    ++exchanges_;
    // A reply of 44 bits takes 6 bytes, so the answer 35 gives 35 00 00 00 00 00; a shorter reply
    // cuts a long answer off.
    const std::size_t n = std::min(reply.size(), static_cast<std::size_t>((reply_bits + 7) / 8));
    std::fill(reply.begin(), reply.begin() + static_cast<std::ptrdiff_t>(n), 0);
    std::copy_n(answer_.begin(), std::min(n, answer_.size()), reply.begin());
    return true;
}

int IdentityDevice::exchanges() const {
    std::lock_guard lk(m_);
    return exchanges_;
}

std::unique_ptr<IdentityDevice> MakeIdentityDevice(std::string_view family, double clock_hz) {
    auto probe = [](std::uint8_t byte7) {
        std::vector<std::uint8_t> a = {0xD2, 0x22, 0x22};
        a.resize(3 + 16, 0);
        // The block starts at index 3, so its byte 7 is at index 10.
        a[3 + 7] = byte7;
        return a;
    };
    std::vector<std::uint8_t> answer;
    if (family == "KP2931")
        answer = {0x09};
    else if (family == "KP2938")
        answer = {0x35};
    else if (family == "KR6604")
        answer = {0x70};
    else if (family == "KM7044")
        answer = probe(0x00);
    else if (family == "KQ91")
        answer = probe(0x60);
    else if (family == "KM7031")
        answer = {0xD2, 0x82, 0x40};
    else if (family == "KM7046")
        answer = {0xD2, 0x02, 0x40};
    else
        return nullptr;
    return std::make_unique<IdentityDevice>(std::move(answer), clock_hz);
}

} // namespace simcontrollers
