/*
 * Implements a small PSL library for the framework tests: one module with a gain, and three PSLs
 * that turn module state into protocol words and back. A submit reads the parent module and sends
 * words through fDevice; an acquire fills a list from the device and writes its first word into
 * the module. Failed calls are raised through CheckHr. The class table and kPslOrder at the end
 * tie the classes to the library's exports.
 */
#include "test_psl.h"

#include "core/model/base_module.h"
#include "psl/framework/base_psl.h"
#include "psl/framework/psl_registration.h"
#include "psl/framework/tests/psl_test_support.h"

namespace {

using namespace marlix;
using namespace psltest;

class TTestModule : public TProfileModule<TTestModule, ITestModule> {
    using Base = TProfileModule<TTestModule, ITestModule>;

public:
    static constexpr const char* kProgId = PROGID_TestModule;

    HRESULT get_Gain(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = fGain;
        return S_OK;
    }
    HRESULT put_Gain(LONG value) override {
        fGain = value;
        return S_OK;
    }

protected:
    GUID DoGetGuid() override { return CLSID_TestModule; }
    // Adds the module's own interface to those the base already reports; without the base call the
    // inherited ones would be denied.
    bool DoIsImplemented(const IID& iid) override {
        return Base::DoIsImplemented(iid) || iid == ITestModule::iid;
    }

private:
    LONG fGain = 0;
};

class TTestModulePsl : public TProfilePsl<TTestModulePsl> {
public:
    static constexpr const char* kProgId = PROGID_TestModulePsl;
    LONG GetClassCode() override { return CC_ADM_PSL; }

protected:
    GUID DoGetGuid() override { return CLSID_TestModulePsl; }
    GUID DoGetParentGuid() override { return CLSID_TestModule; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return 0x2D; }
    LONG DoGetRevisionMin() override { return 2; }
    LONG DoGetDLLUpdateMax() override { return 5; }
    LONG DoGetRecordID() override { return kRecordTest; }

    void Set_Parent(IBaseModule* value) override {
        // A null value supports nothing and is refused like a foreign module. The check comes
        // before the base stores the value, so a refusal leaves the old parent in place and
        // Module() can rely on ITestModule.
        if (!Supports<ITestModule>(value))
            RaiseCOMError(GetClassCode(), OC_INCOMPATIBLE_PARENT);
        TProfilePsl::Set_Parent(value);
    }
    void DoSubmitData() override {
        // The base step goes first, because the lines below use the parent and fDevice without
        // checks of their own.
        TProfilePsl::DoSubmitData();
        LONG gain = 0;
        CheckHr(Module()->get_Gain(&gain));
        CheckHr(fDevice->SubmitProtocolData(kCmdGain, Words({gain}).get()));
    }
    void DoAcquireData() override {
        TProfilePsl::DoAcquireData();
        ComPtr<IIntegerList> reply = CreateList<IIntegerList>();
        CheckHr(fDevice->AcquireProtocolData(kCmdReadGain, reply.get()));
        // Only the first word of the reply counts. If it cannot be read, Item raises before
        // put_Gain and the module keeps its gain.
        CheckHr(Module()->put_Gain(Item(reply.get(), 0)));
    }
    ComPtr<ILiveControlModule> DoGetLiveControlCommands() override {
        // Starts from the base's new, empty list. The last arguments, 0 and 1, are the command
        // indexes that DoExecuteCommand tells apart, so the two methods must change together.
        ComPtr<ILiveControlModule> module = TProfilePsl::DoGetLiveControlCommands();
        CheckHr(module->Add(NewCommand(CLSID_LiveControlItem, "TEST_FREEZE", 0).get()));
        CheckHr(module->Add(NewCommand(CLSID_LiveControlIntegersItem, "TEST_READ", 1).get()));
        return module;
    }
    void DoExecuteCommand(ILiveControlItem** item) override {
        // Comes before the item is looked at, so a missing device is reported even when the item
        // is empty as well.
        ValidateDependencies();
        ILiveControlItem& command = CommandItem(item);
        LONG index = -1;
        CheckHr(command.get_CommandIndex(&index));
        if (index == 0) {
            CheckHr(fDevice->SubmitProtocolData(kCmdFreeze, Words({}).get()));
            return;
        }
        ComPtr<ILiveControlIntegersItem> withData = QueryAs<ILiveControlIntegersItem>(&command);
        // Index 1 also needs an item that can carry integers: a plain item with index 1 is refused
        // just like an item with index 5.
        if (index != 1 || !withData)
            RaiseCOMError(GetClassCode(), OC_INVALID_COMMAND_ID);
        ComPtr<IIntegerList> data;
        CheckHr(withData->get_Data(data.put()));
        // The reply goes straight into the item's list, where the caller reads it after the
        // command has run.
        CheckHr(fDevice->AcquireProtocolData(kCmdReadBack, data.get()));
    }

private:
    ComPtr<ITestModule> Module() { return QueryAs<ITestModule>(fParent.get()); }
};

class TTestInputPsl : public TProfilePsl<TTestInputPsl> {
public:
    static constexpr const char* kProgId = PROGID_TestInputPsl;
    LONG GetClassCode() override { return CC_PROFILE_PSL; }

protected:
    GUID DoGetGuid() override { return CLSID_TestInputPsl; }
    GUID DoGetParentGuid() override { return CLSID_FrontMicInputModule; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return kTestFirmwareId; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_FRONT_MIC; }
    LONG DoGetRecordID() override { return kRecordInput; }

    void DoSubmitData() override {
        TProfilePsl::DoSubmitData();
        VARIANT_BOOL d = VARIANT_FALSE;
        CheckHr(Module()->get_Default(&d));
        CheckHr(fDevice->SubmitProtocolData(kCmdInput, Words({d ? 1 : 0}).get()));
    }
    void DoAcquireData() override {
        TProfilePsl::DoAcquireData();
        ComPtr<IIntegerList> reply = CreateList<IIntegerList>();
        CheckHr(fDevice->AcquireProtocolData(kCmdReadInput, reply.get()));
        // Any word other than 0 counts as true, while the submit above sends just 1 or 0.
        CheckHr(Module()->put_Default(ToVariantBool(Item(reply.get(), 0) != 0)));
    }
    ComPtr<IIntegerList> DoGetRecordData() override {
        TProfilePsl::DoGetRecordData();
        if (fRecord) {
            // Hands out a copy, so a caller that edits the returned list does not change the
            // stored record.
            ComPtr<IIntegerList> copy = CreateList<IIntegerList>();
            CheckHr(fRecord->AssignTo(copy.get()));
            return copy;
        }
        return Words({0x1234, -2});
    }
    // Keeps a reference to the given list. While fRecord is null, DoGetRecordData answers with the
    // built-in pair.
    void DoSetRecordData(IIntegerList* value) override { fRecord = value; }

private:
    ComPtr<IInputModule> Module() { return QueryAs<IInputModule>(fParent.get()); }
    ComPtr<IIntegerList> fRecord;
};

// Derives from TBasePSL and not TProfilePsl, so it has no record and offers no IProfilePsl.
class TTestBeepPsl : public TBasePSL<TTestBeepPsl> {
public:
    static constexpr const char* kProgId = PROGID_TestBeepPsl;
    LONG GetClassCode() override { return CC_BASE_PSL; }

protected:
    GUID DoGetGuid() override { return CLSID_TestBeepPsl; }
    GUID DoGetParentGuid() override { return CLSID_BeepTestModule; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return kTestFirmwareId; }
    LONG DoGetFirmwareSubType() override { return PSL_SUBTYPE_BEEP_TEST; }

    void DoSubmitData() override {
        TBasePSL::DoSubmitData();
        CheckHr(fDevice->SubmitProtocolData(kCmdBeep, Words({NumBeepsOf(fParent.get())}).get()));
    }
};

using com::module::ApartmentClass;

// The PSLs stand in the same order as in kPslOrder, which the category order depends on. The
// module class is listed here alone: it needs the standard registration but is no PSL.
const com::module::ClassTable classes{{
    ApartmentClass(CLSID_TestModule, &TTestModule::CreateInstance, PROGID_TestModule),
    ApartmentClass(CLSID_TestModulePsl, &TTestModulePsl::CreateInstance, PROGID_TestModulePsl),
    ApartmentClass(CLSID_TestInputPsl, &TTestInputPsl::CreateInstance, PROGID_TestInputPsl),
    ApartmentClass(CLSID_TestBeepPsl, &TTestBeepPsl::CreateInstance, PROGID_TestBeepPsl),
}};

} // namespace

// The order in which the PSL classes join the category.
static const CLSID kPslOrder[] = {CLSID_TestModulePsl, CLSID_TestInputPsl, CLSID_TestBeepPsl};
MARLIX_PSL_LIBRARY_EXPORTS(kPslOrder)
