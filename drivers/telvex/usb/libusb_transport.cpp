// The real USB transport on libusb-1.0. Reads are asynchronous transfers so that Cancel()
// from another thread can end one that the box never answers.
#include "telvex/usb/usb_transport.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

namespace telvex_usb {
namespace {

// Bulk writes and control requests that the box never takes give up after this (device
// I/O time-out, not a pause of ours).
constexpr unsigned kTransferTimeoutMs = 5000;
constexpr int kInterface = 0;

// Owns one libusb context. A failed init leaves ctx null instead of throwing; DeviceCount then
// reports 0 devices, so the index checks in Descriptor and Open turn callers away before libusb is
// used without a context.
struct Context {
    libusb_context* ctx = nullptr;
    Context() {
        if (libusb_init(&ctx) != 0)
            ctx = nullptr;
    }
    ~Context() {
        if (ctx != nullptr)
            libusb_exit(ctx);
    }
};

// One claimed device. BulkRead waits in its caller's thread while Cancel may come from another; m_
// guards current_ and cancelled_, which is how the two meet. The shared context keeps libusb
// initialised while the handle is open, even when the transport has already gone.
class LibusbDevice final : public UsbDevice {
public:
    LibusbDevice(std::shared_ptr<Context> ctx, libusb_device_handle* handle)
        : ctx_(std::move(ctx)), handle_(handle) {}
    // The body runs before ctx_ is released, so the handle is closed while its context still
    // exists.
    ~LibusbDevice() override {
        libusb_release_interface(handle_, kInterface);
        libusb_close(handle_);
    }

    TransferResult BulkWrite(std::uint8_t endpoint, const std::uint8_t* data, int n) override {
        std::vector<unsigned char> buf(data, data + n);
        int done = 0;
        const int rc =
            libusb_bulk_transfer(handle_, endpoint, buf.data(), n, &done, kTransferTimeoutMs);
        // A short write counts as failure: 64 bytes asked and 40 sent gives Failed even when rc is
        // 0.
        return rc == 0 && done == n ? TransferResult::Ok : TransferResult::Failed;
    }

    TransferResult BulkRead(std::uint8_t endpoint, std::uint8_t* data, int n,
                            const timing::TimePoint* deadline) override {
        libusb_transfer* t = libusb_alloc_transfer(0);
        if (t == nullptr)
            return TransferResult::Failed;
        // The transfer writes here, not into the caller's memory, so `data` changes only when the
        // whole read succeeds.
        std::vector<unsigned char> buf(static_cast<std::size_t>(n));
        int completed = 0;
        // The callback sets `completed`, a local of this call, and libusb's own time-out is 0
        // (none). This function therefore must not return after submitting until the callback has
        // run.
        libusb_fill_bulk_transfer(
            t, handle_, endpoint, buf.data(), n,
            [](libusb_transfer* tr) { *static_cast<int*>(tr->user_data) = 1; }, &completed, 0);
        {
            // The flag test, the submit and the setting of current_ share one lock. A Cancel from
            // another thread thus either comes first and stops the submit, or comes later and
            // finds the transfer to cancel.
            std::lock_guard lk(m_);
            if (cancelled_) {
                libusb_free_transfer(t);
                return TransferResult::Cancelled;
            }
            if (libusb_submit_transfer(t) != 0) {
                libusb_free_transfer(t);
                return TransferResult::Failed;
            }
            current_ = t;
        }
        bool timed_out = false;
        // Leaves only on completion. Passing the deadline merely requests cancellation, and the
        // loop goes on until libusb reports the transfer finished, because buf and `completed` are
        // still in use. Without a deadline it wakes at least about once a second and waits on.
        while (completed == 0) {
            timeval tv{1, 0};
            if (deadline != nullptr) {
                const auto left = *deadline - timing::now();
                // timed_out makes the cancel request go out once, although `left` stays negative
                // on later rounds.
                if (left <= timing::Duration::zero() && !timed_out) {
                    timed_out = true;
                    libusb_cancel_transfer(t);
                }
                // Each wait is kept between 1 ms and 1 s. With 2.5 s left it waits 1 s; with 0.25
                // s left, 250000 us; once overdue, 1 ms at a time, since a negative timeval would
                // be invalid.
                const auto us = std::clamp<long long>(
                    std::chrono::duration_cast<std::chrono::microseconds>(left).count(), 1000,
                    1000000);
                tv = timeval{static_cast<time_t>(us / 1000000),
                             static_cast<suseconds_t>(us % 1000000)};
            }
            // Passing &completed lets libusb notice a completion that another event-handling
            // thread has already delivered, instead of sleeping through it.
            libusb_handle_events_timeout_completed(ctx_->ctx, &tv, &completed);
        }
        {
            // Cleared under the lock before the transfer is freed, so Cancel cannot reach a freed
            // transfer.
            std::lock_guard lk(m_);
            current_ = nullptr;
        }
        TransferResult result = TransferResult::Failed;
        // The final status decides, not the clock: data that arrived in full just as the deadline
        // passed is still Ok. A completed transfer with fewer than n bytes is Failed.
        if (t->status == LIBUSB_TRANSFER_COMPLETED && t->actual_length == n) {
            std::memcpy(data, buf.data(), static_cast<std::size_t>(n));
            result = TransferResult::Ok;
        } else if (t->status == LIBUSB_TRANSFER_CANCELLED) {
            // Both a passed deadline and Cancel end as CANCELLED; timed_out tells them apart.
            result = timed_out ? TransferResult::TimedOut : TransferResult::Cancelled;
        } else if (t->status == LIBUSB_TRANSFER_TIMED_OUT) {
            result = TransferResult::TimedOut;
        }
        libusb_free_transfer(t);
        return result;
    }

    TransferResult VendorRequest(std::uint8_t request, std::uint16_t value, std::uint16_t index,
                                 const std::uint8_t* data, int n) override {
        std::vector<unsigned char> buf(data, data + n);
        const int rc = libusb_control_transfer(
            handle_,
            static_cast<std::uint8_t>(static_cast<int>(LIBUSB_ENDPOINT_OUT) |
                                      static_cast<int>(LIBUSB_REQUEST_TYPE_VENDOR) |
                                      static_cast<int>(LIBUSB_RECIPIENT_DEVICE)),
            request, value, index, buf.data(), static_cast<std::uint16_t>(n), kTransferTimeoutMs);
        // libusb returns the number of bytes sent or a negative error, so a request without data
        // succeeds with 0 == 0.
        return rc == n ? TransferResult::Ok : TransferResult::Failed;
    }

    void Cancel() override {
        std::lock_guard lk(m_);
        // Stays set for the life of the object: later BulkRead calls return Cancelled at once, and
        // reading again takes a newly opened device. Writes and vendor requests do not look at it.
        cancelled_ = true;
        if (current_ != nullptr)
            libusb_cancel_transfer(current_);
    }

private:
    std::shared_ptr<Context> ctx_;
    libusb_device_handle* handle_;
    std::mutex m_;
    libusb_transfer* current_ = nullptr;
    bool cancelled_ = false;
};

class LibusbTransport final : public UsbTransport {
public:
    LibusbTransport() : ctx_(std::make_shared<Context>()) {}
    ~LibusbTransport() override { FreeList(); }

    // Rebuilds the list that Descriptor and Open index into. Indexes from an earlier call may mean
    // another device afterwards, and before the first call no index is valid.
    int DeviceCount() override {
        FreeList();
        if (ctx_->ctx == nullptr)
            return 0;
        libusb_device** list = nullptr;
        const ssize_t n = libusb_get_device_list(ctx_->ctx, &list);
        if (n < 0)
            return 0;
        for (ssize_t i = 0; i < n; ++i)
            devices_.push_back(libusb_ref_device(list[i]));
        // Drops the list's own references; the ones taken in the loop keep the devices valid until
        // FreeList.
        libusb_free_device_list(list, 1);
        return static_cast<int>(devices_.size());
    }

    bool Descriptor(int index, UsbDeviceDescriptor* out) override {
        if (index < 0 || index >= static_cast<int>(devices_.size()))
            return false;
        libusb_device_descriptor d{};
        if (libusb_get_device_descriptor(devices_[static_cast<std::size_t>(index)], &d) != 0)
            return false;
        out->vendor_id = d.idVendor;
        out->product_id = d.idProduct;
        return true;
    }

    std::unique_ptr<UsbDevice> Open(int index) override {
        if (index < 0 || index >= static_cast<int>(devices_.size()))
            return nullptr;
        libusb_device_handle* h = nullptr;
        if (libusb_open(devices_[static_cast<std::size_t>(index)], &h) != 0)
            return nullptr;
        libusb_set_auto_detach_kernel_driver(h, 1);
        // A device whose interface cannot be claimed is closed here, because no LibusbDevice
        // exists yet to do it.
        if (libusb_claim_interface(h, kInterface) != 0) {
            libusb_close(h);
            return nullptr;
        }
        return std::make_unique<LibusbDevice>(ctx_, h);
    }

private:
    void FreeList() {
        for (libusb_device* d : devices_)
            libusb_unref_device(d);
        devices_.clear();
    }

    std::shared_ptr<Context> ctx_;
    std::vector<libusb_device*> devices_;
};

} // namespace

std::shared_ptr<UsbTransport> MakeLibusbTransport() {
    return std::make_shared<LibusbTransport>();
}

} // namespace telvex_usb
