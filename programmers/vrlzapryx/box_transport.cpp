/*
 * Drives the programming box through zapdrv: it logs in, checks versions, records command
 * sequences in the box and then plays them to measure, exchange and burn bits. SetUp has to
 * succeed first, because the later operations only name the number of a sequence that
 * LearnSequences recorded. Output bits are loaded, one sequence is executed, and the answer is
 * fetched from the input buffer. MeasureTiming leaves a timing value for each ear and one mode
 * shared by both, which the exchanges after it send along. Steps chains the driver calls and turns
 * a returned 0 into the driver's error.
 */
#include "box_transport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "programmer/errors.h"
#include "timing/clock.h"
#include "zapdrv/zapdrv.h"

namespace vrlzapryx {

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kThreshold = 104;
// The level set at Open. The two-pulse burn steps away from it to 171 and 255 and returns to 177
// for the second pulse.
constexpr std::int32_t kSupply = 177;
constexpr std::uint8_t kVoltagePresent = 135; // an instrument pulls the line this high
// Both lines must read below this for the ear to count as empty; 50 itself still counts as a
// device.
constexpr std::uint8_t kVoltageAbsent = 50;
// Compared as text and must match exactly, so a driver reporting 2.26 is refused as well.
constexpr char kDriverVersion[] = "2.25";
// A lower bound: 2.20 and 10 pass, 2.19 does not.
constexpr double kFirmwareNeeded = 2.2;

// One zapdrv call with its arguments bound, to be made later.
template <auto F, class... A>
auto Call(A... args) {
    // The arguments are copied when the list of steps is built, so a step uses the values of that
    // moment.
    return [=] { return F(args...); };
}

// The descriptor zapdrv takes for a bit stream.
Bitstream Stream(int bits, std::uint8_t* data) {
    Bitstream s{};
    s.Mode = 0;
    s.FirstWord = 0;
    s.SecondWord = 1;
    s.Option = 0;
    // The field has 16 bits, which is why the callers refuse more than 0xFFFF bits: 65536 would
    // become 0.
    s.BitCount = static_cast<std::uint16_t>(bits);
    // Only the pointer is kept, so the buffer must outlive the zapdrv calls that use the
    // descriptor.
    s.Data = data;
    return s;
}

std::size_t BytesOf(LONG bits) {
    // Rounds up to whole bytes: 8 bits take 1 byte, 9 take 2, and 0 take none.
    return static_cast<std::size_t>((bits + 7) / 8);
}

// The firmware version text read as a number, as far as it is one ("2.30" -> 2.3; none: 0).
// "nan" and "inf" are words, not versions: they read as none.
double AsNumber(const char* text) {
    std::string_view s(text);
    // from_chars does not skip leading blanks, so they are dropped first.
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    // Parsing stops at the first character that does not fit and ignores the rest. A number too
    // large for a double also gives 0, which is below the needed version.
    return r.ec == std::errc() && std::isfinite(v) ? v : 0;
}

} // namespace

// The views point at string literals, so callers may keep them. An unknown number gives an empty
// text.
std::string_view ZapryxTextOf(int number) {
    switch (number) {
    case kTextNotOpen:
        return "The programming box has not been opened (using Open).";
    case kTextNoDevice:
        return "No device was detected.";
    case kTextBoxError:
        return "A Zapryx error occurred.  Please unplug the Zapryx, plug it back in again, and "
               "retry.";
    case kTextOldFirmware:
        return "An out of date version of the Zapryx firmware is installed.  This software "
               "requires version 2.20";
    case kTextOldDriver:
        return "An out of date version of the Zapryx DLL is installed.  This software requires "
               "version 2.25";
    case kTextUserIdChanged:
        return "The Zapryx User ID has been changed by another application.  The Zapryx will "
               "have to be closed and re-opened before proceeding.";
    default:
        return "";
    }
}

HRESULT ZapryxTextCode(int number) {
    switch (number) {
    case kTextNotOpen:
        return programmer::E_PROG_RANGE;
    case kTextNoDevice:
        return programmer::E_PROG_TIMING;
    case kTextOldFirmware:
    case kTextOldDriver:
        return programmer::E_PROG_OUTDATED;
    // A box error and a changed user ID have no code of their own and end up here.
    default:
        return programmer::E_PROGRAMMER;
    }
}

// SetUp calls through this pointer without testing it, so a null argument is replaced by zapdrv's
// own function.
ZapryxBoxTransport::ZapryxBoxTransport(SystemIdCall systemId)
    : systemId_(systemId ? systemId : &::GetSystemID) {}

HRESULT ZapryxBoxTransport::Text(int number) const {
    return Fail(ZapryxTextCode(number), ZapryxTextOf(number));
}

HRESULT ZapryxBoxTransport::DriverError() const {
    // The code is read straight after the failing call, and the text is looked up from it. A null
    // text leaves the code alone in the message.
    const std::int32_t code = ::GetLastZapryxError();
    const char* text = ::GetErrorString(code);
    return Fail(programmer::E_PROGRAMMER,
                "Zapryx Error " + std::to_string(code) + ":  " + (text ? text : ""));
}

HRESULT
ZapryxBoxTransport::Steps(std::initializer_list<std::function<std::int32_t()>> steps) const {
    // The run stops at the first 0, so a step can rely on those before it. What was already done
    // is not undone.
    for (const auto& step : steps)
        if (step() == 0)
            return DriverError();
    return S_OK;
}

HRESULT ZapryxBoxTransport::GetTopSpeed(LONG* bitsPerSecond) {
    if (!bitsPerSecond)
        return E_POINTER;
    *bitsPerSecond = kTopSpeed;
    return S_OK;
}

HRESULT ZapryxBoxTransport::QueryBoxFlag(bool* needsPause) {
    if (!needsPause)
        return E_POINTER;
    *needsPause = false;
    return S_OK;
}

// Puts back the starting voltages and the closed state without a driver call. A voltage set before
// this is lost; one set between this and Open is taught to the box.
HRESULT ZapryxBoxTransport::Initialize(ICore*) {
    open_ = false;
    kr6604Voltage_ = 225;
    kp2931Voltage_ = 233;
    kp2938Voltage_ = 225;
    return S_OK;
}

HRESULT ZapryxBoxTransport::Open(LONG hWnd) {
    // Opening again is a fresh start: the result of closing the old session is dropped, so a box
    // that had stopped answering can still be reopened.
    if (open_) {
        programmer::KeepError keep;
        Close();
    }
    // The only place where a lost user ID is forgotten, because SetUp teaches the box everything
    // anew.
    idLost_ = false;
    const HRESULT hr = SetUp(hWnd);
    if (FAILED(hr)) {
        ::Logout();
        return hr;
    }
    open_ = true;
    return S_OK;
}

HRESULT ZapryxBoxTransport::SetUp(LONG hWnd) {
    if (::AnyLoggedIn() != 0)
        return Text(kTextBoxError);
    ::Login(hWnd);
    // Login's own result is not used; the driver is asked whether this window now holds the login.
    if (::LoggedIn(hWnd) == 0)
        return Text(kTextBoxError);

    if (HRESULT hr = Steps({Call<::ClearInputBuffer>(), Call<::ClearOutputBuffer>(),
                            Call<::SetHIInterfaceToDefault>()});
        FAILED(hr))
        return hr;

    // The version buffers hold four characters and a closing zero, enough for 2.25. All start as
    // zeros, so a text left unwritten reads as empty.
    char text1[21] = {}, text2[5] = {}, firmware[5] = {}, text4[6] = {}, driver[5] = {};
    if (systemId_(text1, text2, firmware, text4, driver) == 0)
        return DriverError();
    // Tested before the firmware, so the driver's text is reported when both versions are wrong.
    if (std::strcmp(driver, kDriverVersion) != 0)
        return Text(kTextOldDriver);
    // The text 2.20 and the literal 2.2 become the same double, so the bound itself passes.
    if (AsNumber(firmware) < kFirmwareNeeded)
        return Text(kTextOldFirmware);

    if (HRESULT hr =
            Steps({Call<::SetOutputDataLines>(4), Call<::SetOutput4Specification>(3, 3, 0),
                   Call<::SetVsupplyTimeout>(0), Call<::SetProgrammableVoltageSupply>(kSupply),
                   Call<::SetEnableProgVoltageSupply>(1)});
        FAILED(hr))
        return hr;

    if (HRESULT hr = LearnSequences(); FAILED(hr)) {
        // A box left recording would store every later command instead of carrying it out.
        ::EndCommandSequence();
        return hr;
    }

    // The user ID is written last, when everything else has been taught. SelectEar reads it back
    // as the sign that the box still belongs to this component.
    if (HRESULT hr = Steps({Call<::SetEnable50mAbat>(1), Call<::SetEnableIO>(0),
                            Call<::SetZapryxUserID>(kUserId)});
        FAILED(hr))
        return hr;
    return S_OK;
}

// Calls between LearnCommandSequence and EndCommandSequence are stored for later; calls ahead of
// them take effect at once. A failure in between can leave a recording running, which SetUp then
// ends.
HRESULT ZapryxBoxTransport::LearnSequences() {
    // 0 and 7: the clock measurement, with output 4 in mode 6 or 4.
    for (const auto& [n, mode] : {std::pair{kSeqMeasure, 6}, std::pair{kSeqMeasureMode4, 4}}) {
        // The timing spec is outside the recording, so Measure sends the same values again before
        // it plays the sequence.
        if (HRESULT hr = Steps(
                {Call<::SetInputTimingComSpec>(0, 1, 1, 60, 61, 1, 200),
                 Call<::LearnCommandSequence>(n), Call<::SetInputThresholdVoltage>(104),
                 Call<::SetProgrammingVoltage>(120), Call<::SetOutput4Specification>(mode, 3, 0),
                 Call<::SetOutputDataLines>(0), Call<::SetEnableIO>(1), Call<::StartDataInput>(1),
                 Call<::SetEnableProgVoltagePin4>(1), Call<::SetTimeDelay>(3688),
                 Call<::SetProgrammingVoltage>(128), Call<::SetTimeDelay>(922),
                 Call<::SetEnableProgVoltagePin4>(0), Call<::SetOutputDataLines>(4),
                 Call<::SetEnableIO>(0), Call<::EndCommandSequence>()});
            FAILED(hr))
            return hr;
    }

    // 1: one exchange.
    if (HRESULT hr = Steps(
            {Call<::SetDSDComSpecRO>(8, 8, 200), Call<::LearnCommandSequence>(kSeqExchange),
             Call<::SetInputThresholdVoltage>(104), Call<::SetOutput4Specification>(3, 3, 0),
             Call<::SetEnableIO>(1), Call<::StartDataOutputAndInput>(0, 1, 1),
             Call<::SetEnableIO>(0), Call<::SetOutputDataLines>(4), Call<::EndCommandSequence>()});
        FAILED(hr))
        return hr;

    // 2 (KR6604) and 6 (KP2938): the exchange followed by the two burn pulses at the part's
    // voltage, with the supply stepped in between. The sequences go in as 0, 7, 1, 2, 5, 6.
    auto burn = [this](int n, int v) -> HRESULT {
        // The voltage is fixed in the recording and used for both pulses: 225 gives 225, 130, then
        // 225 and 130 again. A value set later has no effect until the next recording.
        if (HRESULT hr = Steps({Call<::SetDSDComSpecExt>(6, 0, 0, 0, 3, 3, 3, 3, 44, 110),
                                Call<::LearnCommandSequence>(n),
                                Call<::SetOutput4Specification>(3, 3, 0),
                                Call<::SetDSDComSpec>(40, 110),
                                Call<::SetEnableIO>(1),
                                Call<::StartDataOutputAndInput>(0, 1, 1),
                                Call<::SetOutput4Specification>(3, 3, 0),
                                Call<::SetTimeDelay>(16037),
                                Call<::SetProgrammingVoltage>(v),
                                Call<::SetEnableProgVoltagePin4>(1),
                                Call<::SetTimeDelay>(18433),
                                Call<::SetProgrammingVoltage>(130),
                                Call<::SetTimeDelay>(5000),
                                Call<::SetEnableProgVoltagePin4>(0),
                                Call<::SetProgrammingVoltage>(142),
                                Call<::SetTimeDelay>(5000),
                                Call<::SetProgrammableVoltageSupply>(171),
                                Call<::SetTimeDelay>(5000),
                                Call<::SetProgrammableVoltageSupply>(255),
                                Call<::SetTimeDelay>(5000),
                                Call<::SetEnableProgVoltagePin4>(1),
                                Call<::SetProgrammableVoltageSupply>(177),
                                Call<::SetProgrammingVoltage>(v),
                                Call<::SetTimeDelay>(18433),
                                Call<::SetProgrammingVoltage>(130),
                                Call<::SetOutputDataLines>(4),
                                Call<::SetTimeDelay>(9000),
                                Call<::SetEnableProgVoltagePin4>(0),
                                Call<::SetEnableIO>(0),
                                Call<::EndCommandSequence>()});
            FAILED(hr))
            return hr;
        return S_OK;
    };
    if (HRESULT hr = burn(kSeqBurnKR6604, kr6604Voltage_.load()); FAILED(hr))
        return hr;

    // 5 (KP2931): the exchange and one pulse.
    if (HRESULT hr =
            Steps({Call<::LearnCommandSequence>(kSeqBurnKP2931),
                   Call<::SetInputThresholdVoltage>(104), Call<::SetOutput4Specification>(3, 3, 0),
                   Call<::SetEnableIO>(1), Call<::StartDataOutputAndInput>(0, 1, 1),
                   Call<::SetTimeDelay>(1843), Call<::SetProgrammingVoltage>(kp2931Voltage_.load()),
                   Call<::SetEnableProgVoltagePin4>(1), Call<::SetTimeDelay>(24885),
                   Call<::SetProgrammingVoltage>(130), Call<::SetEnableProgVoltagePin4>(0),
                   Call<::EndCommandSequence>()});
        FAILED(hr))
        return hr;

    // The same steps as sequence 2, but with a voltage of its own and therefore a recording of its
    // own.
    return burn(kSeqBurnKP2938, kp2938Voltage_.load());
}

HRESULT ZapryxBoxTransport::Close() {
    // A failure here is turned into the result before Logout runs. Logout is tried either way, and
    // its error is reported only when this step worked.
    const std::int32_t interface_ok = ::SetHIInterfaceToDefault();
    HRESULT hr = interface_ok ? S_OK : DriverError();
    if (::Logout() == 0 && SUCCEEDED(hr))
        hr = DriverError();
    // Closed even after a failure, so a silent box does not keep the component open.
    open_ = false;
    return hr;
}

HRESULT ZapryxBoxTransport::SelectEar(EarConstants ear) {
    // Stays set after EndOperation has written the own ID back; without it the next attempt would
    // pass the comparison below.
    if (idLost_)
        return Text(kTextUserIdChanged);
    // Six characters and a closing zero, the length of VRL321.
    char id[7] = {};
    if (::GetZapryxUserID(id) == 0)
        return DriverError();
    if (std::strncmp(id, kUserId, 6) != 0) {
        idLost_ = true;
        return Text(kTextUserIdChanged);
    }
    if (::SetSelectedHI(Side(ear)) == 0)
        return DriverError();
    timing::sleep_for(3ms);
    std::uint8_t v[3] = {};
    if (::GetMeasuredIOVoltageValue(v) == 0)
        return DriverError();
    // One high line is enough and saves the longer wait. The third value plays no part.
    if (v[0] >= kVoltagePresent || v[1] >= kVoltagePresent)
        return S_OK;
    timing::sleep_for(25ms);
    if (::GetMeasuredIOVoltageValue(v) == 0)
        return DriverError();
    // The second test is milder: 134 and 134 missed the first one but pass here, as do 50 and 0,
    // while 49 and 49 mean an empty ear.
    if (v[0] < kVoltageAbsent && v[1] < kVoltageAbsent)
        return Text(kTextNoDevice);
    return S_OK;
}

// Plays one measuring sequence and turns its count into the ear's timing value. A failure changes
// neither timing_ nor the caller's value.
HRESULT ZapryxBoxTransport::Measure(EarConstants ear, int sequence, LONG* value) {
    if (HRESULT hr = Steps({Call<::ClearOutputBuffer>(),
                            Call<::SetInputTimingComSpec>(0, 1, 1, 60, 61, 1, 200),
                            Call<::ExecuteCommandSequence>(sequence)});
        FAILED(hr))
        return hr;
    std::int32_t count = 0;
    if (::GetMeasuredTimingInput(&count) == 0)
        return DriverError();
    std::uint8_t data = 0;
    Bitstream in = Stream(8, &data);
    if (::GetInputData(&in) == 0)
        return DriverError();
    // The request asked for 8 bits; a count of 0 afterwards means that nothing answered.
    if (in.BitCount == 0)
        return Text(kTextNoDevice);
    // Whole-number division drops the rest: a count of 1000 gives 975 / 6 = 162.
    const std::int32_t v = (count - 25) / 6;
    if (::SetTimingSpec(v) == 0)
        return DriverError();
    // Stored only once the driver has accepted it. The exchanges send it again each time, because
    // the two ears can differ.
    timing_[Side(ear)] = v;
    *value = v;
    return S_OK;
}

HRESULT ZapryxBoxTransport::MeasureTiming(EarConstants ear, LONG* clock) {
    if (!clock)
        return E_POINTER;
    // Set before measuring, because the ReadBits below sends the mode along.
    mode_ = 6;
    LONG measured = 0;
    HRESULT inMode6 = S_OK;
    {
        // A failure here only means the part is measured the other way: its error object
        // must not outlive the call.
        programmer::KeepError keep;
        inMode6 = Measure(ear, kSeqMeasure, &measured);
    }
    if (SUCCEEDED(inMode6)) {
        std::uint8_t first = 0;
        // A failed read ends the call. Only a failed measurement or an unlisted first byte, such
        // as 0x6F or 0x80, leads to mode 4.
        if (HRESULT hr = ReadBits(ear, &first, 8); FAILED(hr))
            return hr;
        // The parts that answer this way are clocked in mode 6.
        if (first == 0x09 || first == 0x35 || (first >= 0x70 && first <= 0x7F) || first == 0xD2) {
            *clock = measured;
            return S_OK;
        }
    }
    // The second measurement replaces the ear's timing value from the first, and its failure is
    // the caller's answer.
    mode_ = 4;
    return Measure(ear, kSeqMeasureMode4, clock);
}

HRESULT ZapryxBoxTransport::ReadBits(EarConstants ear, uint8_t* in, LONG nbits) {
    // A read sends as many zero bits as it takes in. A negative count is raised to 0 for this
    // buffer only; ExchangeBits gets it unchanged and answers E_INVALIDARG.
    const std::vector<std::uint8_t> zeros(BytesOf(std::max<LONG>(nbits, 0)), 0);
    return ExchangeBits(ear, zeros.data(), in, nbits, nbits);
}

HRESULT ZapryxBoxTransport::SetChipType(EarConstants, programmer::ControllerId) {
    return S_OK;
}

HRESULT ZapryxBoxTransport::ExchangeBits(EarConstants ear, const uint8_t* out, uint8_t* in,
                                         LONG nOutBits, LONG nInBits) {
    if (nOutBits < 0 || nInBits < 0 || nOutBits > 0xFFFF || nInBits > 0xFFFF)
        return E_INVALIDARG;
    if ((nOutBits > 0 && !out) || (nInBits > 0 && !in))
        return E_POINTER;
    // Sized for the longer direction and padded with zeros: 8 bits out and 20 in give 3 bytes, the
    // last two zero.
    std::vector<std::uint8_t> sent(std::max(BytesOf(nOutBits), BytesOf(nInBits)), 0);
    std::copy_n(out, BytesOf(nOutBits), sent.begin());
    std::vector<std::uint8_t> received(BytesOf(nInBits), 0);
    const Bitstream output = Stream(nOutBits, sent.data());
    Bitstream input = Stream(nInBits, received.data());
    const std::int32_t timing = timing_[Side(ear)];
    // The output bits must be loaded before the sequence runs and the input fetched after it.
    // Clearing comes first, since it would otherwise drop the bits just loaded.
    if (HRESULT hr = Steps(
            {Call<::SetTimingSpec>(timing), Call<::ClearInputBuffer>(), Call<::ClearOutputBuffer>(),
             Call<::SetInputThresholdVoltage>(kThreshold),
             Call<::SetDSDComSpecExt>(mode_, 0, 0, 0, 3, 3, 3, 3, nInBits, 200),
             Call<::SetDSDComSpecRO>(nOutBits, nInBits, 200),
             [&] { return ::SetOutputBitStream(&output); },
             Call<::ExecuteCommandSequence>(kSeqExchange), [&] { return ::GetInputData(&input); }});
        FAILED(hr))
        return hr;
    // Reached only when every step worked, so a failed exchange leaves the caller's buffer as it
    // was.
    std::copy(received.begin(), received.end(), in);
    timing::sleep_for(2ms);
    return S_OK;
}

HRESULT ZapryxBoxTransport::WriteBits(EarConstants ear, const uint8_t* out, uint8_t* in, LONG,
                                      LONG nbits, bool burn, programmer::ControllerId chipType) {
    if (nbits < 0 || nbits > 0xFFFF)
        return E_INVALIDARG;
    if (nbits > 0 && (!out || !in))
        return E_POINTER;
    // Used for a plain write and also for burning a chip type that has no burn sequence.
    int sequence = kSeqExchange;
    if (burn) {
        switch (chipType) {
        case 1:
            sequence = kSeqBurnKR6604;
            break;
        case 2:
            sequence = kSeqBurnKP2931;
            break;
        case 3:
            sequence = kSeqBurnKP2938;
            break;
        default:
            break;
        }
    }
    // Copied because the descriptor takes a pointer to bytes that are not const.
    std::vector<std::uint8_t> sent(out, out + BytesOf(nbits));
    std::vector<std::uint8_t> received(BytesOf(nbits), 0);
    const Bitstream output = Stream(nbits, sent.data());
    Bitstream input = Stream(nbits, received.data());
    const std::int32_t timing = timing_[Side(ear)];
    if (HRESULT hr = Steps({Call<::SetTimingSpec>(timing), Call<::ClearOutputBuffer>(),
                            Call<::SetInputThresholdVoltage>(kThreshold),
                            Call<::SetDSDComSpecExt>(mode_, 0, 0, 0, 3, 3, 3, 3, nbits, 200),
                            [&] { return ::SetOutputBitStream(&output); },
                            Call<::ExecuteCommandSequence>(sequence),
                            [&] { return ::GetInputData(&input); }});
        FAILED(hr))
        return hr;
    std::copy(received.begin(), received.end(), in);
    timing::sleep_for(2ms);
    return S_OK;
}

// Answers S_OK whatever the driver returns. Writing the ID back does not clear idLost_, so a
// takeover stays noticed.
HRESULT ZapryxBoxTransport::EndOperation() {
    ::SetZapryxUserID(kUserId);
    return S_OK;
}

HRESULT ZapryxBoxTransport::SetPin5Voltage(SHORT voltage) {
    // Returns before any driver call, so a closed component sends nothing to the box.
    if (!open_)
        return Text(kTextNotOpen);
    if (HRESULT hr = Steps(
            {Call<::SetProgrammableVoltageSupply>(voltage), Call<::SetZapryxUserID>(kUserId)});
        FAILED(hr))
        return hr;
    return S_OK;
}

} // namespace vrlzapryx
