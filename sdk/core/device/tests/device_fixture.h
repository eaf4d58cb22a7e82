// Test support of the device tests: a temporary registry store with libMarlix.so and the
// device test PSL library registered, and a HAL double that records every call in order.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/device/populator.h"
#include "core/model/base_module.h"
#include "core/model/hal.h"
#include "core/model/tests/model_fixture.h"
#include "device_test_psl.h"

namespace devicetest {

using modeltest::Fails;
using modeltest::Failure;
using modeltest::Read;
using modeltest::ValuesOf;

// Formats a list the way the recorded calls show it, with one space between values and none at the
// ends: {1000, 80} becomes "[1000 80]" and an empty list "[]". The expected strings in the tests
// depend on this exact form.
inline std::string Join(const std::vector<LONG>& values) {
    std::ostringstream os;
    os << "[";
    for (size_t i = 0; i < values.size(); ++i)
        os << (i ? " " : "") << values[i];
    os << "]";
    return os.str();
}

// A HAL that answers from its settings and writes each call into `calls`, e.g. "SetEar 0",
// "QueueMode 1", "Submit 530 [1]", "Write 2 0 1". A name in `failures` makes that call fail
// with the given code and text (as a driver error would arrive from the session).
class FakeHal : public com::ComObject<FakeHal, IBaseHAL, ISupportErrorInfo> {
public:
    std::vector<std::string> calls;
    // Keyed by the first word of a recorded call, so "Submit" fails every SubmitProtocolData
    // whatever its command id. An entry stays in force until the test removes it.
    std::map<std::string, std::pair<HRESULT, std::string>> failures;
    bool connected = true;
    bool queueMode = false;
    bool keylock = true;
    LONG numChannels = 4;
    LONG ear = 1;
    std::vector<GUID> guids;
    std::vector<LONG> profileTable;
    std::vector<std::pair<LONG, std::vector<LONG>>> replies;

    // The calls after the first n, for tests that look at one step.
    std::vector<std::string> CallsFrom(size_t n) const {
        // The start is clamped to the size, so an n past the end gives an empty list instead of an
        // iterator beyond the vector.
        return {calls.begin() + static_cast<ptrdiff_t>(std::min(n, calls.size())), calls.end()};
    }

    HRESULT Connect() override { return Log("Connect"); }
    // The answer is stored before the call is logged, so a failure set for this name still leaves
    // a value in out. A test of a lost connection clears `connected`, and the call itself then
    // succeeds.
    HRESULT IsConnected(VARIANT_BOOL* out) override {
        *out = connected ? VARIANT_TRUE : VARIANT_FALSE;
        return Log("IsConnected");
    }
    // Activating ends queue mode, as Write does below. A successful sequence therefore has no
    // "QueueMode 0" entry, and that entry appears only when someone switches the queue off
    // explicitly.
    HRESULT Activate() override {
        queueMode = false;
        return Log("Activate");
    }
    HRESULT Mute() override { return Log("Mute"); }
    HRESULT SubmitProtocolData(LONG commandId, IIntegerList* data) override {
        return Log("Submit " + std::to_string(commandId) + " " + Join(ValuesOf(data)));
    }
    HRESULT AcquireProtocolData(LONG commandId, IIntegerList* data) override {
        // The call is logged first because its result decides whether the list is filled: with a
        // failure set for "Acquire", the caller's list keeps the values it came with.
        const HRESULT hr = Log("Acquire " + std::to_string(commandId));
        if (SUCCEEDED(hr))
            sdktest::Answer(replies, commandId, data);
        return hr;
    }
    // Answers without logging, so reading the mode does not show up in the call sequences the
    // tests compare.
    HRESULT get_QueueMode(VARIANT_BOOL* out) override {
        *out = queueMode ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    }
    HRESULT put_QueueMode(VARIANT_BOOL value) override {
        // The new mode is kept even when the logged call is set to fail, so `queueMode` tells what
        // was last requested.
        queueMode = value != VARIANT_FALSE;
        return Log(std::string("QueueMode ") + (queueMode ? "1" : "0"));
    }
    HRESULT SetEar(LONG value) override {
        ear = value;
        return Log("SetEar " + std::to_string(value));
    }
    HRESULT GetFrameworkVersion(LONG* out) override {
        *out = 2;
        return S_OK;
    }
    HRESULT GetCompatibleGuids(IGuidList** out) override {
        *out = nullptr;
        const HRESULT hr = Log("GetCompatibleGuids");
        if (FAILED(hr))
            return hr;
        // Each call builds a fresh list from `guids`, so a test can change that vector between two
        // connects. Detach hands the list's reference to the caller, and on failure out stays
        // null.
        ComPtr<IGuidList> list;
        CoCreateInstance(CLSID_GuidList, nullptr, CLSCTX_INPROC_SERVER, IGuidList::iid,
                         list.put_void());
        for (const GUID& g : guids)
            list->Add(g);
        *out = list.Detach();
        return S_OK;
    }
    // The entry lists index, isAuto and clear in that order: "Write 2 1 0" is an automatic write
    // of profile 2, "Write 1 0 1" clears profile 1.
    HRESULT Write(LONG index, VARIANT_BOOL isAuto, VARIANT_BOOL clear) override {
        queueMode = false;
        return Log("Write " + std::to_string(index) + " " + (isAuto ? "1" : "0") + " " +
                   (clear ? "1" : "0"));
    }
    HRESULT get_NumChannels(LONG* out) override {
        *out = numChannels;
        return Log("NumChannels");
    }
    HRESULT WriteProfileTable(IIntegerList* records) override {
        return Log("WriteProfileTable " + Join(ValuesOf(records)));
    }
    HRESULT Read(LONG index) override { return Log("Read " + std::to_string(index)); }
    HRESULT ReadProfileTable(IIntegerList** out) override {
        *out = nullptr;
        const HRESULT hr = Log("ReadProfileTable");
        if (FAILED(hr))
            return hr;
        ComPtr<IIntegerList> list;
        CoCreateInstance(CLSID_IntegerList, nullptr, CLSCTX_INPROC_SERVER, IIntegerList::iid,
                         list.put_void());
        for (LONG v : profileTable)
            list->Add(v);
        *out = list.Detach();
        return S_OK;
    }
    HRESULT get_Keylock(VARIANT_BOOL* out) override {
        *out = keylock ? VARIANT_TRUE : VARIANT_FALSE;
        // The question mark makes this a different name from the setter's "Keylock", so the two
        // can be told apart in the sequence and made to fail separately.
        return Log("Keylock?");
    }
    HRESULT put_Keylock(VARIANT_BOOL value) override {
        keylock = value != VARIANT_FALSE;
        return Log(std::string("Keylock ") + (keylock ? "1" : "0"));
    }
    // This and the other members that return without Log leave no trace in `calls`, so a test
    // cannot see them and `failures` cannot reach them.
    HRESULT get_CommSession(IBaseCommSession** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT put_CommSession(IBaseCommSession*) override { return S_OK; }
    HRESULT AcquireCalibrationBlockCount(LONG* out) override {
        *out = 0;
        return S_OK;
    }
    HRESULT AcquireProfileTableBlockCount(LONG* out) override {
        *out = 0;
        return S_OK;
    }
    HRESULT get_CommsUnlockCode(LONG* out) override {
        *out = 0;
        return S_OK;
    }
    HRESULT put_CommsUnlockCode(LONG) override { return S_OK; }
    HRESULT UnlockComms() override { return Log("UnlockComms"); }

private:
    HRESULT Log(std::string call) {
        // The name is the text before the first space, "Submit" for "Submit 530 [1]"; without a
        // space find gives npos and the whole entry is the name. It has to be taken before the
        // entry is moved into `calls`. A failing call is recorded too, so tests see the attempt
        // that failed.
        const std::string name = call.substr(0, call.find(' '));
        calls.push_back(std::move(call));
        auto f = failures.find(name);
        if (f == failures.end())
            return S_OK;
        return com::ReportError(f->second.first, f->second.second, IBaseHAL::iid,
                                "MarlixPelagonHal.PelagonHal");
    }
};

// Registers libMarlix.so and the device test PSL library; at the end every object of both
// libraries must be gone, so a reference cycle left behind fails the test.
class DeviceRegistry : public modeltest::ModelRegistry {
protected:
    void SetUp() override {
        ModelRegistry::SetUp();
        RegisterInProcess((modeltest::TestDir() / "libmarlixdevice_testlib.so").string(), psl_);
    }
    // The test PSL library is checked before the base class takes down its own part. A derived
    // fixture must drop its pointers before calling this, or its own objects count as still alive.
    void TearDown() override {
        ExpectUnloadable(psl_, "objects of the test PSL library are still alive");
        ModelRegistry::TearDown();
    }

    // Every PSL of the test library, in its order.
    static std::vector<GUID> AllPsls() {
        return {std::begin(kDevicePslOrder), std::end(kDevicePslOrder)};
    }
    // The PSLs of a profile: amplification, configuration, both inputs, both group modules.
    static std::vector<GUID> ProfilePsls() {
        return {CLSID_DevAmpPsl,     CLSID_DevConfigPsl, CLSID_DevFrontMicPsl,
                CLSID_DevRearMicPsl, CLSID_DevGroupAPsl, CLSID_DevGroupBPsl};
    }
    // Keeps the order of the vector and adds duplicates as they come. A failed Add is reported but
    // does not stop the loop.
    ComPtr<IGuidList> Guids(const std::vector<GUID>& guids) {
        auto l = New<IGuidList>(CLSID_GuidList);
        for (const GUID& g : guids)
            EXPECT_EQ(l->Add(g), S_OK);
        return l;
    }

    dynlib::Library psl_;
};

// The device's stored profile at index.
inline ComPtr<IProfile> Stored(IDevice* device, LONG index) {
    ComPtr<IProfileList> profiles;
    EXPECT_EQ(device->get_Profiles(profiles.put()), S_OK);
    ComPtr<IProfile> p;
    EXPECT_EQ(profiles->get_Items(index, p.put()), S_OK);
    return p;
}
inline ComPtr<IProfile> Live(IDevice* device) {
    ComPtr<IProfile> p;
    EXPECT_EQ(device->get_LiveProfile(p.put()), S_OK);
    return p;
}
// The profile's amplification module.
inline ComPtr<IBaseModule> Amp(IProfile* p) {
    // A profile hands out its amplification module through a getter of its own, under a different
    // interface, so it is queried for IBaseModule here. A profile without one gives an empty
    // pointer, which tests can check.
    ComPtr<IAmplificationModule> a;
    EXPECT_EQ(p->get_AmplificationModule(a.put()), S_OK);
    ComPtr<IBaseModule> m;
    if (a)
        a->QueryInterface(IBaseModule::iid, m.put_void());
    return m;
}

// A new device beside a HAL double that reports every test PSL (not yet the device's HAL).
class DeviceOnHal : public DeviceRegistry {
protected:
    // The ids are set before the device can ask for them. The device gets no HAL here, so a test
    // can look at its state without one, and has to call put_HAL before it connects.
    void SetUp() override {
        DeviceRegistry::SetUp();
        hal = FakeHal::Make();
        hal->guids = AllPsls();
        device = New<IDevice>(PROGID_Device);
    }
    // Both pointers are released first because the base TearDown checks that no object of the
    // libraries is left. Overriding this without that order would report the fixture's own device
    // as a leak.
    void TearDown() override {
        device = nullptr;
        hal = nullptr;
        DeviceRegistry::TearDown();
    }

    // The namespace is spelled out because the member hides the free function of the same name.
    ComPtr<IProfile> Stored(LONG index) { return devicetest::Stored(device.get(), index); }
    ComPtr<IProfile> Live() { return devicetest::Live(device.get()); }

    ComPtr<FakeHal> hal;
    ComPtr<IDevice> device;
};

// Gives an empty pointer both for a null argument and for an object that does not support I, so
// callers check the result once for both cases.
template <class I>
ComPtr<I> As(IUnknown* p) {
    ComPtr<I> out;
    if (p)
        p->QueryInterface(I::iid, out.put_void());
    return out;
}

inline GUID GuidOf(IBaseModule* m) {
    GUID g{};
    EXPECT_EQ(m->GetGuid(&g), S_OK);
    return g;
}

// The module has to support IProfileModule, since the property is read whatever the check before
// it finds.
inline bool IsEnabled(IUnknown* module) {
    ComPtr<IProfileModule> pm = As<IProfileModule>(module);
    VARIANT_BOOL b = VARIANT_FALSE;
    EXPECT_TRUE(pm);
    EXPECT_EQ(pm->get_Enabled(&b), S_OK);
    return b == VARIANT_TRUE;
}

// Returns void because the ASSERT macros need it. A failed assertion leaves only this helper, and
// the calling test goes on, marked as failed.
inline void SetEnabled(IUnknown* module, bool on) {
    ComPtr<IProfileModule> pm = As<IProfileModule>(module);
    ASSERT_TRUE(pm);
    ASSERT_EQ(pm->put_Enabled(on ? VARIANT_TRUE : VARIANT_FALSE), S_OK)
        << com::TakeErrorDescription();
}

inline ComPtr<IBaseModule> Find(IModuleList* list, const GUID& clsid) {
    ComPtr<IBaseModule> m;
    EXPECT_EQ(list->FindByGuid(clsid, m.put()), S_OK);
    return m;
}

// Works only on modules of the test PSL library that offer IDevValue. Together with ValueOf it
// lets a test put a recognisable number into a module and look for it in the data sent or read.
inline void SetValue(IUnknown* module, LONG v) {
    ComPtr<IDevValue> d = As<IDevValue>(module);
    ASSERT_TRUE(d);
    ASSERT_EQ(d->put_Value(v), S_OK);
}

inline LONG ValueOf(IUnknown* module) {
    LONG v = 0;
    EXPECT_EQ(As<IDevValue>(module)->get_Value(&v), S_OK);
    return v;
}

} // namespace devicetest
