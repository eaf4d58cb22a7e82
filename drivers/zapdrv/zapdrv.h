// zapdrv: the driver of the Zapryx serial programming box.
//
// Every export turns one call into one command frame to the box and reads one reply. All
// exports return 1 for success and 0 for failure (unless listed otherwise); after a failure
// GetLastZapryxError() gives the error byte (ZapryxErrorCode below) and clears it. Arguments
// are 32-bit integers: a "byte" is sent as its low 8 bits, a "word" as its low 16 bits, high
// byte first. Outputs are written only on success.
//
// Output buffers, by export:
//   GetSystemID        four texts of at most 20, 4, 4 and 5 characters (buffers of 21, 5, 5 and
//                      6 bytes) and the driver version "2.25" (5 bytes)
//   GetZapryxUserID    6 characters and a terminating zero (7 bytes)
//   GetComSettings     "COMn,baud" (at most 11 bytes)
//   GetSwitchSettings  "OUT0".."OUT4" or "NONE", and "INT", "EXT" or "NONE" (5 bytes each)
//   GetLanguage        the language file's name, cut to 12 characters (13 bytes)
//   byte results       uint8_t arrays of the listed length; words and flags int32_t
//   GetInputData       the Bitstream's bit count on entry is the capacity of its data buffer in
//                      bits: a reply with more bits is refused (210) and nothing is copied.
//
// Saving settings: SetComSettings, SetSwitchSettings and SetLanguage with `save` write the
// settings file; when it cannot be written they return 0 with the error kErrSettingsFile.
// The settings in memory keep the change all the same (SetComSettings has already moved the
// port and the box to it); only the file misses it.
//
// Settings: ZAPRYX.INI [Settings] in the drivers' settings folder (boxctl/driver_files.h). The
// language file (LanguageWIN, default "ZAPRYXWIN.UK") is read as data: its texts are never
// used as format strings. A relative language path lies beside the library.
//
// Byte log (DRVLOG): the data bytes of bit-stream and program-page frames, which carry keys and
// unlock codes, and those frames' checksums are logged masked ("**"), never in the clear.
//
// One process-wide state; calls are serialised by a lock, so any thread may call.
#pragma once

#include <cstddef>
#include <cstdint>

#define ZAPDRV_API extern "C" __attribute__((visibility("default")))

// The bit-stream descriptor, packed as callers built against the driver lay it out: mode at
// 0, first word at 1, second word at 3, option at 5, bit count at 6, then the native pointer
// to the data at 8 (16 bytes with 64-bit pointers, 12 with 32-bit ones).
struct __attribute__((packed)) Bitstream {
    std::uint8_t Mode;
    std::uint16_t FirstWord;
    std::uint16_t SecondWord;
    std::uint8_t Option;
    std::uint16_t BitCount;
    std::uint8_t* Data; // bits MSB first from the first byte
};
static_assert(sizeof(Bitstream) == 8 + sizeof(void*), "Bitstream is packed");

namespace zapdrv {
// ZapryxErrorCode values.
constexpr std::uint8_t kErrTextRefusedZero = 99;
constexpr std::uint8_t kErrNoReply = 200;
constexpr std::uint8_t kErrWrite = 201;
constexpr std::uint8_t kErrOpen = 202;
constexpr std::uint8_t kErrPortSettings = 203;
constexpr std::uint8_t kErrBuildSettings = 204;
constexpr std::uint8_t kErrNotLoggedIn = 205;
constexpr std::uint8_t kErrNotDigit = 207;
constexpr std::uint8_t kErrTextForm = 208;
constexpr std::uint8_t kErrRange = 210;
constexpr std::uint8_t kErrLine = 213;
constexpr std::uint8_t kErrReplyType = 214;
constexpr std::uint8_t kErrChecksum = 215;
constexpr std::uint8_t kErrClose = 216;
constexpr std::uint8_t kErrArgument = 217;
constexpr std::uint8_t kErrSelfTest8 = 218;
constexpr std::uint8_t kErrSelfTest = 219;
constexpr std::uint8_t kErrRxOver = 221;
constexpr std::uint8_t kErrOverrun = 222;
constexpr std::uint8_t kErrParity = 223;
constexpr std::uint8_t kErrFrame = 224;
constexpr std::uint8_t kErrBreak = 225;
constexpr std::uint8_t kErrTxFull = 226;
constexpr std::uint8_t kErrLineQuery = 227;
constexpr std::uint8_t kErrDrain = 228;
// Our own: SetComSettings, SetSwitchSettings or SetLanguage could not write the settings file.
constexpr std::uint8_t kErrSettingsFile = 229;
constexpr std::uint8_t kErrLanguage = 253;
// The longest text GetErrorString gives, with its terminating zero.
constexpr std::size_t kErrorTextSize = 1024;
constexpr const char* kVersion = "2.25";
} // namespace zapdrv

// ---- management ----
ZAPDRV_API std::int32_t Login(std::int32_t client_id);
ZAPDRV_API std::int32_t Logout(void);
ZAPDRV_API std::int32_t AnyLoggedIn(void);
ZAPDRV_API std::int32_t LoggedIn(std::int32_t client_id);
ZAPDRV_API std::int32_t SetComSettings(const char* settings, std::int32_t save);
ZAPDRV_API std::int32_t GetComSettings(char* text);
ZAPDRV_API std::int32_t SetSwitchSettings(const char* output, const char* sw, std::int32_t save);
ZAPDRV_API std::int32_t GetSwitchSettings(char* output, char* sw);
ZAPDRV_API std::int32_t SetLanguage(const char* path, std::int32_t save);
ZAPDRV_API std::int32_t GetLanguage(char* name);
// The last error byte (0..255), then cleared.
ZAPDRV_API std::int32_t GetLastZapryxError(void);
// A text in a buffer of the calling thread, valid until its next call.
ZAPDRV_API const char* GetErrorString(std::int32_t code);
ZAPDRV_API Bitstream* BuildBitstream(Bitstream* descriptor, std::int32_t mode, std::int32_t first,
                                     std::int32_t second, std::int32_t option,
                                     std::int32_t bit_count, std::uint8_t* data);
ZAPDRV_API std::int32_t ExtractBitstreamBlockSize(const Bitstream* descriptor);
ZAPDRV_API std::int32_t LockComPort(void);
ZAPDRV_API std::int32_t UnLockComPort(void);
ZAPDRV_API std::int32_t SetSelectedHI(std::int32_t side);

// ---- acknowledged, no arguments ----
ZAPDRV_API std::int32_t SetHIInterfaceToDefault(void);
ZAPDRV_API std::int32_t SetHItoHighImp(void);
ZAPDRV_API std::int32_t ClearOutputBuffer(void);
ZAPDRV_API std::int32_t EndCommandSequence(void);
ZAPDRV_API std::int32_t StopDataInput(void);
ZAPDRV_API std::int32_t InitIICCommunication(void);
ZAPDRV_API std::int32_t ClearInputBuffer(void);
ZAPDRV_API std::int32_t SystemReset(void);

// ---- acknowledged, one byte ----
ZAPDRV_API std::int32_t SetVsupplyTimeout(std::int32_t value);
ZAPDRV_API std::int32_t SetEnable50mAbat(std::int32_t value);
ZAPDRV_API std::int32_t SetEnableProgVoltagePin4(std::int32_t value);
ZAPDRV_API std::int32_t SetProgrammableVoltageSupply(std::int32_t value);
ZAPDRV_API std::int32_t SetOutputVoltage(std::int32_t value);
ZAPDRV_API std::int32_t SetProgrammingVoltage(std::int32_t value);
ZAPDRV_API std::int32_t SetInputThresholdVoltage(std::int32_t value);
ZAPDRV_API std::int32_t SetOutputDataLines(std::int32_t value);
ZAPDRV_API std::int32_t LearnCommandSequence(std::int32_t sequence);
ZAPDRV_API std::int32_t SetEnableProgVoltageSupply(std::int32_t value); // 0 and 1 inverted
ZAPDRV_API std::int32_t SetEnableIO(std::int32_t value);                // 0 and 1 inverted
ZAPDRV_API std::int32_t SetEnableResoundMode(std::int32_t value);       // 0 and 1 inverted

// ---- acknowledged, one word ----
ZAPDRV_API std::int32_t SetTimingSpec(std::int32_t value);
ZAPDRV_API std::int32_t SetTimeDelay(std::int32_t value);
ZAPDRV_API std::int32_t AllocateOutputBuffer(std::int32_t value);
ZAPDRV_API std::int32_t AllocateInputBuffer(std::int32_t value);
ZAPDRV_API std::int32_t SetInitialAsyncTimeout(std::int32_t value);

// ---- other acknowledged commands ----
ZAPDRV_API std::int32_t SetOutput4Specification(std::int32_t b1, std::int32_t b2, std::int32_t b3);
ZAPDRV_API std::int32_t SetOutput3Specification(std::int32_t b1, std::int32_t b2, std::int32_t b3);
ZAPDRV_API std::int32_t SetOutput6Specification(std::int32_t b1, std::int32_t b2, std::int32_t b3);
ZAPDRV_API std::int32_t SetNewInputSpecification(std::int32_t b1, std::int32_t b2, std::int32_t b3);
ZAPDRV_API std::int32_t SetSynchComSpec(std::int32_t b1, std::int32_t b2, std::int32_t b3);
ZAPDRV_API std::int32_t SetAsynchComSpec(std::int32_t b1, std::int32_t b2, std::int32_t w1,
                                         std::int32_t w2);
ZAPDRV_API std::int32_t SetInputTimingComSpec(std::int32_t b1, std::int32_t b2, std::int32_t b3,
                                              std::int32_t w1, std::int32_t w2, std::int32_t w3,
                                              std::int32_t w4);
ZAPDRV_API std::int32_t SetIOCurrentThresholdSpec(std::int32_t b1, std::int32_t b2);
ZAPDRV_API std::int32_t SetTrilogyComSpec(std::int32_t b1, std::int32_t b2, std::int32_t b3,
                                          std::int32_t b4, std::int32_t b5, std::int32_t b6,
                                          std::int32_t w1, std::int32_t w2);
ZAPDRV_API std::int32_t SetOutputBitStream(const Bitstream* stream);
ZAPDRV_API std::int32_t SetPin3DataOutputBitStream(const Bitstream* stream);
ZAPDRV_API std::int32_t SetPin4DataOutputBitStream(const Bitstream* stream);
ZAPDRV_API std::int32_t SetPin3DataOutputBitStreamDiv1(const Bitstream* stream);
ZAPDRV_API std::int32_t SetPin4DataOutputBitStreamDiv1(const Bitstream* stream);
ZAPDRV_API std::int32_t SetPin3TimingDataOutputBS(const Bitstream* stream);
ZAPDRV_API std::int32_t SetPin4TimingDataOutputBS(const Bitstream* stream);
ZAPDRV_API std::int32_t SetDSDComSpec(std::int32_t w1, std::int32_t w2);
ZAPDRV_API std::int32_t SetDSDComSpecRO(std::int32_t b1, std::int32_t w1, std::int32_t w2);
ZAPDRV_API std::int32_t SetDSDComSpecExt(std::int32_t b1, std::int32_t b2, std::int32_t b3,
                                         std::int32_t b4, std::int32_t b5, std::int32_t b6,
                                         std::int32_t b7, std::int32_t b8, std::int32_t w1,
                                         std::int32_t w2);
ZAPDRV_API std::int32_t SetVariableClockNumber(std::int32_t w1, std::int32_t w2);
ZAPDRV_API std::int32_t SetIICComSpec(std::int32_t b1, std::int32_t b2, std::int32_t b3,
                                      std::int32_t b4);
ZAPDRV_API std::int32_t JumpCommandSequence(std::int32_t b1, std::int32_t w1, std::int32_t w2,
                                            std::int32_t w3);
ZAPDRV_API std::int32_t ExecuteCommandSequence(std::int32_t sequence);
ZAPDRV_API std::int32_t StartDataOutput(std::int32_t w1, std::int32_t w2);
ZAPDRV_API std::int32_t StartDataInput(std::int32_t w1);
ZAPDRV_API std::int32_t StartDataInputAppend(std::int32_t w1);
ZAPDRV_API std::int32_t StartDataOutputAndInput(std::int32_t w1, std::int32_t w2, std::int32_t w3);
ZAPDRV_API std::int32_t StartDataOutputAndInputAppend(std::int32_t w1, std::int32_t w2,
                                                      std::int32_t w3);
ZAPDRV_API std::int32_t CompareIOData(std::int32_t w1, std::int32_t w2, std::int32_t w3,
                                      std::int32_t b1, std::int32_t b2, std::int32_t b3);
ZAPDRV_API std::int32_t DownLoadProgramPage(std::int32_t w1, std::int32_t w2,
                                            const std::uint8_t* page64);
ZAPDRV_API std::int32_t SetZapryxUserID(const char* id);
ZAPDRV_API std::int32_t SetWaitUntil(std::int32_t b1, std::int32_t b2, std::int32_t w1);

// ---- data commands ----
ZAPDRV_API std::int32_t GetMeasuredIOVoltageValue(std::uint8_t* values3);
ZAPDRV_API std::int32_t GetMeasuredIOCurrentValue(std::uint8_t* values2);
ZAPDRV_API std::int32_t GetInputDataLines(std::uint8_t* value);
ZAPDRV_API std::int32_t GetLogicIOCurrentData(std::uint8_t* value);
ZAPDRV_API std::int32_t GetMeasuredPin6CurrentValue(std::uint8_t* value);
ZAPDRV_API std::int32_t GetEnableProgVoltageSupply(std::int32_t* enabled);
ZAPDRV_API std::int32_t GetProgrammableVoltageSupply(std::uint8_t* value);
ZAPDRV_API std::int32_t GetMeasuredTimingInput(std::int32_t* count);
ZAPDRV_API std::int32_t GetInputData(Bitstream* stream);
ZAPDRV_API std::int32_t GetCompareIOResult(std::int32_t* flag);
ZAPDRV_API std::int32_t StartIICWrite(std::int32_t w1, std::int32_t w2, std::uint8_t* status);
ZAPDRV_API std::int32_t StartIICRead(std::int32_t w1, std::uint8_t* value);
ZAPDRV_API std::int32_t GetIICStatus(std::uint8_t* status);
ZAPDRV_API std::int32_t GetSystemID(char* text1, char* text2, char* text3, char* text4,
                                    char* version);
ZAPDRV_API std::int32_t GetSystemStatus(std::int32_t* flag);
ZAPDRV_API std::int32_t GetSelfTestStatus(std::uint8_t* result3);
ZAPDRV_API std::int32_t GetFirstLowImp3(std::int32_t b1, std::uint8_t* value);
ZAPDRV_API std::int32_t GetFirstLowImp4(std::int32_t b1, std::uint8_t* value);
ZAPDRV_API std::int32_t GetZapryxUserID(char* id);
ZAPDRV_API std::int32_t GetWaitUntilStatus(std::int32_t* flag);

// ---- not of the box: the tests' reset seam ----
// Frees the process-wide state as unloading the library does (the delayed log is written, the
// port closed, the client and every setting forgotten); the next call reads the settings
// again as the first call of a process does.
ZAPDRV_API void ZapdrvReset(void);
