// The test PSL library: a module of its own and three PSLs built on the framework, for the
// framework's tests. Its classes and their commands:
// - TestModule (ITestModule, a profile module with one setting, Gain), served by TestModulePsl:
//   submit sends kCmdGain [Gain]; acquire reads kCmdReadGain into Gain; record kRecordTest is
//   not stored (RecordData stays the framework's); live commands "TEST_FREEZE" (index 0, sends
//   kCmdFreeze []) and "TEST_READ" (index 1, an integers item whose Data receives the reply to
//   kCmdReadBack). Refuses a parent that is not a TestModule.
// - TestInputPsl serves the core's FrontMicInputModule: submit sends kCmdInput [Default];
//   acquire reads kCmdReadInput into Default; record kRecordInput holds {0x1234, -2}, and a
//   record put is kept for the test to read back as RecordData.
// - TestBeepPsl serves the core's BeepTestModule (a device-wide module): submit sends
//   kCmdBeep [NumBeeps].
#pragma once

#include "core/model/interfaces.h"

inline constexpr CLSID CLSID_TestModule = MakeGuid("{A1B2C3D4-0001-4E5F-8A9B-0C1D2E3F4A01}");
inline constexpr CLSID CLSID_TestModulePsl = MakeGuid("{A1B2C3D4-0001-4E5F-8A9B-0C1D2E3F4A02}");
inline constexpr CLSID CLSID_TestInputPsl = MakeGuid("{A1B2C3D4-0001-4E5F-8A9B-0C1D2E3F4A03}");
inline constexpr CLSID CLSID_TestBeepPsl = MakeGuid("{A1B2C3D4-0001-4E5F-8A9B-0C1D2E3F4A04}");

inline constexpr const char* PROGID_TestModule = "MarlixTestPsl.TestModule";
inline constexpr const char* PROGID_TestModulePsl = "MarlixTestPsl.TestModulePsl";
inline constexpr const char* PROGID_TestInputPsl = "MarlixTestPsl.TestInputPsl";
inline constexpr const char* PROGID_TestBeepPsl = "MarlixTestPsl.TestBeepPsl";

inline constexpr LONG kCmdGain = 200;
inline constexpr LONG kCmdReadGain = 201;
inline constexpr LONG kCmdFreeze = 202;
inline constexpr LONG kCmdReadBack = 203;
inline constexpr LONG kCmdInput = 100;
inline constexpr LONG kCmdReadInput = 101;
inline constexpr LONG kCmdBeep = 300;
inline constexpr LONG kRecordTest = 40;
inline constexpr LONG kRecordInput = 41;
inline constexpr LONG kTestFirmwareId = 0x100;

struct ITestModule : IProfileModule {
    static constexpr IID iid = MakeGuid("{A1B2C3D4-0001-4E5F-8A9B-0C1D2E3F4A10}");
    using base_interface = IProfileModule;
    virtual HRESULT get_Gain(LONG* out) = 0;
    virtual HRESULT put_Gain(LONG value) = 0;

protected:
    ~ITestModule() = default;
};
