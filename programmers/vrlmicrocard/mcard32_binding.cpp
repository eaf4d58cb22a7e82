/*
 * Finds, loads and checks the outside card library, and converts between packed bytes and the
 * one-byte-per-bit cells it works with. BindMcard32 reads the setting, lets Mcard32File turn it
 * into a path, loads that file, resolves the entry points and asks for the version. Only when all
 * of these succeed is the result stored in the process-wide Binding, under its mutex. The text
 * functions turn the numbers and codes that come out of failures into messages.
 */
#include "mcard32_binding.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <filesystem>
#include <mutex>

#include "com/bstr.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"

namespace vrlmicrocard {
namespace {

struct CodeText {
    std::int32_t code;
    std::string_view text;
};

// The count is part of the type: a 29th entry does not compile, while a missing one would leave an
// entry with code 0 and an empty text, which Mcard32CodeText would then return for 0.
constexpr std::array<CodeText, 28> kCodeTexts{{
    {1000, "Microcard DLL not initialized."},
    {1001, "Error opening COM port."},
    {1002, "COM port does not exist."},
    {1003, "Cannot open COM port - it may be in use."},
    {1004, "Error initializing Microcard - card may not be plugged in."},
    {1005, "Microcard status could not be obtained - Microcard was not initialized properly."},
    {1006, "Could not get the parameters from the Microcard."},
    {1007, "Timeout error."},
    {1008, "No response / bad response from the Microcard."},
    {1009, "No response from the hearing aid - aid may not be connected."},
    {1010, "No data was available from the hearing aid - a wrong ID may have been used."},
    {1011, "No response / bad response from Microcard."},
    {1012, "No response from the hearing aid - aid may not be connected."},
    {1013, "No data was available from the hearing aid - a wrong ID may have been used."},
    {1014, "No response from the Microcard to the set side command."},
    {1015, "Cannot determine which COM port to use."},
    {1016, "Invalid parameters in the function call - may be illegal number of bits."},
    {1017, "Reload error."},
    {1018, "Preamble format does not conform to specifications."},
    {1019, "Invalid Microcard (parameter) version."},
    {1020, "Wrong Microcard Format."},
    {1021, "Wrong Microcard Parity."},
    {1022, "Wrong Microcard Flush."},
    {1023, "Wrong Microcard AutoBaud."},
    {1024, "Microcard indicates a Receiver Buffer Underrun."},
    {1025, "Microcard indicates a Receiver Buffer Overrun."},
    {1026, "Microcard Bad Install."},
    {1027, "Microcard Bad Parameter."},
}};

// ASCII letters compare without case, as the system folder's name does on Windows.
char Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (Lower(text[i]) != Lower(prefix[i]))
            return false;
    }
    return true;
}

// A folder without "." or ".." steps and without a trailing slash.
std::string NormalFolder(std::string_view folder) {
    // The normalization is purely lexical: the disk is not consulted and symbolic links are not
    // followed.
    std::string f = std::filesystem::path(folder).lexically_normal().string();
    // The size check keeps the root folder "/" from being stripped to nothing.
    while (f.size() > 1 && f.back() == '/')
        f.pop_back();
    return f;
}

struct Binding {
    std::mutex m;
    // Owns the loaded file; the pointers in api are valid only while it stays loaded.
    dynlib::Library library;
    Mcard32Api api;
    bool bound = false;
};

// Destroyed when the module is unloaded, which frees the library.
Binding& Process() {
    // A single static object, so the address of its api that BindMcard32 hands out does not change
    // between calls.
    static Binding b;
    return b;
}

} // namespace

std::string_view MicrocardTextOf(int number) {
    switch (number) {
    case kTextBadBits:
        return "An invalid bit pattern was read from the Microcard.";
    case kTextNotFound:
        return "mcard32.dll was not found in the proper location.";
    case kTextMissingFunction:
        return "An mcard32.dll function could not be loaded";
    case kTextWrongVersion:
        return "An incorrect mcard32.dll version was loaded. Check that the proper dll version is "
               "avalable.";
    default:
        return "";
    }
}

std::string_view Mcard32CodeText(std::int32_t code) {
    for (const CodeText& c : kCodeTexts) {
        if (c.code == code)
            return c.text;
    }
    return "Unknown error";
}

std::string Mcard32ErrorText(std::int32_t code) {
    return "Microcard Error " + std::to_string(code) + ":  " + std::string(Mcard32CodeText(code));
}

bool VersionAccepted(std::string_view text) {
    std::array<unsigned long, 3> parts{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (p == end || *p != '.')
                return false;
            ++p;
        }
        // from_chars takes no sign and no leading space for an unsigned number, so "-3.0.11" fails
        // here, and a number too large for the type is reported through ec.
        const auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc() || next == p)
            return false;
        p = next;
    }
    while (p != end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n'))
        ++p;
    if (p != end)
        return false;
    constexpr std::array<unsigned long, 3> kLowest{3, 0, 11};
    // Arrays compare element by element from the left: 3.1.0 passes because 1 > 0 decides before
    // the last number is looked at, and 2.99.99 fails on its first number.
    return parts >= kLowest;
}

Mcard32Folders InstalledFolders() {
    // The address of a runtime function identifies the library file that contains it, and so its
    // folder.
    const std::string runtime =
        dynlib::FolderOf(dynlib::ModulePathOf(reinterpret_cast<const void*>(&SysAllocString)));
    return Mcard32Folders{runtime, runtime};
}

std::string Mcard32File(bool useExisting, std::string_view setting, const Mcard32Folders& folders) {
    const std::string coreCopy = NormalFolder(folders.core) + "/" + kMcard32FileName;
    if (!useExisting || setting.empty())
        return coreCopy;
    const std::filesystem::path named(setting);
    // An empty result tells BindMcard32 to report the file as not found without trying to load
    // anything.
    if (!named.is_absolute())
        return "";
    // Normalized before the folder test, so that ".." steps count: a path that goes into the
    // system folder and out again is not treated as lying in it.
    const std::string file = named.lexically_normal().string();
    const std::string system = NormalFolder(folders.system);
    // The added slash makes the match end at a folder boundary, so "/opt/Win/System32x" is not
    // taken for "/opt/Win/System32". The root already ends in one and would never match with a
    // second.
    if (!system.empty() && StartsWithNoCase(file, system == "/" ? system : system + "/"))
        return coreCopy;
    return file;
}

std::string Mcard32Setting() {
    registry::Key key;
    std::string value;
    // The key has to open before the value is read; a failure of either gives the same answer as
    // an absent setting.
    if (registry::Key::Open(registry::Root::LocalMachine, kSettingsKey, key,
                            registry::Access::Read) != registry::ERROR_SUCCESS ||
        key.GetString(kMcard32PathValue, value) != registry::ERROR_SUCCESS)
        return "";
    return value;
}

BindResult BindMcard32(bool useExisting) {
    Binding& b = Process();
    // Held through the whole attempt, so two objects opening at once cannot both load the library.
    std::lock_guard hold(b.m);
    // An existing binding wins: useExisting and the setting have no effect until the module is
    // loaded anew.
    if (b.bound)
        return BindResult{&b.api};
    const std::string file = Mcard32File(useExisting, Mcard32Setting(), InstalledFolders());
    if (file.empty() || b.library.Load(file) != dynlib::Status::Ok)
        return BindResult{nullptr, kTextNotFound};
    // Filled locally first, so a failed attempt never leaves pointers into an unloaded library in
    // the shared binding.
    Mcard32Api api;
    if (b.library.BindAll({
            dynlib::Bind("microcardGetVersion", api.microcardGetVersion),
            dynlib::Bind("microcardInit", api.microcardInit),
            dynlib::Bind("microcardClose", api.microcardClose),
            dynlib::Bind("microcardSetComPort", api.microcardSetComPort),
            dynlib::Bind("microcardSearchComPort", api.microcardSearchComPort),
            dynlib::Bind("microcardReadWriteRaw", api.microcardReadWriteRaw),
            dynlib::Bind("microcardGetParamsEx", api.microcardGetParamsEx),
            dynlib::Bind("microcardSetParamsEx", api.microcardSetParamsEx),
            dynlib::Bind("microcardGetTiming", api.microcardGetTiming),
            dynlib::Bind("microcardSetSide", api.microcardSetSide),
            dynlib::Bind("microcardDSDSetID", api.microcardDSDSetID),
        }) != dynlib::Status::Ok) {
        b.library.Unload();
        return BindResult{nullptr, kTextMissingFunction};
    }
    std::array<char, kVersionTextSize> version{};
    // A nonzero return is the library's own code and goes back in the code field, apart from the
    // component's text numbers.
    if (const std::int32_t code = api.microcardGetVersion(version.data(), kVersionTextSize)) {
        b.library.Unload();
        return BindResult{nullptr, 0, code};
    }
    // Guarantees a terminated string for the check below, even if the library filled the whole
    // buffer.
    version.back() = '\0';
    if (!VersionAccepted(version.data())) {
        b.library.Unload();
        return BindResult{nullptr, kTextWrongVersion};
    }
    b.api = api;
    b.bound = true;
    return BindResult{&b.api};
}

std::vector<std::uint8_t> CellsOf(const std::uint8_t* bytes, std::int32_t nbits) {
    // A zero or negative count gives an empty array, and bytes is then not read.
    std::vector<std::uint8_t> cells(nbits > 0 ? static_cast<std::size_t>(nbits) : 0);
    // Bit 0 is the top bit of byte 0; bit 9, for example, is taken from byte 1 with a shift of 6.
    for (std::size_t i = 0; i < cells.size(); ++i)
        cells[i] = (bytes[i / 8] >> (7 - i % 8)) & 1;
    return cells;
}

bool BytesOfCells(const std::vector<std::uint8_t>& cells, std::uint8_t* out) {
    // Collected in a local buffer, so a bad cell found late leaves out unchanged. Eleven cells
    // need (11 + 7) / 8 = 2 bytes.
    std::vector<std::uint8_t> bytes((cells.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (cells[i] > kCellHigh)
            return false;
        if (cells[i] == kCellHigh)
            bytes[i / 8] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    }
    std::copy(bytes.begin(), bytes.end(), out);
    return true;
}

} // namespace vrlmicrocard
