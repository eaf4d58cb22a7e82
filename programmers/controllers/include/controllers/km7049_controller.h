// The controller of the KM7049 DSP chip. It speaks the Pelagon chip command protocol through
// the transport's bit operations: memories 0 to 3 are the chip's four programs (parameter
// Valid), memory 4 the control memory with the identity; everything else on the chip is
// reached through the requests a product library queues on a memory, one chip command each.
//
// Command word: a 6-bit code at positions 0..5 (MSB first), a 14-bit address at 6..19 (LSB
// first) and 1011 at 20..23. Code bit 0x08 is the command modifier: set for the normal
// variant, clear for the boot-mode variant the chip takes while its status shows the mode bit.
#pragma once

#include <array>
#include <cstdint>

#include "programmer/controller.h"
#include "telvex/protocol/sda.h"

namespace controllers {

struct RequestFields;

// Codes and addresses of the commands the controller builds itself.
namespace km7049 {
inline constexpr int kStatus = 0x28;
inline constexpr int kReadSdaPage = 0x20;
inline constexpr int kEepromRead = 0x31;   // | modifier, address 2 x page
inline constexpr int kConfigRead = 0x32;   // | modifier, address 17
inline constexpr int kConfigWrite = 0x02;  // | modifier, address 16
inline constexpr int kSetSpeed = 0x1D;     // address 8s + 1
inline constexpr int kControl = 0x12;      // boot-mode variant only: 66 open, 67 close
inline constexpr int kPageLoad = 0x36;     // | modifier
inline constexpr int kPageWrite = 0x06;    // | modifier
inline constexpr int kLowGain = 0x14;      // | modifier: 338 on, 346 off
inline constexpr int kSwitchMemory = 0x1E; // address 512n + 4

inline constexpr int kIdentityCheckAddress = 20; // EEPROM page 10
inline constexpr int kConfigReadAddress = 17;
inline constexpr int kConfigWriteAddress = 16;
inline constexpr int kOpenAddress = 66;
inline constexpr int kCloseAddress = 67;
inline constexpr int kValidityAddress = 1000;
inline constexpr int kIdentityAddress = 2024;
inline constexpr int kLowGainOnAddress = 338;
inline constexpr int kLowGainOffAddress = 346;

inline constexpr int kModifierNormal = 8;
inline constexpr int kCodePage = 0x04;
inline constexpr int kCodeRead = 0x10;
inline constexpr int kCodeRelative = 0x20;
inline constexpr int kRawMemory = 100;
inline constexpr int kControlMemory = 4;
inline constexpr int kMaxRequestBytes = 35;
inline constexpr std::uint8_t kIdentitySignature = 173;

// A field of a 32-byte page: positions first..last from the most significant bit of byte 0,
// the value most significant bit first.
struct PageSpan {
    int first;
    int last;
};
std::uint64_t PageField(const std::array<std::uint8_t, pelagon::kDataBytes>& page, PageSpan s);
void SetPageField(std::array<std::uint8_t, pelagon::kDataBytes>& page, PageSpan s,
                  std::uint64_t value);
} // namespace km7049

class KM7049Controller : public programmer::ChipController {
public:
    KM7049Controller(const programmer::ControllerDescriptor& descriptor,
                     const programmer::ControllerContext& context);

    HRESULT Init(IParameters* params, IRequests* requests, LONG requestCount,
                 LONG* result) override;
    HRESULT Read(SHORT memoryno, IParameters* params, IRequests* requests,
                 LONG requestCount) override;
    HRESULT WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests, LONG requestCount,
                      bool burn, bool verify) override;
    HRESULT SwitchToMemory(SHORT memoryno, LONG reserved) override;

    // The chip-command operations, in table order. n counts data bytes (raw: the whole
    // command); out receives n reply bytes (from reply byte 3, raw from byte 0).
    virtual HRESULT ExchangeCommand(int code, int address, const std::uint8_t* rawCommand,
                                    std::uint8_t* out, LONG n, bool raw);
    virtual HRESULT ReadStatus(std::uint8_t* out, LONG n);
    virtual HRESULT WriteCommand(int code, int address, const std::uint8_t* data, std::uint8_t* out,
                                 LONG n, bool raw);
    virtual HRESULT CheckReplyCrc(const std::uint8_t* commandBuffer, const std::uint8_t* reply,
                                  LONG n);
    virtual HRESULT BeginCommunication(bool hasRequests, bool lowGain);
    virtual HRESULT EndCommunication(bool hasRequests, bool lowGain);

    // State, for the component's tests.
    std::int32_t CachedSerialID() const { return cachedSerialId_; }
    std::int16_t CachedHybridID() const { return cachedHybridId_; }
    int CommandModifier() const { return commandModifier_; }
    bool CrcEnabled() const { return crcEnabled_; }

protected:
    using PageBytes = std::array<std::uint8_t, pelagon::kDataBytes>;

    // The 3-byte command word of a code and an address.
    virtual std::array<std::uint8_t, 3> CommandWord(int code, int address) const;
    // Reply byte 1 of this chip (byte 0 is always D2).
    virtual std::uint8_t ReplyKind() const { return pelagon::kSignature1; }
    // The trailing bits every reply carries while CRC is on (the check byte at 2..9).
    virtual int ReplyCrcBits() const { return 16; }
    // Whether a raw command of n bytes is clocked out whole rather than as its word alone.
    virtual bool ClocksWholeRawCommand(const std::uint8_t* raw, LONG n) const;

    // Loads a page (or any read-form command) and reads the SDA page.
    HRESULT LoadPage(int code, int address, PageBytes& page);
    HRESULT ReadSdaPage(PageBytes& page);
    HRESULT WritePage(int code, int address, const PageBytes& page);
    // A control write (boot-mode variant).
    HRESULT Control(int address);

    // The start of Init: clear the initialised flag, Timing (into *result), then the status
    // (command modifier, CRC, its pause) and, on a boot-mode part, open.
    HRESULT StartUp(LONG* result);
    // Timing, with the clock into *result when given.
    HRESULT TimingInto(LONG* result);
    // The end of a successful Init: the identity cached from params, the initialised flag set.
    void FinishInit(IParameters* params);

    // Completes a request's code and address for memoryno: CompleteRelative for a request that
    // is not absolute (on memories 0 to 3 only), then the page-command and range checks.
    HRESULT CompleteRequest(SHORT memoryno, bool forRead, int* code, int* address, bool absolute);
    // How this chip puts the memory number into a relative request (a read adds 0x20).
    virtual void CompleteRelative(SHORT memoryno, bool forRead, int* code, int* address) const;
    // The largest command address the word carries.
    virtual int AddressMax() const { return 0x3FFF; }
    // Each request as one chip command, its reply into the request.
    HRESULT ReadRequests(SHORT memoryno, IRequests* requests, LONG requestCount);
    // A raw-channel request: its data sent unchanged (written, or exchanged), the same number
    // of reply bytes into the request.
    HRESULT RawRequest(IRequest* request, const RequestFields& f, bool write);
    // Reads back with code at address and compares the page with the 32 bytes written.
    HRESULT VerifyPage(int code, int address, const std::uint8_t* written);

    void SetCommandModifier(int modifier) { commandModifier_ = modifier; }
    void SetCrcEnabled(bool on) { crcEnabled_ = on; }
    void SetCachedSerialID(std::int32_t serial) { cachedSerialId_ = serial; }
    void SetCachedHybridID(std::int16_t hybrid) { cachedHybridId_ = hybrid; }

private:
    HRESULT CheckSignature(const std::uint8_t* reply);
    HRESULT Communication(bool hasRequests, bool lowGain, int controlAddress, int gainAddress);
    // Rebuilds the identity fields of page from the parameters (fields whose parameter is
    // missing keep the page's value).
    void RebuildIdentity(IParameters* params, PageBytes& page);
    void ReadIdentity(IParameters* params, const PageBytes& page);
    // The serial check before a write; S_OK when it does not apply. identity gets the page
    // read (when it ran).
    HRESULT CheckSerial(const programmer::ProgrammerOptionValues& options, bool* ran,
                        PageBytes* identity);
    HRESULT WriteRequests(SHORT memoryno, IParameters* params, IRequests* requests,
                          LONG requestCount, bool burn, bool verify);
    bool QuietHybrid() const { return cachedHybridId_ >= 2 && cachedHybridId_ <= 8; }

    std::int32_t cachedSerialId_ = 0;
    std::int16_t cachedHybridId_ = 0;
    std::array<std::int32_t, 4> memoryValid_{};
    int commandModifier_ = km7049::kModifierNormal;
    bool crcEnabled_ = false;
    std::uint8_t identityExtraByte_ = 0;
    pelagon::Crc8 crc_;
};

} // namespace controllers
