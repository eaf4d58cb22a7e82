// The flat exports of libTelvex.so (one call-ordered API over the selected programming box
// and the Pelagon chip protocol). Every function returns 0 or a code of
// telvex/protocol/errors.h and never throws. Side arguments are 0 or 1; text buffers hold
// 256 bytes and receive at most 255 characters and the terminating zero.
//
// Call order: Open, then SetSideAndCheckConnection, then TimingSDA must succeed before
// ReadSDA, WriteSDA and the Pelg_ functions (1011 otherwise); Pelg_Status must succeed before
// the other Pelg_ functions. The _VB twins take automation arrays (bytes VT_UI1, words
// VT_I4, one dimension) and texts; an array they create belongs to the caller.
#pragma once

#include "com/bstr.h"
#include "com/safearray.h"

#include <cstdint>

// C linkage keeps the exported names unmangled, so a program can look them up as written below;
// default visibility exports them even when the library is built with hidden symbols.
#define TELVEX_API extern "C" __attribute__((visibility("default")))

// Takes 1 to 4. Success puts a closed box in place, so the whole call order starts again; a
// refused type (1001) or a box that cannot be made (1010) keeps the old one.
TELVEX_API std::int32_t SelectProgrammer(std::int32_t type);
// The answer is a return code, not a truth value: 0 means supported, 1003 not.
TELVEX_API std::int32_t IsProgrammerSupported(std::int32_t type);
// After a failure the state stays closed, and the box's own code can be fetched with
// GetLastProgrammerError.
TELVEX_API std::int32_t Open(std::int32_t window);
TELVEX_API std::int32_t Close();
// Also gives up an earlier timing: if the side has no instrument (1008), the state falls back to
// open, and ReadSDA is refused until this call and TimingSDA have succeeded again.
TELVEX_API std::int32_t SetSideAndCheckConnection(std::int32_t side);
TELVEX_API std::int32_t TimingSDA(std::int32_t side, double* clock_hz);
// Lengths count bits, not bytes: a command word is 24 bits in three bytes. 25 command bits, or -1
// or 553 reply bits, are refused with 1001.
TELVEX_API std::int32_t ReadSDA(std::int32_t side, std::uint8_t* command, std::uint8_t* reply,
                                std::int32_t command_bits, std::int32_t reply_bits);
TELVEX_API std::int32_t WriteSDA(std::int32_t side, std::uint8_t* data, std::uint8_t* reply,
                                 std::int32_t command_bits, std::int32_t bits);
TELVEX_API std::int32_t WhichChip(std::int32_t side, std::int32_t* kind);
// A raw status command sent through ReadSDA does not replace this call: only its success opens the
// way to the other Pelg_ functions.
TELVEX_API std::int32_t Pelg_Status(std::int32_t side, std::int32_t* mode_error,
                                    std::int32_t* command_valid, std::int32_t* crc_on,
                                    std::int32_t* flag4, std::int32_t* status);
TELVEX_API std::int32_t Pelg_ReadSDAPage(std::int32_t side, std::uint8_t* page);
// Page numbers have 11 bits, so first_page 2048 is refused, as are the counts 0 and 2049.
TELVEX_API std::int32_t Pelg_ReadEEPROM(std::int32_t side, std::uint8_t* buffer,
                                        std::int32_t first_page, std::int32_t page_count);
TELVEX_API std::int32_t Pelg_WriteEEPROM(std::int32_t side, std::uint8_t* buffer,
                                         std::int32_t first_page, std::int32_t page_count);
// The count field of a command word has four bits, so more than 15 words cannot travel in one
// command. Address 0x10000 and the counts 0 and 0x10001 are refused.
TELVEX_API std::int32_t Pelg_ReadMem(std::int32_t side, std::int32_t* words, std::int32_t address,
                                     std::int32_t count, std::int32_t selector);
TELVEX_API std::int32_t Pelg_WriteMem(std::int32_t side, std::int32_t* words, std::int32_t address,
                                      std::int32_t count, std::int32_t selector);
// The command number must fit 15 bits (0x8000 is refused) and the argument one bit.
TELVEX_API std::int32_t Pelg_ShortUserCommand(std::int32_t side, std::int32_t command,
                                              std::int32_t argument);
TELVEX_API std::int32_t Pelg_LongUserCommand(std::int32_t side, std::int32_t command,
                                             std::uint8_t* data);
TELVEX_API std::int32_t Pelg_OpenMasterLock(std::int32_t side, std::uint8_t* key);
TELVEX_API std::int32_t Pelg_DownloadFirmware(std::int32_t side, const char* path);
TELVEX_API std::int32_t Dov_ConfigureSDA(std::int32_t value);
// Checks the state, then the value, then the box: 256 gives 1011 while closed and 1001 once open,
// and a valid 10 gives 1013 on a box of another kind.
TELVEX_API std::int32_t ZAPRYX_SetPin5Voltage(std::int16_t value);
// The VU_ and NL_ functions give 1013 when another kind of box is selected, even before Open.
TELVEX_API std::int32_t VU_GetNumberOfProgrammers(std::int32_t* count);
TELVEX_API std::int32_t VU_SelectProgrammer(std::int32_t index);
TELVEX_API std::int32_t VU_GetSerialNumber(std::int32_t* id);
TELVEX_API std::int32_t NL_ExternalLogin(std::uint8_t handle);
TELVEX_API std::int32_t NL_ExternalLogout(std::uint8_t handle);
TELVEX_API std::int32_t NL_SetFirmwareImage(const char* path);
// A code outside the table still returns 0 and yields the text "Unknown Error".
TELVEX_API std::int32_t GetErrorString(std::int32_t code, char* text);
// Reading clears the code: a second call gives 0.
TELVEX_API std::int32_t GetLastProgrammerError(std::int32_t* code);
TELVEX_API std::int32_t GetProgrammerErrorString(std::int32_t code, char* text);
TELVEX_API std::int32_t GetDLLVersion(std::int32_t* major, std::int32_t* minor,
                                      std::int32_t* build);
TELVEX_API std::int32_t GetDLLVersionString(char* text);

// Arrays come as the address of a pointer so that one the function creates can be handed back
// through it.
TELVEX_API std::int32_t ReadSDA_VB(std::int32_t side, SAFEARRAY** command, SAFEARRAY** reply,
                                   std::int32_t command_bits, std::int32_t reply_bits);
TELVEX_API std::int32_t WriteSDA_VB(std::int32_t side, SAFEARRAY** data, SAFEARRAY** reply,
                                    std::int32_t command_bits, std::int32_t bits);
TELVEX_API std::int32_t Pelg_ReadSDAPage_VB(std::int32_t side, SAFEARRAY** page);
TELVEX_API std::int32_t Pelg_ReadEEPROM_VB(std::int32_t side, SAFEARRAY** buffer,
                                           std::int32_t first_page, std::int32_t page_count);
TELVEX_API std::int32_t Pelg_WriteEEPROM_VB(std::int32_t side, SAFEARRAY** buffer,
                                            std::int32_t first_page, std::int32_t page_count);
TELVEX_API std::int32_t Pelg_ReadMem_VB(std::int32_t side, SAFEARRAY** words, std::int32_t address,
                                        std::int32_t count, std::int32_t selector);
TELVEX_API std::int32_t Pelg_WriteMem_VB(std::int32_t side, SAFEARRAY** words, std::int32_t address,
                                         std::int32_t count, std::int32_t selector);
TELVEX_API std::int32_t Pelg_LongUserCommand_VB(std::int32_t side, std::int32_t command,
                                                SAFEARRAY** data);
TELVEX_API std::int32_t Pelg_OpenMasterLock_VB(std::int32_t side, SAFEARRAY** key);
TELVEX_API std::int32_t Pelg_DownloadFirmware_VB(std::int32_t side, BSTR path);
TELVEX_API std::int32_t NL_SetFirmwareImage_VB(BSTR path);
TELVEX_API std::int32_t GetErrorString_VB(std::int32_t code, BSTR* text);
TELVEX_API std::int32_t GetProgrammerErrorString_VB(std::int32_t code, BSTR* text);
TELVEX_API std::int32_t GetDLLVersionString_VB(BSTR* text);
