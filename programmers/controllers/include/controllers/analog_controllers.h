// The controllers of the programmable analog chips KP2938, KP2931 and KR6604. Each memory of
// these chips is one short bit field read or written in a single bit-stream exchange; the
// parameters of a memory are fields of that stream (resistor list indexes, switches, a
// validity bit, identity numbers). The requests queued on a memory, their count and the verify
// flag mean nothing to these chips: a burn is verified by the framework's read-back, and the
// burn pulse is the transport's business (it gets the burn flag and the chip type).
//
// Stream layout: the command and its data are one buffer sent in order, each byte most
// significant bit first; bit position 0 is bit 7 of byte 0. A reversed field holds its
// parameter least significant bit first.
#pragma once

#include <cstdint>
#include <span>

#include "programmer/controller.h"

namespace controllers {

namespace analog {
// One parameter's field in the buffer of an exchange.
struct Field {
    const char16_t* name;
    int first; // bit position in the buffer
    int width;
    bool reversed;
};
// A bit of the buffer that a write sends with a fixed value and no parameter sets.
struct FixedBit {
    int position;
    int value;
};
} // namespace analog

// What the three controllers share: the order of Init, Read and WriteBurn and their checks.
// The chips differ in their command, exchange lengths, reply check, fields and pauses.
class AnalogController : public programmer::ChipController {
public:
    using ChipController::ChipController;

    HRESULT Init(IParameters* params, IRequests* requests, LONG requestCount,
                 LONG* result) override;
    HRESULT Timing(LONG* result) override;
    HRESULT Read(SHORT memoryno, IParameters* params, IRequests* requests,
                 LONG requestCount) override;
    HRESULT WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests, LONG requestCount,
                      bool burn, bool verify) override;
    // The chip switches memories when a memory is read.
    HRESULT SwitchToMemory(SHORT memoryno, LONG reserved) override;

protected:
    // The chip's control memory (the one Read allows before Init).
    virtual SHORT ControlMemory() const = 0;
    // The pause between the timing measurement and the control-memory read of Init.
    virtual int InitPauseMs() const = 0;
    // Command bits, and the bits of a whole exchange of memoryno (command and data).
    virtual LONG CommandBits() const = 0;
    virtual LONG ExchangeBitsOf(SHORT memoryno) const = 0;
    // The command of memoryno into buffer: the read form, or the write or burn form.
    virtual void PutCommand(SHORT memoryno, bool write, bool burn, std::uint8_t* buffer) const = 0;
    // Whether the reply is the one this chip sends for memoryno.
    virtual bool ReplyMatches(SHORT memoryno, const std::uint8_t* reply) const = 0;
    virtual std::span<const analog::Field> Fields(SHORT memoryno) const = 0;
    virtual std::span<const analog::FixedBit> FixedBits(SHORT /*memoryno*/) const { return {}; }
    // The data of memoryno into buffer from the parameters; may talk to the device first.
    virtual HRESULT BuildData(SHORT memoryno, IParameters* params, std::uint8_t* buffer);
    // Runs after a read with parameters stored them.
    virtual void AfterRead(SHORT /*memoryno*/, const std::uint8_t* /*reply*/) {}
    // The step before a write is built (KP2931 burns measure the timing first).
    virtual HRESULT BeforeWrite(SHORT /*memoryno*/, bool /*burn*/) { return S_OK; }
    // The step after a successful write, whose result becomes the operation's.
    virtual HRESULT AfterWrite(SHORT /*memoryno*/, bool /*burn*/, HRESULT transport) {
        return transport;
    }
    // Init's closing step after the control memory was read.
    virtual HRESULT FinishInit(LONG* /*result*/) { return S_OK; }

    HRESULT OtherModel() const;
    bool InRange(SHORT memoryno) const { return memoryno >= 0 && memoryno < MemoryCount(); }
};

// KP2938: six memories; command bit 7 burn, bits 6-4 the memory number reversed, 1010.
class KP2938Controller : public AnalogController {
public:
    using AnalogController::AnalogController;
    static std::uint8_t Command(SHORT memoryno, bool burn);

protected:
    SHORT ControlMemory() const override { return 4; }
    int InitPauseMs() const override { return 20; }
    LONG CommandBits() const override { return 8; }
    LONG ExchangeBitsOf(SHORT) const override { return 44; }
    void PutCommand(SHORT memoryno, bool write, bool burn, std::uint8_t* buffer) const override;
    bool ReplyMatches(SHORT memoryno, const std::uint8_t* reply) const override;
    std::span<const analog::Field> Fields(SHORT memoryno) const override;
};

// KP2931: two memories; command memory x 16 + 6, +0x80 write, +0xC0 burn. A burn measures the
// timing first; a write of memory 0 keeps the device's bits beside ManID.
class KP2931Controller : public AnalogController {
public:
    using AnalogController::AnalogController;
    static std::uint8_t Command(SHORT memoryno, bool write, bool burn);

protected:
    SHORT ControlMemory() const override { return 0; }
    int InitPauseMs() const override { return 20; }
    LONG CommandBits() const override { return 8; }
    LONG ExchangeBitsOf(SHORT memoryno) const override { return memoryno == 0 ? 23 : 42; }
    void PutCommand(SHORT memoryno, bool write, bool burn, std::uint8_t* buffer) const override;
    bool ReplyMatches(SHORT memoryno, const std::uint8_t* reply) const override;
    std::span<const analog::Field> Fields(SHORT memoryno) const override;
    HRESULT BuildData(SHORT memoryno, IParameters* params, std::uint8_t* buffer) override;
    HRESULT BeforeWrite(SHORT memoryno, bool burn) override;
};

// KR6604: five memories; a 12-bit command whose bits 4-11 carry the complement of an echo
// byte the chip answers with: the raw manufacturer byte of memory 4 for memories 0 to 3,
// 0x80 for memory 4.
class KR6604Controller : public AnalogController {
public:
    using AnalogController::AnalogController;

    // Memory 4's ManID byte exactly as the chip sent it, from the last read of memory 4 that
    // was given parameters.
    std::uint8_t ManufacturerByte() const { return manufacturerByte_; }
    std::uint8_t EchoByte(SHORT memoryno) const;

protected:
    SHORT ControlMemory() const override { return 4; }
    int InitPauseMs() const override { return 100; }
    LONG CommandBits() const override { return 12; }
    LONG ExchangeBitsOf(SHORT) const override { return 40; }
    void PutCommand(SHORT memoryno, bool write, bool burn, std::uint8_t* buffer) const override;
    bool ReplyMatches(SHORT memoryno, const std::uint8_t* reply) const override;
    std::span<const analog::Field> Fields(SHORT memoryno) const override;
    std::span<const analog::FixedBit> FixedBits(SHORT memoryno) const override;
    void AfterRead(SHORT memoryno, const std::uint8_t* reply) override;
    HRESULT AfterWrite(SHORT memoryno, bool burn, HRESULT transport) override;
    HRESULT FinishInit(LONG* result) override;

private:
    std::uint8_t manufacturerByte_ = 0;
};

} // namespace controllers
