// The exports of libTelvex.so that the command-line programs call, bound at run time from
// an absolute path as an application binds them.
#pragma once

#include "dynlib/dynlib.h"

#include <cstdint>
#include <string>

// The pointers lead into the loaded library, so they are usable only after BindTelvex has
// succeeded and while its dynlib::Library stays loaded. Binding goes by name, and a name carries
// no signature: a parameter list that differs from the export's would still bind and then fail at
// the call.
struct TelvexApi {
    // The tests call these in the order SelectProgrammer, Open, SetSideAndCheckConnection,
    // TimingSDA, Pelg_Status, and take 0 as success at each step.
    std::int32_t (*SelectProgrammer)(std::int32_t);
    std::int32_t (*Open)(std::int32_t);
    std::int32_t (*Close)();
    std::int32_t (*SetSideAndCheckConnection)(std::int32_t);
    std::int32_t (*TimingSDA)(std::int32_t, double*);
    std::int32_t (*WhichChip)(std::int32_t, std::int32_t*);
    std::int32_t (*Pelg_Status)(std::int32_t, std::int32_t*, std::int32_t*, std::int32_t*,
                                std::int32_t*, std::int32_t*);
    std::int32_t (*Pelg_ReadSDAPage)(std::int32_t, std::uint8_t*);
    // The buffer comes without a length, so the caller must size it: 32 bytes a page, 64 for two
    // pages.
    std::int32_t (*Pelg_ReadEEPROM)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t);
    std::int32_t (*Pelg_WriteEEPROM)(std::int32_t, std::uint8_t*, std::int32_t, std::int32_t);
    // Each memory word takes a whole std::int32_t in the buffer, so three words need 12 bytes.
    std::int32_t (*Pelg_ReadMem)(std::int32_t, std::int32_t*, std::int32_t, std::int32_t,
                                 std::int32_t);
    std::int32_t (*Pelg_WriteMem)(std::int32_t, std::int32_t*, std::int32_t, std::int32_t,
                                  std::int32_t);
    std::int32_t (*Pelg_ShortUserCommand)(std::int32_t, std::int32_t, std::int32_t);
    std::int32_t (*Pelg_LongUserCommand)(std::int32_t, std::int32_t, std::uint8_t*);
    std::int32_t (*Pelg_OpenMasterLock)(std::int32_t, std::uint8_t*);
    std::int32_t (*Pelg_DownloadFirmware)(std::int32_t, const char*);
    // The text functions get no buffer size either, so the caller has to provide room for the
    // longest text.
    std::int32_t (*GetErrorString)(std::int32_t, char*);
    std::int32_t (*GetLastProgrammerError)(std::int32_t*);
    std::int32_t (*GetProgrammerErrorString)(std::int32_t, char*);
    std::int32_t (*GetDLLVersionString)(char*);
};

// Loads path into lib and binds every member of api; on failure lib.error() says what is
// missing.
inline bool BindTelvex(dynlib::Library& lib, const std::string& path, TelvexApi& api) {
    // Cleared first, so that after a failed Load the members are null rather than left over from
    // an earlier binding.
    api = {};
    // The names are looked up only once Load has succeeded, since && stops at the first failure. A
    // new member of TelvexApi needs its own entry in this list, or it stays null while the
    // function still returns true.
    return lib.Load(path) == dynlib::Status::Ok &&
           lib.BindAll({dynlib::Bind("SelectProgrammer", api.SelectProgrammer),
                        dynlib::Bind("Open", api.Open),
                        dynlib::Bind("Close", api.Close),
                        dynlib::Bind("SetSideAndCheckConnection", api.SetSideAndCheckConnection),
                        dynlib::Bind("TimingSDA", api.TimingSDA),
                        dynlib::Bind("WhichChip", api.WhichChip),
                        dynlib::Bind("Pelg_Status", api.Pelg_Status),
                        dynlib::Bind("Pelg_ReadSDAPage", api.Pelg_ReadSDAPage),
                        dynlib::Bind("Pelg_ReadEEPROM", api.Pelg_ReadEEPROM),
                        dynlib::Bind("Pelg_WriteEEPROM", api.Pelg_WriteEEPROM),
                        dynlib::Bind("Pelg_ReadMem", api.Pelg_ReadMem),
                        dynlib::Bind("Pelg_WriteMem", api.Pelg_WriteMem),
                        dynlib::Bind("Pelg_ShortUserCommand", api.Pelg_ShortUserCommand),
                        dynlib::Bind("Pelg_LongUserCommand", api.Pelg_LongUserCommand),
                        dynlib::Bind("Pelg_OpenMasterLock", api.Pelg_OpenMasterLock),
                        dynlib::Bind("Pelg_DownloadFirmware", api.Pelg_DownloadFirmware),
                        dynlib::Bind("GetErrorString", api.GetErrorString),
                        dynlib::Bind("GetLastProgrammerError", api.GetLastProgrammerError),
                        dynlib::Bind("GetProgrammerErrorString", api.GetProgrammerErrorString),
                        dynlib::Bind("GetDLLVersionString", api.GetDLLVersionString)}) ==
               dynlib::Status::Ok;
}
