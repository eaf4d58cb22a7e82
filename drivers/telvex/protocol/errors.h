// Result codes of the Telvex API and of the Pelagon chip protocol, with their texts.
#pragma once

#include <cstdint>
#include <string_view>

namespace telvex {

inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t errCommCommunicationsError = 1000;
inline constexpr std::int32_t errCommInvalidArgument = 1001;
inline constexpr std::int32_t errCommProgrammerInUse = 1002;
inline constexpr std::int32_t errCommProgrammerNotFound = 1003;
inline constexpr std::int32_t errCommDLLNotFound = 1004;
inline constexpr std::int32_t errCommDLLFunctionNotFound = 1005;
inline constexpr std::int32_t errCommInvalidDLL = 1006;
inline constexpr std::int32_t errCommInvalidFirmware = 1007;
inline constexpr std::int32_t errCommNoAidDetected = 1008;
inline constexpr std::int32_t errCommZapryxIdChanged = 1009;
inline constexpr std::int32_t errCommOutOfMemory = 1010;
inline constexpr std::int32_t errCommInvalidFunctionCall = 1011;
inline constexpr std::int32_t errCommNOAHlinkBadHandle = 1012;
inline constexpr std::int32_t errCommInvalidProgrammer = 1013;
inline constexpr std::int32_t errCommUnexpectedController = 1014;
inline constexpr std::int32_t errCommPelgCRCError = 1015;
inline constexpr std::int32_t errCommPelgBadCommand = 1016;
inline constexpr std::int32_t errCommPelgModeError = 1017;
inline constexpr std::int32_t errCommNotSupportedInCE = 1018;
inline constexpr std::int32_t errCommPelgUnlockFailed = 1019;
inline constexpr std::int32_t errCommPelgDLIncompatibleDevice = 1020;
inline constexpr std::int32_t errCommPelgDLInvalidFileFormat = 1021;
inline constexpr std::int32_t errCommPelgDLUnsupportedFileVersion = 1022;
inline constexpr std::int32_t errCommPelgDLFileReadError = 1023;
inline constexpr std::int32_t errCommPelgDLFileOpenError = 1024;
inline constexpr std::int32_t errCommPelgDLDownloaderProgramFailure = 1025;
inline constexpr std::int32_t errCommPelgDLFinalCheckFailure = 1026;
inline constexpr std::int32_t errCommNoDovSDASupport = 1027;

// The text of a code of the table, or "Unknown Error" for any other code.
std::string_view ErrorText(std::int32_t code);

// Copies text into a caller's buffer of `size` bytes: at most size - 1 characters and the
// terminating zero. Nothing is written for a null buffer or a size of 0.
void CopyText(std::string_view text, char* buffer, std::size_t size);

// The size that callers give every text buffer.
inline constexpr std::size_t kTextBufferSize = 256;

} // namespace telvex
