/*
 * Drives a USB programmer box by sending command blocks and reading a block back for each. Open
 * scans and numbers the boxes, selects one and takes the owner lock; the connection, timing and
 * SDA calls then pass a block to Exchange, which talks to whatever SelectDevice set last. A CyUSB
 * box is reached through the device object kept in device_, a general-driver box is opened afresh
 * for each read or write. Reads run on a separate thread under a watchdog, and one that times out
 * leads to a reset of the box.
 */
#include "telvex/usb/cprg_usb.h"

#include "telvex/usb/owner_lock.h"
#include "telvex/usb/usb_errors.h"
#include "telvex/usb/usb_timing.h"

#include <algorithm>
#include <cstring>

namespace telvex_usb {
namespace {

// These codes reach the caller as they are, while the kUsb codes pass through Fail first.
constexpr std::int32_t kOk = 0;
constexpr std::int32_t kInvalidArgument = 1001;
constexpr std::int32_t kInUse = 1002;
constexpr std::int32_t kNotFound = 1003;
constexpr std::int32_t kNoAid = 1008;
constexpr int kTextBuffer = 256;
constexpr int kRecoveryReadBytes = 10;

} // namespace

// The reader thread and the one request it serves at a time. The caller hands a request
// over (start), waits for done up to the watchdog, and on a time-out stops the thread and
// joins it before the request's buffer goes away.
struct CPrgUSB::Reader {
    // destination and device are borrowed. They stay valid because WatchedRead returns only once
    // the request is done or the thread is joined. For the general kind device is not used; Run
    // opens device_index itself.
    struct Request {
        int n = 0;
        std::uint8_t endpoint = kEndpointRead;
        std::uint8_t* destination = nullptr;
        int kind = kKindGeneral;
        int device_index = 0;
        UsbDevice* device = nullptr; // the CyUSB device object
    };

    // The thread starts in the body, when the mutex and flags that Run uses are already built.
    explicit Reader(std::shared_ptr<UsbTransport> t) : transport(std::move(t)) {
        thread = timing::Thread("usb-reader", [this] { Run(); });
    }

    void Run() {
        std::unique_lock lk(m);
        for (;;) {
            // The flags are tested before sleeping, so a request handed over while the thread was
            // closing its last device is not missed. stop wins over a waiting request.
            cv.wait(lk, [&] { return start || stop; });
            if (stop)
                return;
            start = false;
            // Working on a copy lets the thread give up the lock, which the caller needs to return
            // from its timed wait and Stop needs to cancel.
            const Request req = request;
            lk.unlock();
            std::unique_ptr<UsbDevice> own;
            UsbDevice* dev = req.device;
            if (req.kind == kKindGeneral) {
                own = transport->Open(req.device_index);
                dev = own.get();
            }
            // The read fills this buffer, not the caller's, so a late or failed read leaves the
            // caller's memory alone.
            std::vector<std::uint8_t> buffer(static_cast<std::size_t>(req.n));
            lk.lock();
            TransferResult tr = TransferResult::Failed;
            if (!stop && dev != nullptr) {
                // reading is changed only under the lock and is cleared before the device is
                // closed, so a Cancel made under the lock cannot reach a device that is gone.
                reading = dev;
                lk.unlock();
                tr = dev->BulkRead(req.endpoint, buffer.data(), req.n, nullptr);
                lk.lock();
                reading = nullptr;
            }
            // A caller that gave up has stopped the thread; its buffer is no longer ours.
            if (!stop) {
                if (tr == TransferResult::Ok) {
                    std::copy(buffer.begin(), buffer.end(), req.destination);
                    result = kOk;
                } else {
                    // A device that could not be opened ends here too, since tr still has its
                    // initial value.
                    result = kUsbReadFailed;
                }
                done = true;
                cv.notify_all();
            }
            lk.unlock();
            own.reset();
            lk.lock();
        }
    }

    // Ends the thread, ending a read in progress, and waits for it.
    void Stop() {
        {
            std::lock_guard lk(m);
            stop = true;
            if (reading != nullptr)
                reading->Cancel();
            cv.notify_all();
        }
        // The lock must be free by now, as Run needs it to see stop and return.
        thread.join();
    }

    std::shared_ptr<UsbTransport> transport;
    std::mutex m;
    timing::ConditionVariable cv;
    bool start = false;
    bool done = false;
    bool stop = false;
    Request request;
    std::int32_t result = kOk;
    UsbDevice* reading = nullptr;
    timing::Thread thread;
};

// The scan's result is not kept, so construction succeeds even with a null transport and then
// lists nothing. ids_ is filled here; the rescan in Open renews boxes_ but leaves ids_, which
// SelectProgrammer indexes.
CPrgUSB::CPrgUSB(std::shared_ptr<UsbTransport> transport, std::string why)
    : transport_(std::move(transport)), why_(std::move(why)) {
    // A failing box ends the listing; the boxes found before it still count.
    Enumerate();
    for (const ListedBox& b : boxes_)
        ids_.push_back(b.id);
}

CPrgUSB::~CPrgUSB() {
    StopReader();
}

// Helpers such as Exchange and Enumerate return raw codes; the call that ends the chain wraps them
// here, once.
std::int32_t CPrgUSB::Fail(std::int32_t code) {
    return BoxFailure(code);
}

// A stopped reader cannot serve again, so it is dropped and the next WatchedRead makes a new one.
void CPrgUSB::StopReader() {
    if (reader_) {
        reader_->Stop();
        reader_.reset();
    }
}

// DeviceCount is called for its fresh scan, not for the count. The result may still be null after
// the second try.
std::unique_ptr<UsbDevice> CPrgUSB::OpenDevice(int index, bool retry) {
    auto dev = transport_->Open(index);
    if (!dev && retry) {
        transport_->DeviceCount();
        dev = transport_->Open(index);
    }
    return dev;
}

// Makes box the target of Write and WatchedRead. A CyUSB device already open under the same index
// is kept; otherwise the old one is closed before the new one is opened. After a failed open,
// kind_ and device_index_ already name the new box, but the empty device_ makes the next call try
// again.
std::int32_t CPrgUSB::SelectDevice(const ListedBox& box) {
    if (box.kind == kKindCyUsb &&
        (device_index_ != box.device_index || !device_ || kind_ != kKindCyUsb)) {
        device_.reset();
        device_ = OpenDevice(box.device_index, true);
    } else if (box.kind == kKindGeneral) {
        device_.reset();
    }
    kind_ = box.kind;
    device_index_ = box.device_index;
    if (kind_ == kKindCyUsb && !device_)
        return kUsbCannotConnect;
    return kOk;
}

// Works in passes: list the boxes, read each identity, then number those without a number. The
// later passes change the selected device, so Open has to select its box again afterwards.
std::int32_t CPrgUSB::Enumerate() {
    boxes_.clear();
    if (!transport_)
        return kUsbNotLocated;
    const int count = transport_->DeviceCount();
    // A negative count gives an empty list instead of a huge unsigned size; the scan then ends
    // with kOk and no boxes.
    std::vector<UsbDeviceDescriptor> descriptors(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        if (!transport_->Descriptor(i, &descriptors[static_cast<std::size_t>(i)]))
            return kUsbNotLocated;
    }
    auto is = [&](int i, std::uint16_t product) {
        const UsbDeviceDescriptor& d = descriptors[static_cast<std::size_t>(i)];
        return d.vendor_id == kBoxVendor && d.product_id == product;
    };
    // General-driver boxes are listed first, so Open prefers one when no box was chosen.
    for (int i = 0;
         i < std::min(count, kMaxDeviceNumbers) && static_cast<int>(boxes_.size()) < kMaxBoxes;
         ++i) {
        if (is(i, kProductGeneralDriver))
            boxes_.push_back(ListedBox{i, kKindGeneral, -1, kNoBoxNumber});
    }
    for (int i = 0; i < count && static_cast<int>(boxes_.size()) < kMaxBoxes; ++i) {
        if (!is(i, kProductCyUsb))
            continue;
        // A CyUSB box that cannot be opened even after a fresh scan is not listed.
        if (OpenDevice(i, true))
            boxes_.push_back(ListedBox{i, kKindCyUsb, -1, kNoBoxNumber});
    }
    for (ListedBox& box : boxes_) {
        if (const std::int32_t rc = SelectDevice(box); rc != kOk)
            return rc;
        UsbCommandBlock block = UsbCommandBlock::ReadIdentity();
        if (const std::int32_t rc = Exchange(block); rc != kOk)
            return rc;
        box.id = block.box_id();
        box.number = block.box_number();
    }
    for (ListedBox& box : boxes_) {
        if (box.number != kNoBoxNumber)
            continue;
        // Finds the lowest number no listed box has: with 1 and 3 in use it is 2. The number
        // stored is the one the reply reports, which the search for the next box then sees as
        // taken.
        int number = 1;
        auto taken = [&](int n) {
            return std::any_of(boxes_.begin(), boxes_.end(),
                               [&](const ListedBox& b) { return b.number == n; });
        };
        while (number <= 254 && taken(number))
            ++number;
        // With no number free, the remaining boxes stay unnumbered and the scan still succeeds.
        if (number > 254)
            break;
        if (const std::int32_t rc = SelectDevice(box); rc != kOk)
            return rc;
        UsbCommandBlock block = UsbCommandBlock::SetBoxNumber(static_cast<std::uint8_t>(number));
        if (const std::int32_t rc = Exchange(block); rc != kOk)
            return rc;
        box.number = block.box_number();
    }
    return kOk;
}

std::int32_t CPrgUSB::Write(std::uint8_t endpoint, const std::uint8_t* data, int n) {
    if (kind_ == kKindGeneral) {
        auto dev = transport_->Open(device_index_);
        if (!dev)
            return kUsbCannotConnect;
        return dev->BulkWrite(endpoint, data, n) == TransferResult::Ok ? kOk : kUsbWriteFailed;
    }
    if (!device_)
        return kUsbCannotConnect;
    return device_->BulkWrite(endpoint, data, n) == TransferResult::Ok ? kOk : kUsbWriteFailed;
}

// block is both request and reply. It is overwritten only when both pieces of the reply have
// arrived; after a failure it still holds the request, so callers look at it only on kOk.
std::int32_t CPrgUSB::Exchange(UsbCommandBlock& block) {
    if (const std::int32_t rc = Write(kEndpointWrite, block.data(), kBlockFirstPiece); rc != kOk)
        return rc;
    if (const std::int32_t rc =
            Write(kEndpointWrite, block.data() + kBlockFirstPiece, kBlockSecondPiece);
        rc != kOk)
        return rc;
    timing::sleep_for(timing::Milliseconds(1));
    UsbCommandBlock reply;
    if (const std::int32_t rc = WatchedRead(reply.data(), kBlockFirstPiece); rc != kOk)
        return rc;
    if (const std::int32_t rc = WatchedRead(reply.data() + kBlockFirstPiece, kBlockSecondPiece);
        rc != kOk)
        return rc;
    block = reply;
    return kOk;
}

// The reader is made at the first read and kept for later ones until a time-out, Close or the
// destructor ends it.
std::int32_t CPrgUSB::WatchedRead(std::uint8_t* destination, int n) {
    if (!reader_)
        reader_ = std::make_unique<Reader>(transport_);
    Reader& r = *reader_;
    {
        std::unique_lock lk(r.m);
        r.request =
            Reader::Request{n, kEndpointRead, destination, kind_, device_index_, device_.get()};
        r.done = false;
        r.start = true;
        r.cv.notify_all();
        // Waiting releases the lock so that the reader can work. Both sides share cv, and the
        // predicate filters out wake-ups that do not mean a finished request.
        if (r.cv.wait_until(lk, timing::now() + kReadWatchdog, [&] { return r.done; })) {
            r.done = false;
            return r.result;
        }
        // stop is set while the lock is still held, so a read that finishes at this moment sees it
        // and drops its data.
        r.stop = true;
        if (r.reading != nullptr)
            r.reading->Cancel();
        r.cv.notify_all();
    }
    // No answer in time: end the read and the thread first, so nothing lands in the
    // caller's buffer later, then get the box going again.
    StopReader();
    return Recover(n);
}

// Expects the reader to be joined already. Even full success returns an error, kUsbReadTimeout,
// because the awaited reply is lost; kUsbResetFailed means that a recovery step failed too.
std::int32_t CPrgUSB::Recover(int n) {
    bool ok = true;
    if (kind_ == kKindCyUsb) {
        // The device object's read was cancelled; recovery needs a fresh one.
        device_.reset();
        device_ = OpenDevice(device_index_, true);
        if (!device_)
            return kUsbResetFailed;
    }
    std::unique_ptr<UsbDevice> own;
    UsbDevice* dev = device_.get();
    if (kind_ == kKindGeneral) {
        own = transport_->Open(device_index_);
        dev = own.get();
        if (dev == nullptr)
            return kUsbResetFailed;
    }
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(n), 0);
    // ok comes after the call here and below so that each step runs even when an earlier one
    // failed; placed first, it would skip the rest.
    ok = dev->BulkWrite(kEndpointRecovery, zeros.data(), n) == TransferResult::Ok && ok;
    std::uint8_t flush[kRecoveryReadBytes] = {};
    // No reader thread watches this read, so it carries its own deadline.
    const timing::TimePoint deadline = timing::now() + kReadWatchdog;
    ok = dev->BulkRead(kEndpointRead, flush, kRecoveryReadBytes, &deadline) == TransferResult::Ok &&
         ok;
    // The register depends on the kind of box. Writing 1 and then 0 holds and releases the
    // processor, so the order matters.
    const std::uint16_t reg = kind_ == kKindCyUsb ? kCpuControlCyUsb : kCpuControlGeneral;
    const std::uint8_t hold = 1;
    const std::uint8_t release = 0;
    ok = dev->VendorRequest(kVendorFirmwareLoad, reg, 0, &hold, 1) == TransferResult::Ok && ok;
    ok = dev->VendorRequest(kVendorFirmwareLoad, reg, 0, &release, 1) == TransferResult::Ok && ok;
    return ok ? kUsbReadTimeout : kUsbResetFailed;
}

// What an owner-lock step answers when it refuses the open; kOk when it does not.
std::int32_t CPrgUSB::Refusal(LockState state) {
    switch (state) {
    case LockState::RegistryError:
        return Fail(kUsbRegistryError);
    case LockState::InUse:
        return kInUse;
    default:
        return kOk;
    }
}

// The lock is checked before Enumerate, which sends commands to the boxes, so a refusal here
// leaves them alone. It is taken last, so the failures in between have nothing to release; Take
// can still refuse if another owner came first.
std::int32_t CPrgUSB::Open(std::int32_t window) {
    if (open_)
        Close();
    if (const std::int32_t rc = Refusal(OwnerLock::Check(window)); rc != kOk)
        return rc;
    if (!transport_)
        return Fail(kUsbNotLocated);
    if (const std::int32_t rc = Enumerate(); rc != kOk)
        return Fail(rc);
    // The choice is found by id, as a box's place may change between scans. With -1, no choice,
    // the first box is taken.
    auto it = boxes_.begin();
    if (chosen_id_ != -1)
        it = std::find_if(boxes_.begin(), boxes_.end(),
                          [&](const ListedBox& b) { return b.id == chosen_id_; });
    if (it == boxes_.end())
        return kNotFound;
    if (SelectDevice(*it) != kOk)
        return Fail(kUsbCannotConnect);
    std::unique_ptr<UsbDevice> test;
    // SelectDevice does not open a general-driver box, so this trial open shows whether it can be
    // reached.
    if (kind_ == kKindGeneral) {
        test = transport_->Open(device_index_);
        if (!test)
            return Fail(kUsbCannotConnect);
    }
    if (const std::int32_t rc = Refusal(OwnerLock::Take(window)); rc != kOk)
        return rc;
    open_ = true;
    window_ = window;
    return kOk;
}

// The reader is stopped even when no box is open, as the constructor's scan may have started it.
// After a registry error open_ stays set, so another Close tries the release again.
std::int32_t CPrgUSB::Close() {
    StopReader();
    // Only a box this object opened holds the lock: closing one that failed to open must
    // not free the lock of the application that has the box.
    if (!open_)
        return kOk;
    if (OwnerLock::Release(window_) == LockState::RegistryError)
        return Fail(kUsbRegistryError);
    open_ = false;
    return kOk;
}

std::int32_t CPrgUSB::CheckConnection(std::int32_t side) {
    if (!open_)
        return Fail(kUsbCannotConnect);
    UsbCommandBlock block = UsbCommandBlock::CheckInstrument(side);
    if (const std::int32_t rc = Exchange(block); rc != kOk)
        return Fail(rc);
    if (!block.says_yes())
        return kNoAid;
    // Enumerate numbers the boxes, so a reply without a number is taken to mean that the box was
    // unplugged since. The instrument answer is tested first, so kNoAid wins over this.
    if (block.unnumbered())
        return Fail(kUsbUnplugged);
    return kOk;
}

// Turns two measured counts into a period and a clock, then sets the box's timing from them.
// Nothing is set while a value is out of range, and clock_hz, which may be null, is written only
// after the last check.
std::int32_t CPrgUSB::Timing(std::int32_t side, double* clock_hz) {
    if (!open_)
        return Fail(kUsbCannotConnect);
    std::uint16_t counts[2] = {};
    const std::uint8_t parameters[2] = {kFirstMeasurement, kSecondMeasurement};
    for (int i = 0; i < 2; ++i) {
        UsbCommandBlock block = UsbCommandBlock::MeasureClock(side, parameters[i]);
        if (const std::int32_t rc = Exchange(block); rc != kOk)
            return Fail(rc);
        if (block.unnumbered())
            return Fail(kUsbUnplugged);
        counts[i] = block.count();
    }
    const std::optional<double> f = MeasuredPeriod(counts[0], counts[1]);
    if (!f)
        return Fail(kUsbTimingOutOfRange);
    const std::int32_t g = ClockFromPeriod(*f);
    const std::optional<TimingValues> values = BoxTimingValues(g, *f);
    if (!values)
        return Fail(kUsbTimingOutOfRange);
    UsbCommandBlock block = UsbCommandBlock::SetTiming(side, values->h, values->l);
    if (const std::int32_t rc = Exchange(block); rc != kOk)
        return Fail(rc);
    timing::sleep_for(timing::Milliseconds(25));
    if (!block.says_ok())
        return Fail(kUsbRateFailed);
    if (block.unnumbered())
        return Fail(kUsbUnplugged);
    if (clock_hz != nullptr)
        *clock_hz = g;
    return kOk;
}

std::int32_t CPrgUSB::ReadSDA(std::int32_t side, const std::uint8_t* command, std::uint8_t* reply,
                              std::int32_t command_bits, std::int32_t reply_bits) {
    // The block carries no more; anything longer would overrun it or the caller.
    if (command_bits < 0 || reply_bits < 0 || command_bits > kMaxSdaBytes * 8 ||
        reply_bits > kMaxReplyBytes * 8)
        return kInvalidArgument;
    // Rounds up to whole bytes: 13 bits give (13 + 7) / 8 = 2, and 17 give 3.
    const int command_bytes = (command_bits + 7) / 8;
    const int reply_bytes = (reply_bits + 7) / 8;
    if ((command_bytes > 0 && command == nullptr) || (reply_bytes > 0 && reply == nullptr))
        return kInvalidArgument;
    if (!open_)
        return Fail(kUsbCannotConnect);
    UsbCommandBlock block = UsbCommandBlock::SdaExchange(side, command, command_bytes,
                                                         static_cast<std::uint8_t>(reply_bytes),
                                                         static_cast<std::uint8_t>(command_bytes));
    if (const std::int32_t rc = Exchange(block); rc != kOk)
        return Fail(rc);
    // With no reply bytes nothing is copied, so reply may be null. The copy precedes the number
    // test, so the buffer is overwritten even when the result is kUsbUnplugged.
    std::copy_n(block.data(), reply_bytes, reply);
    if (block.unnumbered())
        return Fail(kUsbUnplugged);
    return kOk;
}

// As many bytes come back as go out, 3 each way for 20 bits, and reply may be null if they are not
// wanted. The length comes from data_bits alone.
std::int32_t CPrgUSB::WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                               std::int32_t /*command_bits*/, std::int32_t data_bits) {
    if (data_bits < 0 || data_bits > kMaxSdaBytes * 8)
        return kInvalidArgument;
    const int n = (data_bits + 7) / 8;
    if (n > 0 && data == nullptr)
        return kInvalidArgument;
    if (!open_)
        return Fail(kUsbCannotConnect);
    UsbCommandBlock block = UsbCommandBlock::SdaExchange(
        side, data, n, static_cast<std::uint8_t>(n), kWriteWhileReading);
    if (const std::int32_t rc = Exchange(block); rc != kOk)
        return Fail(rc);
    if (reply != nullptr)
        std::copy_n(block.data(), n, reply);
    if (block.unnumbered())
        return Fail(kUsbUnplugged);
    return kOk;
}

std::int32_t CPrgUSB::GetErrorString(std::int32_t code, char* text) {
    if (text == nullptr)
        return kInvalidArgument;
    const char* s = UsbErrorText(code);
    // Cuts the text to 255 characters to leave room for the terminator; the caller's buffer should
    // hold 256.
    const std::size_t n = std::min<std::size_t>(std::strlen(s), kTextBuffer - 1);
    std::memcpy(text, s, n);
    text[n] = '\0';
    return kOk;
}

std::int32_t CPrgUSB::GetNumberOfProgrammers(std::int32_t* count) {
    if (count == nullptr)
        return kInvalidArgument;
    *count = static_cast<std::int32_t>(ids_.size());
    return kOk;
}

// Stores the id, not the index. The choice takes effect at the next Open; a box already open stays
// in use until then.
std::int32_t CPrgUSB::SelectProgrammer(std::int32_t index) {
    if (index < 0 || index >= static_cast<std::int32_t>(ids_.size()))
        return kInvalidArgument;
    chosen_id_ = ids_[static_cast<std::size_t>(index)];
    return kOk;
}

// Answers from stored ids without talking to a box: the chosen one, or else the first listed at
// construction.
std::int32_t CPrgUSB::GetSerialNumber(std::int32_t* id) {
    if (id == nullptr)
        return kInvalidArgument;
    if (chosen_id_ != -1) {
        *id = chosen_id_;
        return kOk;
    }
    if (ids_.empty())
        return kNotFound;
    *id = ids_.front();
    return kOk;
}

} // namespace telvex_usb
