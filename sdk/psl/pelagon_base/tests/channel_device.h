// A device of the tests' own for a PSL on its own: a channel count and a calibration, and
// nothing else (every other member answers E_NOTIMPL). For the channel counts no instrument
// reports, which the whole road cannot reach.
#pragma once

#include "com/object.h"
#include "core/model/interfaces.h"

namespace pslbasetest {

#define PSLBASETEST_STUB(sig)                                                                      \
    HRESULT sig override {                                                                         \
        return E_NOTIMPL;                                                                          \
    }

class ChannelDevice : public com::ComObject<ChannelDevice, IDevice> {
public:
    LONG channels = 16;
    ComPtr<ICalibration> calibration;

    HRESULT get_NumChannels(LONG* out) override {
        *out = channels;
        return S_OK;
    }
    HRESULT get_Calibration(ICalibration** out) override { return calibration.CopyTo(out); }

    PSLBASETEST_STUB(SubmitProtocolData(LONG, IIntegerList*))
    PSLBASETEST_STUB(AcquireProtocolData(LONG, IIntegerList*))
    PSLBASETEST_STUB(Connect())
    PSLBASETEST_STUB(IsConnected(VARIANT_BOOL*))
    PSLBASETEST_STUB(Activate())
    PSLBASETEST_STUB(Mute())
    PSLBASETEST_STUB(get_Ear(LONG*))
    PSLBASETEST_STUB(put_Ear(LONG))
    PSLBASETEST_STUB(get_HAL(IBaseHAL**))
    PSLBASETEST_STUB(put_HAL(IBaseHAL*))
    PSLBASETEST_STUB(put_Calibration(ICalibration*))
    PSLBASETEST_STUB(get_DeviceModules(IModuleList**))
    PSLBASETEST_STUB(put_DeviceModules(IModuleList*))
    PSLBASETEST_STUB(get_LiveProfile(IProfile**))
    PSLBASETEST_STUB(put_LiveProfile(IProfile*))
    PSLBASETEST_STUB(get_Profiles(IProfileList**))
    PSLBASETEST_STUB(put_Profiles(IProfileList*))
    PSLBASETEST_STUB(get_IsActive(VARIANT_BOOL*))
    PSLBASETEST_STUB(put_IsActive(VARIANT_BOOL))
    PSLBASETEST_STUB(Write(LONG, VARIANT_BOOL))
    PSLBASETEST_STUB(Read(LONG))
    PSLBASETEST_STUB(get_Keylock(VARIANT_BOOL*))
    PSLBASETEST_STUB(put_Keylock(VARIANT_BOOL))
};

#undef PSLBASETEST_STUB

} // namespace pslbasetest
