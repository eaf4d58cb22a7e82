// The core's input modules (front and rear microphone, direct audio, telecoil) and the
// profile configuration.
#include "core/model/input_module.h"
#include "core/model/model_classes.h"

namespace marlix {
namespace {

// Provides the four sound inputs of a profile and the module with its beep tone and volume range.
// The inputs share one template that takes the interface and the input mode as arguments, so the
// classes differ in their ids and, for the front microphone, in their starting state.
// TProfileConfig keeps four numbers whose setters go through one range check. Assigning writes
// through Dest's setters and comparing reads Source's getters, so both work with any object that
// has the interface. The table at the end registers the five classes.
template <class Derived, class Own, LONG Mode>
class TConcreteInputModule : public TInputModule<Derived, Own> {
    using Base = TInputModule<Derived, Own>;

protected:
    LONG Get_InputMode() override { return Mode; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == Own::iid;
    }
};

class TFrontMicInputModule
    : public TConcreteInputModule<TFrontMicInputModule, IFrontMicInputModule, IM_FRONT_MIC> {
public:
    static constexpr const char* kProgId = PROGID_FrontMicInputModule;
    // The front microphone is the input a profile falls back to.
    TFrontMicInputModule() {
        // Both flags start true here, while fDefault starts false in the other three inputs. A new
        // profile module set therefore has one marked default.
        Set_Enabled(true);
        fDefault = true;
    }

protected:
    GUID DoGetGuid() override { return CLSID_FrontMicInputModule; }
};

class TRearMicInputModule
    : public TConcreteInputModule<TRearMicInputModule, IRearMicInputModule, IM_REAR_MIC> {
public:
    static constexpr const char* kProgId = PROGID_RearMicInputModule;

protected:
    GUID DoGetGuid() override { return CLSID_RearMicInputModule; }
};

class TDAIInputModule
    : public TConcreteInputModule<TDAIInputModule, IDAIInputModule, IM_DIRECT_AUDIO> {
public:
    static constexpr const char* kProgId = PROGID_DAIInputModule;

protected:
    GUID DoGetGuid() override { return CLSID_DAIInputModule; }
};

class TTCoilInputModule
    : public TConcreteInputModule<TTCoilInputModule, ITCoilInputModule, IM_TELECOIL> {
public:
    static constexpr const char* kProgId = PROGID_TCoilInputModule;

protected:
    GUID DoGetGuid() override { return CLSID_TCoilInputModule; }
};

// The setters only store values; sending them to the instrument is a separate step.
class TProfileConfig : public TProfileModule<TProfileConfig, IProfileConfig> {
    using Base = TProfileModule<TProfileConfig, IProfileConfig>;

public:
    static constexpr const char* kProgId = PROGID_ProfileConfig;

    HRESULT get_BeepFrequency(LONG* out) override { return Get(out, fBeepFrequency); }
    HRESULT put_BeepFrequency(LONG value) override {
        // Both bounds are allowed: 125 and 6000 are stored, 124 and 6001 raise the error.
        return Set(value, fBeepFrequency, 125, 6000, OC_INVALID_BEEPFREQ);
    }
    HRESULT get_BeepLevel(LONG* out) override { return Get(out, fBeepLevel); }
    HRESULT put_BeepLevel(LONG value) override {
        return Set(value, fBeepLevel, 20, 140, OC_INVALID_BEEPLVL);
    }
    // The two volume bounds are each held to their own range only, not to each other.
    HRESULT get_VolumeHi(LONG* out) override { return Get(out, fVolumeHi); }
    HRESULT put_VolumeHi(LONG value) override {
        return Set(value, fVolumeHi, -18, 18, OC_INVALID_VOL_HI);
    }
    HRESULT get_VolumeLo(LONG* out) override { return Get(out, fVolumeLo); }
    HRESULT put_VolumeLo(LONG value) override {
        return Set(value, fVolumeLo, -18, 18, OC_INVALID_VOL_LO);
    }

protected:
    GUID DoGetGuid() override { return CLSID_ProfileConfig; }
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == IProfileConfig::iid;
    }
    void DoAssignTo(IBaseModule* dest) override {
        // The base part is copied before the interface check, so an incompatible Dest may already
        // have received it when the error is raised.
        Base::DoAssignTo(dest);
        ComPtr<IProfileConfig> d = QueryAs<IProfileConfig>(dest);
        if (!d)
            RaiseCOMError(CC_PROFILE, OC_INCOMPATIBLE_PARAM);
        // Through Dest's setters, so its range checks apply.
        CheckHr(d->put_BeepFrequency(fBeepFrequency));
        // The values are written one at a time; if a setter fails, the ones before it stay changed
        // in Dest.
        CheckHr(d->put_BeepLevel(fBeepLevel));
        CheckHr(d->put_VolumeHi(fVolumeHi));
        CheckHr(d->put_VolumeLo(fVolumeLo));
    }
    bool DoEqualTo(IBaseModule* source) override {
        // The base result is kept rather than returned at once, so an incompatible Source raises
        // an error instead of counting as unequal.
        bool result = Base::DoEqualTo(source);
        ComPtr<IProfileConfig> s = QueryAs<IProfileConfig>(source);
        if (!s)
            RaiseCOMError(CC_PROFILE, OC_INCOMPATIBLE_PARAM);
        using Getter = HRESULT (IProfileConfig::*)(LONG*);
        // Pairs each getter with this module's own value. A new setting has to be added here and
        // in DoAssignTo, or it is neither compared nor copied.
        const std::pair<Getter, LONG> fields[] = {
            {&IProfileConfig::get_BeepFrequency, fBeepFrequency},
            {&IProfileConfig::get_BeepLevel, fBeepLevel},
            {&IProfileConfig::get_VolumeHi, fVolumeHi},
            {&IProfileConfig::get_VolumeLo, fVolumeLo},
        };
        for (const auto& [get, mine] : fields) {
            // Stops at the first difference: with beep levels 80 and 75, the volume bounds of
            // Source are not read.
            if (!result)
                break;
            LONG theirs = 0;
            CheckHr((s.get()->*get)(&theirs));
            result = theirs == mine;
        }
        return result;
    }

private:
    // Needs no Guard, because nothing in it can throw.
    static HRESULT Get(LONG* out, LONG value) {
        if (!out)
            return E_POINTER;
        *out = value;
        return S_OK;
    }
    // The check comes before the write, so a rejected value leaves the old one in place. The
    // bounds travel with the error, for example 20 and 140 for a beep level of 150.
    HRESULT Set(LONG value, LONG& field, LONG lo, LONG hi, LONG occurrence) {
        return Guard(IProfileConfig::iid, [&] {
            if (value < lo || value > hi)
                RaiseCOMError(CC_PROFILE_CONFIG, occurrence, {lo, hi});
            field = value;
        });
    }

    // The starting values lie inside the setters' ranges, so an untouched module can be assigned
    // to another: 1000 in 125 to 6000, 80 in 20 to 140, and 0 in -18 to 18.
    LONG fBeepFrequency = 1000;
    LONG fBeepLevel = 80;
    LONG fVolumeHi = 0;
    LONG fVolumeLo = 0;
};

const com::module::ClassTable classes{{
    MarlixClass(CLSID_FrontMicInputModule, &TFrontMicInputModule::CreateInstance,
                PROGID_FrontMicInputModule),
    MarlixClass(CLSID_RearMicInputModule, &TRearMicInputModule::CreateInstance,
                PROGID_RearMicInputModule),
    MarlixClass(CLSID_DAIInputModule, &TDAIInputModule::CreateInstance, PROGID_DAIInputModule),
    MarlixClass(CLSID_TCoilInputModule, &TTCoilInputModule::CreateInstance,
                PROGID_TCoilInputModule),
    MarlixClass(CLSID_ProfileConfig, &TProfileConfig::CreateInstance, PROGID_ProfileConfig),
}};

} // namespace
} // namespace marlix
