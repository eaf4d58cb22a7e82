// TPelagonQuentaModulePsl: the Quenta module's targets, slews and options as protocol words
// and as its profile-table record, and its live commands.
#include "psl/quenta/quenta_psl.h"

#include <vector>

#include "core/model/comm_session.h"
#include "core/model/hal.h"
#include "modules/quenta/quenta_module.h"
#include "psl/framework/psl_registration.h"
#include "psl/pelagon_base/live_commands.h"
#include "psl/pelagon_base/pelagon_psl_base.h"

namespace marlix {
namespace {

// Placeholders of a record's curves before its values are written in.
constexpr LONG kPlaceholderMOL = 70;
constexpr LONG kPlaceholderComfort = 60;
constexpr LONG kPlaceholderAudibility = 50;
// UnpackCurve fills a curve with its placeholder just to create the points; the ten values of the
// record then replace them by position.
constexpr LONG kPlaceholderMaxGain = 5;
// One curve of the record: ten values, two to a word.
constexpr LONG kCurvePoints = 10;
// 10 / 2 = 5 words a curve, so four curves take words 0 to 19 of the record and the single
// settings start at word 20.
constexpr LONG kCurveWords = kCurvePoints / 2;

// One row of the live command table: what to send, and how Execute turns the reply into dB.
struct LiveCommand {
    const char* id;
    // A plain command is sent and its reply dropped. The others read data and need an item that
    // can hold integers.
    bool plain;
    LONG dspCommand;
    // How many blocks ReadReply is asked for; 0 in the plain rows, which return before that step.
    LONG blocks;
    // The reply is multiplied by scale / 4096 before calibration is taken off.
    double scale;
    // Which calibration records apply. OutputThenGain marks a reply in two halves, one value per
    // channel in each: the first is taken against the output record, the second against the gain
    // record.
    enum Cal { None, Output, Gain, OutputThenGain } cal;
};

// A row's position is its command index: DoGetLiveControlCommands numbers the items in this order
// and Execute looks the row up by that number. Reordering rows or inserting one renumbers the
// commands after it.
constexpr LiveCommand kLiveCommands[] = {
    {"QUENTA_FREEZE", true, lcQUENTAFreezeGain, 0, 0, LiveCommand::None},
    {"QUENTA_RELEASE", true, lcQUENTAReleaseGain, 0, 0, LiveCommand::None},
    {"QUENTA_MOL", false, lcQUENTAReadMOL, 1, SCALE_GAIN, LiveCommand::None},
    {"QUENTA_COMFORT", false, lcQUENTAReadComfort, 1, SCALE_COMF, LiveCommand::Output},
    {"QUENTA_AUDIBILITY", false, lcQUENTAReadAudibility, 1, SCALE_AUD, LiveCommand::Output},
    {"QUENTA_GAIN", false, lcQUENTAReadGain, 1, SCALE_GAIN, LiveCommand::Gain},
    {"QUENTA_MAGNITUDE", false, lcQUENTAReadMagnitude, 1, SCALE_MOL, LiveCommand::Output},
    {"QUENTA_INPUT_LEVEL", false, lcQUENTAReadInputLevel, 2, SCALE_MOL,
     LiveCommand::OutputThenGain},
};

// Copies a list into a vector and raises on the first call that fails. The list must not be null;
// the callers that can meet a null test for it first.
std::vector<LONG> ItemsOf(IIntegerList* list) {
    LONG n = 0;
    CheckHr(list->get_Count(&n));
    std::vector<LONG> out(static_cast<size_t>(n));
    for (LONG i = 0; i < n; ++i)
        CheckHr(list->get_Items(i, &out[static_cast<size_t>(i)]));
    return out;
}

// Turns the parent Quenta module's settings into three things: protocol words (DoSubmitData), a
// profile-table record (DoGetRecordData and DoSetRecordData) and live readings (DoExecuteCommand).
// It has no data fields of its own; settings are read from the module and calibration from the
// device at each call, so a change in the module shows in the next result.
class TPelagonQuentaModulePsl final
    : public TPelagonModuleBaseProfilePsl<TPelagonQuentaModulePsl, IPelagonQuentaModulePsl> {
    using Base = TPelagonModuleBaseProfilePsl<TPelagonQuentaModulePsl, IPelagonQuentaModulePsl>;
    using Q = IQuentaModule;

public:
    static constexpr const char* kProgId = PROGID_PelagonQuentaModulePsl;
    LONG GetClassCode() override { return CC_AMPLIFICATION_PSL; }

    // ---- targets, one word per channel ----
    LONG getMOLForChannel(LONG c) {
        ComPtr<Q> q = getQUENTAModule();
        const LONG e = Mode(q.get(), &Q::get_FlatMOLMode)
                           ? getChannelForFrequency(Long(q.get(), &Q::get_FlatMOLRefFrequency))
                           : c;
        const double cal =
            getOutputCalIncludingOffsetForChannel(e) +
            getFlatOffsetIfApplicable(q.get(), c, &Q::get_FlatMOLMode, &Q::get_FlatMOLOffsets);
        return calculateTarget(cal, SCALE_MOL, Target(q.get(), &Q::get_MaximumOutputLimits, e));
    }
    // Comfort and audibility have no flat mode, so target and calibration are taken at the channel
    // itself.
    LONG getComfForChannel(LONG c) {
        ComPtr<Q> q = getQUENTAModule();
        return calculateTarget(getOutputCalIncludingOffsetForChannel(c), SCALE_COMF,
                               Target(q.get(), &Q::get_ComfortTargets, c));
    }
    LONG getAudForChannel(LONG c) {
        ComPtr<Q> q = getQUENTAModule();
        return calculateTarget(getOutputCalIncludingOffsetForChannel(c), SCALE_AUD,
                               Target(q.get(), &Q::get_AudibilityTargets, c));
    }
    // Works like getMOLForChannel, but with gain calibration and the gain-adjust entry added in.
    // That entry is also taken at the reference channel in flat mode, and a missing entry raises
    // an error.
    LONG getMaxGainForChannel(LONG c) {
        ComPtr<Q> q = getQUENTAModule();
        const LONG e = Mode(q.get(), &Q::get_FlatGainMode)
                           ? getChannelForFrequency(Long(q.get(), &Q::get_FlatGainRefFrequency))
                           : c;
        const double cal =
            GainAdjustOf(q.get(), e) + getGainCalIncludingOffsetForChannel(e) +
            getFlatOffsetIfApplicable(q.get(), c, &Q::get_FlatGainMode, &Q::get_FlatGainOffsets);
        return calculateTarget(cal, SCALE_GAIN, Target(q.get(), &Q::get_MaximumGains, e));
    }

    // ---- slews ----
    LONG getHighSlewUp() {
        ComPtr<Q> q = getQUENTAModule();
        return getSlew(SCALE_SLEW, PercentileFactorUp(Long(q.get(), &Q::get_ComfortPercentile)) *
                                       Long(q.get(), &Q::get_ComfortSlewRate));
    }
    LONG getHighSlewDown() {
        ComPtr<Q> q = getQUENTAModule();
        return getSlew(SCALE_SLEW, PercentileFactorDown(Long(q.get(), &Q::get_ComfortPercentile)) *
                                       Long(q.get(), &Q::get_ComfortSlewRate));
    }
    // The same weighting as for comfort, from the audibility percentile and rate.
    LONG getMidSlewUp() {
        ComPtr<Q> q = getQUENTAModule();
        return getSlew(SCALE_SLEW, PercentileFactorUp(Long(q.get(), &Q::get_AudibilityPercentile)) *
                                       Long(q.get(), &Q::get_AudibilitySlewRate));
    }
    LONG getMidSlewDown() {
        ComPtr<Q> q = getQUENTAModule();
        return getSlew(SCALE_SLEW,
                       PercentileFactorDown(Long(q.get(), &Q::get_AudibilityPercentile)) *
                           Long(q.get(), &Q::get_AudibilitySlewRate));
    }
    // The gain slews have their own rates for up and down, so no percentile factor applies, and
    // they are in gain units (SCALE_GAIN), not SCALE_SLEW.
    LONG getGainSlewUp() {
        return getSlew(SCALE_GAIN, Long(getQUENTAModule().get(), &Q::get_GainSlewUp));
    }
    LONG getGainSlewDown() {
        return getSlew(SCALE_GAIN, Long(getQUENTAModule().get(), &Q::get_GainSlewDown));
    }

    // ---- options ----
    LONG getOptionWord1_NumberOfChannels() { return NumChannels(); }
    // The flat modes are not reported here: getMOLForChannel and getMaxGainForChannel have already
    // worked them into the per-channel words.
    LONG getOptionWord2_FixedGainDisabledMols() {
        ComPtr<Q> q = getQUENTAModule();
        return (Mode(q.get(), &Q::get_FixedGainMode) ? OPT_FixedGainMode : 0) +
               (Mode(q.get(), &Q::get_DisabledMOLMode) ? OPT_DisableMOLs : 0);
    }

    // The order of arguments differs from LevelWord, which takes the target before the scale. All
    // are doubles, so a swap would compile without a word.
    static LONG calculateTarget(double calibration, double scale, double targetDb) {
        return pelagon::LevelWord(calibration, targetDb, scale);
    }
    // Updates per second for one channel: at 16000 Hz with 32 channels, 16000 / 32 / 4 = 125.
    // Twice the channels halve this and so double the slew words. The cast keeps the division from
    // truncating.
    double getUpdateRate() {
        return PELAGON_SAMPLE_RATE / static_cast<double>(NumChannels()) / 4.0;
    }
    // Converts a rate per second into a step per update, in units of scale / 4096. A rate of 10
    // with a scale of 3.01 at 125 updates gives 10 / 376.25 x 4096 = 108.9, so 109.
    LONG getSlew(double scale, double rate) {
        return StandardRound(rate / (getUpdateRate() * scale) * 4096.0);
    }

    // Asks the parent for its Quenta interface at each call and raises when it has none, so
    // callers can use the result without a null test.
    ComPtr<Q> getQUENTAModule() {
        ComPtr<Q> q = QueryAs<Q>(fParent.get());
        if (!q)
            RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARENT);
        return q;
    }

protected:
    GUID DoGetGuid() override { return CLSID_PelagonQuentaModulePsl; }
    GUID DoGetParentGuid() override { return CLSID_QuentaModule; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_QUENTA; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_AMPLIFICATION; }
    LONG DoGetRecordID() override { return PELAGON_RECORD_QUENTAMODULE; }

    // The check comes before the base stores the value, so a refused module leaves the earlier
    // parent in place.
    void Set_Parent(IBaseModule* value) override {
        if (!Supports<Q>(value))
            RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARENT);
        Base::Set_Parent(value);
    }

    // Nothing goes out unless every curve passed its check.
    void DoSubmitData() override {
        Base::DoSubmitData();
        // This has to stay ahead of the first SubmitProtocolData: the loop below computes and
        // submits block by block and would find a bad curve too late.
        ValidateQUENTADataBeforeSubmit(getQUENTAModule().get());
        const LONG n = NumChannels();
        using PerChannel = LONG (TPelagonQuentaModulePsl::*)(LONG);
        // Each command is paired with the method that computes its word for one channel; the
        // blocks go out in this order.
        const std::pair<LONG, PerChannel> blocks[] = {
            {gcMOL, &TPelagonQuentaModulePsl::getMOLForChannel},
            {gcComfort, &TPelagonQuentaModulePsl::getComfForChannel},
            {gcAudibility, &TPelagonQuentaModulePsl::getAudForChannel},
            {gcMaxGain, &TPelagonQuentaModulePsl::getMaxGainForChannel},
        };
        for (const auto& [command, word] : blocks) {
            // A block is filled completely, channel 0 to n - 1, before it is submitted, so an
            // error in one channel keeps that whole block back.
            ComPtr<IIntegerList> data = CreateList<IIntegerList>();
            for (LONG c = 0; c < n; ++c)
                CheckHr(data->Add((this->*word)(c)));
            CheckHr(fDevice->SubmitProtocolData(command, data.get()));
        }
        // The receiver knows these words by position alone: up before down, for comfort,
        // audibility and gain in turn.
        Submit(gcSlew, {getHighSlewUp(), getHighSlewDown(), getMidSlewUp(), getMidSlewDown(),
                        getGainSlewUp(), getGainSlewDown()});
        Submit(gcOption,
               {getOptionWord1_NumberOfChannels(), getOptionWord2_FixedGainDisabledMols()});
    }

    ComPtr<IIntegerList> DoGetRecordData() override {
        ValidateDependencies();
        return QuentaGetRecordData(getQUENTAModule().get());
    }
    // The base sees the value first; the module is written after that, and then only if the record
    // has the right length.
    void DoSetRecordData(IIntegerList* value) override {
        Base::DoSetRecordData(value);
        QuentaSetRecordData(getQUENTAModule().get(), value);
    }

    ComPtr<ILiveControlModule> DoGetLiveControlCommands() override {
        ComPtr<ILiveControlModule> module = Base::DoGetLiveControlCommands();
        LONG index = 0;
        for (const LiveCommand& c : kLiveCommands) {
            // The kind must agree with what Execute expects: a row that is not plain is later
            // asked for ILiveControlIntegersItem, to put its reading in.
            const CLSID& kind = c.plain ? CLSID_LiveControlItem : CLSID_LiveControlIntegersItem;
            CheckHr(module->Add(NewCommand(kind, c.id, index++).get()));
        }
        return module;
    }

    void DoExecuteCommand(ILiveControlItem** item) override {
        ValidateDependencies();
        ILiveControlItem& command = CommandItem(item);
        com::Bstr id;
        CheckHr(command.get_CommandID(id.put()));
        // The ID has to be present but does not select the command; the index read next does.
        if (id.Length() == 0)
            RaiseCOMErrorForThisPSL(OC_INVALID_PARAM_VALUE);
        // Starts out of range, so an index that was not filled in is refused by Execute and does
        // not run row 0.
        LONG index = -1;
        CheckHr(command.get_CommandIndex(&index));
        // The command runs inside WithKeylock, which supplies the session and the ear that Execute
        // sends to.
        WithKeylock(fDevice.get(), GetClassCode(), [&](IBaseCommSession& session, LONG ear) {
            Execute(session, ear, command, index);
        });
    }

private:
    void Submit(LONG command, std::initializer_list<LONG> words) {
        ComPtr<IIntegerList> data = CreateList<IIntegerList>();
        for (LONG w : words)
            CheckHr(data->Add(w));
        CheckHr(fDevice->SubmitProtocolData(command, data.get()));
    }

    // Reads a flag through a pointer to its getter, so one helper covers the module's modes and
    // turns a failed call into an exception.
    template <class T>
    static bool Mode(Q* q, HRESULT (Q::*get)(T*)) {
        T v{};
        CheckHr((q->*get)(&v));
        return IsTrue(v);
    }
    template <class I>
    static LONG Long(Q* q, HRESULT (I::*get)(LONG*)) {
        LONG v = 0;
        CheckHr((q->*get)(&v));
        return v;
    }
    // Raises on a null list, so callers can dereference the curve at once.
    template <class I>
    ComPtr<IHearingData> Curve(Q* q, HRESULT (I::*get)(IHearingData**)) {
        ComPtr<IHearingData> list;
        CheckHr((q->*get)(list.put()));
        if (!list)
            RaiseCOMErrorForThisPSL(OC_UNASSIGNED_PARAM);
        return list;
    }
    // The target of a curve at the channel's frequency, in dB.
    double Target(Q* q, HRESULT (IBaseQuentaModule::*get)(IHearingData**), LONG channel) {
        return GetValueAtFrequencyInterpolatingIfNecessary(Curve(q, get).get(),
                                                           getFrequencyForChannel(channel));
    }
    // The offset at the channel's own frequency exactly; 0 where the list has no point there.
    double getFlatOffsetIfApplicable(Q* q, LONG channel, HRESULT (Q::*mode)(VARIANT_BOOL*),
                                     HRESULT (Q::*offsets)(IHearingData**)) {
        // With the mode off the offsets list is not even fetched, so a module without one raises
        // no error here.
        if (!Mode(q, mode))
            return 0;
        return getFlatModeOffsetForChannel(channel, Curve(q, offsets).get());
    }
    // Compares frequencies for equality without interpolating: a point at 1000 Hz serves the
    // channel at 1000 Hz and no neighbour. If a frequency is listed twice, the first entry counts.
    LONG getFlatModeOffsetForChannel(LONG channel, IHearingData* list) {
        const LONG frequency = getFrequencyForChannel(channel);
        LONG n = 0;
        CheckHr(list->get_Count(&n));
        for (LONG i = 0; i < n; ++i) {
            LONG f = 0;
            CheckHr(list->get_Frequencies(i, &f));
            if (f == frequency) {
                LONG v = 0;
                CheckHr(list->get_Items(i, &v));
                return v;
            }
        }
        return 0;
    }
    // The gain-adjust entry of a channel the profile sized the vector for.
    LONG GainAdjustOf(Q* q, LONG channel) {
        ComPtr<IIntegerList> gains;
        CheckHr(q->get_GainAdjust(gains.put()));
        LONG n = 0;
        if (gains)
            CheckHr(gains->get_Count(&n));
        if (channel < 0 || channel >= n)
            RaiseCOMErrorForThisPSL(OC_INVALID_GAINADJUST);
        LONG v = 0;
        CheckHr(gains->get_Items(channel, &v));
        return v;
    }
    // Both factors need a percentile strictly between 0 and 100, since at either end one divisor
    // is zero. At 90 they are 10 and 1.11, a ratio of 9 to 1, so up and down steps balance when
    // down steps are nine times as frequent.
    static double PercentileFactorUp(LONG p) { return 100.0 / (100 - p); }
    static double PercentileFactorDown(LONG p) { return 100.0 / p; }

    // ---- the record ----

    // The record holds a curve as ten values by position. A curve of any other length would
    // come back from the instrument with points lost or made up, so it is not stored at all.
    void PackCurve(IHearingData* curve, IIntegerList* record) {
        LONG points = 0;
        CheckHr(curve->get_Count(&points));
        // Checked before anything is appended, so a refused curve adds no words to the record.
        if (points != kCurvePoints)
            RaiseCOMErrorForThisPSL(OC_INVALID_PROFILE_TABLE);
        DoAddCompressedItems(curve, record, false);
    }
    // Low byte first, to match DecompressLowByte and DecompressHighByte on the way back: Pair(5,
    // 90) = 90 x 256 + 5 = 23045. Just the low argument is masked, so high has to fit a byte
    // already.
    static LONG Pair(LONG low, LONG high) { return (high << 8) | (low & 0xFF); }

    // Writes 26 words: the four curves in 0 to 19, the slew and percentile pairs in 20 to 22, the
    // mode bits in 23 and the two reference frequencies in 24 and 25. QuentaSetRecordData reads
    // them back by these positions, so the two must change together.
    ComPtr<IIntegerList> QuentaGetRecordData(Q* q) {
        ComPtr<IIntegerList> record = CreateList<IIntegerList>();
        PackCurve(Curve(q, &Q::get_MaximumOutputLimits).get(), record.get());
        PackCurve(Curve(q, &Q::get_ComfortTargets).get(), record.get());
        PackCurve(Curve(q, &Q::get_AudibilityTargets).get(), record.get());
        PackCurve(Curve(q, &Q::get_MaximumGains).get(), record.get());
        CheckHr(record->Add(
            Pair(Long(q, &Q::get_ComfortSlewRate), Long(q, &Q::get_ComfortPercentile))));
        CheckHr(record->Add(
            Pair(Long(q, &Q::get_AudibilitySlewRate), Long(q, &Q::get_AudibilityPercentile))));
        // Down is in the low byte and up in the high one, the reverse of their order in the gcSlew
        // block.
        CheckHr(record->Add(Pair(Long(q, &Q::get_GainSlewDown), Long(q, &Q::get_GainSlewUp))));
        // One bit per mode: fixed gain with flat MOL gives 1 + 8 = 9.
        LONG flags = 0;
        flags = AssignBit(flags, 0, Mode(q, &Q::get_FixedGainMode));
        flags = AssignBit(flags, 1, Mode(q, &Q::get_DisabledMOLMode));
        flags = AssignBit(flags, 2, Mode(q, &Q::get_FlatGainMode));
        flags = AssignBit(flags, 3, Mode(q, &Q::get_FlatMOLMode));
        CheckHr(record->Add(flags));
        // The reference frequencies get a whole word each, as values such as 1000 do not fit a
        // byte.
        CheckHr(record->Add(Long(q, &Q::get_FlatGainRefFrequency)));
        CheckHr(record->Add(Long(q, &Q::get_FlatMOLRefFrequency)));
        return record;
    }

    // Rebuilds the curve at the standard frequencies, then writes kCurveWords words from first
    // over it. The points must exist before DecompressItems, which fills entries by position and
    // does not add any. There is no length check on record here; the caller has made it.
    void UnpackCurve(IHearingData* curve, LONG placeholder, const std::vector<LONG>& record,
                     size_t first, bool isSigned) {
        CheckHr(curve->Clear());
        for (LONG f : MARLIX_AUDIOLOGICAL_FREQUENCIES)
            CheckHr(curve->Add(f, placeholder));
        ComPtr<IIntegerList> words = CreateList<IIntegerList>();
        for (size_t i = first; i < first + kCurveWords; ++i)
            CheckHr(words->Add(record[i]));
        DecompressItems(curve, words.get(), isSigned);
    }

    // The whole record is checked for its length before the module is touched.
    void QuentaSetRecordData(Q* q, IIntegerList* value) {
        if (!value)
            RaiseCOMErrorForThisPSL(OC_INVALID_PROFILE_TABLE);
        const std::vector<LONG> w = ItemsOf(value);
        if (w.size() != static_cast<size_t>(QUENTA_RECORD_WORDS))
            RaiseCOMErrorForThisPSL(OC_INVALID_PROFILE_TABLE);
        // The four lists are fetched before the first is cleared, so a module lacking one raises
        // an error while its curves are still whole. They are edited in place and not put back
        // afterwards.
        const ComPtr<IHearingData> curves[] = {
            Curve(q, &Q::get_MaximumOutputLimits), Curve(q, &Q::get_ComfortTargets),
            Curve(q, &Q::get_AudibilityTargets), Curve(q, &Q::get_MaximumGains)};
        UnpackCurve(curves[0].get(), kPlaceholderMOL, w, 0, false);
        UnpackCurve(curves[1].get(), kPlaceholderComfort, w, 5, false);
        UnpackCurve(curves[2].get(), kPlaceholderAudibility, w, 10, false);
        // This curve alone is read as signed bytes: 0xFB becomes -5, where the three level curves
        // would give 251.
        UnpackCurve(curves[3].get(), kPlaceholderMaxGain, w, 15, true);
        // Rates and percentiles are read as unsigned; a rate of 200 read as signed would come back
        // as -56.
        CheckHr(q->put_ComfortSlewRate(DecompressLowByte(w[20], false)));
        CheckHr(q->put_ComfortPercentile(DecompressHighByte(w[20], false)));
        CheckHr(q->put_AudibilitySlewRate(DecompressLowByte(w[21], false)));
        CheckHr(q->put_AudibilityPercentile(DecompressHighByte(w[21], false)));
        CheckHr(q->put_GainSlewDown(DecompressLowByte(w[22], false)));
        CheckHr(q->put_GainSlewUp(DecompressHighByte(w[22], false)));
        // The bit numbers are those QuentaGetRecordData assigns.
        CheckHr(q->put_FixedGainMode(ToVariantBool(GetBit(w[23], 0))));
        CheckHr(q->put_DisabledMOLMode(ToVariantBool(GetBit(w[23], 1))));
        CheckHr(q->put_FlatGainMode(ToVariantBool(GetBit(w[23], 2))));
        CheckHr(q->put_FlatMOLMode(ToVariantBool(GetBit(w[23], 3))));
        CheckHr(q->put_FlatGainRefFrequency(w[24]));
        CheckHr(q->put_FlatMOLRefFrequency(w[25]));
    }

    // ---- live commands ----

    void Execute(IBaseCommSession& session, LONG ear, ILiveControlItem& item, LONG index) {
        if (index < 0 || index >= static_cast<LONG>(std::size(kLiveCommands)))
            RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARAM);
        const LiveCommand& c = kLiveCommands[index];
        if (c.plain) {
            // SendCommand needs somewhere to put a reply; a plain command has no use for it.
            LONG reply = 0;
            CheckHr(session.SendCommand(ear, c.dspCommand, &reply));
            return;
        }
        std::vector<LONG> cal;
        LONG ref = 0;
        if (c.cal != LiveCommand::None) {
            const bool gainFirst = c.cal == LiveCommand::Gain;
            const std::vector<LONG> first =
                CalRecord(gainFirst ? PELAGON_CALID_GAIN : PELAGON_CALID_OUTPUT);
            // at(0) finds an element because CalRecord raises on an empty record.
            ref = CalRecord(gainFirst ? PELAGON_CALID_GAIN_REF : PELAGON_CALID_OUTPUT_REF).at(0);
            cal = first;
            if (c.cal == LiveCommand::OutputThenGain) {
                // The gain half must start at channel count, or every level would be taken
                // against another channel's calibration.
                const size_t channels = static_cast<size_t>(NumChannels());
                std::vector<LONG> gain = CalRecord(PELAGON_CALID_GAIN);
                if (cal.size() < channels || gain.size() < channels)
                    RaiseCOMErrorForThisPSL(OC_INVALID_CALIBRATION);
                // Both halves are cut to exactly the channel count, so that cal[i] and cal[i + n]
                // belong to the same channel.
                cal.resize(channels);
                gain.resize(channels);
                cal.insert(cal.end(), gain.begin(), gain.end());
                ref = CalRecord(PELAGON_CALID_GAIN_REF).at(0);
            }
        }
        ComPtr<ILiveControlIntegersItem> withData = QueryAs<ILiveControlIntegersItem>(&item);
        if (!withData)
            throw com::Error(E_UNEXPECTED, "Interface not supported", ILiveControl::iid);
        ComPtr<IIntegerList> data;
        CheckHr(withData->get_Data(data.put()));
        if (!data)
            RaiseCOMErrorForThisPSL(OC_INVALID_PARAM_VALUE);
        ComPtr<IIntegerList> reply = CreateList<IIntegerList>();
        for (LONG w : ReadReply(session, ear, c.dspCommand, c.blocks))
            CheckHr(reply->Add(w));
        // The reply's words are split high byte first, giving one value per byte.
        const std::vector<LONG> bytes = ItemsOf(_16BitToByte(reply.get()).get());
        const LONG n = NumChannels();
        const bool inputLevel = c.cal == LiveCommand::OutputThenGain;
        std::vector<LONG> values;
        for (size_t i = 0; i < bytes.size(); ++i) {
            double scale = c.scale;
            double offset = 0;
            if (c.cal != LiveCommand::None) {
                // Bytes beyond the calibration have no channel to belong to and are dropped.
                // Commands without calibration keep the whole reply.
                if (i >= cal.size())
                    break;
                offset = cal[i] + ref;
                // From byte n on the values are gains and need the gain scale; the first n are
                // levels.
                if (inputLevel && static_cast<LONG>(i) >= n)
                    scale = SCALE_GAIN;
            }
            // The reverse of the 4096 / scale applied to outgoing words. Rounding comes last, so
            // scale and calibration do not each add an error of their own.
            values.push_back(StandardRound(bytes[i] * scale / 4096.0 - offset));
        }
        if (inputLevel) {
            // A short reply is reported as a communications error here, before the loop below
            // reads at i + n.
            if (static_cast<LONG>(values.size()) < 2 * n)
                RaiseCOMErrorForThisPSL(OC_DSP_COMMUNICATIONS);
            // Subtracting the gain from the level leaves the input level, so 2n values become n: a
            // level of 90 with a gain of 25 gives 65.
            std::vector<LONG> levels(static_cast<size_t>(n));
            for (LONG i = 0; i < n; ++i)
                levels[static_cast<size_t>(i)] =
                    values[static_cast<size_t>(i)] - values[static_cast<size_t>(i + n)];
            values = std::move(levels);
        }
        // The item's list is cleared only once the new values are complete, so a command that
        // fails earlier leaves the old reading untouched.
        CheckHr(data->Clear());
        for (LONG v : values)
            CheckHr(data->Add(v));
    }

    // A calibration record of the device; a missing one is invalid calibration.
    std::vector<LONG> CalRecord(LONG key) {
        ComPtr<ICalibration> calibration;
        CheckHr(fDevice->get_Calibration(calibration.put()));
        ComPtr<IIntegerList> list;
        if (calibration)
            CheckHr(calibration->Find(key, list.put()));
        if (!list)
            RaiseCOMErrorForThisPSL(OC_INVALID_CALIBRATION);
        std::vector<LONG> items = ItemsOf(list.get());
        if (items.empty())
            RaiseCOMErrorForThisPSL(OC_INVALID_CALIBRATION);
        return items;
    }
};

// Describes the library's one class: its IDs, its ProgID and the CreateInstance it inherits from
// the PSL base.
const com::module::ClassTable classes{
    {
        com::module::ApartmentClass(
            CLSID_PelagonQuentaModulePsl, &TPelagonQuentaModulePsl::CreateInstance,
            PROGID_PelagonQuentaModulePsl, LIBID_MarlixPelagonQuentaModulePsl),
    },
    {},
    nullptr,
    {
        {IPelagonQuentaModulePsl::iid, "IPelagonQuentaModulePsl"},
    },
    {LIBID_MarlixPelagonQuentaModulePsl, "1.0", "MarlixPelagonQuentaModulePsl"}};

} // namespace
} // namespace marlix

// Names the same class ID as the table above and is handed to the macro that makes the library's
// exports.
static const CLSID kPslOrder[] = {CLSID_PelagonQuentaModulePsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
