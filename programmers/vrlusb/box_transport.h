// The USB box transport of VrlUSB: the box's command blocks, commands and owner lock
// (telvex_usb) spoken directly, device by device, with a fixed nine-band timing table, one
// short-lived thread per bulk read watched for 5000 ms, the owner lock taken before the box
// is found, the component's own error texts, and a configurable top speed.
//
// Settings (HKLM\SOFTWARE\Vantrel\VrlUSB, shared with Telvex's USB box):
//   "SetTopSpeed"  DWORD  the box clock limit in bits per second (missing or 0: 256000)
//   "Transport"    text   the USB transport library, as for Telvex (telvex/usb/usb_box.h):
//                         empty or missing means the real box through libusb-1.0
//   "PID", "Handle"       the owner lock (telvex/usb/owner_lock.h)
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "com/unknown.h"
#include "programmer/box_transport.h"
#include "telvex/usb/usb_block.h"
#include "telvex/usb/usb_transport.h"
#include "timing/clock.h"

namespace vrlusb {

inline constexpr const char* kValueTopSpeed = "SetTopSpeed";
inline constexpr LONG kDefaultTopSpeed = 256000;
inline constexpr int kListSize = 64;
inline constexpr int kDeviceNumbers = 128;
inline constexpr timing::Milliseconds kReadLimit{5000};

// The component's texts, by their numbers.
enum UsbText : int {
    kTextInUse = 0,
    kTextReadFailed = 1,
    kTextNoDevice = 3,
    kTextResetFailed = 5,
    kTextNotFound = 6,
    kTextUnplugged = 7,
    kTextCannotOpen = 8,
    kTextTiming = 9,
    kTextAnalogBurn = 10,
    kTextByteCount = 11,
    kTextNotSynchronized = 12,
    kTextWriteFailed = 13,
    kTextLocating = 14,
};
std::string_view UsbTextOf(int number);
HRESULT UsbTextCode(int number);

// The SDA timing values for a measured clock g (Hz), by its band; none outside the bands.
struct BandValues {
    std::uint16_t h = 0;
    std::uint16_t l = 0;
};
std::optional<BandValues> TimingBand(std::int32_t g);

class UsbBoxTransport final : public programmer::BoxTransport {
public:
    UsbBoxTransport();
    ~UsbBoxTransport() override;
    UsbBoxTransport(const UsbBoxTransport&) = delete;
    UsbBoxTransport& operator=(const UsbBoxTransport&) = delete;

    HRESULT GetTopSpeed(LONG* bitsPerSecond) override;
    HRESULT QueryBoxFlag(bool* needsPause) override;
    HRESULT Initialize(ICore* core) override;
    HRESULT Open(LONG hWnd) override;
    HRESULT Close() override;
    HRESULT SelectEar(EarConstants ear) override;
    HRESULT MeasureTiming(EarConstants ear, LONG* clock) override;
    HRESULT ReadBits(EarConstants ear, uint8_t* in, LONG nbits) override;
    HRESULT SetChipType(EarConstants ear, programmer::ControllerId chipType) override;
    HRESULT ExchangeBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG nOutBits,
                         LONG nInBits) override;
    HRESULT WriteBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG commandBits,
                      LONG nbits, bool burn, programmer::ControllerId chipType) override;
    HRESULT EndOperation() override;

    // Own operations.
    HRESULT get_ConnectedProgrammers(IValueList** out);
    HRESULT get_SelectedProgrammer(INT* out) const;
    HRESULT put_SelectedProgrammer(INT id);

    bool IsOpen() const { return open_; }
    const std::string& DevicePath() const { return devicePath_; }

private:
    struct Listed {
        int device = 0;
        std::int32_t id = -1;
        std::uint8_t number = 0; // 0: no box in this entry
    };
    struct Read;

    HRESULT Text(int number) const;
    // The USB transport of the setting; loaded once.
    HRESULT Bus(std::shared_ptr<telvex_usb::UsbTransport>* out);
    HRESULT Enumerate();
    HRESULT Exchange(int device, telvex_usb::UsbCommandBlock& block);
    HRESULT BulkWrite(int device, std::uint8_t endpoint, const std::uint8_t* data, int n);
    HRESULT BulkRead(int device, std::uint8_t endpoint, std::uint8_t* destination, int n);
    HRESULT Recover(int device, std::uint8_t endpoint, std::uint8_t* destination, int n);
    // One SDA exchange on the open box; replyBytes come back.
    HRESULT Sda(EarConstants ear, const uint8_t* out, int outBytes, std::uint8_t replyBytes,
                std::uint8_t turnaround, uint8_t* in);
    int Side(EarConstants ear) const { return ear == fLeft ? 0 : 1; }

    std::string devicePath_;
    int device_ = -1;
    bool open_ = false;
    LONG window_ = 0;
    ComPtr<IValueList> boxList_;
    std::int32_t selected_ = -1;
    std::vector<Listed> listed_;
    std::shared_ptr<telvex_usb::UsbTransport> bus_;
    std::string busProblem_;
};

} // namespace vrlusb
