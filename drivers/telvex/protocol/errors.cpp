/*
 * Turns a numeric result code into a fixed English message and puts messages into character
 * buffers owned by the caller. ErrorText scans one constant table and returns a view of a string
 * literal, so the result stays valid for the whole run and nobody frees it. CopyText takes such a
 * view, or other text, and makes a zero-terminated copy, cut to fit. Neither function keeps state
 * between calls, so they can be called in any order.
 */
#include "telvex/protocol/errors.h"

#include <algorithm>
#include <cstring>

namespace telvex {

namespace {

// The text is null only in the terminating entry. The lookup must stop there, because building a
// string_view from a null pointer is undefined.
struct ErrorEntry {
    std::int32_t code;
    const char* text;
};

// Walked in code order up to the terminating code 0.
constexpr ErrorEntry kErrors[] = {
    {1000, "errCommCommunicationsError:  The underlying programming box DLL threw an unexpected "
           "exception."},
    {1001, "errCommInvalidArgument:  A parameter value was out of range."},
    {1002, "errCommProgrammerInUse:  The programming box is already in use by another "
           "application."},
    {1003, "errCommProgrammerNotFound:  The programming box could not be found."},
    {1004, "errCommDLLNotFound:  The underlying programming box DLL could not be found"},
    {1005, "errCommDLLFunctionNotFound:  A required programming box DLL function could not be "
           "found."},
    {1006, "errCommInvalidDLL:  The underlying programming box DLL is the incorrect version."},
    {1007, "errCommInvalidFirmware:  The programming box's firmware is the incorrect version."},
    {1008, "errCommNoAidDetected:  No hearing aid was detected."},
    {1009, "errCommZapryxIdChanged:  The Zapryx ID has changed.  The Zapryx should be re-opened."},
    {1010, "errCommOutOfMemory:  Out of memory."},
    {1011, "errCommInvalidFunctionCall:  Open, SetSideAndCheckConnection, and TimingSDA must be "
           "called in that order before ReadSDA, WriteSDA, or any high level functions may be "
           "called.  Additionally, Pelg_Status must be called before any of the other Pelg_ "
           "functions."},
    {1012, "errCommNOAHlinkBadHandle:  The NOAHlink handle did not match the one that was "
           "originally passed."},
    {1013, "errCommInvalidProgrammer:  The selected function call requires a specific "
           "programming box which is not the one that is selected."},
    {1014, "errCommUnexpectedController:  The connected device is not Pelagon."},
    {1015, "errCommPelgCRCError: A CRC error occurred."},
    {1016, "errCommPelgBadCommand:  The previous SDA command was invalid."},
    {1017, "errCommPelgModeError:  The CODEC has entered an invalid state.  Please re-download the "
           "firmware immediately to ensure that further communications will function properly."},
    {1018, "errCommNotSupportedInCE:  This function is not supported in Windows CE."},
    {1019, "errCommPelgUnlockFailed:  The unlock routine failed, either because the key was not "
           "valid or the lock was disabled."},
    {1020, "errCommPelgDLIncompatibleDevice:  The connected device is not compatible with the "
           "specified firmware image."},
    {1021, "errCommPelgDLInvalidFileFormat:  The specified format is not a valid firmware image."},
    {1022, "errCommPelgDLUnsupportedFileVersion:  The version of the firmware image is not "
           "supported by this version of the software."},
    {1023, "errCommPelgDLFileReadError:  A disk error occurred while reading the firmware image."},
    {1024, "errCommPelgDLFileOpenError:  An error occurred while opening the firmware image."},
    {1025, "errCommPelgDLDownloaderProgramFailure:  The firmware downloader program failed to run "
           "on the device.  The device may be locked or non-functional."},
    {1026, "errCommPelgDLFinalCheckFailure:  The firmware program did not start up properly.  "
           "This indicates a problem with the firmware image or the device."},
    {1027, "errCommNoDovSDASupport: The selected programming box does not have support for the "
           "Dovrel SDA Mode"},
    {0, nullptr},
};

} // namespace

std::string_view ErrorText(std::int32_t code) {
    // The end test comes before the comparison, so the terminator is never returned as a match. A
    // new entry must therefore go above the {0, nullptr} line. Code 0 (kOk) has no text of its own
    // and gives "Unknown Error", as 999 or 1028 would.
    for (const ErrorEntry* e = kErrors; e->code != 0; ++e)
        if (e->code == code)
            return e->text;
    return "Unknown Error";
}

void CopyText(std::string_view text, char* buffer, std::size_t size) {
    // The size test also protects the subtraction below: with size 0, size - 1 would wrap to a
    // huge unsigned value.
    if (buffer == nullptr || size == 0)
        return;
    // One byte is kept back for the terminator. With a 256-byte buffer, the 256-character text of
    // 1011 is cut to 255 characters and the zero lands at index 255. An empty text gives n = 0 and
    // an empty string.
    const std::size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

} // namespace telvex
