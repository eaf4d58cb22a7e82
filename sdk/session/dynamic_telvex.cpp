/*
 * Loads a library from the path given to the constructor and fills the object's public function
 * pointers from its exports. If the load fails, the work stops there with every entry null and
 * fIsLoaded false. After a load the table is bound in one call and, should that fail, again name
 * by name, so a caller has to test an entry before using it. ErrorMessage, which receives the
 * failures, does nothing.
 */
#include "session/dynamic_telvex.h"

#include <array>
#include <utility>

#include "dynlib/dynlib.h"

namespace marlix::session {

TDynamicTelvex::TDynamicTelvex(std::string path) : fCommDllName(std::move(path)) {
    LoadMethodPointers();
}

void TDynamicTelvex::LoadMethodPointers() {
    dynlib::Library lib;
    if (lib.Load(fCommDllName) != dynlib::Status::Ok) {
        ErrorMessage(fCommDllName);
        return;
    }
    fLib = lib.handle();
    // A symbol looked up by name carries no type, so a wrong signature shows only when the entry
    // is called. A new row needs kExportCount raised with it, or the initialisers no longer fit
    // the array.
    const std::array<dynlib::Export, kExportCount> table{
        dynlib::Bind("SelectProgrammer", SelectProgrammer),
        dynlib::Bind("Open", Open),
        dynlib::Bind("Close", Close),
        dynlib::Bind("SetSideAndCheckConnection", SetSideAndCheckConnection),
        dynlib::Bind("TimingSDA", TimingSDA),
        dynlib::Bind("ReadSDA", ReadSDA),
        dynlib::Bind("WriteSDA", WriteSDA),
        dynlib::Bind("WhichChip", WhichChip),
        dynlib::Bind("Pelg_Status", Pelg_Status),
        dynlib::Bind("Pelg_ReadSDAPage", Pelg_ReadSDAPage),
        dynlib::Bind("Pelg_ReadEEPROM", Pelg_ReadEEPROM),
        dynlib::Bind("Pelg_WriteEEPROM", Pelg_WriteEEPROM),
        dynlib::Bind("Pelg_WriteEEPROM_VB", Pelg_WriteEEPROM_VB),
        dynlib::Bind("Pelg_ReadMem", Pelg_ReadMem),
        dynlib::Bind("Pelg_WriteMem", Pelg_WriteMem),
        dynlib::Bind("Pelg_ShortUserCommand", Pelg_ShortUserCommand),
        dynlib::Bind("Pelg_LongUserCommand", Pelg_LongUserCommand),
        dynlib::Bind("Pelg_OpenMasterLock", Pelg_OpenMasterLock),
        dynlib::Bind("Pelg_DownloadFirmware", Pelg_DownloadFirmware),
        dynlib::Bind("ZAPRYX_SetPin5Voltage", ZAPRYX_SetPin5Voltage),
        dynlib::Bind("VU_GetNumberOfProgrammers", VU_GetNumberOfProgrammers),
        dynlib::Bind("VU_SelectProgrammer", VU_SelectProgrammer),
        dynlib::Bind("VU_GetSerialNumber", VU_GetSerialNumber),
        dynlib::Bind("NL_ExternalLogin", NL_ExternalLogin),
        dynlib::Bind("NL_ExternalLogout", NL_ExternalLogout),
        dynlib::Bind("NL_SetFirmwareImage", NL_SetFirmwareImage),
        dynlib::Bind("GetErrorString", GetErrorString),
        dynlib::Bind("GetLastProgrammerError", GetLastProgrammerError),
        dynlib::Bind("GetProgrammerErrorString", GetProgrammerErrorString),
        dynlib::Bind("GetDLLVersion", GetDLLVersion),
        dynlib::Bind("GetDLLVersionString", GetDLLVersionString),
    };
    if (lib.BindAll(table) != dynlib::Status::Ok) {
        // BindAll is all or nothing; a library that lacks a name still serves the others.
        for (const dynlib::Export& e : table) {
            *e.slot = lib.Symbol(e.name);
            if (*e.slot == nullptr)
                ErrorMessage(e.name);
        }
    }
    // The module stays for the life of the process, as the entries point into it.
    lib.Release();
    // Set even when exports were missing: isLoaded tells that the module is in memory, not that a
    // given entry can be called.
    fIsLoaded = true;
}

void TDynamicTelvex::ErrorMessage(const std::string&) {}

} // namespace marlix::session
