// Objects of the tests' own: a PSL that records what its module asks of it and offers live
// commands, and a concrete amplification module.
#pragma once

#include <vector>

#include "core/model/amplification_module.h"
#include "psl/framework/base_psl.h"

namespace modeltest {

inline constexpr CLSID CLSID_RecordingPsl = MakeGuid("{5D6E7F80-1A2B-4C3D-8E9F-A0B1C2D3E4F5}");
inline constexpr CLSID CLSID_TestAmplificationModule =
    MakeGuid("{5D6E7F80-1A2B-4C3D-8E9F-A0B1C2D3E4F6}");

// Counts submissions and acquisitions without a device, offers `commands` live commands
// named "CMD0", "CMD1", ... and records the index of each command it runs.
class RecordingPsl : public marlix::TBasePSL<RecordingPsl> {
public:
    static constexpr const char* kProgId = "MarlixModelTest.RecordingPsl";

    int submits = 0;
    int acquires = 0;
    int commands = 0;
    std::vector<LONG> executed;
    HRESULT failWith = S_OK;

    LONG GetClassCode() override { return marlix::CC_BASE_PSL; }

protected:
    GUID DoGetGuid() override { return CLSID_RecordingPsl; }
    GUID DoGetParentGuid() override { return GUID_NULL; }
    GUID DoGetHalGuid() override { return CLSID_PelagonHal; }
    LONG DoGetFirmwareID() override { return 0x100; }
    void DoSubmitData() override {
        if (FAILED(failWith))
            throw com::Error(failWith, "recording PSL refused");
        ++submits;
    }
    void DoAcquireData() override { ++acquires; }
    ComPtr<ILiveControlModule> DoGetLiveControlCommands() override {
        ComPtr<ILiveControlModule> module = TBasePSL::DoGetLiveControlCommands();
        for (int i = 0; i < commands; ++i) {
            const std::string name = "CMD" + std::to_string(i);
            marlix::CheckHr(module->Add(NewCommand(CLSID_LiveControlItem, name.c_str(), i).get()));
        }
        return module;
    }
    void DoExecuteCommand(ILiveControlItem** item) override {
        LONG index = -1;
        marlix::CheckHr(CommandItem(item).get_CommandIndex(&index));
        executed.push_back(index);
    }
};

class TestAmplificationModule : public marlix::TAmplificationModule<TestAmplificationModule> {
public:
    static constexpr const char* kProgId = "MarlixModelTest.AmplificationModule";

protected:
    GUID DoGetGuid() override { return CLSID_TestAmplificationModule; }
};

} // namespace modeltest
