/*
 * Exchanges messages with two COM driver objects, one per side: Send wraps each message in a byte
 * array, calls the driver and unpacks the reply. DriverOpen creates both objects and logs them in
 * under one shared handle_, while each side keeps its own channel byte. The flags open_ and
 * external_ tell whether the box is closed, runs on its own login or borrows a caller's, and that
 * decides what Open and Close do. Exchanges need an earlier Open or ExternalLogin, because Send
 * fails with E_UNEXPECTED while a side has no driver object.
 */
#include "telvex/boxes/noahlink_box.h"

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "registry/registry.h"
#include "telvex/protocol/errors.h"
#include "timing/clock.h"

#include <algorithm>
#include <cstring>

namespace telvex {

namespace {

using namespace noahlink;

constexpr std::int32_t kSideOption = 145;
constexpr std::int32_t kDriverOption = 67;
constexpr int kTimingRounds = 5;
// A count of 60 gives 60 * 1.3333e-8 = 0.8 microseconds, so Timing reports 1.25 MHz.
constexpr double kClockTick = 1.3333333333333334e-8; // seconds per count
constexpr std::size_t kReadCommandBytes = 3;
constexpr std::size_t kMaxReadReply = 72;
// ReadSDA and WriteSDA skip these leading reply bytes; Timing takes its count from byte 0 instead.
constexpr std::size_t kReplyOffset = 3;

// The message numbers are 24 bits, high byte first.
void Put24(std::vector<std::uint8_t>& m, std::int32_t v) {
    // The message number 129 becomes 00 00 81; bits above the lowest 24 are dropped.
    m.push_back(static_cast<std::uint8_t>((v >> 16) & 0xFF));
    m.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    m.push_back(static_cast<std::uint8_t>(v & 0xFF));
}

std::vector<std::uint8_t> Message(std::initializer_list<std::int32_t> numbers) {
    std::vector<std::uint8_t> m;
    for (std::int32_t n : numbers)
        Put24(m, n);
    return m;
}

// Rounds up to whole bytes, so 9 bits need 2; zero or negative counts give 0.
std::size_t BytesFor(std::int32_t bits) {
    return bits <= 0 ? 0 : (static_cast<std::size_t>(bits) + 7) / 8;
}

// The folder part of the resource file's path, separator included (either kind).
std::string ResourceFolder() {
    registry::Key key;
    if (registry::Key::Open(registry::Root::LocalMachine, kNoahlinkKey, key,
                            registry::Access::Read) != registry::ERROR_SUCCESS)
        return {};
    std::string file;
    if (key.GetString(kNoahlinkResourceValue, file) != registry::ERROR_SUCCESS)
        return {};
    // "C:\Box\res.dll" gives "C:\Box\". With an empty result DriverOpen passes bare file names.
    const std::size_t cut = file.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : file.substr(0, cut + 1);
}

} // namespace

CPrgNOAHlink::CPrgNOAHlink() = default;

CPrgNOAHlink::~CPrgNOAHlink() {
    driver_[0].reset();
    driver_[1].reset();
}

std::int32_t CPrgNOAHlink::Failure(HRESULT hr) {
    return BoxFailure(hr);
}

HRESULT CPrgNOAHlink::Send(int side, const std::vector<std::uint8_t>& message,
                           std::vector<std::uint8_t>& reply) {
    // Cleared first, so an early return cannot leave bytes of an earlier exchange in a reused
    // vector.
    reply.clear();
    INOAHlinkDriver* d = driver_[side & 1].get();
    if (d == nullptr)
        return E_UNEXPECTED;
    com::SafeArray in;
    if (FAILED(com::WriteArrayOut(message, in.put())))
        return E_OUTOFMEMORY;
    com::SafeArray out;
    // kNoInstrument is a failing HRESULT too and leaves by the same path; callers that treat it
    // apart must compare before they test FAILED.
    const HRESULT hr = d->Exchange(handle_, channel_[side & 1], in.get(), out.put());
    if (FAILED(hr))
        return hr;
    // Only a one-dimensional byte array is taken (no array: no reply bytes). The error
    // object a refused array leaves behind is not Telvex's to hand on.
    if (FAILED(com::ReadArrayIn(out.get(), -1, reply))) {
        com::ClearErrorInfo();
        reply.clear();
        return E_UNEXPECTED;
    }
    return hr;
}

// Each step runs only if the one before it succeeded, so hr keeps the first failure. The channel
// byte filled in here is what Send later addresses this side with.
std::int32_t CPrgNOAHlink::LoginSide(int side) {
    INOAHlinkDriver* d = driver_[side].get();
    // Only side 0 is given the first path; side 1 passes an empty string in its place.
    const com::Bstr first(side == 0 ? paths_[0] : std::string());
    const com::Bstr second(paths_[1]);
    const com::Bstr third(paths_[2]);
    const com::Bstr task(side == 0 ? "SP_TASKL" : "SP_TASKR");
    const com::Bstr mailbox(side == 0 ? "SP_MBOXL" : "SP_MBOXR");
    std::int32_t unused1 = 0, unused2 = 0;
    // handle_ goes in and out: with 0 the driver assigns a handle during side 0's login, and side
    // 1 then passes that same handle.
    HRESULT hr = d->Login(0, 0, 0, side, first.get(), second.get(), third.get(), task.get(),
                          &unused1, &unused2, &handle_);
    if (SUCCEEDED(hr))
        hr = d->SetSideOption(handle_, kSideOption, side);
    if (SUCCEEDED(hr))
        hr = d->OpenMailbox(handle_, mailbox.get(), &channel_[side]);
    if (SUCCEEDED(hr))
        hr = d->SetOption(handle_, kDriverOption);
    return FAILED(hr) ? Failure(hr) : kOk;
}

std::int32_t CPrgNOAHlink::DriverOpen() {
    driver_[0].reset();
    driver_[1].reset();
    for (int side = 0; side < 2; ++side) {
        const HRESULT hr = CoCreateInstance(CLSID_NOAHlinkDriver, nullptr,
                                            CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                            INOAHlinkDriver::iid, driver_[side].put_void());
        // If either object cannot be created both are dropped, so a half-built pair is not left
        // for Send to use.
        if (FAILED(hr) || !driver_[side]) {
            com::ClearErrorInfo();
            driver_[0].reset();
            driver_[1].reset();
            return errCommDLLNotFound;
        }
    }
    const std::string folder = ResourceFolder();
    // With the folder "C:\Box\" and the default image the first path is "C:\Box\VrlNOAHlinkP.bin".
    // The paths are rebuilt at each driver open, so a new image name takes effect only then.
    paths_ = {folder + image_ + "P.bin", folder + image_ + "X.bin", std::string()};
    // Side 0 must come first, since its login fills the handle that side 1 joins.
    if (const std::int32_t rc = LoginSide(0))
        return rc;
    return LoginSide(1);
}

std::int32_t CPrgNOAHlink::Open(std::int32_t /*window*/) {
    // An open box is probed rather than reopened. One side that returns a clock is enough to keep
    // it; if neither does, the box's own login is closed and built anew, while a caller's login is
    // kept and attached again below.
    if (open_) {
        double hz = 0;
        const bool left = Timing(0, &hz) == kOk;
        const bool right = Timing(1, &hz) == kOk;
        if (left || right)
            return kOk;
        if (!external_)
            Close();
    }
    std::int32_t rc = kOk;
    if (external_) {
        std::vector<std::uint8_t> reply;
        for (int side = 0; side < 2 && rc == kOk; ++side) {
            const HRESULT hr = Send(side, Message({kMsgAttachSide, 2}), reply);
            if (FAILED(hr))
                rc = Failure(hr);
        }
    } else {
        rc = DriverOpen();
    }
    open_ = rc == kOk;
    if (!open_)
        external_ = false;
    return rc;
}

// Logs out through both driver objects with the same handle, the second only if the first
// succeeded. A failure is kept in last_error_ alone, and the state is cleared either way.
void CPrgNOAHlink::ShutDown() {
    open_ = false;
    external_ = false;
    HRESULT hr = driver_[0] ? driver_[0]->Logout(handle_) : E_UNEXPECTED;
    if (SUCCEEDED(hr))
        hr = driver_[1] ? driver_[1]->Logout(handle_) : E_UNEXPECTED;
    if (FAILED(hr))
        last_error_ = hr;
    driver_[0].reset();
    driver_[1].reset();
    // A closed box has no login: the next driver open asks for a new handle.
    handle_ = 0;
    // Must follow the two resets: COM can unload an in-process server only when none of its
    // objects is still referenced.
    CoFreeUnusedLibraries();
}

std::int32_t CPrgNOAHlink::Close() {
    // Under a caller's login nothing happens and open_ stays true, so the next Open starts with
    // the clock probe.
    if (open_ && !external_)
        ShutDown();
    return kOk;
}

std::int32_t CPrgNOAHlink::CheckConnection(std::int32_t side) {
    std::vector<std::uint8_t> reply;
    const HRESULT hr = Send(side, Message({kMsgCheck, 2, 1}), reply);
    // Tested before FAILED, which would otherwise turn a missing instrument into a general box
    // failure.
    if (hr == kNoInstrument)
        return errCommNoAidDetected;
    return FAILED(hr) ? Failure(hr) : kOk;
}

// Only a zero count leads to another round; a failed exchange or a short reply ends the call at
// once. clock_hz is written on success only.
std::int32_t CPrgNOAHlink::Timing(std::int32_t side, double* clock_hz) {
    for (int round = 0; round < kTimingRounds; ++round) {
        std::vector<std::uint8_t> reply;
        const HRESULT hr = Send(side, Message({kMsgMeasureClock, 1}), reply);
        if (hr == kNoInstrument)
            return errCommNoAidDetected;
        if (FAILED(hr))
            return Failure(hr);
        if (reply.size() < 3)
            return Failure(kReadFailed);
        const std::uint32_t count = (std::uint32_t{reply[0]} << 16) |
                                    (std::uint32_t{reply[1]} << 8) | std::uint32_t{reply[2]};
        // The pause comes before the count is tested, so a good first round also takes 80 ms and
        // five zero counts take at least 400 ms.
        timing::sleep_for(timing::Milliseconds(80));
        if (count != 0) {
            *clock_hz = 1.0 / (count * kClockTick);
            return kOk;
        }
    }
    return errCommNoAidDetected;
}

std::int32_t CPrgNOAHlink::ReadSDA(std::int32_t side, const std::uint8_t* command,
                                   std::uint8_t* reply, std::int32_t command_bits,
                                   std::int32_t reply_bits) {
    // Checked before anything is sent; the limit of 72 bytes is 576 bits.
    const std::size_t want = BytesFor(reply_bits);
    if (want > kMaxReadReply)
        return errCommInvalidArgument;
    // reply_bits includes the command bits, so the driver is told the difference: 16 command bits
    // and 40 reply bits send 24.
    std::vector<std::uint8_t> m =
        Message({kMsgRead, 3, command_bits, std::max(reply_bits - command_bits, 0), 0});
    // Only the bytes the command bits cover are taken from the caller's buffer.
    const std::size_t take = std::min(BytesFor(command_bits), kReadCommandBytes);
    // The command field is three bytes wide whatever the bit count, with zeros in unused places.
    for (std::size_t i = 0; i < kReadCommandBytes; ++i)
        m.push_back(i < take ? command[i] : 0);
    std::vector<std::uint8_t> got;
    const HRESULT hr = Send(side, m, got);
    if (FAILED(hr))
        return Failure(hr);
    if (got.size() < kReplyOffset + want)
        return Failure(kReadFailed);
    std::memcpy(reply, got.data() + kReplyOffset, want);
    return kOk;
}

std::int32_t CPrgNOAHlink::WriteSDA(std::int32_t side, const std::uint8_t* data,
                                    std::uint8_t* reply, std::int32_t /*command_bits*/,
                                    std::int32_t bits) {
    const std::size_t n = BytesFor(bits);
    std::vector<std::uint8_t> m = Message({kMsgWrite, 3, bits});
    m.insert(m.end(), data, data + n);
    // Pads to whole 24-bit groups: 9 header bytes and 5 data bytes make 14, and (14 + 2) / 3 * 3
    // is 15.
    m.resize((m.size() + 2) / 3 * 3, 0);
    std::vector<std::uint8_t> got;
    const HRESULT hr = Send(side, m, got);
    if (FAILED(hr))
        return Failure(hr);
    if (got.size() < kReplyOffset + 3)
        return Failure(kWriteFailed);
    // The caller's buffer must hold n bytes; those past the first three stay zero unless the
    // trailer below fills them.
    std::memset(reply, 0, n);
    std::memcpy(reply, got.data() + kReplyOffset, std::min<std::size_t>(n, 3));
    // The driver hands back only the flag bytes: the check byte the chip would append is
    // made here, over what was sent and what came back.
    if (n == 5 || n == 37) {
        const std::uint8_t crc =
            pelagon::ExchangeCrc(crc_, std::span(data, n), std::span<const std::uint8_t>(reply, n),
                                 static_cast<int>(n) - 2);
        const auto trailer = pelagon::TrailerFromCheckByte(crc);
        reply[n - 2] = trailer[0];
        reply[n - 1] = trailer[1];
    }
    timing::sleep_for(timing::Milliseconds(20));
    return kOk;
}

std::int32_t CPrgNOAHlink::ExternalLogin(std::uint8_t handle) {
    if (handle == 0) {
        if (external_) {
            // The caller's login stays the caller's: let go of it without logging out.
            external_ = false;
            open_ = false;
            // Dropping the objects and zeroing handle_ makes the following Open log in afresh with
            // a handle of its own.
            driver_[0].reset();
            driver_[1].reset();
            handle_ = 0;
        }
        return Open(0);
    }
    // Repeating the same handle is harmless and does no work; a different one is refused until the
    // current login is given up.
    if (external_)
        return handle == handle_ ? kOk : errCommNOAHlinkBadHandle;
    // Set before DriverOpen, because LoginSide passes handle_ to the driver as the login to join.
    handle_ = handle;
    const std::int32_t rc = DriverOpen();
    // The next Open attaches both sides to the caller's login.
    open_ = false;
    external_ = rc == kOk;
    // A login of the box's own must not take over the caller's handle.
    if (!external_)
        handle_ = 0;
    return rc;
}

std::int32_t CPrgNOAHlink::ExternalLogout(std::uint8_t handle) {
    // Zero stands for whatever login is current. Unlike Close, this also logs out a caller's
    // login.
    if (handle != 0 && handle != handle_)
        return errCommNOAHlinkBadHandle;
    if (open_ || external_)
        ShutDown();
    return kOk;
}

std::int32_t CPrgNOAHlink::SetFirmwareImage(const char* name) {
    if (name == nullptr || std::strpbrk(name, "/\\") != nullptr)
        return errCommInvalidArgument;
    image_ = name;
    return kOk;
}

std::int32_t CPrgNOAHlink::GetErrorString(std::int32_t code, char* text) {
    // These two codes have fixed texts because the box raises them itself for short replies, so
    // they must be explained without asking the driver.
    if (code == kWriteFailed) {
        CopyText("An error occurred during a write operation.  Either the device timed out or "
                 "was not present at the start of the communication.",
                 text, kTextBufferSize);
        return kOk;
    }
    if (code == kReadFailed) {
        CopyText("An error occurred during a read operation.  Either the device timed out or "
                 "was not present at the start of the communication.",
                 text, kTextBufferSize);
        return kOk;
    }
    // Either object can supply the text; with neither, as after Close, the answer is "Unknown
    // Error".
    INOAHlinkDriver* d = driver_[0] ? driver_[0].get() : driver_[1].get();
    com::Bstr s;
    if (d != nullptr && SUCCEEDED(d->GetErrorText(code, s.put())) && s.Length() > 0) {
        CopyText(s.Utf8(), text, kTextBufferSize);
        return kOk;
    }
    CopyText("Unknown Error", text, kTextBufferSize);
    return kOk;
}

} // namespace telvex
