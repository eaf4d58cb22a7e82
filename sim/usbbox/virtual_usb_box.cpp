/*
 * Plays the box end of a USB link: bytes from the host are gathered into 74-byte blocks, each
 * block is run against the chip on its side, and the reply is queued until a read takes it. A bus
 * scan freezes the device list, an index into that list opens a handle, and the handle passes its
 * transfers to the shared box. The box's mutex guards its queues, flags and faults as well as the
 * handles' cancel flags, and one condition variable wakes waiting reads. The bus has its own
 * mutex, released before a box is locked.
 */
#include "usbbox/virtual_usb_box.h"

#include <algorithm>
#include <cmath>

namespace simusb {

using telvex_usb::TransferResult;

namespace {

constexpr std::uint8_t kEndpointWrite = 0x01;
constexpr std::uint8_t kEndpointRecovery = 0x02;
constexpr std::uint8_t kEndpointRead = 0x81;
constexpr int kBlock = 74;
constexpr int kFlushBytes = 10;

std::uint16_t CpuRegisterFor(std::uint16_t product) {
    return product == 0x1002 ? 0xE600 : 0x7F92;
}

} // namespace

VirtualUsbBox::VirtualUsbBox(BoxConfig config) : config_(config) {}

// Sides other than 0 and 1 are ignored. The bare pointer is used whenever a block is processed, so
// the device has to live as long as it is attached.
void VirtualUsbBox::Attach(int side, simpelagon::SdaDevice* device) {
    std::lock_guard lk(m_);
    if (side == 0 || side == 1)
        devices_[static_cast<std::size_t>(side)] = device;
}

// A count of 0 is dropped because TakeFault() would treat it like -1: it lowers and erases only
// positive counts.
void VirtualUsbBox::InjectFault(Fault fault) {
    std::lock_guard lk(m_);
    if (fault.count != 0)
        faults_.push_back(fault);
}

void VirtualUsbBox::ClearFaults() {
    std::lock_guard lk(m_);
    faults_.clear();
    hanging_ = false;
    dead_ = false;
}

std::uint8_t VirtualUsbBox::number() const {
    std::lock_guard lk(m_);
    return config_.number;
}

std::vector<CommandRecord> VirtualUsbBox::commands() const {
    std::lock_guard lk(m_);
    return commands_;
}

std::array<std::uint16_t, 2> VirtualUsbBox::timing(int side) const {
    std::lock_guard lk(m_);
    return timing_[side == 0 ? 0 : 1];
}

int VirtualUsbBox::resets() const {
    std::lock_guard lk(m_);
    return resets_;
}

std::vector<int> VirtualUsbBox::recovery_writes() const {
    std::lock_guard lk(m_);
    return recovery_writes_;
}

int VirtualUsbBox::opens() const {
    std::lock_guard lk(m_);
    return opens_;
}

bool VirtualUsbBox::hanging() const {
    std::lock_guard lk(m_);
    return hanging_ || dead_;
}

// Called with m_ held. Counts the event against the first fault of that kind that looks at
// it.
bool VirtualUsbBox::TakeFault(BoxFault kind, const std::array<std::uint8_t, 74>* block) {
    // With skip 1 and count 2 the first event passes, the next two are hit, and the fault is then
    // erased.
    for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->kind != kind)
            continue;
        if (it->when && (block == nullptr || !it->when(*block)))
            continue;
        // Returning here keeps a later fault of the same kind from seeing an event that this one
        // lets pass.
        if (it->skip > 0) {
            --it->skip;
            return false;
        }
        if (it->count > 0 && --it->count == 0)
            faults_.erase(it);
        return true;
    }
    return false;
}

bool VirtualUsbBox::Open() {
    std::lock_guard lk(m_);
    if (TakeFault(BoxFault::OpenFails))
        return false;
    ++opens_;
    return true;
}

TransferResult VirtualUsbBox::Write(std::uint8_t endpoint, const std::uint8_t* data, int n) {
    std::lock_guard lk(m_);
    if (n <= 0 || TakeFault(BoxFault::WriteFails))
        return TransferResult::Failed;
    if (endpoint == kEndpointRecovery) {
        recovery_writes_.push_back(n);
        // Without this the next command would be appended to the partial block and every later
        // block would be misaligned. A hanging box stays hanging.
        incoming_.clear();
        if (!dead_) {
            outgoing_.clear();
            outgoing_.insert(outgoing_.end(), kFlushBytes, 0);
            cv_.notify_all();
        }
        return TransferResult::Ok;
    }
    if (endpoint != kEndpointWrite)
        return TransferResult::Failed;
    incoming_.insert(incoming_.end(), data, data + n);
    // From an empty queue, a write of 100 bytes processes one block and leaves 26 bytes for later
    // writes to complete.
    while (static_cast<int>(incoming_.size()) >= kBlock) {
        std::array<std::uint8_t, 74> block{};
        std::copy_n(incoming_.begin(), kBlock, block.begin());
        incoming_.erase(incoming_.begin(), incoming_.begin() + kBlock);
        Process(block);
    }
    return TransferResult::Ok;
}

// Called with m_ held.
void VirtualUsbBox::Process(const std::array<std::uint8_t, 74>& in) {
    CommandRecord rec{in, timing::now(), false};
    // Both faults are counted before the check below, so the block that triggers one already goes
    // unanswered, and blocks sent to a silent box still use up skips and counts.
    if (TakeFault(BoxFault::Dead, &in))
        dead_ = true;
    if (TakeFault(BoxFault::StopsAnswering, &in))
        hanging_ = true;
    if (dead_ || hanging_ || in_reset_) {
        commands_.push_back(rec);
        return;
    }
    std::array<std::uint8_t, 74> out{};
    const std::uint8_t code = in[0];
    // Codes 11 to 14 address side 0, codes 1 to 4 side 1. Codes 220 and 221 use no device.
    const int side = (code >= 11 && code <= 14) ? 0 : 1;
    simpelagon::SdaDevice* device = devices_[static_cast<std::size_t>(side)];
    switch (code) {
    case 1:
    case 11: {
        out[0] = code;
        std::optional<double> hz = device ? device->MeasureClock() : std::nullopt;
        std::uint32_t count = 0;
        // A clock of 200000 Hz gives 600, sent as 02 58, or 1200 with parameter 246. No device or
        // no clock gives 0.
        if (hz && *hz > 0)
            count = static_cast<std::uint32_t>(std::lround(1.2e8 / *hz));
        if (in[72] == 246)
            count *= 2;
        // The reply has two bytes for the count. At 1000 Hz the 120000 is sent as FF FF, not cut
        // to its low 16 bits.
        count = std::min<std::uint32_t>(count, 0xFFFF);
        out[1] = static_cast<std::uint8_t>(count >> 8);
        out[2] = static_cast<std::uint8_t>(count);
        break;
    }
    case 2:
    case 12: {
        // At most 73 bytes, so the device's reply cannot reach byte 73, where the box number goes.
        const int reply_bytes = std::min<int>(in[71], 73);
        const int sent_bytes = in[72] == 255 ? reply_bytes : std::min<int>(in[72], 69);
        if (device != nullptr) {
            std::vector<std::uint8_t> reply(static_cast<std::size_t>(reply_bytes), 0);
            // If the exchange fails, out stays zero and the block is still answered, so the host
            // sees an empty reply and no timeout.
            if (device->Exchange(std::span(in.data() + 1, static_cast<std::size_t>(sent_bytes)),
                                 sent_bytes * 8, reply, reply_bytes * 8))
                std::copy(reply.begin(), reply.end(), out.begin());
        }
        break;
    }
    case 3:
    case 13:
        if (device != nullptr) {
            out[0] = 'Y';
            out[1] = 'E';
            out[2] = 'S';
        } else {
            out[0] = 'N';
            out[1] = 'O';
        }
        break;
    case 4:
    case 14:
        timing_[static_cast<std::size_t>(side)] = {static_cast<std::uint16_t>(in[1] << 8 | in[2]),
                                                   static_cast<std::uint16_t>(in[3] << 8 | in[4])};
        out[0] = code;
        out[1] = 'O';
        out[2] = 'K';
        break;
    case 220:
        // For 0 and 255 the old number stays, though the code is echoed either way. A new number
        // already shows in byte 73 of this reply.
        if (in[1] >= 1 && in[1] <= 254)
            config_.number = in[1];
        out[0] = code;
        break;
    case 221:
        if (config_.id) {
            out[0] = 1;
            out[2] = static_cast<std::uint8_t>(*config_.id >> 24);
            out[3] = static_cast<std::uint8_t>(*config_.id >> 16);
            out[4] = static_cast<std::uint8_t>(*config_.id >> 8);
            out[5] = static_cast<std::uint8_t>(*config_.id);
        }
        break;
    default:
        break;
    }
    // The fault alters this reply only; config_.number is kept and shows again once the fault has
    // run out.
    out[73] = TakeFault(BoxFault::Unplugged, &in) ? 0xFF : config_.number;
    rec.answered = true;
    commands_.push_back(rec);
    outgoing_.insert(outgoing_.end(), out.begin(), out.end());
    cv_.notify_all();
}

TransferResult VirtualUsbBox::Read(std::uint8_t endpoint, std::uint8_t* data, int n,
                                   const timing::TimePoint* deadline,
                                   const VirtualUsbDevice* reader) {
    std::unique_lock lk(m_);
    if (endpoint != kEndpointRead || n <= 0)
        return TransferResult::Failed;
    if (TakeFault(BoxFault::ReadFails))
        return TransferResult::Failed;
    // No partial data is handed out: fewer than n bytes stay queued, also after a timeout. Waiting
    // releases m_, so a Write() can queue the reply meanwhile.
    auto ready = [&] { return reader->cancelled() || static_cast<int>(outgoing_.size()) >= n; };
    if (deadline != nullptr) {
        if (!cv_.wait_until(lk, *deadline, ready))
            return TransferResult::TimedOut;
    } else {
        cv_.wait(lk, ready);
    }
    // Tested before the copy, since a cancel also ends the wait with fewer than n bytes queued.
    if (reader->cancelled())
        return TransferResult::Cancelled;
    std::copy_n(outgoing_.begin(), n, data);
    outgoing_.erase(outgoing_.begin(), outgoing_.begin() + n);
    return TransferResult::Ok;
}

TransferResult VirtualUsbBox::Vendor(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                     const std::uint8_t* data, int n) {
    std::lock_guard lk(m_);
    if (dead_ || request != 0xA0 || value != CpuRegisterFor(config_.product_id) || index != 0 ||
        n != 1 || data == nullptr)
        return TransferResult::Failed;
    // A 1 holds the controller in reset, and blocks arriving meanwhile go unanswered. Any other
    // value releases it, or does nothing if no 1 came before. Faults stay queued, so one with
    // counts left can stop the box again.
    if (data[0] == 1) {
        in_reset_ = true;
    } else if (in_reset_) {
        in_reset_ = false;
        hanging_ = false;
        incoming_.clear();
        outgoing_.clear();
        ++resets_;
    }
    return TransferResult::Ok;
}

void VirtualUsbBox::WakeReaders() {
    std::lock_guard lk(m_);
    cv_.notify_all();
}

TransferResult VirtualUsbDevice::BulkWrite(std::uint8_t endpoint, const std::uint8_t* data, int n) {
    return box_->Write(endpoint, data, n);
}

TransferResult VirtualUsbDevice::BulkRead(std::uint8_t endpoint, std::uint8_t* data, int n,
                                          const timing::TimePoint* deadline) {
    return box_->Read(endpoint, data, n, deadline, this);
}

TransferResult VirtualUsbDevice::VendorRequest(std::uint8_t request, std::uint16_t value,
                                               std::uint16_t index, const std::uint8_t* data,
                                               int n) {
    return box_->Vendor(request, value, index, data, n);
}

// Setting the flag under the box's lock keeps a read from missing it between testing its condition
// and going to sleep. The flag is never cleared, so later reads on this handle end as cancelled
// too.
void VirtualUsbDevice::Cancel() {
    std::lock_guard lk(box_->m_);
    cancelled_ = true;
    box_->cv_.notify_all();
}

std::shared_ptr<VirtualUsbBox> VirtualUsbBus::AddBox(BoxConfig config) {
    auto box = std::make_shared<VirtualUsbBox>(config);
    std::lock_guard lk(m_);
    plugged_.push_back(Entry{box, {config.vendor_id, config.product_id}});
    return box;
}

void VirtualUsbBus::AddOtherDevice(std::uint16_t vendor_id, std::uint16_t product_id) {
    std::lock_guard lk(m_);
    plugged_.push_back(Entry{nullptr, {vendor_id, product_id}});
}

// The last scan's list keeps its entry, so indexes do not shift until the next DeviceCount(). Open
// handles share the box and keep it alive.
void VirtualUsbBus::Unplug(const std::shared_ptr<VirtualUsbBox>& box) {
    std::lock_guard lk(m_);
    std::erase_if(plugged_, [&](const Entry& e) { return e.box == box; });
}

void VirtualUsbBus::Plug(const std::shared_ptr<VirtualUsbBox>& box) {
    std::lock_guard lk(m_);
    plugged_.push_back(Entry{box, {box->config().vendor_id, box->config().product_id}});
}

std::vector<std::shared_ptr<VirtualUsbBox>> VirtualUsbBus::boxes() const {
    std::lock_guard lk(m_);
    std::vector<std::shared_ptr<VirtualUsbBox>> out;
    for (const Entry& e : plugged_)
        if (e.box)
            out.push_back(e.box);
    return out;
}

void VirtualUsbBus::Clear() {
    std::lock_guard lk(m_);
    plugged_.clear();
    listed_.clear();
}

int VirtualUsbBus::DeviceCount() {
    std::lock_guard lk(m_);
    // Descriptor() and Open() index into this copy, so a scan has to come first; before it every
    // index is out of range.
    listed_ = plugged_;
    return static_cast<int>(listed_.size());
}

bool VirtualUsbBus::Descriptor(int index, telvex_usb::UsbDeviceDescriptor* out) {
    std::shared_ptr<VirtualUsbBox> box;
    {
        std::lock_guard lk(m_);
        if (index < 0 || index >= static_cast<int>(listed_.size()))
            return false;
        *out = listed_[static_cast<std::size_t>(index)].descriptor;
        box = listed_[static_cast<std::size_t>(index)].box;
    }
    // When the fault makes the call fail, *out has already been filled in.
    if (box) {
        std::lock_guard lk(box->m_);
        return !box->TakeFault(BoxFault::DescriptorFails);
    }
    return true;
}

std::unique_ptr<telvex_usb::UsbDevice> VirtualUsbBus::Open(int index) {
    std::shared_ptr<VirtualUsbBox> box;
    {
        std::lock_guard lk(m_);
        if (index < 0 || index >= static_cast<int>(listed_.size()))
            return nullptr;
        box = listed_[static_cast<std::size_t>(index)].box;
        // A box that was unplugged since the scan is gone.
        if (box && std::none_of(plugged_.begin(), plugged_.end(),
                                [&](const Entry& e) { return e.box == box; }))
            return nullptr;
    }
    // Entries that are no box end here too. Each open makes a handle with its own cancel flag, but
    // handles of one box share its queues.
    if (!box || !box->Open())
        return nullptr;
    return std::make_unique<VirtualUsbDevice>(box);
}

} // namespace simusb
