// The virtual USB programming box and the virtual bus it sits on, behind the USB transport
// interface of Telvex's USB box (telvex/usb/usb_transport.h). Test and demo equipment.
//
// The box takes 74-byte command blocks on endpoint 0x01 (in any pieces) and queues the
// 74-byte reply for endpoint 0x81; it hosts one SDA device per side (a virtual chip):
//   1/11  clock measurement: counts 1.2e8 / clock (parameter 251) and twice that (246), so
//         that the host's period d / 30 gives the device's clock back
//   2/12  SDA exchange: byte 72 command bytes (255: as many as the reply) go to the device,
//         byte 71 reply bytes come back from byte 0
//   3/13  "YES" when a device is attached on that side
//   4/14  takes the timing values (h, l), "OK" in bytes 1, 2
//   220   takes the box number;   221  the box ID (bit 0 of byte 0 set when it has one)
// Byte 73 of every reply is the box number (0xFF: not numbered). A write on endpoint 0x02
// flushes a half-received block and queues 10 bytes; the vendor request 0xA0 to the
// controller's CPU register (0x7F92 for the general driver's product 0x1001, 0xE600 for the
// CyUSB product 0x1002) with 1, then 0 resets the box: queues cleared, a box that stopped
// answering answers again, its number kept.
//
// Faults (InjectFault) make the box stop answering (until reset, or for good), lose its
// number (as after unplugging), or fail opens, descriptor requests, writes or reads; a fault
// with a filter takes only the command blocks it picks.
#pragma once

#include "pelagon/virtual_chip.h"
#include "telvex/usb/usb_transport.h"
#include "timing/clock.h"

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace simusb {

struct BoxConfig {
    std::optional<std::uint32_t> id = 0x00C0FFEE; // none: the box reports no ID
    std::uint8_t number = 0xFF;                   // 0xFF: never numbered
    std::uint16_t vendor_id = 0x0F20;
    std::uint16_t product_id = 0x1001; // 0x1001 general driver, 0x1002 CyUSB
};

enum class BoxFault {
    StopsAnswering,  // takes commands, sends no reply until its controller is reset
    Dead,            // sends nothing at all, and recovery and reset fail too
    Unplugged,       // every reply carries box number 0xFF
    OpenFails,       // the device cannot be opened
    DescriptorFails, // the descriptor request fails
    WriteFails,      // bulk writes fail
    ReadFails,       // bulk reads fail
};

struct Fault {
    BoxFault kind = BoxFault::StopsAnswering;
    int skip = 0;  // commands (blocks; for OpenFails opens, and so on) to let pass first
    int count = 1; // how many it applies to; -1: all that follow
    // The blocks it looks at (all when empty; a fault with a filter looks at blocks only,
    // so it takes none of the opens, descriptors, writes or reads).
    std::function<bool(const std::array<std::uint8_t, 74>&)> when{};
};

// One block the box took, for tests.
struct CommandRecord {
    std::array<std::uint8_t, 74> block{};
    timing::TimePoint at{};
    bool answered = false;
};

class VirtualUsbDevice;

class VirtualUsbBox : public std::enable_shared_from_this<VirtualUsbBox> {
public:
    explicit VirtualUsbBox(BoxConfig config = {});

    // The device on a side (not owned; null: no instrument there).
    void Attach(int side, simpelagon::SdaDevice* device);
    void InjectFault(Fault fault);
    void ClearFaults();

    std::uint8_t number() const;
    const BoxConfig& config() const { return config_; }
    std::vector<CommandRecord> commands() const;
    // Timing values last set per side.
    std::array<std::uint16_t, 2> timing(int side) const;
    int resets() const;
    // The lengths of the writes on endpoint 0x02 (recovery), in order.
    std::vector<int> recovery_writes() const;
    int opens() const;
    bool hanging() const;

    // The endpoint level, used by the bus's devices.
    bool Open();
    telvex_usb::TransferResult Write(std::uint8_t endpoint, const std::uint8_t* data, int n);
    telvex_usb::TransferResult Read(std::uint8_t endpoint, std::uint8_t* data, int n,
                                    const timing::TimePoint* deadline,
                                    const VirtualUsbDevice* reader);
    telvex_usb::TransferResult Vendor(std::uint8_t request, std::uint16_t value,
                                      std::uint16_t index, const std::uint8_t* data, int n);
    void WakeReaders();

private:
    friend class VirtualUsbDevice;
    friend class VirtualUsbBus;
    bool TakeFault(BoxFault kind, const std::array<std::uint8_t, 74>* block = nullptr);
    void Process(const std::array<std::uint8_t, 74>& in);

    BoxConfig config_;
    mutable std::mutex m_;
    timing::ConditionVariable cv_;
    std::array<simpelagon::SdaDevice*, 2> devices_{};
    std::vector<Fault> faults_;
    std::vector<std::uint8_t> incoming_;
    std::deque<std::uint8_t> outgoing_;
    std::vector<CommandRecord> commands_;
    std::array<std::array<std::uint16_t, 2>, 2> timing_{};
    bool hanging_ = false; // stopped answering until reset
    bool dead_ = false;
    bool in_reset_ = false;
    int resets_ = 0;
    std::vector<int> recovery_writes_;
    int opens_ = 0;
};

// An opened device of the bus.
class VirtualUsbDevice final : public telvex_usb::UsbDevice {
public:
    explicit VirtualUsbDevice(std::shared_ptr<VirtualUsbBox> box) : box_(std::move(box)) {}
    telvex_usb::TransferResult BulkWrite(std::uint8_t endpoint, const std::uint8_t* data,
                                         int n) override;
    telvex_usb::TransferResult BulkRead(std::uint8_t endpoint, std::uint8_t* data, int n,
                                        const timing::TimePoint* deadline) override;
    telvex_usb::TransferResult VendorRequest(std::uint8_t request, std::uint16_t value,
                                             std::uint16_t index, const std::uint8_t* data,
                                             int n) override;
    void Cancel() override;
    bool cancelled() const { return cancelled_; } // read under the box's lock

private:
    std::shared_ptr<VirtualUsbBox> box_;
    bool cancelled_ = false;
};

// The bus: the boxes plugged in, in order, and other devices that are no boxes.
class VirtualUsbBus final : public telvex_usb::UsbTransport {
public:
    std::shared_ptr<VirtualUsbBox> AddBox(BoxConfig config = {});
    // A device that is not a box (it cannot be opened, as a device of another user).
    void AddOtherDevice(std::uint16_t vendor_id, std::uint16_t product_id);
    // Takes a box off the bus; it shows again after Plug (at the end of the list).
    void Unplug(const std::shared_ptr<VirtualUsbBox>& box);
    void Plug(const std::shared_ptr<VirtualUsbBox>& box);
    std::vector<std::shared_ptr<VirtualUsbBox>> boxes() const;
    void Clear();

    int DeviceCount() override;
    bool Descriptor(int index, telvex_usb::UsbDeviceDescriptor* out) override;
    std::unique_ptr<telvex_usb::UsbDevice> Open(int index) override;

private:
    struct Entry {
        std::shared_ptr<VirtualUsbBox> box; // null for another device
        telvex_usb::UsbDeviceDescriptor descriptor;
    };
    mutable std::mutex m_;
    std::vector<Entry> plugged_;
    std::vector<Entry> listed_; // as of the last DeviceCount()
};

// A transport that forwards to a bus it shares (so the bus outlives the boxes using it).
class BusTransport final : public telvex_usb::UsbTransport {
public:
    explicit BusTransport(std::shared_ptr<VirtualUsbBus> bus) : bus_(std::move(bus)) {}
    int DeviceCount() override { return bus_->DeviceCount(); }
    bool Descriptor(int index, telvex_usb::UsbDeviceDescriptor* out) override {
        return bus_->Descriptor(index, out);
    }
    std::unique_ptr<telvex_usb::UsbDevice> Open(int index) override { return bus_->Open(index); }

private:
    std::shared_ptr<VirtualUsbBus> bus_;
};

} // namespace simusb
