// The Qel instruments through the Sonnik library: detection, the block and the parameter
// arrays, program switch, simulation, auto-fit, the model's responses and the value texts.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <limits>

#include "datamodule.h"
#include "device_session.h"
#include "localise.h"
#include "sdk_access.h"
#include "session.h"
#include "sonnik_slots.h"
#include "timing/clock.h"
#include "utilities.h"

namespace corvane {

const std::array<int, SONNIK_POINTS> kSonnikFrequencies{
    200,  210,  223,  236,  250,  265,  281,  297,  315,  334,  354,  375,  397,
    420,  445,  472,  500,  530,  561,  595,  630,  667,  707,  749,  794,  841,
    891,  944,  1000, 1059, 1122, 1189, 1260, 1335, 1414, 1498, 1587, 1682, 1782,
    1888, 2000, 2119, 2245, 2378, 2520, 2670, 2828, 2997, 3175, 3364, 3564, 3775,
    4000, 4238, 4490, 4757, 5040, 5339, 5657, 5993, 6350, 6727, 7127, 7551, 8000};

namespace {

constexpr std::int16_t kQelPlatform = 7;
constexpr int kChoiceMicrocard = 2;

bool ValidMemory(int memory) {
    return memory >= 0 && memory < kMemories;
}

bool FitsField(std::int32_t value) {
    return value >= std::numeric_limits<std::int16_t>::min() &&
           value <= std::numeric_limits<std::int16_t>::max();
}

// Bits from..from+count-1 of a manufacturing word.
std::int32_t Bits(std::int32_t word, int from, int count) {
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(word) >> from) &
                                     ((1u << count) - 1));
}

const std::array<const char*, 16> kRatioTexts{"1.00", "1.05", "1.11", "1.18", "1.25", "1.33",
                                              "1.43", "1.54", "1.67", "1.82", "2.00", "2.22",
                                              "2.50", "2.84", "3.33", "4.00"};

} // namespace

void DeviceSession::SelectSonnikEar(int side) {
    sonnik_.SetInterfaceType(Side(side).SonnikInterfaceType);
    sonnik_.SetRLChannel(static_cast<std::int16_t>(side));
}

bool DeviceSession::PrepareSonnikInstrument(int side) {
    // One stack holds the box at a time.
    if (devices_.BrovikProgrammer)
        CloseBrovikProgrammer();
    if (sdk_->HasHal()) {
        sdk_->CloseHalComms();
        sdk_->ReleaseHal();
    }
    SelectSonnikEar(side);
    if (!sonnikOpen_) {
        if (sonnik_.Initialize() != 0)
            return false;
        devices_.ProgrammerOpen = true;
    }
    if (!sonnikHeld_[side]) {
        // The library was opened again and holds its defaults for the ear: what it would load
        // must rest on the instrument's own image, and the configuration on the block read.
        if (sonnik_.Read(readAll) != 0)
            return false;
        SendSonnikConfig(side);
    }
    return true;
}

void DeviceSession::SendSonnikConfig(int side) {
    // The factory fields change only with the factory-mode code in `test`: the session never
    // sends one, whatever the block read held.
    Sonnik_Config& c = Side(side).SonnikConfig;
    c.test = 0;
    sonnik_.SetConfig(SONNIK_DLL_VERSION, &c);
}

// ---------------------------------------------------------------------------------------------
// Detection

void DeviceSession::DetectSonnikSide(int side) {
    while (DetectSonnikOnce(side)) {
    }
}

bool DeviceSession::DetectSonnikOnce(int side) {
    if (side == kSideRight && state_.ProgrammerChoice == kChoiceMicrocard)
        timing::sleep_for(std::chrono::milliseconds(1000));
    PumpMessages();
    SideDeviceState& d = Side(side);
    sonnik_.SetInterfaceType(d.SonnikInterfaceType);
    if (sonnik_.Initialize() != 0)
        return ShowMessageCode(30, mtConfirmation, mbSetRetryCancel) == mrRetry;
    sonnik_.SetRLChannel(static_cast<std::int16_t>(side));
    Sonnik_Detect_data detect{};
    detect.Platform_ID = -1;
    if (sonnik_.Detect(&detect) == 0 && detect.Platform_ID == kQelPlatform) {
        sonnik_.Mute();
        // The records are taken over only from a whole read: without one the library holds
        // its defaults, which would later be loaded into the instrument as its settings.
        Sonnik_Params block{};
        Sonnik_Config config{};
        const bool read = sonnik_.Read(readAll) == 0 &&
                          sonnik_.GetParams(SONNIK_DLL_VERSION, &block) == 0 &&
                          sonnik_.GetConfig(SONNIK_DLL_VERSION, &config) == 0;
        sonnik_.SetActiveProgram(0);
        if (sonnik_.Mute() == 0 && read) {
            d.SonnikBlock = block;
            d.SonnikConfig = config;
            AcceptSonnikSide(side);
        } else {
            state_.DeviceKind[side] = dkNone;
        }
    }
    if (state_.DeviceKind[side] == dkNone)
        return ShowMessageCode(37 + side, mtConfirmation, mbSetRetryCancel) == mrRetry;
    return false;
}

void DeviceSession::AcceptSonnikSide(int side) {
    const Sonnik_Config& c = Side(side).SonnikConfig;
    try {
        if (c.MANF_ID != state_.DeviceMatchCode) {
            state_.DeviceKind[side] = dkRefused;
            ShowMessageCode(33 + side, mtWarning, mbSetOK);
            return;
        }
        // The number of programs becomes a memory index: one the memories cannot hold is
        // refused before it reaches any slot.
        if (c.number_of_programs < 0 || c.number_of_programs >= kMemories) {
            state_.DeviceKind[side] = dkRefused;
            ShowMessageCode(45 + side, mtWarning, mbSetOK);
            return;
        }
        Tdm* dm = Tdm::Instance();
        const std::int32_t technology =
            dm ? dm->RelationDetailCode(30, c.MANF_reserve_2, 0, 0, 0, 0, 0, 0, itTechnology) : 0;
        if (technology == 0) {
            state_.DeviceKind[side] = dkRefused;
            ShowMessageCode(35 + side, mtWarning, mbSetOK);
            return;
        }
        state_.Record.Selection[side][selTechnology] = static_cast<std::uint16_t>(technology);
        dm->SelectByProductNumber(c.MANF_reserve_2, side);
        SerialNumber(side) =
            ZeroPad(c.MANF_reserve_1 & 15, 2) + "-" +
            ZeroPad((static_cast<long long>(c.MANF_reserve_3) << 16) + c.MANF_reserve_4, 6);
        SideParameters& p = state_.WorkingParameters[side];
        p[0][kHighestActiveSlot] = c.number_of_programs;
        p[0][kSonnikManufacturingSlot] = Bits(c.MANF_reserve_1, 12, 4);
        p[1][kSonnikManufacturingSlot] = Bits(c.MANF_reserve_1, 4, 8);
        p[2][kSonnikManufacturingSlot] = Bits(c.MANF_reserve_2, 4, 8);
        p[3][kSonnikManufacturingSlot] = Bits(c.MANF_reserve_3, 4, 8);
        state_.DeviceKind[side] = dkSonnik;
        // The model behind the charts and the autofit needs the detected model's transducers
        // as much as a simulated one does: without them it is given a flat 0 dB pair. Curves
        // the tables cannot give leave the defaults, and the side stays accepted.
        LoadTransducerResponses(side);
    } catch (const std::exception&) {
        // The reference tables could not be read: the side stays as it was.
    }
}

// ---------------------------------------------------------------------------------------------
// Block and slots

void DeviceSession::SonnikBlockToSlots(int side) {
    const int m = state_.ActiveMemory.at(side);
    if (!ValidMemory(m))
        return;
    const SideDeviceState& d = Side(side);
    MemoryParameters& slots = state_.WorkingParameters[side][m];
    for (const SonnikSlot& entry : kSonnikSlotMap)
        slots[entry.slot] = (d.SonnikBlock.*entry.field)[m];
    slots[kSonnikTimeConstSlot] = kSonnikTimeConst;
    slots[kSonnikPreampSlot] = kSonnikPreampGain;
    MemoryParameters& a = state_.WorkingParameters[side][0];
    for (const SonnikConfigSlot& entry : kSonnikConfigSlotMap)
        a[entry.slot] = d.SonnikConfig.*entry.field;
    PushUndoSnapshot(side);
}

void DeviceSession::SlotsToSonnikBlock(int side) {
    const int m = state_.ActiveMemory.at(side);
    if (!ValidMemory(m))
        return;
    SideDeviceState& d = Side(side);
    const MemoryParameters& slots = state_.WorkingParameters[side][m];
    for (const SonnikSlot& entry : kSonnikSlotMap) {
        const std::int32_t v = slots[entry.slot];
        if (v < std::numeric_limits<std::int16_t>::min() ||
            v > std::numeric_limits<std::int16_t>::max()) {
            // A value no block field can hold: nothing of the memory is sent.
            dialogs_->Show("Slot " + std::to_string(entry.slot) + " of memory " +
                               std::string(1, static_cast<char>('A' + m)) + " holds " +
                               std::to_string(v) + ", which the instrument cannot take.",
                           mtWarning, mbSetOK);
            return;
        }
    }
    for (const SonnikSlot& entry : kSonnikSlotMap)
        (d.SonnikBlock.*entry.field)[m] = static_cast<std::int16_t>(slots[entry.slot]);
    d.SonnikBlock.preamp_gain[m] = kSonnikPreampGain;
    d.SonnikBlock.time_const[m] = kSonnikTimeConst;
    SendSonnikBlock(side);
    if (!devices_.SuppressSonnikReload && !state_.ScreenLoading)
        ReloadSonnikScreens(side);
}

void DeviceSession::SendSonnikBlock(int side) {
    SideDeviceState& d = Side(side);
    if (state_.DeviceKind.at(side) != dkSonnik) {
        SelectSonnikEar(side);
        sonnik_.SetParams(SONNIK_DLL_VERSION, &d.SonnikBlock);
        return;
    }
    // The pause and the dialog let messages run: an edit made meanwhile only changes the
    // block, which the running send takes with it.
    if (sendingSonnik_[side])
        return;
    sendingSonnik_[side] = true;
    struct Sending {
        bool& flag;
        ~Sending() { flag = false; }
    } sending{sendingSonnik_[side]};
    bool paused = false;
    for (;;) {
        bool sent = false;
        if (PrepareSonnikInstrument(side)) {
            // A block the library refuses (a value above its field's maximum) is not sent,
            // and the instrument keeps what it holds.
            if (sonnik_.SetParams(SONNIK_DLL_VERSION, &d.SonnikBlock) != 0)
                return;
            // The library only stores the block: the pages that differ from the instrument's
            // image go out with the checksum page, whichever programs were edited.
            sent = sonnik_.Load(loadUpdates) == 0;
        }
        if (sent)
            return;
        if (!paused) {
            paused = true;
            PauseBeforeRetry();
            continue;
        }
        if (ShowMessageCode(2160 + side, mtConfirmation, mbSetRetryCancel) != mrRetry) {
            // The side runs in simulation from here: its calls must not reach the
            // instrument, which a program switch would otherwise turn on.
            state_.DeviceKind[side] = dkNone;
            d.SonnikInterfaceType = kSonnikSimulation;
            return;
        }
    }
}

void DeviceSession::TransferSonnikBlock(int side) {
    if (Circuit(side) == kSonnikCircuit)
        SlotsToSonnikBlock(side);
}

void DeviceSession::ReloadSonnikParameters(int side) {
    SonnikBlockToSlots(side);
}

void DeviceSession::ReloadSonnikScreens(int side) {
    if (ReloadSonnikControlsHook)
        ReloadSonnikControlsHook(side);
    SonnikBlockToSlots(side);
}

// ---------------------------------------------------------------------------------------------
// Programs, audio, simulation

void DeviceSession::SelectSonnikProgram(int side) {
    // The instrument has a fifth program that no memory holds.
    if (!ValidMemory(state_.ActiveMemory.at(side)))
        return;
    SideDeviceState& d = Side(side);
    const bool instrument = state_.DeviceKind.at(side) > dkNone;
    state_.ScreenLoading = true;
    if (state_.DeviceKind[side] == dkSonnik)
        PrepareSonnikInstrument(side);
    else
        SelectSonnikEar(side);
    d.SonnikConfig.number_of_programs = state_.HighestMemoryIndex.at(side);
    SendSonnikConfig(side);
    if (instrument)
        sonnik_.Mute();
    const std::int16_t r = sonnik_.SetActiveProgram(state_.ActiveMemory[side]);
    if (instrument)
        sonnik_.Mute();
    if (r != 0)
        dialogs_->Show("Sonnik_set_active_program failed...", mtCustom, mbSetOK);
    state_.ScreenLoading = false;
    SlotsToSonnikBlock(side);
    if (MuteState.at(side) == 0)
        SonnikAudioOn(side);
}

std::int16_t DeviceSession::SonnikAudioOn(int side) {
    if (state_.DeviceKind.at(side) == dkNone)
        return 0;
    SelectSonnikEar(side);
    return sonnik_.AudioOn();
}

void DeviceSession::InitSonnikSimulation(int side) {
    state_.ScreenLoading = true;
    state_.ActiveMemory.at(side) = 0;
    state_.CurrentSide = static_cast<std::uint8_t>(side);
    if (state_.DeviceKind[side] != dkNone) {
        state_.ScreenLoading = false;
        return;
    }
    SideDeviceState& d = Side(side);
    d.SonnikInterfaceType = kSonnikSimulation;
    sonnik_.SetInterfaceType(kSonnikSimulation);
    sonnik_.Initialize();
    sonnik_.SetRLChannel(static_cast<std::int16_t>(side));
    sonnik_.SetPlatformId(kQelPlatform);
    const bool unchanged = SideSelectionUnchanged(side);
    if (Tdm* dm = Tdm::Instance())
        dm->LoadMaxMemory(side);
    const int highest = std::clamp<int>(state_.HighestMemoryIndex[side], 0, kMemories - 1);
    for (int m = highest; m >= 0; --m) {
        state_.ActiveMemory[side] = static_cast<std::int16_t>(m);
        if (!unchanged) {
            state_.WorkingParameters[side][m][kSonnikPreampSlot] = kSonnikPreampGain;
            state_.WorkingParameters[side][m][0] = 1;
        }
        sonnik_.SetActiveProgram(static_cast<std::int16_t>(m));
        SlotsToSonnikBlock(side);
    }
    d.SonnikConfig.number_of_programs =
        static_cast<std::int16_t>(state_.Record.Parameters[side][0][kHighestActiveSlot]);
    SelectSonnikEar(side);
    SendSonnikConfig(side);
    ReloadSonnikScreens(side);
    state_.ScreenLoading = false;
}

// ---------------------------------------------------------------------------------------------
// Auto-fit and the model

void DeviceSession::SonnikAutofit(int side, const std::array<std::array<double, 11>, 3>& targets,
                                  bool fitRequested) {
    if (!fitRequested)
        return;
    const int m = state_.ActiveMemory.at(side);
    if (!ValidMemory(m))
        return;
    SideDeviceState& d = Side(side);
    for (int i = 0; i < SONNIK_TARGET_POINTS; ++i) {
        d.SonnikTarget.sng50[i] = static_cast<float>(targets[0][i]);
        d.SonnikTarget.sng80[i] = static_cast<float>(targets[1][i]);
    }
    d.SonnikTarget.MPO = 0;
    d.SonnikTarget.ResGain = 0;
    const std::int32_t matrix = state_.Record.Parameters[side][m][1];
    const std::int32_t input = state_.WorkingParameters[side][m][0];
    Sonnik_Params work = d.SonnikBlock;
    work.input_mux[0] = 1;
    work.preamp_gain[0] = kSonnikPreampGain;
    work.matrix_gain[0] = static_cast<std::int16_t>(matrix);
    work.time_const[0] = kSonnikTimeConst;
    // A value no block field holds would be cut to 16 bits on its way; without the side's
    // ear the trial would go to whichever ear was selected last.
    const bool ready = FitsField(matrix) && FitsField(input) &&
                       sonnik_.SetInterfaceType(d.SonnikInterfaceType) == 0 &&
                       sonnik_.SetRLChannel(static_cast<std::int16_t>(side)) == 0;
    const bool fitted = ready && sonnik_.SetParams(SONNIK_DLL_VERSION, &work) == 0 &&
                        sonnik_.SetMicResponse(&d.MicResponse) == 0 &&
                        sonnik_.SetRecResponse(&d.ReceiverResponse) == 0 &&
                        sonnik_.AutoFit(7, 0, &d.SonnikTarget) == 0 &&
                        sonnik_.GetParams(SONNIK_DLL_VERSION, &work) == 0;
    if (fitted) {
        Sonnik_Params& b = d.SonnikBlock;
        b.input_mux[m] = static_cast<std::int16_t>(input);
        b.preamp_gain[m] = kSonnikPreampGain;
        b.matrix_gain[m] = static_cast<std::int16_t>(matrix);
        b.time_const[m] = kSonnikTimeConst;
        b.Noise_Reduction[m] = 1;
        b.FBC_Enable[m] = 1;
        b.MPO_level[m] = work.MPO_level[0];
        for (auto field :
             {&Sonnik_Params::CA_ratio, &Sonnik_Params::CB_ratio, &Sonnik_Params::CC_ratio,
              &Sonnik_Params::CD_ratio, &Sonnik_Params::CA_threshold, &Sonnik_Params::CB_threshold,
              &Sonnik_Params::CC_threshold, &Sonnik_Params::CD_threshold})
            (b.*field)[m] = (work.*field)[0];
        for (const SonnikSlot& entry : kSonnikSlotMap)
            if (entry.slot >= kSonnikFirstBandSlot)
                (b.*entry.field)[m] = (work.*entry.field)[0];
        if (sonnik_.SetActiveProgram(static_cast<std::int16_t>(m)) == 0)
            SendSonnikBlock(side);
    } else if (ready) {
        // The library may hold the trial block: it gets the side's own back, so that no
        // later load sends the trial.
        sonnik_.SetParams(SONNIK_DLL_VERSION, &d.SonnikBlock);
    }
    ReloadSonnikScreens(side);
}

std::vector<std::pair<double, double>> DeviceSession::SonnikResponse(int side, int inputLevel) {
    SelectSonnikEar(side);
    Sonnik_Response response{};
    if (sonnik_.GetFRArray(static_cast<std::int16_t>(inputLevel), &response) != 0)
        return {};
    std::vector<std::pair<double, double>> points;
    points.reserve(SONNIK_POINTS);
    for (int k = 0; k < SONNIK_POINTS; ++k)
        points.emplace_back(FreqToOctave(kSonnikFrequencies[k]),
                            static_cast<double>(response.element[k]) - inputLevel);
    return points;
}

std::array<std::vector<std::pair<double, double>>, 4> DeviceSession::SonnikInputOutput(int side) {
    static constexpr std::array<int, 4> kPoints{10, 32, 45, 58};
    std::array<std::vector<std::pair<double, double>>, 4> curves;
    SelectSonnikEar(side);
    for (int input = 30; input <= 100; input += 5) {
        Sonnik_Response response{};
        if (sonnik_.GetFRArray(static_cast<std::int16_t>(input), &response) != 0)
            continue;
        for (std::size_t q = 0; q < kPoints.size(); ++q)
            curves[q].emplace_back(input, response.element[kPoints[q]]);
    }
    return curves;
}

void DeviceSession::DrawSonnikResponses(int side) {
    SideDeviceState& d = Side(side);
    SelectSonnikEar(side);
    sonnik_.SetMicResponse(&d.MicResponse);
    sonnik_.SetRecResponse(&d.ReceiverResponse);
}

void DeviceSession::LoadTransducerResponses(int side) {
    SideDeviceState& d = Side(side);
    std::fill(std::begin(d.MicResponse.element), std::end(d.MicResponse.element), -50.0f);
    std::fill(std::begin(d.ReceiverResponse.element), std::end(d.ReceiverResponse.element), 100.0f);
    Tdm* dm = Tdm::Instance();
    if (!dm || !dm->tsmicrec_.Active() || !dm->tsmr_.Active())
        return;
    const SideSelection& sel = state_.Record.Selection.at(side);
    auto fill = [dm](std::int32_t model, std::int32_t technology, std::int32_t circuit,
                     Sonnik_Response& out, const ProgramState& s) {
        dataset::Dataset& rec = dm->tsmicrec_;
        rec.SetIndexFieldNames("clientidno;modcode;techcode;circcode;micorrec");
        if (!rec.FindKey({s.DataSetNumber, model, technology, circuit}))
            return;
        const std::string name = rec.FieldByName("micorrec").AsString();
        dataset::Dataset& points = dm->tsmr_;
        points.SetIndexFieldNames("micorrec;index");
        points.SetRange({name}, {name});
        for (points.First(); !points.Eof(); points.Next()) {
            const int index = points.FieldByName("index").AsInteger();
            // A row of the shipped table outside the 65 points is not one of them.
            if (index >= 0 && index < SONNIK_POINTS)
                out.element[index] = static_cast<float>(points.FieldByName("val").AsFloat());
        }
        points.CancelRange();
    };
    fill(99, 99, sel[selCircuit], d.MicResponse, state_);
    fill(sel[selModel], sel[selTechnology], sel[selCircuit], d.ReceiverResponse, state_);
}

// ---------------------------------------------------------------------------------------------
// Value texts of the Qel screens

void DeviceSession::BuildSonnikValueTexts(int side, int slot, int low, int high) {
    // The screens pass the magnitudes of a slider's ends; anything else is no slider of theirs.
    if (slot < 0 || slot >= kSonnikBoundSlots || low < 0 || high < 0 ||
        low > std::numeric_limits<std::int8_t>::max() ||
        high > std::numeric_limits<std::int8_t>::max())
        return;
    SideDeviceState& d = Side(side);
    d.SonnikLowest[slot] = static_cast<std::int8_t>(low);
    d.SonnikHighest[slot] = static_cast<std::int8_t>(high);
    if (slot >= kSonnikSlots)
        return;
    std::vector<std::string>& row = SonnikValueTexts[slot];
    row.clear();
    if (slot >= kSonnikFirstBandSlot && slot < kSonnikFirstBandSlot + 12) {
        row.assign(low + 1, std::string());
        for (int t = high; t <= low; ++t)
            row[low - t] = std::to_string(-2 * t);
        return;
    }
    row.assign(high + 1, std::string());
    switch (slot) {
    case 1:
        for (int p = low; p <= high; ++p)
            row[p] = std::to_string(-p);
        break;
    case 3: {
        static const std::array<const char*, 3> kLevels{"7", "10", "13"};
        row[0] = LabelText(200);
        for (int p = 1; p <= std::min(high, 3); ++p)
            row[p] = kLevels[p - 1];
        break;
    }
    case 4:
        row[0] = LabelText(200);
        for (int p = low + 1; p <= high; ++p)
            row[p] = std::to_string(2 - 2 * p);
        break;
    case 6:
    case 7:
    case 8:
    case 9:
        for (int p = low; p <= std::min(high, 15); ++p) {
            std::string text = kRatioTexts[p];
            if (state_.SavedDecimalSeparator != '.')
                std::replace(text.begin(), text.end(), '.', state_.SavedDecimalSeparator);
            row[p] = text;
        }
        break;
    case 10:
    case 11:
    case 12:
    case 13:
        for (int t = low; t <= high; ++t)
            row[high - t] = std::to_string(5 * t + 40);
        break;
    default:
        for (int p = low; p <= high; ++p)
            row[p] = std::to_string(p);
        break;
    }
}

} // namespace corvane
