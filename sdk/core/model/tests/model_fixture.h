// Test support of the object model: a temporary registry store with libMarlix.so (and the
// test libraries asked for) registered in it, the failure seen by a caller, and stand-ins for
// the device and the profile that record what modules and PSLs do to them.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "com/activation/activation.h"
#include "com/enum.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "core/model/interfaces.h"
#include "core/model/tests/sdk_fixture.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"

namespace modeltest {

using testsupport::BinDir;
using testsupport::Fails;
using testsupport::Failure;
using testsupport::TestDir;

using sdktest::ValuesOf;

class ModelRegistry : public sdktest::MarlixRegistry {
protected:
    // Every object of the core library a test made has gone by now: nothing leaked a
    // reference.
    void TearDown() override {
        ExpectUnloadable(marlix_, "objects of the core library are still alive");
        MarlixRegistry::TearDown();
    }
};

template <class T, class Getter>
T Read(Getter&& getter) {
    T v{};
    EXPECT_EQ(getter(&v), S_OK) << com::TakeErrorDescription();
    return v;
}

#define STUB(sig)                                                                                  \
    HRESULT sig override {                                                                         \
        return E_NOTIMPL;                                                                          \
    }

// A profile that records the modules reporting a state change and lists modules for
// RegisterItems; the rest of the profile is not needed here.
class FakeProfile : public com::ComObject<FakeProfile, IProfile> {
public:
    std::vector<ComPtr<IProfileModule>> changes;
    std::vector<ComPtr<IBaseModule>> modules;
    LONG cursor = -1;

    HRESULT ModuleStateChange(IProfileModule* value) override {
        changes.emplace_back(value);
        return S_OK;
    }
    HRESULT GoBOL() override {
        cursor = -1;
        return S_OK;
    }
    HRESULT get_EOL(VARIANT_BOOL* out) override {
        *out = cursor >= static_cast<LONG>(modules.size()) - 1 ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_NextItem(IBaseModule** out) override {
        if (cursor >= static_cast<LONG>(modules.size()) - 1)
            return E_FAIL;
        return modules[static_cast<size_t>(++cursor)].CopyTo(out);
    }
    HRESULT get_Count(LONG* out) override {
        *out = static_cast<LONG>(modules.size());
        return S_OK;
    }
    HRESULT get_ItemIndex(LONG* out) override {
        *out = cursor;
        return S_OK;
    }

    STUB(put_ItemIndex(LONG))
    STUB(Clear())
    STUB(SameAs(IBaseList*, VARIANT_BOOL*))
    STUB(get_BOL(VARIANT_BOOL*))
    STUB(get__NewEnum(IUnknown**))
    STUB(GoEOL())
    STUB(GoNext())
    STUB(GoPrior())
    STUB(get_NextItemAsVariant(VARIANT*))
    STUB(put_NextItemAsVariant(VARIANT))
    STUB(EqualTo(IBaseList*, VARIANT_BOOL*))
    STUB(AssignTo(IBaseList*))
    STUB(get_Items(LONG, IBaseModule**))
    STUB(put_Items(LONG, IBaseModule*))
    STUB(Add(IBaseModule*))
    STUB(Remove(LONG, IBaseModule**))
    STUB(FindItem(IBaseModule*, LONG*))
    STUB(FindByGuid(GUID, IBaseModule**))
    STUB(FindByIID(GUID, LONG, IBaseModule**))
    STUB(FindByOleClassName(BSTR, IBaseModule**))
    STUB(get_Item(IBaseModule**))
    STUB(put_Item(IBaseModule*))
    STUB(get_FirstItem(IBaseModule**))
    STUB(put_FirstItem(IBaseModule*))
    STUB(put_NextItem(IBaseModule*))
    STUB(get_PriorItem(IBaseModule**))
    STUB(put_PriorItem(IBaseModule*))
    STUB(get_LastItem(IBaseModule**))
    STUB(put_LastItem(IBaseModule*))
    STUB(get_AmplificationModule(IAmplificationModule**))
    STUB(put_AmplificationModule(IAmplificationModule*))
    STUB(SubmitData())
    STUB(get_ProfileConfig(IProfileConfig**))
    STUB(put_ProfileConfig(IProfileConfig*))
    STUB(get_Enabled(VARIANT_BOOL*))
    STUB(put_Enabled(VARIANT_BOOL))
    STUB(get_Records(IIntegerList**))
    STUB(put_Records(IIntegerList*))
};

// One protocol transfer a PSL made through the device.
struct Transfer {
    bool submit;
    LONG command;
    std::vector<LONG> data;
    friend bool operator==(const Transfer&, const Transfer&) = default;
};
inline std::ostream& operator<<(std::ostream& os, const Transfer& t) {
    os << (t.submit ? "submit " : "acquire ") << t.command << " [";
    for (LONG v : t.data)
        os << v << " ";
    return os << "]";
}

// A device that records the protocol data PSLs hand it and answers acquisitions from a
// table of replies; its calibration is whatever the test puts there.
class FakeDevice : public com::ComObject<FakeDevice, IDevice> {
public:
    ComPtr<ICalibration> calibration;
    std::vector<Transfer> transfers;
    // Replies to AcquireProtocolData, by command.
    std::vector<std::pair<LONG, std::vector<LONG>>> replies;
    HRESULT failWith = S_OK;

    HRESULT SubmitProtocolData(LONG commandId, IIntegerList* data) override {
        if (FAILED(failWith))
            return com::ReportError(failWith, "device refused");
        transfers.push_back({true, commandId, ValuesOf(data)});
        return S_OK;
    }
    HRESULT AcquireProtocolData(LONG commandId, IIntegerList* data) override {
        if (FAILED(failWith))
            return com::ReportError(failWith, "device refused");
        transfers.push_back({false, commandId, {}});
        sdktest::Answer(replies, commandId, data);
        return S_OK;
    }
    HRESULT get_Calibration(ICalibration** out) override { return calibration.CopyTo(out); }

    STUB(Connect())
    STUB(IsConnected(VARIANT_BOOL*))
    STUB(Activate())
    STUB(Mute())
    STUB(get_Ear(LONG*))
    STUB(put_Ear(LONG))
    STUB(get_HAL(IBaseHAL**))
    STUB(put_HAL(IBaseHAL*))
    STUB(put_Calibration(ICalibration*))
    STUB(get_DeviceModules(IModuleList**))
    STUB(put_DeviceModules(IModuleList*))
    STUB(get_LiveProfile(IProfile**))
    STUB(put_LiveProfile(IProfile*))
    STUB(get_Profiles(IProfileList**))
    STUB(put_Profiles(IProfileList*))
    STUB(get_IsActive(VARIANT_BOOL*))
    STUB(put_IsActive(VARIANT_BOOL))
    STUB(Write(LONG, VARIANT_BOOL))
    STUB(get_NumChannels(LONG*))
    STUB(Read(LONG))
    STUB(get_Keylock(VARIANT_BOOL*))
    STUB(put_Keylock(VARIANT_BOOL))
};

#undef STUB

} // namespace modeltest
