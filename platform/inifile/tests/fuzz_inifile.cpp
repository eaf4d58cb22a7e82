// Arbitrary bytes as an INI file: read everything, write one key, read back. Nothing may
// crash, a refused file must say why, and a write may change only the key written.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "inifile/inifile.h"

namespace {

void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

using Snapshot = std::map<std::pair<std::string, std::string>, std::string>;

Snapshot ReadAll(const inifile::IniDocument& doc) {
    Snapshot all;
    for (const auto& section : doc.ReadSections()) {
        Check(doc.SectionExists(section));
        for (const auto& [key, value] : doc.ReadSectionValues(section)) {
            Check(doc.ValueExists(section, key));
            doc.ReadInteger(section, key, 0);
            doc.ReadFloat(section, key, 0);
            doc.ReadBool(section, key, false);
            // Two spellings of one section are one section; the first key wins.
            all.emplace(std::pair{section, key}, value);
        }
    }
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    inifile::IniDocument doc;
    const inifile::Status parsed = doc.Parse(bytes, "fuzz.ini");
    if (!parsed) {
        Check(parsed.code == inifile::ErrorCode::Corrupt && !parsed.message.empty());
        return 0;
    }
    const Snapshot before = ReadAll(doc);

    // The key to write: taken from the file when it has one, so that updates are reached.
    std::string section = "Fuzz", key = "Key";
    if (!before.empty()) {
        const auto& first = before.begin()->first;
        section = first.first;
        key = size % 2 ? first.second : "NewKey";
    }
    const std::string value = bytes.substr(0, 16);
    const inifile::Status written = doc.WriteString(section, key, value);
    Check(written.ok() || written.code == inifile::ErrorCode::InvalidArgument);

    inifile::IniDocument again;
    Check(again.Parse(doc.Serialize(), "fuzz.ini").ok());
    const Snapshot after = ReadAll(again);
    for (const auto& [name, old] : before) {
        if (written.ok() && name.first == section && name.second == key) {
            continue;
        }
        const auto it = after.find(name);
        Check(it != after.end() && it->second == old);
    }
    if (written.ok()) {
        Check(again.ReadString(section, key, "<missing>") == value);
    }
    // The layout settles: writing what was read gives the same text again. (One round may
    // still move a comment that opens the file from its first entry to the file itself.)
    const std::string settled = again.Serialize();
    inifile::IniDocument third;
    Check(third.Parse(settled, "fuzz.ini").ok());
    Check(third.Serialize() == settled);
    return 0;
}
