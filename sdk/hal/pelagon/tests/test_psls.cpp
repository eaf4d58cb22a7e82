// marlixhal_testpsl: a small working set of PSLs for one device (see test_psls.h).
#include "test_psls.h"
#include "core/model/amplification_module.h"
#include "hal/pelagon/pelagon_protocol.h"
#include "psl/framework/base_psl.h"
#include "psl/framework/psl_registration.h"
#include "psl/framework/tests/psl_test_support.h"

#include <array>

namespace {

using namespace marlix;
using namespace psltest;

// An amplification module whose own state is four settings. Assignment and comparison reach the
// other module through ITestAmpModule and not through its fields, so the other side need not be
// this class.
class TTestAmpModule : public TAmplificationModule<TTestAmpModule, ITestAmpModule> {
    using Base = TAmplificationModule<TTestAmpModule, ITestAmpModule>;

public:
    static constexpr const char* kProgId = "MarlixHalTest.TestAmpModule";

    // The pointer is tested before the index, and out is written only once both have passed.
    HRESULT get_Setting(LONG which, LONG* out) override {
        if (!out)
            return E_POINTER;
        // The test must come before the cast: a negative index turned into size_t would lie far
        // outside the array.
        if (which < 0 || which > 3)
            return E_INVALIDARG;
        *out = fSettings[static_cast<size_t>(which)];
        return S_OK;
    }
    // Indices follow the same 0 to 3 range as get_Setting; the value itself is stored without a
    // range check.
    HRESULT put_Setting(LONG which, LONG value) override {
        if (which < 0 || which > 3)
            return E_INVALIDARG;
        fSettings[static_cast<size_t>(which)] = value;
        return S_OK;
    }

protected:
    GUID DoGetGuid() override { return CLSID_TestAmpModule; }
    // Adds the module's own interface to those the base answers for.
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == ITestAmpModule::iid;
    }
    // Copies the base's part first, then the four settings. When the query yields no
    // ITestAmpModule, d is null, the loop is skipped and just the base's part is assigned.
    void DoAssignTo(IBaseModule* dest) override {
        Base::DoAssignTo(dest);
        ComPtr<ITestAmpModule> d = QueryAs<ITestAmpModule>(dest);
        for (LONG i = 0; d && i < 4; ++i)
            CheckHr(d->put_Setting(i, fSettings[static_cast<size_t>(i)]));
    }
    // The base's verdict comes first. The loop condition tests result, so it ends at the first
    // setting that differs and no later one can turn the answer back to true.
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Base::DoEqualTo(source);
        ComPtr<ITestAmpModule> s = QueryAs<ITestAmpModule>(source);
        for (LONG i = 0; result && s && i < 4; ++i) {
            LONG v = 0;
            CheckHr(s->get_Setting(i, &v));
            result = v == fSettings[static_cast<size_t>(i)];
        }
        return result;
    }

private:
    // Defaults by index: get_Setting(0) on a new module gives 100, get_Setting(3) gives 30.
    std::array<LONG, 4> fSettings{100, 60, 40, 30};
};

// Shared base of the profile PSLs here. It takes the GUID from Derived::kClsid, so a derived class
// must declare that constant where this template can reach it, as the public members below do.
template <class Derived>
class TTestProfilePsl : public TProfilePsl<Derived> {
public:
    LONG GetClassCode() override { return CC_PROFILE_PSL; }

protected:
    GUID DoGetGuid() override { return Derived::kClsid; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
};

class TTestAmpPsl : public TTestProfilePsl<TTestAmpPsl> {
public:
    static constexpr const char* kProgId = "MarlixHalTest.TestAmpPsl";
    static constexpr CLSID kClsid = CLSID_TestAmpPsl;

protected:
    GUID DoGetParentGuid() override { return CLSID_TestAmpModule; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_QUENTA; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_AMPLIFICATION; }
    LONG DoGetRecordID() override { return PELAGON_RECORD_QUENTAMODULE; }

    // Sends four commands, one per setting, each with as many words as the device has channels.
    // The base's submit runs first, and the settings are read from the parent module at the time
    // of the call.
    void DoSubmitData() override {
        TTestProfilePsl::DoSubmitData();
        ComPtr<ITestAmpModule> m = QueryAs<ITestAmpModule>(fParent.get());
        LONG channels = 0;
        CheckHr(fDevice->get_NumChannels(&channels));
        ComPtr<IIntegerList> adjust;
        CheckHr(m->get_GainAdjust(adjust.put()));
        const std::vector<LONG> gains = Items(adjust.get());
        // Indexed by the setting number: commands[which] goes with get_Setting(which). Reordering
        // this list would send a setting under another command.
        const LONG commands[] = {gcMOL, gcComfort, gcAudibility, gcMaxGain};
        for (LONG which = 0; which < 4; ++which) {
            LONG setting = 0;
            CheckHr(m->get_Setting(which, &setting));
            std::vector<LONG> words;
            // The gain adjust is added for index 1 alone, and channels past the end of the list
            // get 0. With setting 60, gains {2, -1} and four channels the comfort words are 62,
            // 59, 60, 60.
            for (LONG ch = 0; ch < channels; ++ch)
                words.push_back(setting + (which == 1 && static_cast<size_t>(ch) < gains.size()
                                               ? gains[static_cast<size_t>(ch)]
                                               : 0));
            CheckHr(fDevice->SubmitProtocolData(commands[which], Words(words).get()));
        }
    }
    // The base is called but its list is dropped; the record is built from the settings alone,
    // {100, 60, 40, 30} for a new module. The per-channel gain adjust does not enter it.
    ComPtr<IIntegerList> DoGetRecordData() override {
        TTestProfilePsl::DoGetRecordData();
        ComPtr<ITestAmpModule> m = QueryAs<ITestAmpModule>(fParent.get());
        std::vector<LONG> words;
        for (LONG which = 0; which < 4; ++which) {
            LONG setting = 0;
            CheckHr(m->get_Setting(which, &setting));
            words.push_back(setting);
        }
        return Words(words);
    }
    // The reverse of DoGetRecordData. A shorter record sets the leading settings and leaves the
    // rest as they were; words after the fourth are ignored.
    void DoSetRecordData(IIntegerList* value) override {
        ComPtr<ITestAmpModule> m = QueryAs<ITestAmpModule>(fParent.get());
        const std::vector<LONG> words = Items(value);
        for (size_t i = 0; m && i < words.size() && i < 4; ++i)
            CheckHr(m->put_Setting(static_cast<LONG>(i), words[i]));
    }
};

class TTestProfileConfigPsl : public TTestProfilePsl<TTestProfileConfigPsl> {
public:
    static constexpr const char* kProgId = "MarlixHalTest.TestProfileConfigPsl";
    static constexpr CLSID kClsid = CLSID_TestProfileConfigPsl;

protected:
    GUID DoGetParentGuid() override { return CLSID_ProfileConfig; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_PROFILE_CONFIG; }
    LONG DoGetRecordID() override { return PELAGON_RECORD_PROFILE_CONF; }

    // The one place that fixes the word order for both submit and record. DoSetRecordData reads by
    // the same positions, so a change here must be made there too.
    std::vector<LONG> Values() {
        ComPtr<IProfileConfig> c = QueryAs<IProfileConfig>(fParent.get());
        LONG level = 0, frequency = 0, lo = 0, hi = 0;
        CheckHr(c->get_BeepLevel(&level));
        CheckHr(c->get_BeepFrequency(&frequency));
        CheckHr(c->get_VolumeLo(&lo));
        CheckHr(c->get_VolumeHi(&hi));
        return {level, frequency, lo, hi};
    }
    void DoSubmitData() override {
        TTestProfilePsl::DoSubmitData();
        std::vector<LONG> words = Values();
        // The fifth word belongs to the command and not to the record, which is why it is added
        // here and not in Values().
        words.push_back(0);
        CheckHr(fDevice->SubmitProtocolData(gcWriteSlotConfigData, Words(words).get()));
    }
    ComPtr<IIntegerList> DoGetRecordData() override { return Words(Values()); }
    void DoSetRecordData(IIntegerList* value) override {
        ComPtr<IProfileConfig> c = QueryAs<IProfileConfig>(fParent.get());
        const std::vector<LONG> w = Items(value);
        // A record of fewer than four words changes nothing, unlike the amplification PSL, which
        // takes what is there. Further words are ignored.
        if (!c || w.size() < 4)
            return;
        CheckHr(c->put_BeepLevel(w[0]));
        CheckHr(c->put_BeepFrequency(w[1]));
        CheckHr(c->put_VolumeLo(w[2]));
        CheckHr(c->put_VolumeHi(w[3]));
    }
};

// Adds no data of its own: the record id in a table's header carries the information.
// GetOldFittingTableFromNew, for one, derives input mode 0 from meeting this id, whatever the
// record's length.
class TTestFrontMicPsl : public TTestProfilePsl<TTestFrontMicPsl> {
public:
    static constexpr const char* kProgId = "MarlixHalTest.TestFrontMicPsl";
    static constexpr CLSID kClsid = CLSID_TestFrontMicPsl;

protected:
    GUID DoGetParentGuid() override { return CLSID_FrontMicInputModule; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_FRONT_MIC; }
    LONG DoGetRecordID() override { return PELAGON_RECORD_INPUT_FM; }
};

// Derives from TBasePSL directly and not from the profile base, so it names its class code and HAL
// itself and gives no record id.
class TTestCalibrationPsl : public TBasePSL<TTestCalibrationPsl> {
public:
    static constexpr const char* kProgId = "MarlixHalTest.TestCalibrationPsl";
    LONG GetClassCode() override { return CC_BASE_PSL; }

protected:
    GUID DoGetGuid() override { return CLSID_TestCalibrationPsl; }
    GUID DoGetParentGuid() override { return CLSID_Calibration; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_CALIBRATION; }
};

class TTestBeepPsl : public TBasePSL<TTestBeepPsl> {
public:
    static constexpr const char* kProgId = "MarlixHalTest.TestBeepPsl";
    // A class code of its own, unlike the calibration PSL's CC_BASE_PSL.
    LONG GetClassCode() override { return CC_PELAGON_BEEPTEST_PSL; }

protected:
    GUID DoGetGuid() override { return CLSID_TestBeepPsl; }
    GUID DoGetParentGuid() override { return CLSID_BeepTestModule; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FRAMEWORK; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_BEEP_TEST; }
    void DoSubmitData() override {
        TBasePSL::DoSubmitData();
        const LONG n = NumBeepsOf(fParent.get());
        // The beep count travels in the command word, above its low byte: three beeps OR in 0x300.
        // The payload is a single zero word.
        CheckHr(fDevice->SubmitProtocolData(gcTestBeeps | (n << 8), Words({0}).get()));
    }
};

using com::module::ApartmentClass;

// Lists the module as well as the PSLs, since both must be creatable by CLSID. kPslOrder below
// leaves the module out because it is not a PSL.
const com::module::ClassTable classes{{
    ApartmentClass(CLSID_TestAmpModule, &TTestAmpModule::CreateInstance, TTestAmpModule::kProgId),
    ApartmentClass(CLSID_TestAmpPsl, &TTestAmpPsl::CreateInstance, TTestAmpPsl::kProgId),
    ApartmentClass(CLSID_TestProfileConfigPsl, &TTestProfileConfigPsl::CreateInstance,
                   TTestProfileConfigPsl::kProgId),
    ApartmentClass(CLSID_TestFrontMicPsl, &TTestFrontMicPsl::CreateInstance,
                   TTestFrontMicPsl::kProgId),
    ApartmentClass(CLSID_TestCalibrationPsl, &TTestCalibrationPsl::CreateInstance,
                   TTestCalibrationPsl::kProgId),
    ApartmentClass(CLSID_TestBeepPsl, &TTestBeepPsl::CreateInstance, TTestBeepPsl::kProgId),
}};

} // namespace

// A new PSL has to be added both here and in classes.
static const CLSID kPslOrder[] = {CLSID_TestAmpPsl, CLSID_TestProfileConfigPsl,
                                  CLSID_TestFrontMicPsl, CLSID_TestCalibrationPsl,
                                  CLSID_TestBeepPsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
