// A zapdrv for tests whose every call succeeds and whose GetSystemID reports another driver
// version, with a count of the logouts.
#include <cstdint>
#include <cstring>

// C linkage keeps the names unmangled, and default visibility exports them even when the build
// hides symbols, so they can be found by name once the library is loaded.
#define FAKE extern "C" __attribute__((visibility("default")))

namespace {
// Counted from the loading of the library and never reset, so a test that needs a difference must
// take the count before and after.
int g_logouts = 0;
bool g_logged_in = false;
} // namespace

FAKE std::int32_t FakeLogouts() {
    return g_logouts;
}
// Zero here means no error, whereas the calls below report success with 1.
FAKE std::int32_t GetLastZapryxError() {
    return 0;
}
FAKE const char* GetErrorString(std::int32_t) {
    return "fake";
}
FAKE std::int32_t AnyLoggedIn() {
    return g_logged_in ? 1 : 0;
}
FAKE std::int32_t Login(std::int32_t) {
    g_logged_in = true;
    return 1;
}
// Counts every call, even one made when nobody is logged in.
FAKE std::int32_t Logout() {
    g_logged_in = false;
    ++g_logouts;
    return 1;
}
// Every buffer must have room for the text and its closing zero, at most 5 bytes.
FAKE std::int32_t GetSystemID(char* t1, char* t2, char* t3, char* t4, char* version) {
    std::strcpy(t1, "FAKE");
    std::strcpy(t2, "F");
    std::strcpy(t3, "9.9");
    std::strcpy(t4, "0");
    std::strcpy(version, "2.24");
    return 1;
}

#define OK0(name)                                                                                  \
    FAKE std::int32_t name() {                                                                     \
        return 1;                                                                                  \
    }
// Takes whatever arguments the real call has and looks at none of them. Output arguments are
// therefore left as the caller set them.
#define OKN(name)                                                                                  \
    FAKE std::int32_t name(...) {                                                                  \
        return 1;                                                                                  \
    }
OK0(ClearInputBuffer)
OK0(ClearOutputBuffer)
OK0(SetHIInterfaceToDefault)
OK0(EndCommandSequence)
OKN(SetOutputDataLines)
OKN(SetOutput4Specification)
OKN(SetEnableIO)
OKN(SetVsupplyTimeout)
OKN(SetProgrammableVoltageSupply)
OKN(SetEnableProgVoltageSupply)
OKN(SetInputTimingComSpec)
OKN(LearnCommandSequence)
OKN(SetInputThresholdVoltage)
OKN(SetProgrammingVoltage)
OKN(StartDataInput)
OKN(SetEnableProgVoltagePin4)
OKN(SetTimeDelay)
OKN(SetDSDComSpecRO)
OKN(SetDSDComSpecExt)
OKN(ExecuteCommandSequence)
OKN(SetZapryxUserID)
OKN(SetDSDComSpec)
OKN(StartDataOutputAndInput)
OKN(SetEnable50mAbat)
OKN(GetZapryxUserID)
OKN(SetSelectedHI)
OKN(GetMeasuredIOVoltageValue)
OKN(GetInputData)
OKN(GetMeasuredTimingInput)
OKN(SetTimingSpec)
OKN(SetOutputBitStream)
