// The classes of MarlixPelagonStdPsl. Each reaches its parent module by an interface cast
// when it needs it; a parent of another kind fails there with OC_INCOMPATIBLE_PARENT.
#include "psl/std/std_psl.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "hal/pelagon/pelagon_hal.h"
#include "modules/std/std_modules.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/pelagon_psl_base.h"

namespace marlix {
namespace {

// Bits of the slot beep configuration (word 2) and the switch configuration (word 3).
constexpr int NUM_BEEPS_BIT = 0;
// Bit 0 asks for a single beep, bit 1 turns the beeps on and bit 2 sets the mask mode, so the
// three flags of word 2 combine to 0 through 7. Word 3 reuses bits 1 and 2 for its own two pull-up
// flags.
constexpr int ENABLE_BEEPS_BIT = 1;
constexpr int MASK_MODE_BIT = 2;
constexpr int MS2_PULLUP_BIT = 1;
constexpr int MS1_PULLUP_BIT = 2;
// The switching mode fills the bits from 3 upwards of word 3, clear of the two pull-up bits below.
// That is why encoding can simply add the mode to the flags and decoding can mask the flags away.
constexpr LONG ONE_MOMENTARY_VAL = 0;
constexpr LONG MOMENTARY_PLUS_JUMP_VAL = 32;
constexpr LONG ONE_STATIC_VAL = 16;
constexpr LONG TWO_STATIC_VAL = 24;
constexpr LONG STATIC_PLUS_JUMP = 48;
// What an acquisition hands the device to fill.
constexpr LONG kAcquireWords = 16;

// Keeps the order of the arguments: the first value becomes item 0 of the list, which is word 1 in
// the numbering of the getWord methods. Each call makes a new list.
ComPtr<IIntegerList> WordsOf(std::initializer_list<LONG> values) {
    ComPtr<IIntegerList> list = CreateList<IIntegerList>();
    for (LONG v : values)
        CheckHr(list->Add(v));
    return list;
}

// An acquisition passes a list that already has its items for the device to fill, so the list must
// be filled with zeros before the call and not handed over empty.
ComPtr<IIntegerList> Zeros(LONG n) {
    ComPtr<IIntegerList> list = CreateList<IIntegerList>();
    for (LONG i = 0; i < n; ++i)
        CheckHr(list->Add(0));
    return list;
}

// The first n words of what the device answered; a shorter answer is refused under code
// before any of it reaches a module.
std::vector<LONG> Answer(IIntegerList* list, size_t n, LONG code) {
    LONG count = 0;
    CheckHr(list->get_Count(&count));
    // Only a short answer is an error. A longer one is accepted and its tail ignored, which lets
    // callers offer room for 16 words and then read just the 2, 3 or 10 they need.
    if (count < static_cast<LONG>(n))
        RaiseCOMError(code, OC_DSP_COMMUNICATIONS);
    std::vector<LONG> words(n);
    for (size_t i = 0; i < n; ++i)
        CheckHr(list->get_Items(static_cast<LONG>(i), &words[i]));
    return words;
}

template <class I, class Psl>
ComPtr<I> ParentAs(Psl& psl) {
    // The result owns a reference, so a caller may use it as a temporary within one expression or
    // keep it for a run of property calls. The error carries the class code of the PSL that asked,
    // not that of the parent.
    ComPtr<I> module = QueryAs<I>(psl.Parent());
    if (!module)
        RaiseCOMError(psl.GetClassCode(), OC_INCOMPATIBLE_PARENT);
    return module;
}

// ---- Input PSLs ------------------------------------------------------------------------

// The input choice reaches the device through the profile configuration and the profile
// table; the record of an input only shows that the module is there.
template <class Derived, class I>
class TPelagonInputPsl : public TPelagonModuleBaseProfilePsl<Derived, I> {
public:
    // The derived class hands itself in as Derived and supplies everything that differs as static
    // constants: class code, class id, parent module, subtype and record. A new input needs those
    // constants and its program id, but no overrides of its own.
    LONG GetClassCode() override { return Derived::kClassCode; }

protected:
    GUID DoGetGuid() override { return Derived::kClsid; }
    GUID DoGetParentGuid() override { return Derived::kParent; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    // The firmware id is the same for all these inputs, so the subtype is what tells one input PSL
    // from another within the framework module.
    LONG DoGetFirmwareSubType() override { return Derived::kSubtype; }
    LONG DoGetRecordID() override { return Derived::kRecord; }
};

class TPelagonFrontMicInputPsl final
    : public TPelagonInputPsl<TPelagonFrontMicInputPsl, IPelagonFrontMicInputPsl> {
public:
    static constexpr const char* kProgId = PROGID_PelagonFrontMicInputPsl;
    static constexpr CLSID kClsid = CLSID_PelagonFrontMicInputPsl;
    static constexpr CLSID kParent = CLSID_FrontMicInputModule;
    // The two microphones and the direct audio input raise their errors under this shared class
    // code; the telecoil has one of its own.
    static constexpr LONG kClassCode = CC_INPUT_MODULE;
    static constexpr LONG kSubtype = PSL_SUBTYPE_FRONT_MIC;
    static constexpr LONG kRecord = PELAGON_RECORD_INPUT_FM;
};

class TPelagonRearMicInputPsl final
    : public TPelagonInputPsl<TPelagonRearMicInputPsl, IPelagonRearMicInputPsl> {
public:
    static constexpr const char* kProgId = PROGID_PelagonRearMicInputPsl;
    static constexpr CLSID kClsid = CLSID_PelagonRearMicInputPsl;
    static constexpr CLSID kParent = CLSID_RearMicInputModule;
    static constexpr LONG kClassCode = CC_INPUT_MODULE;
    static constexpr LONG kSubtype = PSL_SUBTYPE_REAR_MIC;
    static constexpr LONG kRecord = PELAGON_RECORD_INPUT_RM;
};

class TPelagonDAIInputPsl final
    : public TPelagonInputPsl<TPelagonDAIInputPsl, IPelagonDAIInputPsl> {
public:
    static constexpr const char* kProgId = PROGID_PelagonDAIInputPsl;
    static constexpr CLSID kClsid = CLSID_PelagonDAIInputPsl;
    static constexpr CLSID kParent = CLSID_DAIInputModule;
    static constexpr LONG kClassCode = CC_INPUT_MODULE;
    static constexpr LONG kSubtype = PSL_SUBTYPE_DIRECT_AUDIO;
    static constexpr LONG kRecord = PELAGON_RECORD_INPUT_DAI;
};

class TPelagonTCoilInputPsl final
    : public TPelagonInputPsl<TPelagonTCoilInputPsl, IPelagonTCoilInputPsl> {
public:
    static constexpr const char* kProgId = PROGID_PelagonTCoilInputPsl;
    static constexpr CLSID kClsid = CLSID_PelagonTCoilInputPsl;
    static constexpr CLSID kParent = CLSID_TCoilInputModule;
    static constexpr LONG kClassCode = CC_TCOIL_MOD;
    static constexpr LONG kSubtype = PSL_SUBTYPE_TELECOIL;
    static constexpr LONG kRecord = PELAGON_RECORD_INPUT_TC;

    // Supplies the amount for the gain adjustment that DoSubmitData starts below. The other inputs
    // leave this method as the base has it.
    LONG getGainAdjustAmount() override { return getTelecoilSensitivity(); }

protected:
    // A telecoil in use is heard through the gain the instrument adds for its sensitivity.
    void DoSubmitData() override {
        // The base submission comes first, so if it raises, the gain adjustment is left alone. The
        // enabled flag is read anew at each submission, and a telecoil that is switched off adds
        // nothing.
        TPelagonInputPsl::DoSubmitData();
        ComPtr<IProfileModule> module = ParentAs<IProfileModule>(*this);
        if (GetBool([&](VARIANT_BOOL* b) { return module->get_Enabled(b); }))
            doGainAdjust();
    }
};

// ---- Profile configuration ----------------------------------------------------------------

class TPelagonProfileConfigPsl final
    : public TPelagonModuleBaseProfilePsl<TPelagonProfileConfigPsl, IPelagonProfileConfigPsl> {
public:
    static constexpr const char* kProgId = PROGID_PelagonProfileConfigPsl;
    LONG GetClassCode() override { return CC_PROFILE_CONFIG; }

    // The beep amplitude as a linear value in units of 2^-19.
    LONG getWord1_BeepLevel() {
        // The level is corrected by the output calibration of the channel the beep falls in, so
        // both level and frequency are needed: the same level at another frequency can give
        // another word.
        ComPtr<IProfileConfig> cfg = Config();
        LONG level = 0;
        LONG frequency = 0;
        CheckHr(cfg->get_BeepLevel(&level));
        CheckHr(cfg->get_BeepFrequency(&frequency));
        const LONG channel = getChannelForFrequency(frequency);
        const double dB = level + getOutputCalIncludingOffsetForChannel(channel);
        // 3.01 dB is a doubling of power, so the division turns decibels into a power of two, and
        // halving the exponent turns power into amplitude. With 30.1 dB and a compensation of 7
        // this is (10 - 7 + 1) / 2 = 2, and the word is 4 * 524288 = 2097152. Every further 6.02
        // dB doubles it.
        const double exponent = (dB / 3.01 - getChannelCompensation() + 1) / 2;
        return StandardRound(std::pow(2.0, exponent) * 524288.0);
    }
    LONG getWord2_BeepFrequency() {
        LONG frequency = 0;
        CheckHr(Config()->get_BeepFrequency(&frequency));
        // The frequency goes out as the coefficient -(2 - 2 cos w) scaled by 8192, with w the
        // angle per sample. At 1000 Hz and 16000 samples per second that is -(0.15224 * 8192),
        // rounded to -1247. The result runs from 0 at 0 Hz down to -32768 at half the sample rate,
        // so it fits a signed 16-bit word.
        return -StandardRound(
            (2 - 2 * std::cos(2 * std::numbers::pi * frequency / PELAGON_SAMPLE_RATE)) * 8192);
    }
    LONG getWord3_MinVol() {
        LONG v = 0;
        CheckHr(Config()->get_VolumeLo(&v));
        return calculateVolumeLevel(v);
    }
    LONG getWord4_MaxVol() {
        LONG v = 0;
        CheckHr(Config()->get_VolumeHi(&v));
        return calculateVolumeLevel(v);
    }
    // The input mode of the first enabled input module of the profile.
    LONG getWord5_InputSelection() {
        ComPtr<IProfile> profile;
        CheckHr(Config()->get_ParentProfile(profile.put()));
        LONG count = 0;
        // A configuration without a parent profile leaves the count at zero, skips the loop and
        // ends in the same error as a profile with no input enabled.
        if (profile)
            CheckHr(profile->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            ComPtr<IBaseModule> item;
            CheckHr(profile->get_Items(i, item.put()));
            // The profile also holds modules that are no inputs; the cast gives null for those and
            // they are passed over. Among several enabled inputs the order of the profile decides.
            ComPtr<IInputModule> input = QueryAs<IInputModule>(item.get());
            if (input && GetBool([&](VARIANT_BOOL* b) { return input->get_Enabled(b); })) {
                LONG mode = 0;
                CheckHr(input->get_InputMode(&mode));
                return mode;
            }
        }
        // Raised while the words are still being gathered, so command 140 is not sent for a
        // profile without an enabled input.
        RaiseCOMError(CC_PROFILE_CONFIG, OC_INVALID_INPUTMODE, {IM_FRONT_MIC, IM_DAI_REAR});
    }
    // 4096 stands for 6.02 dB, a doubling of amplitude. So -18 dB becomes -18 * 4096 / 6.02 =
    // -12247, and 0 dB becomes 0. The sign is kept, since the lower end of the range is often
    // negative.
    static LONG calculateVolumeLevel(LONG dB) { return StandardRound(dB * 4096 / 6.02); }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonProfileConfigPsl; }
    GUID DoGetParentGuid() override { return CLSID_ProfileConfig; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_PROFILE_CONFIG; }
    LONG DoGetRecordID() override { return PELAGON_RECORD_PROFILE_CONF; }

    void DoSubmitData() override {
        TPelagonModuleBaseProfilePsl::DoSubmitData();
        // All five words are worked out before the device is called, so an error in any getter
        // stops the command as a whole. The position in the list is the word number the device
        // expects.
        ComPtr<IIntegerList> words =
            WordsOf({getWord1_BeepLevel(), getWord2_BeepFrequency(), getWord3_MinVol(),
                     getWord4_MaxVol(), getWord5_InputSelection()});
        CheckHr(fDevice->SubmitProtocolData(gcWriteSlotConfigData, words.get()));
    }
    // The record keeps the module's own units, decibels and hertz, and not the scaled words of
    // command 140. Its order of level, frequency, low and high volume must match DoSetRecordData,
    // which reads by position.
    ComPtr<IIntegerList> DoGetRecordData() override {
        ComPtr<IProfileConfig> cfg = Config();
        LONG level = 0, frequency = 0, lo = 0, hi = 0;
        CheckHr(cfg->get_BeepLevel(&level));
        CheckHr(cfg->get_BeepFrequency(&frequency));
        CheckHr(cfg->get_VolumeLo(&lo));
        CheckHr(cfg->get_VolumeHi(&hi));
        return WordsOf({level, frequency, lo, hi});
    }
    void DoSetRecordData(IIntegerList* value) override {
        // A null record and one of the wrong length get the same error, and both are refused
        // before the module is touched.
        if (!value)
            RaiseCOMError(CC_PROFILE_CONFIG, OC_INVALID_PROFILE_TABLE);
        LONG count = 0;
        CheckHr(value->get_Count(&count));
        // The length must be exactly four. Answer alone would let a longer record through, so the
        // count is compared here first.
        if (count != 4)
            RaiseCOMError(CC_PROFILE_CONFIG, OC_INVALID_PROFILE_TABLE);
        const std::vector<LONG> w = Answer(value, 4, CC_PROFILE_CONFIG);
        ComPtr<IProfileConfig> cfg = Config();
        CheckHr(cfg->put_BeepLevel(w[0]));
        CheckHr(cfg->put_BeepFrequency(w[1]));
        // The profile table holds a negative volume as an unsigned 16-bit word. Taking the low 16
        // bits as a signed number restores it: 65535 becomes -1, while 12 stays 12. Beep level and
        // frequency are taken as they come.
        CheckHr(cfg->put_VolumeLo(static_cast<int16_t>(w[2] & 0xFFFF)));
        CheckHr(cfg->put_VolumeHi(static_cast<int16_t>(w[3] & 0xFFFF)));
    }

private:
    ComPtr<IProfileConfig> Config() { return ParentAs<IProfileConfig>(*this); }
};

// ---- Global profile data ------------------------------------------------------------------

template <class Derived, class I>
class TGlobalProfileDataPslBase : public TBasePSL<Derived, I> {
    using Base = TBasePSL<Derived, I>;

public:
    LONG GetClassCode() override { return CC_GLOBAL_PROFILE_DATA; }

protected:
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_GLOBAL_PROFILE_DATA; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }

    // Words 1 and 2 (and 3 with the start-up delay) of the device's answer, in that order.
    void Acquire(bool withDelay) {
        // Both firmware generations answer the same read command; they differ in how many words
        // are required and in whether the start-up delay is passed on.
        ComPtr<IIntegerList> reply = Zeros(kAcquireWords);
        CheckHr(this->fDevice->AcquireProtocolData(gcReadGlobalFittingData, reply.get()));
        const std::vector<LONG> w = Answer(reply.get(), withDelay ? 3 : 2, GetClassCode());
        ComPtr<IGlobalProfileData> data = ParentAs<IGlobalProfileData>(*this);
        // Bit i of the first word says whether profile i is available. A word of 5, binary 101,
        // marks profiles 0 and 2 as available and 1 and 3 as not.
        CheckHr(data->put_Profile0Available(ToVariantBool(GetBit(w[0], 0))));
        CheckHr(data->put_Profile1Available(ToVariantBool(GetBit(w[0], 1))));
        CheckHr(data->put_Profile2Available(ToVariantBool(GetBit(w[0], 2))));
        CheckHr(data->put_Profile3Available(ToVariantBool(GetBit(w[0], 3))));
        // The device counts the automatic-switch profile from 1 and the module from 0, so 3
        // becomes 2. A word of 0 becomes -1.
        CheckHr(data->put_AutoSwitchProfile(w[1] - 1));
        if (withDelay) {
            // The delay property belongs to the newer interface alone, so this second cast is made
            // only when the delay was asked for. Milliseconds become whole seconds with halves
            // going to the even neighbour: 2500 gives 2 and 3500 gives 4.
            ComPtr<IPelagonGlobalProfileData> newer = ParentAs<IPelagonGlobalProfileData>(*this);
            CheckHr(newer->put_StartupDelay(RoundHalfEven(w[2] / 1000.0)));
        }
    }
};

class TPelagonGlobalProfileDataPsl final
    : public TGlobalProfileDataPslBase<TPelagonGlobalProfileDataPsl, IPelagonGlobalProfileDataPsl> {
public:
    static constexpr const char* kProgId = PROGID_PelagonGlobalProfileDataPsl;

protected:
    GUID DoGetGuid() override { return CLSID_PelagonGlobalProfileDataPsl; }
    GUID DoGetParentGuid() override { return CLSID_PelagonGlobalProfileData; }
    // Sets the lowest framework revision this PSL works with. The PSL for the older firmware has
    // no such floor and names a different parent module.
    LONG DoGetRevisionMin() override { return PELAGON_GLOBAL_DATA_REVISION; }

    void DoSubmitData() override {
        TGlobalProfileDataPslBase::DoSubmitData();
        LONG delay = 0;
        // Only the start-up delay is written. The first two words, which carry availability and
        // the automatic-switch profile when read, go out as zero. The delay is turned from seconds
        // into milliseconds, so 5 is sent as 5000.
        CheckHr(ParentAs<IPelagonGlobalProfileData>(*this)->get_StartupDelay(&delay));
        CheckHr(fDevice->SubmitProtocolData(gcWriteGlobalFittingData,
                                            WordsOf({0, 0, delay * 1000}).get()));
    }
    void DoAcquireData() override {
        TGlobalProfileDataPslBase::DoAcquireData();
        Acquire(true);
    }
};

class TPelagonGlobalProfileDataOriginalPsl final
    : public TGlobalProfileDataPslBase<TPelagonGlobalProfileDataOriginalPsl,
                                       IPelagonGlobalProfileDataOriginalPsl> {
public:
    static constexpr const char* kProgId = PROGID_PelagonGlobalProfileDataOriginalPsl;

protected:
    GUID DoGetGuid() override { return CLSID_PelagonGlobalProfileDataOriginalPsl; }
    GUID DoGetParentGuid() override { return CLSID_PelagonGlobalProfileDataOriginal; }

    // There is no matching DoSubmitData here: this PSL adds no global data command of its own to a
    // submission and only reads the first two words back.
    void DoAcquireData() override {
        TGlobalProfileDataPslBase::DoAcquireData();
        Acquire(false);
    }
};

// ---- Device configuration -----------------------------------------------------------------

class TPelagonDeviceConfigPsl final
    : public TBasePSL<TPelagonDeviceConfigPsl, IPelagonDeviceConfigPsl> {
    using DC = IPelagonDeviceConfig;

public:
    static constexpr const char* kProgId = PROGID_PelagonDeviceConfigPsl;
    LONG GetClassCode() override { return CC_DEVICE_CONFIG_PSL; }

    // Lengths go to the instrument as samples at 16 kHz.
    LONG getWord1_SlotBeepLength() {
        // At 16 samples per millisecond, 250 ms becomes 4000. Dividing by 1000.0 keeps the
        // fraction for StandardRound to deal with.
        return StandardRound(Long(&DC::get_ProfileBeepLengthMilliSeconds) * 16000 / 1000.0);
    }
    LONG getWord2_SlotBeepConfig() {
        // Built up from zero, so bits without a flag stay clear. Beeps enabled with the other two
        // flags off give 2; all three flags on give 7.
        LONG w = 0;
        w = AssignBit(w, NUM_BEEPS_BIT, Flag(&DC::get_SingleProfileBeep));
        w = AssignBit(w, ENABLE_BEEPS_BIT, Flag(&DC::get_ProfileBeepsEnabled));
        w = AssignBit(w, MASK_MODE_BIT, Flag(&DC::get_ProfileBeepMaskMode));
        return w;
    }
    LONG getWord3_SwitchConfig() {
        LONG w = 0;
        w = AssignBit(w, MS2_PULLUP_BIT, Flag(&DC::get_MemorySelect2IsPullup));
        w = AssignBit(w, MS1_PULLUP_BIT, Flag(&DC::get_MemorySelect1IsPullup));
        // Adding works like a bitwise or because the mode values leave bits 1 and 2 free. Both
        // pull-ups make 2 + 4 = 6, and two static switches then give 6 + 24 = 30. A mode not
        // listed is encoded like a single momentary switch.
        switch (Long(&DC::get_SwitchingMode)) {
        case MomentaryPlusJump:
            return w + MOMENTARY_PLUS_JUMP_VAL;
        case OneStatic:
            return w + ONE_STATIC_VAL;
        case TwoStatic:
            return w + TWO_STATIC_VAL;
        case StaticPlusJump:
            return w + STATIC_PLUS_JUMP;
        default:
            return w + ONE_MOMENTARY_VAL;
        }
    }
    LONG getWord4_FlatBatBeepLength() {
        return StandardRound(Long(&DC::get_FlatBatBeepLengthMilliSeconds) * 16000 / 1000.0);
    }
    LONG getWord5_NumberOfFlatBatteryBeeps() { return Long(&DC::get_NumFlatBatBeeps); }
    LONG getWord6_FlatBatteryThreshold() {
        // The scale puts 15 tenths of a volt at 255, so 11 tenths becomes 11 * 255 / 15 = 187.
        // Anything higher is held at 255, the largest value a byte can take.
        const LONG w = StandardRound(Long(&DC::get_FlatBatThreshTenthVolts) * 255 / 15.0);
        return w > 255 ? 255 : w;
    }
    LONG getWord7_BatteryCheckIntervalSeconds() { return Long(&DC::get_BatCheckIntSeconds); }
    LONG getWord8_CommunicationsUnlockKey() { return Long(&DC::get_ComUnlockKey); }
    LONG getWord9_ResetMode() { return Long(&DC::get_ResetMode); }
    LONG getWord10_EnableVCBeep() { return Flag(&DC::get_VolBeepEnabled) ? 1 : 0; }

    // The static methods from here on undo the encoders above, each on the raw word of the device.
    // They need no parent module. Rounding absorbs small differences: 4001 samples are 250.06 ms
    // and read back as 250.
    static LONG getProfileBeepLengthMilliSeconds(LONG word) {
        return StandardRound(word * 1000 / 16000.0);
    }
    static LONG getFlatBatBeepLengthMilliSeconds(LONG word) {
        return StandardRound(word * 1000 / 16000.0);
    }
    static LONG getFlatBatThreshTenthVolts(LONG word) { return StandardRound(word * 15 / 255.0); }
    static bool getSingleProfileBeep(LONG word) { return GetBit(word, NUM_BEEPS_BIT); }
    static bool getProfileBeepsEnabled(LONG word) { return GetBit(word, ENABLE_BEEPS_BIT); }
    static bool getProfileBeepMaskMode(LONG word) { return GetBit(word, MASK_MODE_BIT); }
    static bool getMemorySelect2IsPullup(LONG word) { return GetBit(word, MS2_PULLUP_BIT); }
    static bool getMemorySelect1IsPullup(LONG word) { return GetBit(word, MS1_PULLUP_BIT); }
    static LONG getSwitchingMode(LONG word) {
        // The mask drops the lowest three bits, where the pull-ups lie, so that only the mode is
        // compared. 20 is 16 + 4 and decodes as OneStatic. A pattern that matches no mode, such as
        // 8, falls back to OneMomentary.
        switch (word & 0xFFF8) {
        case ONE_STATIC_VAL:
            return OneStatic;
        case TWO_STATIC_VAL:
            return TwoStatic;
        case MOMENTARY_PLUS_JUMP_VAL:
            return MomentaryPlusJump;
        case STATIC_PLUS_JUMP:
            return StaticPlusJump;
        default:
            return OneMomentary;
        }
    }
    // Exactly 1 counts as enabled; unlike the flags of words 2 and 3, this one takes up a whole
    // word.
    static bool getVolBeepEnabled(LONG word) { return word == 1; }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonDeviceConfigPsl; }
    GUID DoGetParentGuid() override { return CLSID_PelagonDeviceConfig; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_DEVICE_CONFIG; }

    void DoSubmitData() override {
        TBasePSL::DoSubmitData();
        // The HAL is fetched and cast before the configuration is sent, because the load at the
        // end depends on it. A missing or foreign HAL therefore stops the submission with the
        // device configuration still unsent.
        ComPtr<IBaseHAL> hal;
        CheckHr(fDevice->get_HAL(hal.put()));
        if (!hal)
            RaiseCOMError(CC_DEVICE_CONFIG_PSL, OC_MISSING_HAL);
        ComPtr<IPelagonHal> pelagon = QueryAs<IPelagonHal>(hal.get());
        if (!pelagon)
            RaiseCOMError(CC_DEVICE_CONFIG_PSL, OC_INCOMPATIBLE_FRAME);
        ComPtr<IIntegerList> words = WordsOf(
            {getWord1_SlotBeepLength(), getWord2_SlotBeepConfig(), getWord3_SwitchConfig(),
             getWord4_FlatBatBeepLength(), getWord5_NumberOfFlatBatteryBeeps(),
             getWord6_FlatBatteryThreshold(), getWord7_BatteryCheckIntervalSeconds(),
             getWord8_CommunicationsUnlockKey(), getWord9_ResetMode(), getWord10_EnableVCBeep()});
        CheckHr(fDevice->SubmitProtocolData(gcWriteDeviceConfig, words.get()));
        // Must follow the data: the words are first handed over and then the HAL is told to load
        // them. Without this call the new words would be delivered but not loaded.
        CheckHr(pelagon->LoadDeviceConfig());
    }
    void DoAcquireData() override {
        TBasePSL::DoAcquireData();
        ComPtr<IIntegerList> reply = Zeros(kAcquireWords);
        CheckHr(fDevice->AcquireProtocolData(gcReadDeviceConfig, reply.get()));
        // All ten words must be there before the first property is set, so a short answer leaves
        // the module as it was.
        const std::vector<LONG> w = Answer(reply.get(), 10, CC_DEVICE_CONFIG_PSL);
        ComPtr<DC> dc = ParentAs<DC>(*this);
        auto flag = [](bool b) { return ToVariantBool(b); };
        // The properties are set in word order, and a setter that refuses its value ends the
        // acquisition there. Those before it keep their new values and those after it their old
        // ones.
        CheckHr(dc->put_ProfileBeepLengthMilliSeconds(getProfileBeepLengthMilliSeconds(w[0])));
        CheckHr(dc->put_SingleProfileBeep(flag(getSingleProfileBeep(w[1]))));
        CheckHr(dc->put_ProfileBeepsEnabled(flag(getProfileBeepsEnabled(w[1]))));
        CheckHr(dc->put_ProfileBeepMaskMode(flag(getProfileBeepMaskMode(w[1]))));
        CheckHr(dc->put_MemorySelect2IsPullup(flag(getMemorySelect2IsPullup(w[2]))));
        CheckHr(dc->put_MemorySelect1IsPullup(flag(getMemorySelect1IsPullup(w[2]))));
        CheckHr(dc->put_SwitchingMode(getSwitchingMode(w[2])));
        CheckHr(dc->put_FlatBatBeepLengthMilliSeconds(getFlatBatBeepLengthMilliSeconds(w[3])));
        CheckHr(dc->put_NumFlatBatBeeps(w[4]));
        CheckHr(dc->put_FlatBatThreshTenthVolts(getFlatBatThreshTenthVolts(w[5])));
        CheckHr(dc->put_BatCheckIntSeconds(w[6]));
        CheckHr(dc->put_ComUnlockKey(w[7]));
        CheckHr(dc->put_ResetMode(w[8]));
        CheckHr(dc->put_VolBeepEnabled(flag(getVolBeepEnabled(w[9]))));
    }

private:
    // Reads one numeric property through a pointer to its getter, which keeps the word methods to
    // one line each. The temporary parent reference lives until the end of the full expression, so
    // the interface pointer stays valid during the call.
    LONG Long(HRESULT (DC::*get)(LONG*)) {
        LONG v = 0;
        CheckHr((ParentAs<DC>(*this).get()->*get)(&v));
        return v;
    }
    bool Flag(HRESULT (DC::*get)(VARIANT_BOOL*)) {
        VARIANT_BOOL v = VARIANT_FALSE;
        CheckHr((ParentAs<DC>(*this).get()->*get)(&v));
        return IsTrue(v);
    }
};

// Ties each class in the table below to the type library id of this library.
com::module::ClassEntry PslClass(const CLSID& clsid, com::module::Creator create,
                                 const char* progId) {
    return com::module::ApartmentClass(clsid, create, progId, LIBID_MarlixPelagonStdPsl);
}

// In the order the classes join the PSL category.
const com::module::ClassTable classes{
    {
        PslClass(CLSID_PelagonProfileConfigPsl, &TPelagonProfileConfigPsl::CreateInstance,
                 PROGID_PelagonProfileConfigPsl),
        PslClass(CLSID_PelagonGlobalProfileDataPsl, &TPelagonGlobalProfileDataPsl::CreateInstance,
                 PROGID_PelagonGlobalProfileDataPsl),
        PslClass(CLSID_PelagonGlobalProfileDataOriginalPsl,
                 &TPelagonGlobalProfileDataOriginalPsl::CreateInstance,
                 PROGID_PelagonGlobalProfileDataOriginalPsl),
        PslClass(CLSID_PelagonDeviceConfigPsl, &TPelagonDeviceConfigPsl::CreateInstance,
                 PROGID_PelagonDeviceConfigPsl),
        PslClass(CLSID_PelagonFrontMicInputPsl, &TPelagonFrontMicInputPsl::CreateInstance,
                 PROGID_PelagonFrontMicInputPsl),
        PslClass(CLSID_PelagonRearMicInputPsl, &TPelagonRearMicInputPsl::CreateInstance,
                 PROGID_PelagonRearMicInputPsl),
        PslClass(CLSID_PelagonDAIInputPsl, &TPelagonDAIInputPsl::CreateInstance,
                 PROGID_PelagonDAIInputPsl),
        PslClass(CLSID_PelagonTCoilInputPsl, &TPelagonTCoilInputPsl::CreateInstance,
                 PROGID_PelagonTCoilInputPsl),
    },
    {},
    nullptr,
    {
        {IPelagonFrontMicInputPsl::iid, "IPelagonFrontMicInputPsl"},
        {IPelagonRearMicInputPsl::iid, "IPelagonRearMicInputPsl"},
        {IPelagonDAIInputPsl::iid, "IPelagonDAIInputPsl"},
        {IPelagonTCoilInputPsl::iid, "IPelagonTCoilInputPsl"},
        {IPelagonProfileConfigPsl::iid, "IPelagonProfileConfigPsl"},
        {IPelagonGlobalProfileDataPsl::iid, "IPelagonGlobalProfileDataPsl"},
        {IPelagonGlobalProfileDataOriginalPsl::iid, "IPelagonGlobalProfileDataOriginalPsl"},
        {IPelagonDeviceConfigPsl::iid, "IPelagonDeviceConfigPsl"},
    },
    {LIBID_MarlixPelagonStdPsl, "1.0", "MarlixPelagonStdPsl"}};

} // namespace
} // namespace marlix

// Names the same eight classes in the same order as the class table. A PSL added to one must be
// added to the other as well.
static const CLSID kPslOrder[] = {
    CLSID_PelagonProfileConfigPsl,
    CLSID_PelagonGlobalProfileDataPsl,
    CLSID_PelagonGlobalProfileDataOriginalPsl,
    CLSID_PelagonDeviceConfigPsl,
    CLSID_PelagonFrontMicInputPsl,
    CLSID_PelagonRearMicInputPsl,
    CLSID_PelagonDAIInputPsl,
    CLSID_PelagonTCoilInputPsl,
};
// Produces the library's exported entry points from the list above, among them
// DllUnregisterServer, which takes these classes out of the PSL category again.
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
