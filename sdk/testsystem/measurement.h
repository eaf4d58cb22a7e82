// The abstract measurement classes of the test-box object model, for the libraries that
// implement a measurement for a kind of test box (they compile these in and derive):
//
//   class TMyBox : public marlix::TAutomatedTestBoxMeasurement<TMyBox, IMyBox> {
//   public:
//       static constexpr const char* kProgId = "MyLib.MyBox";
//   protected:
//       bool DoGetEnabled() override; ...
//   };
//
// TTestBoxMeasurement routes the ITestBoxMeasurement members to its four abstract operations;
// TAutomatedTestBoxMeasurement keeps the available boxes (a TestBoxList made by class id when
// the object is built) and the chosen box. The operations run inside the COM border and raise
// SDK errors by throwing.
#pragma once

#include <utility>

#include "com/object.h"
#include "common/marlix_common_const.h"
#include "core/model/base_module.h"
#include "testsystem/testsystem.h"

namespace marlix {

template <class Derived, class... Interfaces>
class TTestBoxMeasurement
    : public com::ComObject<Derived, Interfaces..., ITestBoxMeasurement, ISupportErrorInfo> {
public:
    HRESULT get_Enabled(VARIANT_BOOL* out) override {
        if (!out)
            return E_POINTER;
        return Guard(ITestBoxMeasurement::iid, [&] { *out = ToVariantBool(DoGetEnabled()); });
    }
    HRESULT put_Enabled(VARIANT_BOOL value) override {
        return Guard(ITestBoxMeasurement::iid, [&] { DoSetEnabled(IsTrue(value)); });
    }
    HRESULT AcquireMeasurements(IHearingData* toneData, IHearingData** result) override {
        if (!result)
            return E_POINTER;
        *result = nullptr;
        return Guard(ITestBoxMeasurement::iid,
                     [&] { *result = DoAcquireMeasurements(toneData).Detach(); });
    }
    HRESULT SetMagneticFieldMode(VARIANT_BOOL enabled) override {
        return Guard(ITestBoxMeasurement::iid, [&] { DoSetMagneticFieldMode(IsTrue(enabled)); });
    }

protected:
    virtual bool DoGetEnabled() = 0;
    virtual void DoSetEnabled(bool value) = 0;
    virtual ComPtr<IHearingData> DoAcquireMeasurements(IHearingData* toneData) = 0;
    virtual void DoSetMagneticFieldMode(bool enabled) = 0;

    template <class F>
    HRESULT Guard(const IID& iid, F&& body) {
        return SdkGuarded(Derived::kProgId, iid, std::forward<F>(body));
    }
};

template <class Derived, class... Interfaces>
class TAutomatedTestBoxMeasurement
    : public TTestBoxMeasurement<Derived, Interfaces..., IAutomatedTestBoxMeasurement> {
    using Base = TTestBoxMeasurement<Derived, Interfaces..., IAutomatedTestBoxMeasurement>;

public:
    HRESULT FinalConstruct() {
        return SdkGuarded(Derived::kProgId, IAutomatedTestBoxMeasurement::iid,
                          [&] { fAvailable = CreateObject<ITestBoxList>(CLSID_TestBoxList); });
    }

    HRESULT get_TestBox(ITestBox** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return this->Guard(IAutomatedTestBoxMeasurement::iid,
                           [&] { *out = DoGetTestBox().Detach(); });
    }
    HRESULT put_TestBox(ITestBox* value) override {
        return this->Guard(IAutomatedTestBoxMeasurement::iid, [&] { DoSetTestBox(value); });
    }
    // A new list holding copies of the kept one, so the caller cannot change the kept list.
    HRESULT get_AvailableTestBoxes(ITestBoxList** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        return this->Guard(IAutomatedTestBoxMeasurement::iid, [&] {
            ComPtr<ITestBoxList> copy = CreateObject<ITestBoxList>(CLSID_TestBoxList);
            CheckHr(fAvailable->AssignTo(copy.get()));
            *out = copy.Detach();
        });
    }
    HRESULT put_AvailableTestBoxes(ITestBoxList* value) override {
        return this->Guard(IAutomatedTestBoxMeasurement::iid, [&] {
            if (!value)
                RaiseCOMError(CC_TEST_BOX, OC_UNASSIGNED_PARAM);
            CheckHr(value->AssignTo(fAvailable.get()));
        });
    }

protected:
    // The chosen box; the first available one is chosen when none was.
    virtual ComPtr<ITestBox> DoGetTestBox() {
        if (!fTestBox) {
            LONG count = 0;
            CheckHr(fAvailable->get_Count(&count));
            if (count > 0)
                CheckHr(fAvailable->get_Items(0, fTestBox.put()));
        }
        return fTestBox;
    }
    virtual void DoSetTestBox(ITestBox* value) { fTestBox = value; }

    ComPtr<ITestBoxList> fAvailable;
    ComPtr<ITestBox> fTestBox;
};

} // namespace marlix
