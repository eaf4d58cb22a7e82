// The controllers of the KM7031 DSP chip and of the KQ91FPGA device (both chip type 6: they
// verify their own burns of requests).
//
// KM7031: the KM7049 controller with another command word (a 6-bit code at positions 0..5,
// a 10-bit address at 6..15 LSB first, 0x7D at 16..23), the reply signature D2 82, 10 CRC
// bits after a reply, memories 0 to 3 as trimmer settings R1..R8 (layout variant 1) and memory
// 4 as the control memory with the identity. The Talvor products reach the rest of the chip
// through absolute requests on memory -1 (Address = code, SubAddress = address = page x 2).
//
// KQ91FPGA: eleven register blocks of fixed lengths, read with the one-byte command 0x81 + 2k
// and written with 0x80 + 2k; no reply signature, no parameters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>

#include "controllers/km7049_controller.h"
#include "programmer/controller.h"

namespace controllers {

namespace km7031 {
inline constexpr int kConfigRead = 0x32;    // | modifier, address 129, then read SDA page
inline constexpr int kConfigWrite = 0x02;   // | modifier, address 128
inline constexpr int kIdentityLoad = 0x31;  // | modifier, address 120, then read SDA page
inline constexpr int kIdentityWrite = 0x01; // | modifier, address 120
inline constexpr int kControl = 0x12;       // open 66 and close 67 (boot-mode variant only),
                                            // | modifier: trimmer access 32 on, 33 off

inline constexpr int kConfigReadAddress = 129;
inline constexpr int kConfigWriteAddress = 128;
inline constexpr int kIdentityAddress = 120;
inline constexpr int kTrimmerOnAddress = 32;
inline constexpr int kTrimmerOffAddress = 33;

inline constexpr std::uint8_t kReplyKind = 0x82;
inline constexpr std::uint8_t kWordTail = 0x7D;
inline constexpr int kReplyCrcBits = 10;
inline constexpr int kAddressMax = 0x3FF;
} // namespace km7031

namespace kq91fpga {
inline constexpr int kBlocks = 11;
inline constexpr std::array<int, kBlocks> kBlockBits = {256, 126, 165, 98, 204, 204,
                                                        246, 246, 158, 45, 20};
inline constexpr int kRequestBytes = 64;
inline constexpr std::uint8_t ReadCommand(int block) {
    return static_cast<std::uint8_t>(0x81 + 2 * block);
}
inline constexpr std::uint8_t WriteCommand(int block) {
    return static_cast<std::uint8_t>(0x80 + 2 * block);
}
} // namespace kq91fpga

class KM7031Controller : public KM7049Controller {
public:
    KM7031Controller(const programmer::ControllerDescriptor& descriptor,
                     const programmer::ControllerContext& context);

    HRESULT Init(IParameters* params, IRequests* requests, LONG requestCount,
                 LONG* result) override;
    HRESULT Read(SHORT memoryno, IParameters* params, IRequests* requests,
                 LONG requestCount) override;
    HRESULT WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests, LONG requestCount,
                      bool burn, bool verify) override;
    // reserved (skipCheck) is not used.
    HRESULT SwitchToMemory(SHORT memoryno, LONG reserved) override;

    // The KM7031 has no low gain: the two-flag forms take lowGain as the trimmer flag.
    HRESULT BeginCommunication(bool hasRequests, bool lowGain) override;
    HRESULT EndCommunication(bool hasRequests, bool lowGain) override;
    // Open (a boot-mode part with requests), then trimmer access on when either trimmer flag
    // holds; End closes and switches trimmer access off.
    virtual HRESULT BeginCommunication(bool hasRequests, bool trimmerWithLowGain,
                                       bool trimmerWithoutLowGain);
    virtual HRESULT EndCommunication(bool hasRequests, bool trimmerWithLowGain,
                                     bool trimmerWithoutLowGain);

protected:
    std::array<std::uint8_t, 3> CommandWord(int code, int address) const override;
    std::uint8_t ReplyKind() const override { return km7031::kReplyKind; }
    int ReplyCrcBits() const override { return km7031::kReplyCrcBits; }
    // Every KM7031 command clocks out its 24-bit word only.
    bool ClocksWholeRawCommand(const std::uint8_t*, LONG) const override { return false; }
    // Code bit 0 puts the memory number at address bit 7; a read adds 0x20 and, for code bit 1,
    // address bit 0.
    void CompleteRelative(SHORT memoryno, bool forRead, int* code, int* address) const override;
    int AddressMax() const override { return km7031::kAddressMax; }

private:
    struct Flags {
        bool trimmers = false; // some request is a trimmer request
        bool a = false;        // trimmers with quiet mode
        bool b = false;        // trimmers without quiet mode
    };
    HRESULT FlagsOf(IRequests* requests, LONG requestCount, Flags* flags);
    HRESULT Communication(bool hasRequests, bool trimmer, int controlAddress, int trimmerAddress);
    // body between Begin- and EndCommunication (raw: body alone); End also runs after a
    // failure, which keeps its error.
    HRESULT Communicated(SHORT memoryno, IRequests* requests, LONG requestCount,
                         const std::function<HRESULT()>& body);
    HRESULT WriteRequests(SHORT memoryno, IRequests* requests, LONG requestCount, bool verify,
                          bool burn);
    // A fixed three-byte command, then the SDA page.
    HRESULT LoadFixed(std::uint8_t b0, std::uint8_t b1, PageBytes& page);
    // Whether params holds the trimmer rows R1..R8 of memoryno (0..3).
    bool HasTrimmerRows(SHORT memoryno, IParameters* params) const;
    HRESULT WriteTrimmers(SHORT memoryno, IParameters* params, bool burn);
    void ReadIdentity(IParameters* params, const PageBytes& page);
    HRESULT WriteIdentity(IParameters* params);
};

class KQ91FPGAController : public programmer::ChipController {
public:
    using ChipController::ChipController;

    HRESULT Init(IParameters* params, IRequests* requests, LONG requestCount,
                 LONG* result) override;
    HRESULT Read(SHORT memoryno, IParameters* params, IRequests* requests,
                 LONG requestCount) override;
    HRESULT WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests, LONG requestCount,
                      bool burn, bool verify) override;
    HRESULT SwitchToMemory(SHORT memoryno, LONG reserved) override;

private:
    HRESULT BlockOf(LONG subAddress, int* block);
};

} // namespace controllers
