// The base of the feature PSLs (ADM, FDM, MM, OC, INR, AFS, FBC): one command whose word 1 is
// the module's on/off and whose further words (only when it is on) the member computes, and
// one profile-table record of a fixed number of items written back through the module's own
// setters. A member names its base (TPelagonModuleControlBaseProfilePsl or the one with the
// mic-delay gain adjust), its own PSL interface, its module's interface M and, as constants,
// its class id, parent class id, ProgID, component code, firmware module, record id, command
// and record length (kRecordItems; -1 for no record). It gives:
//
//   void AppendWords(M&, std::vector<LONG>&)   the words after word 1, enabled only
//   void AfterWords(M&)                        what follows them (a gain adjust), enabled only
//   std::vector<LONG> Record(M&)               the record's items
//   void Unpack(M&, const std::vector<LONG>&)  a record of the right length into the module
//
// Live commands run with the HAL's keylock held, given back as it was also when they fail.
#pragma once

#include <utility>
#include <vector>

#include "psl/pelagon_base/live_commands.h"
#include "psl/pelagon_base/pelagon_psl_base.h"

namespace marlix {

template <template <class, class...> class Base, class Derived, class I, class M>
class TPelagonFeaturePsl : public Base<Derived, I> {
    using Super = Base<Derived, I>;

public:
    LONG GetClassCode() override { return Derived::kClassCode; }

    ComPtr<M> getModule() {
        ComPtr<M> module = QueryAs<M>(this->fParent.get());
        if (!module)
            this->RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARENT);
        return module;
    }

protected:
    TPelagonFeaturePsl() = default;

    // A whole-number property of the module; a failed read raises.
    static LONG ReadLong(M& m, HRESULT (M::*get)(LONG*)) {
        LONG v = 0;
        CheckHr((m.*get)(&v));
        return v;
    }

    GUID DoGetGuid() override { return Derived::kClsid; }
    GUID DoGetParentGuid() override { return Derived::kParent; }
    LONG DoGetFirmwareID() override { return Derived::kFirmwareId; }
    LONG DoGetRecordID() override { return Derived::kRecordId; }

    void Set_Parent(IBaseModule* value) override {
        if (!Supports<M>(value))
            this->RaiseCOMErrorForThisPSL(OC_INCOMPATIBLE_PARENT);
        Super::Set_Parent(value);
    }

    virtual void AppendWords(M& /*module*/, std::vector<LONG>& /*words*/) {}
    virtual void AfterWords(M& /*module*/) {}
    virtual std::vector<LONG> Record(M& /*module*/) { return {}; }
    virtual void Unpack(M& /*module*/, const std::vector<LONG>& /*items*/) {}

    void DoSubmitData() override {
        Super::DoSubmitData();
        ComPtr<M> module = getModule();
        std::vector<LONG> words{this->getWord1_Enable()};
        if (words[0] != 0) {
            AppendWords(*module, words);
            AfterWords(*module);
        }
        ComPtr<IIntegerList> list = CreateList<IIntegerList>();
        for (LONG w : words)
            CheckHr(list->Add(w));
        CheckHr(this->fDevice->SubmitProtocolData(Derived::kCommand, list.get()));
    }

    ComPtr<IIntegerList> DoGetRecordData() override {
        Super::DoGetRecordData();
        ComPtr<IIntegerList> list = CreateList<IIntegerList>();
        if (Derived::kRecordItems < 0)
            return list;
        ComPtr<M> module = getModule();
        for (LONG item : Record(*module))
            CheckHr(list->Add(item));
        return list;
    }

    void DoSetRecordData(IIntegerList* value) override {
        Super::DoSetRecordData(value);
        if (Derived::kRecordItems < 0)
            return;
        LONG n = 0;
        if (value)
            CheckHr(value->get_Count(&n));
        if (!value || n != Derived::kRecordItems)
            this->RaiseCOMErrorForThisPSL(OC_INVALID_PROFILE_TABLE);
        std::vector<LONG> items(static_cast<size_t>(n));
        for (LONG i = 0; i < n; ++i)
            CheckHr(value->get_Items(i, &items[static_cast<size_t>(i)]));
        ComPtr<M> module = getModule();
        Unpack(*module, items);
    }

    // ---- live commands ----

    // The command's item after the common checks: an empty item, an empty CommandID.
    ILiveControlItem& CheckedCommand(ILiveControlItem** item) {
        ILiveControlItem& command = this->CommandItem(item);
        com::Bstr id;
        CheckHr(command.get_CommandID(id.put()));
        if (id.Length() == 0)
            this->RaiseCOMErrorForThisPSL(OC_INVALID_PARAM_VALUE);
        return command;
    }
    // Runs body(session, ear) with the HAL's keylock on, given back as found.
    template <class F>
    void WithKeylock(F&& body) {
        marlix::WithKeylock(this->fDevice.get(), this->GetClassCode(), std::forward<F>(body));
    }
    // The reply to one read of command (one page).
    static std::vector<LONG> Read(IBaseCommSession& session, LONG ear, LONG command) {
        return ReadReply(session, ear, command, 1);
    }
};

// The two directional microphones (ADM, FDM) share their first three words and adjust the
// profile's gain by the microphone delay.
template <class Derived, class I, class M>
class TDirectionalMicPsl
    : public TPelagonFeaturePsl<TPelagonModuleControlWithGainAdjustBaseProfilePsl, Derived, I, M> {
public:
    // The microphone delay in samples, scaled by 2^19.
    LONG getWord2_Omniscale() {
        return StandardRound(this->getSampleRateHz() * this->getMicDelaySeconds() * 524288.0);
    }
    LONG getWord3_BDIntFeedbackGain() { return 491520; }

protected:
    TDirectionalMicPsl() = default;

    void AfterWords(M& /*module*/) override { this->doGainAdjust(); }
};

// The OC and INR modules, alike but for the ratio's word and the ratio's scale in the record
// (Derived::kRatioScale: 10 for one decimal, 100 for two).
template <class Derived, class I, class M>
class TAttackReleasePsl
    : public TPelagonFeaturePsl<TPelagonModuleControlBaseProfilePsl, Derived, I, M> {
public:
    LONG getWord2_ReleaseGain(M& m) {
        return this->calculateFeedbackGain(this->ReadLong(m, &M::get_Release));
    }
    LONG getWord3_AttackGain(M& m) {
        return this->calculateFeedbackGain(this->ReadLong(m, &M::get_Attack));
    }
    LONG getWord4_Kneepoint(M& m) {
        return this->calculateKneepoint(this->ReadLong(m, &M::get_KneePoint), 2048);
    }
    // The ratio as the firmware takes it.
    virtual LONG getWord5_Ratio(float ratio) = 0;

protected:
    TAttackReleasePsl() = default;

    void AppendWords(M& m, std::vector<LONG>& words) override {
        words.push_back(getWord2_ReleaseGain(m));
        words.push_back(getWord3_AttackGain(m));
        words.push_back(getWord4_Kneepoint(m));
        words.push_back(getWord5_Ratio(Ratio(m)));
    }
    std::vector<LONG> Record(M& m) override {
        // In double: a single-precision product would round 11.4999998 up to 11.5 first.
        const LONG ratio = StandardRound(static_cast<double>(Ratio(m)) * Derived::kRatioScale);
        return {(this->ReadLong(m, &M::get_KneePoint) & 0xFF) + (ratio & 0xFF) * 256,
                this->ReadLong(m, &M::get_Attack), this->ReadLong(m, &M::get_Release)};
    }
    void Unpack(M& m, const std::vector<LONG>& items) override {
        CheckHr(m.put_KneePoint(DecompressLowByte(items[0], false)));
        const int digits = Derived::kRatioScale == 100 ? -2 : -1;
        CheckHr(m.put_CompRatio(static_cast<float>(StandardRound(
            DecompressHighByte(items[0], false) / static_cast<double>(Derived::kRatioScale),
            digits))));
        CheckHr(m.put_Attack(items[1]));
        CheckHr(m.put_Release(items[2]));
    }

private:
    static float Ratio(M& m) {
        float v = 0;
        CheckHr(m.get_CompRatio(&v));
        return v;
    }
};

} // namespace marlix
