// CPrgUSB: Telvex's USB programming box. Every command is one UsbCommandBlock exchange;
// reads go through one reader thread of the box, watched for 5000 ms, after which the box's
// controller is reset and the read fails. Boxes are listed when the object is made and at
// every Open, and numbered when they have no number yet. The owner lock (owner_lock.h)
// keeps a second process off a box in use.
#pragma once

#include "telvex/box.h"
#include "telvex/usb/owner_lock.h"
#include "telvex/usb/usb_block.h"
#include "telvex/usb/usb_transport.h"
#include "timing/clock.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace telvex_usb {

inline constexpr int kMaxBoxes = 64;
inline constexpr std::uint16_t kBoxVendor = 0x0F20;
inline constexpr std::uint16_t kProductGeneralDriver = 0x1001;
inline constexpr std::uint16_t kProductCyUsb = 0x1002;
inline constexpr int kMaxDeviceNumbers = 128;

// Driver kinds of a box.
enum DriverKind : int {
    kKindGeneral = 1, // the EZ-USB general-purpose driver: opened around each transfer
    kKindCyUsb = 2,   // the CyUSB driver: one device object, kept open
};

inline constexpr std::uint8_t kEndpointWrite = 0x01;
inline constexpr std::uint8_t kEndpointRead = 0x81;
inline constexpr std::uint8_t kEndpointRecovery = 0x02;
inline constexpr std::uint8_t kVendorFirmwareLoad = 0xA0;
// The controller's CPU control register, per driver kind.
inline constexpr std::uint16_t kCpuControlGeneral = 0x7F92;
inline constexpr std::uint16_t kCpuControlCyUsb = 0xE600;

inline constexpr timing::Milliseconds kReadWatchdog{5000};

class CPrgUSB final : public telvex::ITELVEXProgrammer, public telvex::IUsbBox {
public:
    // Lists the boxes of `transport`. A null transport (it could not be loaded: `why`) lists
    // none and fails every Open with 5008.
    explicit CPrgUSB(std::shared_ptr<UsbTransport> transport, std::string why = {});
    // Ends the reader thread; the owner lock is not released.
    ~CPrgUSB() override;
    CPrgUSB(const CPrgUSB&) = delete;
    CPrgUSB& operator=(const CPrgUSB&) = delete;

    std::int32_t Open(std::int32_t window) override;
    std::int32_t Close() override;
    std::int32_t CheckConnection(std::int32_t side) override;
    std::int32_t Timing(std::int32_t side, double* clock_hz) override;
    std::int32_t ReadSDA(std::int32_t side, const std::uint8_t* command, std::uint8_t* reply,
                         std::int32_t command_bits, std::int32_t reply_bits) override;
    std::int32_t WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                          std::int32_t command_bits, std::int32_t data_bits) override;
    std::int32_t GetErrorString(std::int32_t code, char* text) override;
    std::int32_t MaxClock() override { return telvex::kMaxClockUsb; }
    std::int32_t GetNumberOfProgrammers(std::int32_t* count) override;
    std::int32_t SelectProgrammer(std::int32_t index) override;
    std::int32_t GetSerialNumber(std::int32_t* id) override;

    // What tests and tools look at.
    struct ListedBox {
        int device_index = 0;
        int kind = kKindGeneral;
        std::int32_t id = -1;
        std::uint8_t number = kNoBoxNumber;
    };
    const std::vector<ListedBox>& boxes() const { return boxes_; }
    bool is_open() const { return open_; }
    bool reader_running() const { return reader_ != nullptr; }
    const std::string& transport_problem() const { return why_; }

private:
    struct Reader;

    std::int32_t Enumerate();
    std::int32_t SelectDevice(const ListedBox& box);
    std::unique_ptr<UsbDevice> OpenDevice(int index, bool retry);
    // One command: 0 or a USB box code.
    std::int32_t Exchange(UsbCommandBlock& block);
    std::int32_t Write(std::uint8_t endpoint, const std::uint8_t* data, int n);
    std::int32_t WatchedRead(std::uint8_t* destination, int n);
    std::int32_t Recover(int n);
    void StopReader();
    std::int32_t Fail(std::int32_t code);
    std::int32_t Refusal(LockState state);

    std::shared_ptr<UsbTransport> transport_;
    std::string why_;
    std::vector<std::int32_t> ids_; // found when the object was made
    std::int32_t chosen_id_ = -1;
    std::vector<ListedBox> boxes_;
    int kind_ = kKindGeneral;
    int device_index_ = -1;
    std::unique_ptr<UsbDevice> device_; // the CyUSB device object
    bool open_ = false;
    std::int32_t window_ = 0;
    std::unique_ptr<Reader> reader_;
};

} // namespace telvex_usb
