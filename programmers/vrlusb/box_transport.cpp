/*
 * Carries requests to a USB programming box as command blocks, each sent in two bulk writes and
 * answered by a block read back in two pieces. Initialize and Open list the boxes and number those
 * without a number; Open also takes the owner lock and settles device_, which Sda, SelectEar and
 * MeasureTiming then use through Exchange. These three refuse to run until open_ is set. The
 * transport library is loaded on first need and kept in bus_, while each transfer opens the device
 * anew. A read that runs out of time goes to Recover, which restarts the box and still reports a
 * failure.
 */
#include "box_transport.h"

#include <algorithm>
#include <cmath>
#include <mutex>

#include "com/errorinfo.h"
#include "programmer/errors.h"
#include "registry/registry.h"
#include "telvex/usb/cprg_usb.h"
#include "telvex/usb/owner_lock.h"
#include "telvex/usb/usb_timing.h"

namespace vrlusb {

using telvex_usb::UsbCommandBlock;

namespace {

constexpr std::uint8_t kPipeWrite = telvex_usb::kEndpointWrite;       // pipe 0
constexpr std::uint8_t kPipeRead = telvex_usb::kEndpointRead;         // pipe 1
constexpr std::uint8_t kPipeRecovery = telvex_usb::kEndpointRecovery; // pipe 2
// The largest bulk transfer accepted, in bytes; BulkWrite and BulkRead refuse anything outside
// 1..64, so a longer block has to go in pieces.
constexpr int kMaxTransfer = 64;
// Upper bound of the bytes Recover tries to salvage after a read was given up.
constexpr int kRecoveryRead = 10;
// Writes of this many bytes or more get the longer pause at the end of WriteBits.
constexpr int kLongWriteBytes = 67;

struct Band {
    std::int32_t above;
    std::int32_t below;
    BandValues values;
};
// Both limits are exclusive, and a clock between two rows belongs to no band. 16000 lies within
// 14400..17600 and gets h 55 and l 76; 20000 lies between 17600 and 28800 and gets nothing, which
// MeasureTiming reports as a timing failure.
constexpr Band kBands[] = {
    {3600, 4400, {150, 350}}, {7200, 8800, {100, 145}}, {10800, 13200, {77, 110}},
    {14400, 17600, {55, 76}}, {28800, 35200, {25, 38}}, {57600, 70400, {10, 19}},
    {115200, 140800, {2, 9}}, {172800, 211200, {1, 3}}, {230400, 281600, {0, 1}},
};

// Rounds up to whole bytes: 8 bits need 1 byte, 9 bits need 2, and 0 bits need none. Callers turn
// away negative counts before they get here.
int BytesOf(LONG bits) {
    return static_cast<int>((bits + 7) / 8);
}

} // namespace

// The numbering has holes at 2 and 4; these and any other unlisted number give an empty text.
std::string_view UsbTextOf(int number) {
    switch (number) {
    case kTextInUse:
        return "The USB programmer is already being used by another application.";
    case kTextReadFailed:
        return "Communication error in reading from connected device. Please check connections "
               "and try again.\n\n\t If you are using an analog part, it is not supported by "
               "this programmer";
    case kTextNoDevice:
        return "No device was detected.";
    case kTextResetFailed:
        return "An error occurred and the USB could not reset. Please disconnect and reconnect "
               "the USB, then try again.";
    case kTextNotFound:
        return "The DSP Programmer was not found";
    case kTextUnplugged:
        return "Warning: the DSP Programmer has been unplugged since the last communication. "
               "\n\n        The accuracy of further communication cannot be guaranteed. "
               "\n\t\t     Reopen the device to proceed.";
    case kTextCannotOpen:
        return "The DSP Programmer could not be opened.";
    case kTextTiming:
        return "The timing of the connected part has been set out of range. \n Further "
               "communication will only be possible with a Zapryx.";
    case kTextAnalogBurn:
        return "The DSP Programmer cannot burn to programmable analog devices.";
    case kTextByteCount:
        return "The DSP Programmer cannot accept the number of bytes that was sent.";
    case kTextNotSynchronized:
        return "The DSP Programmer was not synchronized with the connected device.";
    case kTextWriteFailed:
        return "Communication error in writing to connected device. Please check connections "
               "and try again.\n\n\t If you are using an analog part, it is not supported by "
               "this programmer";
    case kTextLocating:
        return "Error occurred in locating DSP Programmer. Please check connections and "
               "drivers and try again.";
    default:
        return {};
    }
}

// Only the timing text has a code of its own, so a caller can tell an unusable clock from the
// other failures without reading the text.
HRESULT UsbTextCode(int number) {
    return number == kTextTiming ? programmer::E_PROG_TIMING : programmer::E_PROGRAMMER;
}

// The bands do not overlap, so at most one row can match and the order of the table does not
// affect the result.
std::optional<BandValues> TimingBand(std::int32_t g) {
    for (const Band& b : kBands) {
        if (g > b.above && g < b.below)
            return b.values;
    }
    return std::nullopt;
}

// One bulk read on a thread of its own. The thread reads into the job's own buffer; the
// caller copies it out only when the thread finished in time, so a read given up on can
// never land in a later caller's buffer.
struct UsbBoxTransport::Read {
    // Guards the fields below. The reader lets go of it during the transfer itself, or the waiting
    // caller could not time out.
    std::mutex m;
    timing::ConditionVariable cv;
    bool done = false;
    bool ok = false;
    // Set by the caller at the time limit. A reader that has not started its transfer then skips
    // it, and one that has drops its bytes.
    bool abandoned = false;
    // Non-null only while a transfer is running, so that the caller cancels a device that still
    // exists.
    telvex_usb::UsbDevice* reading = nullptr;
    std::vector<std::uint8_t> buffer;
};

UsbBoxTransport::UsbBoxTransport() = default;

UsbBoxTransport::~UsbBoxTransport() = default;

// Ends a failed operation with the text of that number and its matching code, so each error path
// here is a single return.
HRESULT UsbBoxTransport::Text(int number) const {
    return Fail(UsbTextCode(number), UsbTextOf(number));
}

// Loads the library on the first call and shares it afterwards. A failed load is remembered as
// well: later calls fail with the locating text and do not try again for the life of this object.
HRESULT UsbBoxTransport::Bus(std::shared_ptr<telvex_usb::UsbTransport>* out) {
    if (!bus_ && busProblem_.empty()) {
        std::string why;
        bus_ = telvex_usb::LoadConfiguredTransport(&why);
        // busProblem_ must not stay empty after a failure, because an empty one means that no load
        // was tried yet; hence the substitute when no reason was given.
        if (!bus_)
            busProblem_ = why.empty() ? "the USB transport could not be loaded" : why;
    }
    if (!bus_)
        return Text(kTextLocating);
    *out = bus_;
    return S_OK;
}

// The default is stored first, so a missing key, a missing value and a value of 0 all end with
// 256000 and success. The registry is read again on each call.
HRESULT UsbBoxTransport::GetTopSpeed(LONG* bitsPerSecond) {
    if (bitsPerSecond == nullptr)
        return E_POINTER;
    *bitsPerSecond = kDefaultTopSpeed;
    registry::Key key;
    if (registry::Key::Open(registry::Root::LocalMachine, telvex_usb::kUsbKey, key,
                            registry::Access::Read) != registry::ERROR_SUCCESS)
        return S_OK;
    std::uint32_t value = 0;
    // LONG is signed, so larger settings are capped: 0xFFFFFFFF becomes 2147483647 and not -1.
    if (key.GetDword(kValueTopSpeed, value) == registry::ERROR_SUCCESS && value != 0)
        *bitsPerSecond = static_cast<LONG>(std::min<std::uint32_t>(value, 0x7FFFFFFF));
    return S_OK;
}

// The answer is fixed at true and needs neither an open box nor any traffic.
HRESULT UsbBoxTransport::QueryBoxFlag(bool* needsPause) {
    if (needsPause == nullptr)
        return E_POINTER;
    *needsPause = true;
    return S_OK;
}

// Starts over with no selection and a fresh list. The list is created before USB is touched, so a
// machine without a working transport still gets an empty list and success. A failure while
// talking to a box found there is returned instead.
HRESULT UsbBoxTransport::Initialize(ICore* core) {
    selected_ = -1;
    boxList_.reset();
    if (core == nullptr)
        return E_POINTER;
    if (HRESULT hr = core->CreateValueList(boxList_.put()); FAILED(hr))
        return hr;
    std::shared_ptr<telvex_usb::UsbTransport> bus;
    if (FAILED(Bus(&bus))) {
        // No USB transport to list boxes on: the list stays empty and Open says why.
        com::ClearErrorInfo();
        return S_OK;
    }
    if (HRESULT hr = Enumerate(); FAILED(hr))
        return hr;
    // Entries with number 0 hold no box and are left out, by the same test that Open uses. A
    // double holds each 32-bit id exactly.
    for (const Listed& box : listed_) {
        if (box.number != 0)
            boxList_->Add(static_cast<double>(box.id));
    }
    return S_OK;
}

// Hands out the list made by Initialize with a reference for the caller. Before Initialize the
// result is null, still with S_OK. Boxes plugged in later do not appear, since Open refreshes only
// listed_.
HRESULT UsbBoxTransport::get_ConnectedProgrammers(IValueList** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = boxList_.get();
    if (*out != nullptr)
        (*out)->AddRef();
    return S_OK;
}

HRESULT UsbBoxTransport::get_SelectedProgrammer(INT* out) const {
    if (out == nullptr)
        return E_POINTER;
    *out = selected_;
    return S_OK;
}

// The id is stored unchecked and matters only at the next Open, which fails when no listed box has
// it. The value -1 means the first box; a box already open stays the one in use.
HRESULT UsbBoxTransport::put_SelectedProgrammer(INT id) {
    selected_ = id;
    return S_OK;
}

// Sends one piece of 1 to 64 bytes. The device is opened for this transfer alone and released on
// return.
HRESULT UsbBoxTransport::BulkWrite(int device, std::uint8_t endpoint, const std::uint8_t* data,
                                   int n) {
    if (n < 1 || n > kMaxTransfer)
        return Text(kTextByteCount);
    std::shared_ptr<telvex_usb::UsbTransport> bus;
    if (HRESULT hr = Bus(&bus); FAILED(hr))
        return hr;
    std::unique_ptr<telvex_usb::UsbDevice> dev = bus->Open(device);
    if (!dev)
        return Text(kTextCannotOpen);
    if (dev->BulkWrite(endpoint, data, n) != telvex_usb::TransferResult::Ok)
        return Text(kTextWriteFailed);
    return S_OK;
}

// Reads on a helper thread so that the wait can end after kReadLimit even when the transfer itself
// does not return. A read that fails in time gives the read text at once; only one that ran out of
// time goes on to Recover. destination is written after the thread has been joined.
HRESULT UsbBoxTransport::BulkRead(int device, std::uint8_t endpoint, std::uint8_t* destination,
                                  int n) {
    if (n < 1 || n > kMaxTransfer)
        return Text(kTextByteCount);
    std::shared_ptr<telvex_usb::UsbTransport> bus;
    if (HRESULT hr = Bus(&bus); FAILED(hr))
        return hr;
    // Shared by caller and reader; the reader holds its own reference through the lambda's copy.
    auto job = std::make_shared<Read>();
    job->buffer.assign(static_cast<std::size_t>(n), 0);
    timing::Thread reader("vrlusb-read", [job, bus, device, endpoint, n] {
        std::unique_ptr<telvex_usb::UsbDevice> dev = bus->Open(device);
        bool ok = false;
        {
            std::unique_lock lk(job->m);
            // Looked at under the lock: if the caller gave up before the device was open, reading
            // was still null and nothing could be cancelled, so the reader must not start now.
            if (dev && !job->abandoned) {
                job->reading = dev.get();
                lk.unlock();
                std::vector<std::uint8_t> data(static_cast<std::size_t>(n), 0);
                ok = dev->BulkRead(endpoint, data.data(), n, nullptr) ==
                     telvex_usb::TransferResult::Ok;
                // reading is cleared under the lock and before dev is released, so Cancel cannot
                // reach a destroyed device.
                lk.lock();
                job->reading = nullptr;
                if (ok && !job->abandoned)
                    job->buffer = std::move(data);
            }
            job->ok = ok;
            job->done = true;
        }
        job->cv.notify_all();
        dev.reset();
    });
    bool finished = false;
    {
        std::unique_lock lk(job->m);
        // The predicate covers a reader that finished before the wait began, as well as spurious
        // wakeups.
        finished = job->cv.wait_until(lk, timing::now() + kReadLimit, [&] { return job->done; });
        if (!finished) {
            // Given up on: the late read must not take the bytes recovery reads next.
            job->abandoned = true;
            if (job->reading != nullptr)
                job->reading->Cancel();
        }
    }
    // Joining also waits for the reader to release its device, so Recover does not open it while
    // the abandoned read still holds it.
    reader.join();
    if (finished) {
        if (!job->ok)
            return Text(kTextReadFailed);
        std::copy(job->buffer.begin(), job->buffer.end(), destination);
        return S_OK;
    }
    return Recover(device, endpoint, destination, n);
}

// Runs after a read timed out, and returns a failure on every path. It writes n zero bytes to the
// recovery pipe, tries to collect what the box still has to send, then restarts the box's
// processor. The outcome decides only which text is given: the read text after a restart that
// worked, the reset text otherwise.
HRESULT UsbBoxTransport::Recover(int device, std::uint8_t endpoint, std::uint8_t* destination,
                                 int n) {
    std::shared_ptr<telvex_usb::UsbTransport> bus;
    if (HRESULT hr = Bus(&bus); FAILED(hr))
        return hr;
    std::unique_ptr<telvex_usb::UsbDevice> dev = bus->Open(device);
    if (!dev)
        return Text(kTextCannotOpen);
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(n), 0);
    dev->BulkWrite(kPipeRecovery, zeros.data(), n);
    std::uint8_t flushed[kRecoveryRead] = {};
    const timing::TimePoint deadline = timing::now() + kReadLimit;
    // At most 10 bytes are salvaged: for n = 64 the first 10 bytes of destination are filled, for
    // n = 4 only 4. The caller sees them together with a failure code.
    if (dev->BulkRead(endpoint, flushed, kRecoveryRead, &deadline) ==
        telvex_usb::TransferResult::Ok)
        std::copy_n(flushed, std::min(n, kRecoveryRead), destination);
    // Writing 1 to the CPU control register holds the processor in reset and writing 0 lets it run
    // again. The release is sent even when the hold failed, so that the box is not left standing.
    const std::uint8_t hold = 1;
    const std::uint8_t release = 0;
    const bool held =
        dev->VendorRequest(telvex_usb::kVendorFirmwareLoad, telvex_usb::kCpuControlGeneral, 0,
                           &hold, 1) == telvex_usb::TransferResult::Ok;
    const bool released =
        dev->VendorRequest(telvex_usb::kVendorFirmwareLoad, telvex_usb::kCpuControlGeneral, 0,
                           &release, 1) == telvex_usb::TransferResult::Ok;
    return Text(held && released ? kTextReadFailed : kTextResetFailed);
}

// One command and its answer. The order of the four transfers matters, and the first failure ends
// the exchange. block is replaced by the reply only when both halves have arrived; after a failure
// it still holds the command.
HRESULT UsbBoxTransport::Exchange(int device, UsbCommandBlock& block) {
    if (HRESULT hr = BulkWrite(device, kPipeWrite, block.data(), telvex_usb::kBlockFirstPiece);
        FAILED(hr))
        return hr;
    if (HRESULT hr = BulkWrite(device, kPipeWrite, block.data() + telvex_usb::kBlockFirstPiece,
                               telvex_usb::kBlockSecondPiece);
        FAILED(hr))
        return hr;
    UsbCommandBlock reply;
    if (HRESULT hr = BulkRead(device, kPipeRead, reply.data(), telvex_usb::kBlockFirstPiece);
        FAILED(hr))
        return hr;
    if (HRESULT hr = BulkRead(device, kPipeRead, reply.data() + telvex_usb::kBlockFirstPiece,
                              telvex_usb::kBlockSecondPiece);
        FAILED(hr))
        return hr;
    block = reply;
    return S_OK;
}

// Builds listed_ from the boxes now present, then gives a number to each one that has none. Any
// failing exchange ends the listing with its error, even if other boxes answered.
HRESULT UsbBoxTransport::Enumerate() {
    listed_.clear();
    std::shared_ptr<telvex_usb::UsbTransport> bus;
    if (HRESULT hr = Bus(&bus); FAILED(hr))
        return hr;
    const int count = std::min(bus->DeviceCount(), kDeviceNumbers);
    for (int device = 0; device < count && static_cast<int>(listed_.size()) < kListSize; ++device) {
        // Only a probe: the opened device is released at once, and Exchange opens it again.
        if (!bus->Open(device))
            continue;
        telvex_usb::UsbDeviceDescriptor descriptor;
        if (!bus->Descriptor(device, &descriptor))
            return Text(kTextLocating);
        // Other USB devices are passed over here, before any command block is sent to them.
        if (descriptor.vendor_id != telvex_usb::kBoxVendor ||
            descriptor.product_id != telvex_usb::kProductGeneralDriver)
            continue;
        UsbCommandBlock block = UsbCommandBlock::ReadIdentity();
        if (HRESULT hr = Exchange(device, block); FAILED(hr))
            return hr;
        listed_.push_back(Listed{device, block.box_id(), block.box_number()});
    }
    const std::size_t numbered = std::min<std::size_t>(listed_.size(), 63);
    for (std::size_t i = 0; i < numbered; ++i) {
        Listed& box = listed_[i];
        if (box.number != telvex_usb::kNoBoxNumber)
            continue;
        int number = 1;
        // Looks at the numbers as they stand now, including those given out earlier in this loop.
        // With two unnumbered boxes the first gets 1; for the second 1 is taken, so it gets 2.
        auto taken = [&](int n) {
            return std::any_of(listed_.begin(),
                               listed_.begin() + static_cast<std::ptrdiff_t>(numbered),
                               [&](const Listed& b) { return b.number == n; });
        };
        while (number <= 254 && taken(number))
            ++number;
        if (number > 254)
            break;
        UsbCommandBlock block = UsbCommandBlock::SetBoxNumber(static_cast<std::uint8_t>(number));
        if (HRESULT hr = Exchange(box.device, block); FAILED(hr))
            return hr;
        // The number is taken from the box's reply and not from the request, so the list shows
        // what the box itself reports.
        box.number = block.box_number();
    }
    return S_OK;
}

// Takes the lock, lists the boxes afresh and picks the selected one, so a box plugged in after
// Initialize can be found. An Open on an open transport closes it first, which also releases the
// lock held for the earlier window. device_ and open_ change only after every check has passed.
HRESULT UsbBoxTransport::Open(LONG hWnd) {
    if (open_)
        Close();
    // The owner lock comes first, before the box is looked for.
    const telvex_usb::LockState lock = telvex_usb::OwnerLock::Take(hWnd);
    if (lock == telvex_usb::LockState::InUse)
        return Text(kTextInUse);
    if (lock == telvex_usb::LockState::RegistryError)
        return Text(kTextCannotOpen);
    // A failure from here on leaves the lock with the caller: the same window may open again,
    // and the Close of a later successful Open releases it.
    window_ = hWnd;
    if (HRESULT hr = Enumerate(); FAILED(hr))
        return hr;
    std::vector<Listed> boxes;
    std::copy_if(listed_.begin(), listed_.end(), std::back_inserter(boxes),
                 [](const Listed& b) { return b.number != 0; });
    if (boxes.empty())
        return Text(kTextNotFound);
    auto it = boxes.begin();
    // Without a selection the first usable box is taken.
    if (selected_ != -1)
        it = std::find_if(boxes.begin(), boxes.end(),
                          [&](const Listed& b) { return b.id == selected_; });
    if (it == boxes.end())
        return Text(kTextNotFound);
    // Built from the device number, so device 0 gives \\.\Ezusb-0. Transfers go by device_ and not
    // by this text.
    devicePath_ = "\\\\.\\Ezusb-" + std::to_string(it->device);
    std::shared_ptr<telvex_usb::UsbTransport> bus;
    if (HRESULT hr = Bus(&bus); FAILED(hr))
        return hr;
    if (!bus->Open(it->device))
        return Text(kTextCannotOpen);
    device_ = it->device;
    open_ = true;
    return S_OK;
}

// Succeeds whether or not a box is open, and tries to release the lock either way; after a failed
// Open this is how the caller gives the lock back. device_ keeps its old value, which open_ being
// false puts out of use.
HRESULT UsbBoxTransport::Close() {
    // The key is made when missing, as Open makes it; only the recorded owner is released.
    registry::Key key;
    if (registry::Key::Create(registry::Root::LocalMachine, telvex_usb::kUsbKey, key) ==
        registry::ERROR_SUCCESS)
        telvex_usb::OwnerLock::Release(window_);
    open_ = false;
    return S_OK;
}

// The shared path of ReadBits, ExchangeBits and WriteBits, which check sizes and pointers
// beforehand. in may be null when the reply is not wanted.
HRESULT UsbBoxTransport::Sda(EarConstants ear, const uint8_t* out, int outBytes,
                             std::uint8_t replyBytes, std::uint8_t turnaround, uint8_t* in) {
    if (!open_)
        return Text(kTextCannotOpen);
    UsbCommandBlock block =
        UsbCommandBlock::SdaExchange(Side(ear), out, outBytes, replyBytes, turnaround);
    if (HRESULT hr = Exchange(device_, block); FAILED(hr))
        return hr;
    // Copied before the number check, so the caller receives the bytes even when the call then
    // fails as unplugged.
    if (in != nullptr)
        std::copy_n(block.data(), replyBytes, in);
    // Enumerate gave the box a number; a reply without one means that the box has started anew
    // since then.
    if (block.unnumbered())
        return Text(kTextUnplugged);
    return S_OK;
}

// Asks the box whether an instrument is on that ear. The answer is judged before the box number,
// so an empty ear on a replugged box is reported as no device.
HRESULT UsbBoxTransport::SelectEar(EarConstants ear) {
    if (!open_)
        return Text(kTextCannotOpen);
    UsbCommandBlock block = UsbCommandBlock::CheckInstrument(Side(ear));
    if (HRESULT hr = Exchange(device_, block); FAILED(hr))
        return hr;
    if (!block.says_yes())
        return Text(kTextNoDevice);
    if (block.unnumbered())
        return Text(kTextUnplugged);
    return S_OK;
}

// Measures the part's clock twice with different parameters, turns both counts into a period and
// then a frequency, and sets the box to the values of the matching band. The result stored in
// clock is the truncated period, not the frequency. Nothing is stored when a step fails.
HRESULT UsbBoxTransport::MeasureTiming(EarConstants ear, LONG* clock) {
    if (!open_)
        return Text(kTextCannotOpen);
    std::uint16_t counts[2] = {};
    const std::uint8_t parameters[2] = {telvex_usb::kFirstMeasurement,
                                        telvex_usb::kSecondMeasurement};
    for (int i = 0; i < 2; ++i) {
        UsbCommandBlock block = UsbCommandBlock::MeasureClock(Side(ear), parameters[i]);
        if (HRESULT hr = Exchange(device_, block); FAILED(hr))
            return hr;
        if (block.unnumbered())
            return Text(kTextUnplugged);
        counts[i] = block.count();
    }
    // No count at all: no part answered the measurement.
    const std::optional<double> f = telvex_usb::MeasuredPeriod(counts[0], counts[1]);
    if (!f)
        return Text(kTextTiming);
    // The band is chosen by frequency. A 200 kHz part falls in 172800..211200, so h 1 and l 3 are
    // sent.
    const std::int32_t g = telvex_usb::ClockFromPeriod(*f);
    const std::optional<BandValues> values = TimingBand(g);
    if (!values)
        return Text(kTextTiming);
    UsbCommandBlock block = UsbCommandBlock::SetTiming(Side(ear), values->h, values->l);
    if (HRESULT hr = Exchange(device_, block); FAILED(hr))
        return hr;
    // The pause comes before the reply is judged, so it also passes when the box did not accept
    // the values.
    timing::sleep_for(timing::Milliseconds(25));
    if (!block.says_ok())
        return Text(kTextNotSynchronized);
    if (block.unnumbered())
        return Text(kTextUnplugged);
    if (clock != nullptr)
        *clock = static_cast<LONG>(std::trunc(*f));
    return S_OK;
}

// Reads by sending as many zero bits as are wanted back. The size is checked before the buffer is
// made; a null in with bits to read is refused by ExchangeBits.
HRESULT UsbBoxTransport::ReadBits(EarConstants ear, uint8_t* in, LONG nbits) {
    if (nbits < 0 || BytesOf(nbits) > telvex_usb::kMaxSdaBytes)
        return Text(kTextByteCount);
    const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(BytesOf(nbits)), 0);
    return ExchangeBits(ear, zeros.data(), in, nbits, nbits);
}

HRESULT UsbBoxTransport::SetChipType(EarConstants, programmer::ControllerId) {
    return S_OK;
}

// Counts are in bits, but whole bytes travel: 24 bits out and 9 bits in send 3 bytes and bring
// back 2. The turnaround equals the bytes sent, here 3, whereas WriteBits passes
// kWriteWhileReading.
HRESULT UsbBoxTransport::ExchangeBits(EarConstants ear, const uint8_t* out, uint8_t* in,
                                      LONG nOutBits, LONG nInBits) {
    if (nOutBits < 0 || nInBits < 0 || BytesOf(nOutBits) > telvex_usb::kMaxSdaBytes ||
        BytesOf(nInBits) > telvex_usb::kMaxReplyBytes)
        return Text(kTextByteCount);
    const int outBytes = BytesOf(nOutBits);
    if ((outBytes > 0 && out == nullptr) || (nInBits > 0 && in == nullptr))
        return E_POINTER;
    return Sda(ear, out, outBytes, static_cast<std::uint8_t>(BytesOf(nInBits)),
               static_cast<std::uint8_t>(outBytes), in);
}

// Reads back as many bytes as it sends. The count of command bits is not used, and the chip type
// matters only for a burn.
HRESULT UsbBoxTransport::WriteBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG,
                                   LONG nbits, bool burn, programmer::ControllerId chipType) {
    // Checked before anything is sent, so a refused burn leaves the part untouched.
    if (burn && chipType != 4 && chipType != 5 && chipType != 6)
        return Text(kTextAnalogBurn);
    if (nbits < 0 || BytesOf(nbits) > telvex_usb::kMaxSdaBytes)
        return Text(kTextByteCount);
    const int n = BytesOf(nbits);
    if (n > 0 && out == nullptr)
        return E_POINTER;
    if (HRESULT hr =
            Sda(ear, out, n, static_cast<std::uint8_t>(n), telvex_usb::kWriteWhileReading, in);
        FAILED(hr))
        return hr;
    // Gives the part time after a successful exchange: 66 bytes wait 15 ms, 67 bytes wait 25 ms. A
    // failed exchange returns without the pause.
    timing::sleep_for(timing::Milliseconds(n < kLongWriteBytes ? 15 : 25));
    return S_OK;
}

HRESULT UsbBoxTransport::EndOperation() {
    return S_OK;
}

} // namespace vrlusb
