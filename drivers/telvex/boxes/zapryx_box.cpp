/*
 * Runs a programming box through functions bound at run time from the zapdrv library. Open loads
 * the library, logs in, checks versions and teaches the driver two command sequences, which Timing
 * and Exchange later start by number. CheckConnection selects the side that the following calls
 * work on, and Timing stores that side's clock value in timing_, which Exchange loads before each
 * transfer. The working order is therefore Open, CheckConnection, Timing, then ReadSDA or
 * WriteSDA. A user id written into the driver marks the set-up as Telvex's, and CheckConnection
 * refuses to go on when it has changed.
 */
#include "telvex/boxes/zapryx_box.h"

#include "telvex/boxes/library_paths.h"
#include "telvex/protocol/errors.h"
#include "timing/clock.h"
#include "zapdrv/zapdrv.h"

#include <charconv>
#include <cstring>
#include <vector>

namespace telvex {

// The pointer types are taken from the declarations in zapdrv.h, so they follow any signature
// change there. All pointers start null and may be called only while bound_ is true; a new entry
// needs a matching line in LoadLibrary.
struct CPrgZapryx::Api {
    decltype(&::GetLastZapryxError) GetLastZapryxError;
    decltype(&::GetErrorString) GetErrorString;
    decltype(&::AnyLoggedIn) AnyLoggedIn;
    decltype(&::Login) Login;
    decltype(&::ClearInputBuffer) ClearInputBuffer;
    decltype(&::ClearOutputBuffer) ClearOutputBuffer;
    decltype(&::SetHIInterfaceToDefault) SetHIInterfaceToDefault;
    decltype(&::GetSystemID) GetSystemID;
    decltype(&::SetOutputDataLines) SetOutputDataLines;
    decltype(&::SetOutput4Specification) SetOutput4Specification;
    decltype(&::SetEnableIO) SetEnableIO;
    decltype(&::SetVsupplyTimeout) SetVsupplyTimeout;
    decltype(&::SetProgrammableVoltageSupply) SetProgrammableVoltageSupply;
    decltype(&::SetEnableProgVoltageSupply) SetEnableProgVoltageSupply;
    decltype(&::SetInputTimingComSpec) SetInputTimingComSpec;
    decltype(&::LearnCommandSequence) LearnCommandSequence;
    decltype(&::EndCommandSequence) EndCommandSequence;
    decltype(&::SetInputThresholdVoltage) SetInputThresholdVoltage;
    decltype(&::SetProgrammingVoltage) SetProgrammingVoltage;
    decltype(&::StartDataInput) StartDataInput;
    decltype(&::SetEnableProgVoltagePin4) SetEnableProgVoltagePin4;
    decltype(&::SetTimeDelay) SetTimeDelay;
    decltype(&::SetDSDComSpecRO) SetDSDComSpecRO;
    decltype(&::SetDSDComSpecExt) SetDSDComSpecExt;
    decltype(&::Logout) Logout;
    decltype(&::ExecuteCommandSequence) ExecuteCommandSequence;
    decltype(&::SetZapryxUserID) SetZapryxUserID;
    decltype(&::SetDSDComSpec) SetDSDComSpec;
    decltype(&::StartDataOutputAndInput) StartDataOutputAndInput;
    decltype(&::SetEnable50mAbat) SetEnable50mAbat;
    decltype(&::GetZapryxUserID) GetZapryxUserID;
    decltype(&::SetSelectedHI) SetSelectedHI;
    decltype(&::GetMeasuredIOVoltageValue) GetMeasuredIOVoltageValue;
    decltype(&::GetInputData) GetInputData;
    decltype(&::GetMeasuredTimingInput) GetMeasuredTimingInput;
    decltype(&::SetTimingSpec) SetTimingSpec;
    decltype(&::SetOutputBitStream) SetOutputBitStream;
};

namespace {

// Compared as exact text, so "2.250" would be refused, while the firmware is compared as a number
// and may be newer than its minimum.
constexpr const char* kDriverVersion = "2.25";
constexpr double kLowestFirmware = 2.2;
// CheckConnection takes either of the first two measured values at or above this level as an
// instrument.
constexpr std::uint8_t kInstrumentPresent = 150;
// A timing value of 10 lasts 5.425 microseconds, which Timing reports as about 184 kHz.
constexpr double kTimingTick = 0.5425e-6; // seconds per unit of the timing value
constexpr int kUserIdChars = 6;

// Rounds up, so 17 bits take 3 bytes; zero or negative counts take none, which gives Exchange an
// empty buffer.
std::size_t BytesFor(std::int32_t bits) {
    return bits <= 0 ? 0 : (static_cast<std::size_t>(bits) + 7) / 8;
}

// A text read as a decimal number, as far as it is one ("2.30" is 2.3, "x" is 0).
double LeadingNumber(const char* text) {
    // from_chars does not skip blanks, hence the loop. It always reads a point as the decimal
    // sign, whatever the locale, and leaves v at 0 when no number is found, so unreadable firmware
    // text fails the minimum.
    const char* p = text;
    while (*p == ' ')
        ++p;
    double v = 0;
    std::from_chars(p, p + std::strlen(p), v);
    return v;
}

// The descriptor only points at data, so the buffer must outlive the driver calls that use it.
// BitCount has 16 bits, which limits bits to 0 through 65535.
Bitstream Descriptor(std::int32_t bits, std::uint8_t* data) {
    Bitstream d{};
    d.Mode = 0;
    d.FirstWord = 0;
    d.SecondWord = 1;
    d.Option = 0;
    d.BitCount = static_cast<std::uint16_t>(bits);
    d.Data = data;
    return d;
}

} // namespace

// Only the path is settled here; the library is loaded at the first call of LoadLibrary, so a
// missing file shows up there and not at construction.
CPrgZapryx::CPrgZapryx(std::string library)
    : path_(library.empty() ? ZapdrvPath() : std::move(library)), api_(std::make_unique<Api>()) {}

CPrgZapryx::~CPrgZapryx() {
    // zapdrv goes with the box object (when no other client of the process holds it, its
    // state goes too), so Telvex loaded again finds the box free.
    lib_.Unload();
}

// Safe to call repeatedly: once bound_ is set it returns at once, and after a failure the next
// call tries again from the start.
std::int32_t CPrgZapryx::LoadLibrary() {
    if (bound_)
        return kOk;
    if (lib_.Load(path_) != dynlib::Status::Ok)
        return errCommDLLNotFound;
    Api& a = *api_;
    const dynlib::Status st = lib_.BindAll({
        dynlib::Bind("GetLastZapryxError", a.GetLastZapryxError),
        dynlib::Bind("GetErrorString", a.GetErrorString),
        dynlib::Bind("AnyLoggedIn", a.AnyLoggedIn),
        dynlib::Bind("Login", a.Login),
        dynlib::Bind("ClearInputBuffer", a.ClearInputBuffer),
        dynlib::Bind("ClearOutputBuffer", a.ClearOutputBuffer),
        dynlib::Bind("SetHIInterfaceToDefault", a.SetHIInterfaceToDefault),
        dynlib::Bind("GetSystemID", a.GetSystemID),
        dynlib::Bind("SetOutputDataLines", a.SetOutputDataLines),
        dynlib::Bind("SetOutput4Specification", a.SetOutput4Specification),
        dynlib::Bind("SetEnableIO", a.SetEnableIO),
        dynlib::Bind("SetVsupplyTimeout", a.SetVsupplyTimeout),
        dynlib::Bind("SetProgrammableVoltageSupply", a.SetProgrammableVoltageSupply),
        dynlib::Bind("SetEnableProgVoltageSupply", a.SetEnableProgVoltageSupply),
        dynlib::Bind("SetInputTimingComSpec", a.SetInputTimingComSpec),
        dynlib::Bind("LearnCommandSequence", a.LearnCommandSequence),
        dynlib::Bind("EndCommandSequence", a.EndCommandSequence),
        dynlib::Bind("SetInputThresholdVoltage", a.SetInputThresholdVoltage),
        dynlib::Bind("SetProgrammingVoltage", a.SetProgrammingVoltage),
        dynlib::Bind("StartDataInput", a.StartDataInput),
        dynlib::Bind("SetEnableProgVoltagePin4", a.SetEnableProgVoltagePin4),
        dynlib::Bind("SetTimeDelay", a.SetTimeDelay),
        dynlib::Bind("SetDSDComSpecRO", a.SetDSDComSpecRO),
        dynlib::Bind("SetDSDComSpecExt", a.SetDSDComSpecExt),
        dynlib::Bind("Logout", a.Logout),
        dynlib::Bind("ExecuteCommandSequence", a.ExecuteCommandSequence),
        dynlib::Bind("SetZapryxUserID", a.SetZapryxUserID),
        dynlib::Bind("SetDSDComSpec", a.SetDSDComSpec),
        dynlib::Bind("StartDataOutputAndInput", a.StartDataOutputAndInput),
        dynlib::Bind("SetEnable50mAbat", a.SetEnable50mAbat),
        dynlib::Bind("GetZapryxUserID", a.GetZapryxUserID),
        dynlib::Bind("SetSelectedHI", a.SetSelectedHI),
        dynlib::Bind("GetMeasuredIOVoltageValue", a.GetMeasuredIOVoltageValue),
        dynlib::Bind("GetInputData", a.GetInputData),
        dynlib::Bind("GetMeasuredTimingInput", a.GetMeasuredTimingInput),
        dynlib::Bind("SetTimingSpec", a.SetTimingSpec),
        dynlib::Bind("SetOutputBitStream", a.SetOutputBitStream),
    });
    // Some pointers may already be filled when a name is missing. Unloading makes them stale, and
    // bound_ stays false to keep callers away from them.
    if (st != dynlib::Status::Ok) {
        lib_.Unload();
        return errCommDLLFunctionNotFound;
    }
    bound_ = true;
    return kOk;
}

// The error code is fetched first, because a further driver call could replace it. Writing the id
// again lets a later CheckConnection recognise the box after a failed call.
std::int32_t CPrgZapryx::Fail() {
    const std::int32_t code = api_->GetLastZapryxError();
    api_->SetZapryxUserID(kTelvexUserId);
    return BoxFailure(code);
}

std::int32_t CPrgZapryx::Open(std::int32_t window) {
    if (const std::int32_t rc = LoadLibrary())
        return rc;
    // The box's own login has to go before the test below, which would otherwise take it for
    // another client's.
    if (open_)
        Close();
    // Another client of this process's zapdrv holds the box: leave its login alone.
    if (api_->AnyLoggedIn())
        return errCommProgrammerInUse;
    const std::int32_t rc = SetUp(window);
    // SetUp can fail after its login succeeded, for example on a version mismatch, so the logout
    // is done here for every failure. open_ is still false, and Close alone would not do it.
    if (rc != kOk) {
        api_->Logout();
        return rc;
    }
    open_ = true;
    return kOk;
}

std::int32_t CPrgZapryx::SetUp(std::int32_t window) {
    const Api& a = *api_;
    if (!a.Login(window) || !a.ClearInputBuffer() || !a.ClearOutputBuffer() ||
        !a.SetHIInterfaceToDefault())
        return Fail();
    char t1[32] = {}, t2[32] = {}, firmware[32] = {}, t4[32] = {}, version[32] = {};
    // Fills five texts, of which only the firmware and version are used. This needs the login
    // above.
    if (!a.GetSystemID(t1, t2, firmware, t4, version))
        return Fail();
    // The version and firmware refusals skip Fail because no driver call failed, so there is no
    // driver error code to record.
    if (std::strcmp(version, kDriverVersion) != 0)
        return errCommInvalidDLL;
    if (LeadingNumber(firmware) < kLowestFirmware)
        return errCommInvalidFirmware;

    // The chain stops at the first call that fails, so Fail picks up that call's error. Calls
    // between LearnCommandSequence and EndCommandSequence form the numbered sequence, so their
    // order is the order in which it runs; moving a call across either end changes both the
    // sequence and the set-up around it.
    const bool ok =
        a.SetOutputDataLines(4) && a.SetOutput4Specification(3, 3, 0) && a.SetVsupplyTimeout(0) &&
        a.SetProgrammableVoltageSupply(177) && a.SetEnableProgVoltageSupply(1) &&
        a.SetInputTimingComSpec(0, 1, 1, 60, 61, 1, 200) &&
        // Sequence 0: the clock measurement.
        a.LearnCommandSequence(0) && a.SetInputThresholdVoltage(104) &&
        a.SetProgrammingVoltage(120) && a.SetOutput4Specification(5, 3, 0) &&
        a.SetOutputDataLines(0) && a.SetEnableIO(1) && a.StartDataInput(1) &&
        a.SetEnableProgVoltagePin4(1) && a.SetTimeDelay(3688) && a.SetProgrammingVoltage(128) &&
        a.SetTimeDelay(922) && a.SetEnableProgVoltagePin4(0) && a.SetOutputDataLines(4) &&
        a.SetEnableIO(0) && a.EndCommandSequence() && a.SetDSDComSpecRO(8, 8, 200) &&
        // Sequence 1: one SDA exchange.
        a.LearnCommandSequence(1) && a.SetInputThresholdVoltage(104) &&
        a.SetOutput4Specification(3, 3, 0) && a.SetEnableIO(1) &&
        a.StartDataOutputAndInput(0, 1, 1) && a.SetEnableIO(0) && a.SetOutputDataLines(4) &&
        a.EndCommandSequence() && a.SetEnable50mAbat(1) && a.SetEnableIO(0) &&
        a.SetZapryxUserID(kTelvexUserId);
    return ok ? kOk : Fail();
}

std::int32_t CPrgZapryx::Close() {
    // Only a box this object opened is logged out: after a refused Open the login belongs to
    // another client of zapdrv.
    if (bound_ && open_) {
        // The results are ignored, and Close reports kOk regardless. The library stays loaded and
        // bound, so a later Open goes straight to the login.
        api_->SetHIInterfaceToDefault();
        api_->Logout();
    }
    open_ = false;
    return kOk;
}

// Besides looking for an instrument, this is where the side is switched. Timing and Exchange use
// their side argument only to pick an entry of timing_, so this call must come before them
// whenever the side changes.
std::int32_t CPrgZapryx::CheckConnection(std::int32_t side) {
    if (!bound_)
        return BoxFailure(zapdrv::kErrNotLoggedIn);
    const Api& a = *api_;
    char id[16] = {};
    if (!a.GetZapryxUserID(id))
        return Fail();
    // Only the first six characters count; anything the driver returns after them is ignored.
    if (std::strncmp(id, kTelvexUserId, kUserIdChars) != 0)
        return errCommZapryxIdChanged;
    if (!a.SetSelectedHI(side))
        return Fail();
    timing::sleep_for(timing::Milliseconds(3));
    // A second measurement follows 25 ms after a low first one, so a side without an instrument
    // costs at least 28 ms of waiting. A failed driver call is not retried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (attempt == 1)
            timing::sleep_for(timing::Milliseconds(25));
        std::uint8_t v[3] = {};
        if (!a.GetMeasuredIOVoltageValue(v))
            return Fail();
        if (v[0] >= kInstrumentPresent || v[1] >= kInstrumentPresent)
            return kOk;
    }
    return errCommNoAidDetected;
}

std::int32_t CPrgZapryx::Timing(std::int32_t side, double* clock_hz) {
    // Guards against null function pointers; the code returned is the driver's own for a missing
    // login.
    if (!bound_)
        return BoxFailure(zapdrv::kErrNotLoggedIn);
    const Api& a = *api_;
    std::int32_t t = 0;
    std::uint8_t input[1] = {};
    Bitstream in = Descriptor(8, input);
    if (!a.ClearOutputBuffer() || !a.SetInputTimingComSpec(0, 1, 1, 60, 61, 1, 200) ||
        !a.ExecuteCommandSequence(0) || !a.GetMeasuredTimingInput(&t) || !a.GetInputData(&in))
        return Fail();
    // A reading of 85 gives (85 - 25) / 6 = 10. The 16-bit value is widened to int before the
    // subtraction, so a reading of 10 gives -2 and one of 30 gives 0, and both are turned away
    // below.
    const int value = (static_cast<std::uint16_t>(t) - 25) / 6;
    // No bit back, or a count too short to be a clock (it would divide by zero).
    if (in.BitCount == 0 || value <= 0) {
        a.SetZapryxUserID(kTelvexUserId);
        return errCommNoAidDetected;
    }
    // Kept per side because the driver is given one timing value at a time: measuring the other
    // side replaces it, and Exchange has to put this one back.
    timing_[side & 1] = static_cast<std::uint16_t>(value);
    if (!a.SetTimingSpec(value))
        return Fail();
    *clock_hz = 1.0 / (value * kTimingTick);
    a.SetZapryxUserID(kTelvexUserId);
    return kOk;
}

std::int32_t CPrgZapryx::Exchange(std::int32_t side, const std::uint8_t* out, std::int32_t out_bits,
                                  std::uint8_t* in, std::int32_t in_bits, bool read) {
    if (!bound_)
        return BoxFailure(zapdrv::kErrNotLoggedIn);
    const Api& a = *api_;
    // Only the bytes the bit count covers are taken from the caller's buffer.
    std::vector<std::uint8_t> sent(out, out + BytesFor(out_bits));
    // Starts at zero, so bytes the driver does not fill reach the caller as 0. With 40 input bits
    // this is 5 bytes, and the caller's buffer must hold as many.
    std::vector<std::uint8_t> got(BytesFor(in_bits), 0);
    Bitstream output = Descriptor(out_bits, sent.data());
    // zapdrv takes the input descriptor's bit count as the capacity of its buffer.
    Bitstream input = Descriptor(in_bits, got.data());
    // Everything is configured before sequence 1 starts, and its input is collected after. Reads
    // also clear the input buffer and set separate lengths for the two directions; writes skip
    // both steps.
    if (!a.SetTimingSpec(timing_[side & 1]) || (read && !a.ClearInputBuffer()) ||
        !a.ClearOutputBuffer() || !a.SetInputThresholdVoltage(104) ||
        !a.SetDSDComSpecExt(5, 0, 0, 0, 3, 3, 3, 3, in_bits, 200) ||
        (read && !a.SetDSDComSpecRO(out_bits, in_bits, 200)) || !a.SetOutputBitStream(&output) ||
        !a.ExecuteCommandSequence(1) || !a.GetInputData(&input))
        return Fail();
    // The caller's buffer is touched only once every driver call has succeeded. The test keeps
    // memcpy from being given the possibly null pointer of an empty vector.
    if (!got.empty())
        std::memcpy(in, got.data(), got.size());
    timing::sleep_for(timing::Milliseconds(2));
    a.SetZapryxUserID(kTelvexUserId);
    return kOk;
}

std::int32_t CPrgZapryx::ReadSDA(std::int32_t side, const std::uint8_t* command,
                                 std::uint8_t* reply, std::int32_t command_bits,
                                 std::int32_t reply_bits) {
    return Exchange(side, command, command_bits, reply, reply_bits, true);
}

// The same count serves both directions, since a write returns as many bits as it sends; reply
// must be as large as data.
std::int32_t CPrgZapryx::WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                                  std::int32_t /*command_bits*/, std::int32_t data_bits) {
    return Exchange(side, data, data_bits, reply, data_bits, false);
}

// Replaces the supply value of 177 that SetUp programs. The next successful Open puts 177 back, so
// a different value has to be set again after reopening.
std::int32_t CPrgZapryx::SetPin5Voltage(std::int16_t value) {
    if (!bound_)
        return BoxFailure(zapdrv::kErrNotLoggedIn);
    if (!api_->SetProgrammableVoltageSupply(value))
        return Fail();
    api_->SetZapryxUserID(kTelvexUserId);
    return kOk;
}

std::int32_t CPrgZapryx::GetErrorString(std::int32_t code, char* text) {
    // Loads the library if needed, so a driver code can be explained before any Open. The call
    // returns kOk even when only "Unknown Error" can be given.
    if (LoadLibrary() != kOk) {
        CopyText("Unknown Error", text, kTextBufferSize);
        return kOk;
    }
    const char* s = api_->GetErrorString(code);
    CopyText(s != nullptr ? s : "Unknown Error", text, kTextBufferSize);
    return kOk;
}

} // namespace telvex
