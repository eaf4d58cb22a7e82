/*
 * Carries out the programmer interface's bit transfers through a C library loaded at run time.
 * Open loads and binds the library, checks its version and initialises the card, searching for the
 * COM port if the first attempt fails. ReadSDA, WriteSDA and Timing lay out one byte per bit and
 * pass it to Transfer, which packs the answer back into bytes. A library code that fails a call
 * goes through Check, which keeps it for GetLastError and returns 1000; failures found here, such
 * as an old version or a bad bit count, are returned directly and leave the last box error alone.
 */
#include "telvex/boxes/microcard_box.h"

#include "telvex/boxes/library_paths.h"
#include "telvex/protocol/errors.h"
#include "timing/clock.h"

#include <array>
#include <charconv>
#include <cstring>
#include <vector>

namespace telvex {

namespace {

constexpr double kTimingTick = 0.25e-6; // seconds per count of microcardGetTiming
constexpr std::int32_t kLastComPort = 255;
constexpr std::int32_t kSideMode = 3;
constexpr std::int32_t kDsdId = 47;
constexpr std::array<int, 3> kLowestVersion = {3, 0, 11};

struct CodeText {
    std::int32_t code;
    const char* text;
};

// Searched from start to end, so the order is free. The 1000 here is a box code, kept when a
// method is called with no library loaded; the 1000 that BoxFailure returns only says that some
// box code is waiting.
constexpr CodeText kTexts[] = {
    {1000, "Microcard DLL not initialized."},
    {1001, "Error opening COM port."},
    {1002, "COM port does not exist."},
    {1003, "Cannot open COM port - it may be in use."},
    {1004, "Error initializing Microcard - card may not be plugged in."},
    {1005, "Microcard status could not be obtained - Microcard was not initialized properly."},
    {1006, "Could not get the parameters from the Microcard."},
    {1007, "Timeout error."},
    {1008, "No response / bad response from the Microcard."},
    {1009, "No response from the hearing aid - aid may not be connected."},
    {1010, "No data was available from the hearing aid - a wrong ID may have been used."},
    {1011, "No response / bad response from Microcard."},
    {1012, "No response from the hearing aid - aid may not be connected."},
    {1013, "No data was available from the hearing aid - a wrong ID may have been used."},
    {1014, "No response from the Microcard to the set side command."},
    {1015, "Cannot determine which COM port to use."},
    {1016, "Invalid parameters in the function call - may be illegal number of bits."},
    {1017, "Reload error."},
    {1018, "Preamble format does not conform to specifications."},
    {1019, "Invalid Microcard (parameter) version."},
    {1020, "Wrong Microcard Format."},
    {1021, "Wrong Microcard Parity."},
    {1022, "Wrong Microcard Flush."},
    {1023, "Wrong Microcard AutoBaud."},
    {1024, "Microcard indicates a Receiver Buffer Underrun."},
    {1025, "Microcard indicates a Receiver Buffer Overrun."},
    {1026, "Microcard Bad Install."},
    {1027, "Microcard Bad Parameter."},
};

// True when the text "a.b.c" names a version not below the lowest one. A text that is not
// three numbers separated by points is too old.
bool VersionAccepted(const char* text) {
    std::array<int, 3> v{};
    const char* p = text;
    const char* end = text + std::strlen(text);
    for (std::size_t i = 0; i < v.size(); ++i) {
        const auto [next, ec] = std::from_chars(p, end, v[i]);
        // from_chars skips no leading blanks and reports a number too large for int, so both make
        // the version refused.
        if (ec != std::errc() || next == p)
            return false;
        p = next;
        // A point is required only between the numbers. Whatever follows the third one is ignored,
        // so "3.0.11b" passes.
        if (i + 1 < v.size()) {
            if (p == end || *p != '.')
                return false;
            ++p;
        }
    }
    // Arrays compare number by number from the left: 3.1.0 passes although 0 is below 11, and
    // 3.0.9 fails.
    return v >= kLowestVersion;
}

} // namespace

// The view points at a string literal, so it stays valid after the call.
std::string_view MicrocardErrorText(std::int32_t code) {
    for (const CodeText& t : kTexts)
        if (t.code == code)
            return t.text;
    return "Unknown Error";
}

CPrgMicrocard::CPrgMicrocard(std::string library) : path_(std::move(library)) {}

CPrgMicrocard::~CPrgMicrocard() = default;

// An empty path_ is resolved at each load, not in the constructor, so a changed setting takes
// effect at the next Open after a Close.
std::int32_t CPrgMicrocard::LoadLibrary() {
    if (lib_.IsLoaded())
        return kOk;
    const std::string path = path_.empty() ? Mcard32Path() : path_;
    if (lib_.Load(path) != dynlib::Status::Ok)
        return errCommDLLNotFound;
    // Bound into a local copy, so api_ changes only when every name was found.
    Api a;
    if (lib_.BindAll({
            dynlib::Bind("microcardGetVersion", a.microcardGetVersion),
            dynlib::Bind("microcardInit", a.microcardInit),
            dynlib::Bind("microcardClose", a.microcardClose),
            dynlib::Bind("microcardSetComPort", a.microcardSetComPort),
            dynlib::Bind("microcardSearchComPort", a.microcardSearchComPort),
            dynlib::Bind("microcardReadWriteRaw", a.microcardReadWriteRaw),
            dynlib::Bind("microcardGetParamsEx", a.microcardGetParamsEx),
            dynlib::Bind("microcardSetParamsEx", a.microcardSetParamsEx),
            dynlib::Bind("microcardGetTiming", a.microcardGetTiming),
            dynlib::Bind("microcardSetSide", a.microcardSetSide),
            dynlib::Bind("microcardDSDSetID", a.microcardDSDSetID),
        }) != dynlib::Status::Ok) {
        // The other methods take IsLoaded() to mean that api_ is filled, so a library with a
        // missing name must not stay loaded.
        lib_.Unload();
        return errCommDLLFunctionNotFound;
    }
    api_ = a;
    return kOk;
}

std::int32_t CPrgMicrocard::Open(std::int32_t /*window*/) {
    if (const std::int32_t rc = LoadLibrary())
        return rc;
    char version[mcard32::kVersionTextSize] = {};
    if (const std::int32_t rc = Check(api_.microcardGetVersion(version, sizeof version)))
        return rc;
    // VersionAccepted uses strlen, so the text must end even if the library filled the whole
    // buffer.
    version[sizeof version - 1] = '\0';
    if (!VersionAccepted(version))
        return errCommInvalidDLL;
    // A second Open without a Close skips the initialisation and its wait, but still checks the
    // version.
    if (!initialised_) {
        // The first failure is not kept as a box error, since it only starts the port search. The
        // code of a failed second attempt is kept.
        if (api_.microcardInit() != 0) {
            std::int32_t port = 0;
            if (const std::int32_t rc = Check(api_.microcardSearchComPort(&port, kLastComPort)))
                return rc;
            // The 1 makes the library save the port, so that a later Open can initialise without
            // searching.
            if (const std::int32_t rc = Check(api_.microcardSetComPort(port, 1)))
                return rc;
            if (const std::int32_t rc = Check(api_.microcardInit()))
                return rc;
        }
        timing::sleep_for(timing::Milliseconds(1000));
    }
    api_.microcardDSDSetID(kDsdId); // its result tells nothing Telvex uses
    // Set last: an Open that fails earlier leaves it false, and the next one initialises again.
    initialised_ = true;
    return kOk;
}

std::int32_t CPrgMicrocard::Close() {
    if (lib_.IsLoaded()) {
        // The order matters: the library's close function must run while it is loaded, and the
        // pointers are dropped because they are invalid after Unload.
        api_.microcardClose();
        api_ = Api{};
        lib_.Unload();
    }
    initialised_ = false;
    return kOk;
}

// The only place that hands a side to the library; the transfer methods ignore theirs. A result of
// 0 means that the side was set, not that an instrument answered.
std::int32_t CPrgMicrocard::CheckConnection(std::int32_t side) {
    if (!lib_.IsLoaded())
        return BoxFailure(1000);
    return Check(api_.microcardSetSide(side, kSideMode));
}

// On failure `out` is left untouched. A null `out` discards the answer.
std::int32_t CPrgMicrocard::Transfer(const std::uint8_t* cells, std::int32_t count,
                                     std::uint8_t* out) {
    std::vector<std::uint8_t> result(static_cast<std::size_t>(count), 0);
    if (const std::int32_t rc = Check(api_.microcardReadWriteRaw(count, cells, result.data(), 0)))
        return rc;
    if (out != nullptr) {
        const std::size_t bytes = (static_cast<std::size_t>(count) + 7) / 8;
        // The loop only sets bits, so the bytes are cleared first, which also leaves the unused
        // low bits of the last byte zero. Result cells 1, 0, 1 give the single byte 0xA0.
        std::memset(out, 0, bytes);
        for (std::int32_t i = 0; i < count; ++i)
            if (result[static_cast<std::size_t>(i)] & 1)
                out[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    return kOk;
}

std::int32_t CPrgMicrocard::Timing(std::int32_t /*side*/, double* clock_hz) {
    if (!lib_.IsLoaded())
        return BoxFailure(1000);
    using namespace mcard32;
    // This transfer only gives the library something to measure; its answer is dropped. GetTiming
    // must follow it because it reports the last measurement.
    const std::uint8_t cells[8] = {kCellLow,  kCellLow,  kCellLow,  kCellLow,
                                   kCellRead, kCellRead, kCellRead, kCellRead};
    if (const std::int32_t rc = Transfer(cells, 8, nullptr))
        return rc;
    // A count of 250 is 62.5 microseconds, which gives 16000 Hz. The caller's value is written
    // only on success.
    std::uint16_t t = 0;
    if (const std::int32_t rc = Check(api_.microcardGetTiming(&t)))
        return rc;
    // A count of 0 is no clock at all.
    if (t == 0)
        return errCommNoAidDetected;
    *clock_hz = 1.0 / (t * kTimingTick);
    return kOk;
}

std::int32_t CPrgMicrocard::ReadSDA(std::int32_t /*side*/, const std::uint8_t* command,
                                    std::uint8_t* reply, std::int32_t command_bits,
                                    std::int32_t reply_bits) {
    if (!lib_.IsLoaded())
        return BoxFailure(1000);
    // reply_bits sets the length of the whole exchange, so it alone is checked against the
    // library's limit. A longer command is cut off at that length.
    if (reply_bits < 0 || reply_bits > mcard32::kMaxCells)
        return errCommInvalidArgument;
    // Every cell starts as a read and the command then overwrites the front. Command byte 0xA5
    // with 8 command bits and 16 reply bits gives cells 1,0,1,0,0,1,0,1 followed by eight cells of
    // 2.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(reply_bits), mcard32::kCellRead);
    for (std::int32_t i = 0; i < command_bits && i < reply_bits; ++i)
        cells[static_cast<std::size_t>(i)] = (command[i / 8] >> (7 - i % 8)) & 1;
    return Transfer(cells.data(), reply_bits, reply);
}

std::int32_t CPrgMicrocard::WriteSDA(std::int32_t /*side*/, const std::uint8_t* data,
                                     std::uint8_t* reply, std::int32_t /*command_bits*/,
                                     std::int32_t bits) {
    if (!lib_.IsLoaded())
        return BoxFailure(1000);
    if (bits < 0 || bits > mcard32::kMaxCells)
        return errCommInvalidArgument;
    // Unlike in ReadSDA, every cell is driven and none is left free. `data` must hold (bits + 7) /
    // 8 bytes, taken from the highest bit down.
    std::vector<std::uint8_t> cells(static_cast<std::size_t>(bits));
    for (std::int32_t i = 0; i < bits; ++i)
        cells[static_cast<std::size_t>(i)] = (data[i / 8] >> (7 - i % 8)) & 1;
    return Transfer(cells.data(), bits, reply);
}

// Needs no loaded library, so it also works before Open and after Close. An unknown code still
// returns kOk, with the fallback text.
std::int32_t CPrgMicrocard::GetErrorString(std::int32_t code, char* text) {
    CopyText(MicrocardErrorText(code), text, kTextBufferSize);
    return kOk;
}

} // namespace telvex
