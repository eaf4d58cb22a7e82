// Internal to platform_ipc: the bytes of one message and of its answer on the socket.
// Little-endian, field by field:
//   request: u32 magic, u16 version, u16 flags, u32 id, u64 wparam, i64 lparam,
//            u32 payload length, payload
//   answer:  u32 magic, i64 result
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "ipc/messages.h"

namespace ipc::wire {

inline constexpr uint32_t kRequestMagic = 0x534D5643; // "CVMS"
inline constexpr uint32_t kAnswerMagic = 0x524D5643;  // "CVMR"
inline constexpr uint16_t kVersion = 1;
inline constexpr uint16_t kWantsAnswer = 1;
inline constexpr size_t kHeaderSize = 32;
inline constexpr size_t kAnswerSize = 12;

template <typename T>
void Put(std::string& out, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) {
        out += char(uint8_t(uint64_t(value) >> (8 * i)));
    }
}

template <typename T>
T Get(const char* p) {
    uint64_t v = 0;
    for (size_t i = 0; i < sizeof(T); ++i) {
        v |= uint64_t(uint8_t(p[i])) << (8 * i);
    }
    return T(v);
}

inline std::string EncodeRequest(const MessageData& msg, bool wantsAnswer) {
    std::string out;
    out.reserve(kHeaderSize + msg.payload.size());
    Put<uint32_t>(out, kRequestMagic);
    Put<uint16_t>(out, kVersion);
    Put<uint16_t>(out, wantsAnswer ? kWantsAnswer : 0);
    Put<uint32_t>(out, msg.id);
    Put<uint64_t>(out, msg.wparam);
    Put<uint64_t>(out, uint64_t(msg.lparam));
    Put<uint32_t>(out, uint32_t(msg.payload.size()));
    out += msg.payload;
    return out;
}

inline bool DecodeRequest(const char* p, size_t n, Message& out, bool& wantsAnswer) {
    if (n < kHeaderSize || Get<uint32_t>(p) != kRequestMagic || Get<uint16_t>(p + 4) != kVersion) {
        return false;
    }
    const uint32_t length = Get<uint32_t>(p + 28);
    if (length > kMaxPayload || n != kHeaderSize + length) {
        return false;
    }
    wantsAnswer = (Get<uint16_t>(p + 6) & kWantsAnswer) != 0;
    out.id = Get<uint32_t>(p + 8);
    out.wparam = Get<uint64_t>(p + 12);
    out.lparam = int64_t(Get<uint64_t>(p + 20));
    out.payload.assign(p + kHeaderSize, length);
    return true;
}

inline std::string EncodeAnswer(int64_t result) {
    std::string out;
    Put<uint32_t>(out, kAnswerMagic);
    Put<uint64_t>(out, uint64_t(result));
    return out;
}

} // namespace ipc::wire
