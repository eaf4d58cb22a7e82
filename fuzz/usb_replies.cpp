// The USB box's replies garbled by arbitrary bytes: the box code of Telvex talks to a virtual
// USB box with a virtual chip on each side, and every block read back is kept, replaced,
// changed in one byte or turned into a failed read as the input says. Whatever comes back,
// no call reads or writes past a buffer, crashes or hangs, and every call ends with a code.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include <stdlib.h>

#include "pelagon/virtual_chip.h"
#include "registry/registry.h"
#include "telvex/usb/cprg_usb.h"
#include "timing/clock.h"
#include "usbbox/virtual_usb_box.h"

namespace {

namespace fs = std::filesystem;

// Uses abort rather than assert, so a broken condition ends the process even when NDEBUG is
// defined.
void Check(bool condition) {
    if (!condition)
        std::abort();
}

// The input, shared by the box's threads.
class Input {
public:
    // Keeps the pointer without copying, so the bytes must outlive this object.
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    // Hands out each byte once, in order. When they are used up it returns false and leaves b as
    // it was, which BulkRead relies on for its defaults.
    bool Next(uint8_t& b) {
        std::lock_guard lk(m_);
        if (at_ >= size_)
            return false;
        b = data_[at_++];
        return true;
    }

private:
    std::mutex m_;
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

// Alters only what BulkRead brings back; writes, vendor requests and Cancel go through unchanged.
// in_ is a reference, so the Input must outlive the device.
class GarblingDevice final : public telvex_usb::UsbDevice {
public:
    GarblingDevice(std::unique_ptr<telvex_usb::UsbDevice> inner, Input& in)
        : inner_(std::move(inner)), in_(in) {}
    telvex_usb::TransferResult BulkWrite(uint8_t endpoint, const uint8_t* data, int n) override {
        return inner_->BulkWrite(endpoint, data, n);
    }
    telvex_usb::TransferResult BulkRead(uint8_t endpoint, uint8_t* data, int n,
                                        const timing::TimePoint* deadline) override {
        // The inner read comes first, so the garbling starts from a genuine reply.
        const telvex_usb::TransferResult r = inner_->BulkRead(endpoint, data, n, deadline);
        uint8_t how = 0;
        // A read that fails by itself uses up no input byte. Once the input has run out, later
        // reads are passed on as they are.
        if (r != telvex_usb::TransferResult::Ok || !in_.Next(how))
            return r;
        // The remainder 0 keeps the block. For example, how = 6 gives 6 % 4 = 2, so one byte is
        // changed.
        switch (how % 4) {
        case 1: // replaced
            // If the input ends midway, the remaining bytes keep their genuine values.
            for (int i = 0; i < n; ++i)
                in_.Next(data[i]);
            break;
        case 2: { // one byte changed
            uint8_t at = 0, value = 0;
            in_.Next(at);
            in_.Next(value);
            // The test keeps % from dividing by zero. With at = 10 and n = 8, byte 2 is changed.
            if (n > 0)
                data[at % n] = value;
            break;
        }
        case 3:
            // Bit 2 picks the kind of failure: how = 3 gives TimedOut, how = 7 gives Failed. The
            // genuine bytes are already in the caller's buffer by then.
            return how & 4 ? telvex_usb::TransferResult::Failed
                           : telvex_usb::TransferResult::TimedOut;
        default:
            break;
        }
        return r;
    }
    telvex_usb::TransferResult VendorRequest(uint8_t request, uint16_t value, uint16_t index,
                                             const uint8_t* data, int n) override {
        return inner_->VendorRequest(request, value, index, data, n);
    }
    void Cancel() override { inner_->Cancel(); }

private:
    std::unique_ptr<telvex_usb::UsbDevice> inner_;
    Input& in_;
};

class GarblingTransport final : public telvex_usb::UsbTransport {
public:
    GarblingTransport(std::shared_ptr<telvex_usb::UsbTransport> inner, Input& in)
        : inner_(std::move(inner)), in_(in) {}
    int DeviceCount() override { return inner_->DeviceCount(); }
    bool Descriptor(int index, telvex_usb::UsbDeviceDescriptor* out) override {
        return inner_->Descriptor(index, out);
    }
    std::unique_ptr<telvex_usb::UsbDevice> Open(int index) override {
        auto device = inner_->Open(index);
        if (!device)
            return nullptr;
        // The wrapper takes over the inner device and draws on the same Input as the other
        // devices, so their reads share one sequence of bytes.
        return std::make_unique<GarblingDevice>(std::move(device), in_);
    }

private:
    std::shared_ptr<telvex_usb::UsbTransport> inner_;
    Input& in_;
};

const std::string& StoreFile() {
    // Runs once per process, so all inputs work on the same store file.
    static const std::string file = [] {
        std::string tmpl = (fs::temp_directory_path() / "fuzz-usb.XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so tmpl holds the real directory name only after
        // this call.
        Check(::mkdtemp(tmpl.data()) != nullptr);
        return tmpl + "/registry.db";
    }();
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    registry::SetStorePath(StoreFile());
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);
    simpelagon::ChipConfig chip;
    chip.clock_hz = 200000;
    simpelagon::VirtualChip left(chip), right(chip);
    // Declared before the box, because the garbling devices hold references to it until the box is
    // gone.
    Input in(data, size);
    auto bus = std::make_shared<simusb::VirtualUsbBus>();
    auto vbox = bus->AddBox();
    vbox->Attach(0, &left);
    vbox->Attach(1, &right);
    {
        telvex_usb::CPrgUSB box(std::make_shared<GarblingTransport>(bus, in));
        // Garbled replies may make Open fail; then only construction and destruction are
        // exercised.
        if (box.Open(1) == 0) {
            uint8_t command[40] = {0xA0, 0x00, 0x0B};
            uint8_t reply[80] = {};
            for (int side = 0; side < 2; ++side) {
                // The codes of these calls are ignored, since a garbled reply may rightly make any
                // of them fail.
                box.CheckConnection(side);
                double hz = 0;
                box.Timing(side, &hz);
                box.ReadSDA(side, command, reply, 24, 24);
                command[0] = 0x80;
                box.ReadSDA(side, command, reply, 24, 280 + 16);
                box.WriteSDA(side, command, reply, 24, 280);
            }
            int32_t id = 0, code = 0;
            box.GetSerialNumber(&id);
            box.GetLastError(&code);
            char text[256];
            // Set to a non-zero value first, so that a zero found in the last place can only have
            // been written by GetErrorString.
            text[255] = 'x';
            box.GetErrorString(code, text);
            Check(std::memchr(text, 0, sizeof text) != nullptr);
            box.Close();
        }
    }
    // Detached after the inner block has destroyed the box and before the chips, which are locals,
    // go away.
    vbox->Attach(0, nullptr);
    vbox->Attach(1, nullptr);
    return 0;
}
