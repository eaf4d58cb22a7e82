// The controller of the KM7046 DSP chip. The chip speaks a word-addressed protocol of its own:
// every command names a register space, a memory and a word range, commands carry a CRC-16 and
// replies start with D2 02. Memories 0 to 3 are the programs (parameter Valid), memory 4 the
// control memory with the identity; everything else is reached through the requests a product
// library queues on a memory.
//
// Command word (3 bytes): a 6-bit code (bits 0-1 memory, bit 2 burn form, bit 3 RAM-write form,
// bits 4-5 register space; space 0 is the burn-only memory space) and a 15-bit address (word
// address << 6 | word count, 2 bytes a word). Byte 0 = code << 2 with address bits 14..13,
// byte 1 = address bits 12..5, byte 2 = address bits 4..0 << 3.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "programmer/controller.h"

namespace controllers {

namespace km7046 {
inline constexpr int kAccess = 0x18;               // space 1, RAM-write form
inline constexpr int kAccessOpenAddress = 0x2080;  // word 130
inline constexpr int kAccessCloseAddress = 0x20C0; // word 131
inline constexpr int kSpeed = 0x28;                // space 2, RAM-write form
inline constexpr int kSpeedAddress = 0x81;
inline constexpr int kWindow = 0x18;
inline constexpr int kWindowAddress = 0x42;
inline constexpr int kValidAddress = 0xFC1;     // code: the memory number; | 4 to write
inline constexpr int kIdentityCode = 3;         // memory space, memory 3
inline constexpr int kIdentityAddress = 0x4808; // word 288, 8 words
inline constexpr int kSerialAddress = 0x4807;   // word 288, 7 words
inline constexpr int kAlgorithm = 0x20;         // space 2
inline constexpr int kAlgorithmAddress = 0x241; // word 9
inline constexpr int kIdentityWrite = 0x27;     // space 2, burn form, memory 3
inline constexpr int kIdentityWriteAddress = 0x08;
inline constexpr int kStaticCode = 3;
inline constexpr int kStaticAddress = 0x5681; // word 346
inline constexpr int kSwitch = 0x3C;          // | memory number, address 0

inline constexpr int kBurnForm = 0x04;
inline constexpr int kRamWriteForm = 0x08;
inline constexpr int kFetch = 0x0C; // both forms: fetch the reply of an announced read
inline constexpr int kControlMemory = 4;
inline constexpr int kRequestBytes = 64;

// The speed byte for the box's top speed in bits per second.
std::uint8_t SpeedByte(LONG bitsPerSecond);
// The 3-byte command word of a code and a command address.
std::array<std::uint8_t, 3> CommandWord(int code, int address);
// The memory word a register word is mirrored to on a burn; none for a word the table lacks.
std::optional<int> MirrorWord(int registerWord);

// CRC-16 with polynomial 0x8005, initial value 0, no reflection, no final XOR, computed most
// significant bit first through a table built on construction. Check value 0xFEE8.
class Crc16 {
public:
    Crc16();
    std::uint16_t Compute(std::span<const std::uint8_t> bytes) const;

private:
    std::array<std::uint16_t, 256> table_{};
};
} // namespace km7046

class KM7046Controller : public programmer::ChipController {
public:
    KM7046Controller(const programmer::ControllerDescriptor& descriptor,
                     const programmer::ControllerContext& context);

    HRESULT Init(IParameters* params, IRequests* requests, LONG requestCount,
                 LONG* result) override;
    HRESULT Read(SHORT memoryno, IParameters* params, IRequests* requests,
                 LONG requestCount) override;
    HRESULT WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests, LONG requestCount,
                      bool burn, bool verify) override;
    HRESULT SwitchToMemory(SHORT memoryno, LONG reserved) override;

    // The chip-command operations, in table order: read n bytes of a word range; write n data
    // bytes.
    virtual HRESULT ExchangeCommand(int code, int address, std::uint8_t* out, LONG n);
    virtual HRESULT WriteCommand(int code, int address, const std::uint8_t* data, LONG n);

    // State, for the component's tests.
    std::int32_t CachedSerialID() const { return cachedSerialId_; }
    std::int32_t MemoryValid(int memory) const {
        return memoryValid_[static_cast<std::size_t>(memory & 3)];
    }
    bool OpenByRequest() const { return openByRequest_; }

private:
    HRESULT CheckSignature(const std::uint8_t* reply);
    HRESULT Access(int address);
    HRESULT Window(bool open);
    // The code and command address of a request for memoryno (space in f.address).
    HRESULT RequestCommand(SHORT memoryno, LONG space, LONG subAddress, bool absolute, int* code,
                           int* address);
    void FollowAddress(int address);
    HRESULT ReadRequests(SHORT memoryno, IRequests* requests, LONG requestCount);
    using IdentityBlock = std::array<std::uint8_t, 16>;
    HRESULT ReadIdentityBlock(IdentityBlock* block);
    HRESULT ReadIdentity(IParameters* params);
    HRESULT WriteIdentity(IParameters* params);
    HRESULT WriteRequests(SHORT memoryno, IRequests* requests, LONG requestCount, bool burn,
                          bool verify);

    std::int32_t cachedSerialId_ = 0;
    std::array<std::int32_t, 4> memoryValid_{-1, -1, -1, -1};
    bool openByRequest_ = false;
    km7046::Crc16 crc_;
};

} // namespace controllers
