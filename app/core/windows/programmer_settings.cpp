/*
 * Keeps two small integers in the registry as decimal text, reading leniently and writing
 * strictly. Reading goes through `ReadInteger`, which falls back to a default for each value
 * separately, so one bad value does not spoil the other. Writing checks both ranges before it
 * touches the store, then writes both values inside one transaction that counts only once `Commit`
 * is reached.
 */
#include "programmer_settings.h"

#include <charconv>
#include <string>
#include <string_view>

namespace corvane {
namespace {

using registry::ERROR_SUCCESS;
using registry::Key;
using registry::LSTATUS;

constexpr const char* kValueName = "value";

// Whole decimal text (an optional sign and digits, surrounding blanks allowed), as the
// registry INI reader takes an integer; anything else is not a number.
bool ParseDecimal(std::string_view text, std::int32_t& out) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    // `from_chars` takes a minus but no plus, so the plus is removed by hand. Without the check
    // that follows, "+-4" would then pass as -4.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return false;
    }
    if (text.empty())
        return false;
    std::int32_t v = 0;
    // The number must use up the whole text: "5x" stops at the x and is refused, and "99999999999"
    // fails as too large for 32 bits.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size())
        return false;
    out = v;
    return true;
}

// Returns the fallback unless a number between `lowest` and `highest`, both included, is found.
std::int32_t ReadInteger(const Key& root, const char* subkey, std::int32_t fallback,
                         std::int32_t lowest, std::int32_t highest) {
    Key key;
    if (root.Open(subkey, key, registry::Access::Read) != ERROR_SUCCESS)
        return fallback;
    std::int32_t v = fallback;
    std::string text;
    std::uint32_t dword = 0;
    // The string is tried first. Text that is not a number ends the search; the integer kind is
    // tried only when no string can be read.
    if (key.GetString(kValueName, text) == ERROR_SUCCESS) {
        if (!ParseDecimal(text, v))
            return fallback;
    } else if (key.GetDword(kValueName, dword) == ERROR_SUCCESS) {
        // A value above 2147483647 turns negative here and is then refused by the range check, as
        // both callers have a lowest of 0 or more.
        v = static_cast<std::int32_t>(dword);
    } else {
        return fallback;
    }
    return v < lowest || v > highest ? fallback : v;
}

LSTATUS WriteInteger(const Key& root, const char* subkey, std::int32_t value) {
    Key key;
    if (const LSTATUS s = root.Create(subkey, key); s != ERROR_SUCCESS)
        return s;
    return key.SetString(kValueName, std::to_string(value));
}

} // namespace

ProgrammerSettings ReadProgrammerSettings() {
    ProgrammerSettings s;
    Key root;
    if (Key::Open(registry::Root::CurrentUser, kProgrammerKey, root, registry::Access::Read) !=
        ERROR_SUCCESS)
        return s;
    s.choice = ReadInteger(root, "programmer", kProgrammerAutomatic, 1, kProgrammerAutomatic);
    s.programAll = ReadInteger(root, "programall", 0, 0, 1);
    return s;
}

void LoadProgrammerSettings(ProgramState& state) {
    const ProgrammerSettings s = ReadProgrammerSettings();
    state.ProgrammerChoice = s.choice;
    state.ProgramAll = s.programAll;
}

LSTATUS WriteProgrammerSettings(const ProgrammerSettings& settings) {
    // Refusing before the transaction starts leaves the stored pair as it was.
    if (settings.choice < 1 || settings.choice > kProgrammerAutomatic || settings.programAll < 0 ||
        settings.programAll > 1)
        return registry::ERROR_INVALID_PARAMETER;
    registry::Transaction txn;
    if (txn.status() != ERROR_SUCCESS)
        return txn.status();
    Key root;
    if (const LSTATUS s = Key::Create(registry::Root::CurrentUser, kProgrammerKey, root);
        s != ERROR_SUCCESS)
        return s;
    // An early return from here on skips `Commit`, so a first value already written does not stay
    // without the second.
    if (const LSTATUS s = WriteInteger(root, "programmer", settings.choice); s != ERROR_SUCCESS)
        return s;
    if (const LSTATUS s = WriteInteger(root, "programall", settings.programAll); s != ERROR_SUCCESS)
        return s;
    return txn.Commit();
}

} // namespace corvane
