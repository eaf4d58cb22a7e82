// TDynamicTelvex: the low-level interface library Telvex, loaded at run time from a full path
// and bound by name. A missing file or a missing export does not fail: the entry stays
// empty, and the session refuses an operation that needs it. The library stays loaded for the
// rest of the process; a second binding of the same file gets the same module.
#pragma once

#include <cstdint>
#include <string>

#include "com/safearray.h"

namespace marlix::session {

class TDynamicTelvex {
public:
    using SelectProgrammerFn = int32_t (*)(int32_t type);
    using OpenFn = int32_t (*)(int32_t window);
    using CloseFn = int32_t (*)();
    using SetSideAndCheckConnectionFn = int32_t (*)(int32_t side);
    using TimingSDAFn = int32_t (*)(int32_t side, double* clock);
    using SdaFn = int32_t (*)(int32_t side, uint8_t* command, uint8_t* reply, int32_t commandBits,
                              int32_t replyBits);
    using WhichChipFn = int32_t (*)(int32_t side, int32_t* chip);
    using StatusFn = int32_t (*)(int32_t side, int32_t*, int32_t*, int32_t*, int32_t*, int32_t*);
    using ReadSDAPageFn = int32_t (*)(int32_t side, uint8_t* page);
    using EepromFn = int32_t (*)(int32_t side, uint8_t* buffer, int32_t firstPage, int32_t pages);
    using EepromVbFn = int32_t (*)(int32_t side, SAFEARRAY** buffer, int32_t firstPage,
                                   int32_t pages);
    using MemFn = int32_t (*)(int32_t side, int32_t* words, int32_t address, int32_t count,
                              int32_t flag);
    using ShortUserCommandFn = int32_t (*)(int32_t side, int32_t command, int32_t argument);
    using LongUserCommandFn = int32_t (*)(int32_t side, int32_t command, uint8_t* block);
    using MasterLockFn = int32_t (*)(int32_t side, uint8_t* key);
    using DownloadFirmwareFn = int32_t (*)(int32_t side, const char* path);
    using SetPin5VoltageFn = int32_t (*)(int16_t voltage);
    using CountFn = int32_t (*)(int32_t* count);
    using IndexFn = int32_t (*)(int32_t index);
    using HandleFn = int32_t (*)(uint8_t handle);
    using PathFn = int32_t (*)(const char* path);
    using ErrorStringFn = int32_t (*)(int32_t code, char* text);
    using VersionFn = int32_t (*)(int32_t* major, int32_t* minor, int32_t* build);
    using VersionStringFn = int32_t (*)(char* text);

    // Stores the path and binds at once (LoadMethodPointers).
    explicit TDynamicTelvex(std::string path);
    TDynamicTelvex(const TDynamicTelvex&) = delete;
    TDynamicTelvex& operator=(const TDynamicTelvex&) = delete;

    const std::string& CommDllName() const { return fCommDllName; }
    void* hLib() const { return fLib; }
    bool isLoaded() const { return fIsLoaded; }

    // The entries, in binding order; null while unbound.
    SelectProgrammerFn SelectProgrammer = nullptr;
    OpenFn Open = nullptr;
    CloseFn Close = nullptr;
    SetSideAndCheckConnectionFn SetSideAndCheckConnection = nullptr;
    TimingSDAFn TimingSDA = nullptr;
    SdaFn ReadSDA = nullptr;
    SdaFn WriteSDA = nullptr;
    WhichChipFn WhichChip = nullptr;
    StatusFn Pelg_Status = nullptr;
    ReadSDAPageFn Pelg_ReadSDAPage = nullptr;
    EepromFn Pelg_ReadEEPROM = nullptr;
    EepromFn Pelg_WriteEEPROM = nullptr;
    EepromVbFn Pelg_WriteEEPROM_VB = nullptr;
    MemFn Pelg_ReadMem = nullptr;
    MemFn Pelg_WriteMem = nullptr;
    ShortUserCommandFn Pelg_ShortUserCommand = nullptr;
    LongUserCommandFn Pelg_LongUserCommand = nullptr;
    MasterLockFn Pelg_OpenMasterLock = nullptr;
    DownloadFirmwareFn Pelg_DownloadFirmware = nullptr;
    SetPin5VoltageFn ZAPRYX_SetPin5Voltage = nullptr;
    CountFn VU_GetNumberOfProgrammers = nullptr;
    IndexFn VU_SelectProgrammer = nullptr;
    CountFn VU_GetSerialNumber = nullptr;
    HandleFn NL_ExternalLogin = nullptr;
    HandleFn NL_ExternalLogout = nullptr;
    PathFn NL_SetFirmwareImage = nullptr;
    ErrorStringFn GetErrorString = nullptr;
    CountFn GetLastProgrammerError = nullptr;
    ErrorStringFn GetProgrammerErrorString = nullptr;
    VersionFn GetDLLVersion = nullptr;
    VersionStringFn GetDLLVersionString = nullptr;

    static constexpr int kExportCount = 31;

private:
    void LoadMethodPointers();
    // Reports a load or binding failure: deliberately nothing, the session finds the gap.
    void ErrorMessage(const std::string& text);

    std::string fCommDllName;
    void* fLib = nullptr;
    bool fIsLoaded = false;
};

// The file name of the library, looked for only in the session library's own folder.
inline constexpr const char* kTelvexFileName = "libTelvex.so";

} // namespace marlix::session
