/*
 * Writes and deletes desktop entry files for the programs menu and the desktop. CreateShortcut and
 * DeleteShortcut share ShortcutFolder and FileOf for the place, and ExecLine with EscapeValue for
 * the command. The Exec text written at creation is also what deletion compares, so a change to
 * the quoting or escaping makes shortcuts written earlier with a different text stay behind.
 */
#include "shortcuts.h"

#include <QFile>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>

#include "paths.h"

namespace setup {

namespace {

constexpr const char* kReserved = " \t\n\"'\\><~|&;$*?#()`";

// An empty argument becomes a pair of quotes, so it is not lost. A percent sign is doubled even
// without quotes, because Exec values use it to start field codes. For example, 50% $x becomes
// "50%% \$x", and EscapeValue later doubles the backslash for the file.
std::string QuoteArgument(const std::string& a) {
    std::string out;
    const bool quote = a.empty() || a.find_first_of(kReserved) != std::string::npos;
    if (quote)
        out += '"';
    for (char c : a) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        if (c == '%')
            out += '%';
        out += c;
    }
    if (quote)
        out += '"';
    return out;
}

// The escapes of a string value in a desktop entry file.
std::string EscapeValue(const std::string& v) {
    std::string out;
    for (char c : v) {
        switch (c) {
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool ValidName(const std::string& name) {
    if (!IsPlainName(name))
        return false;
    // The unsigned type matters: bytes of UTF-8 names from 0x80 up would be negative in a signed
    // char and be refused as control characters.
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f)
            return false;
    return true;
}

fs::path FileOf(const fs::path& folder, const std::string& name) {
    return folder / (name + ".desktop");
}

// The Exec line of a desktop entry file as written there ("" when there is none).
std::string ExecOf(const fs::path& file) {
    QFile f(QString::fromStdString(file.string()));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    bool inEntry = false;
    while (!f.atEnd()) {
        std::string line = f.readLine().toStdString();
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        // Other groups, such as desktop actions, may have Exec lines of their own, so only the
        // main group counts. The value is returned with its escapes still in place.
        if (!line.empty() && line[0] == '[')
            inEntry = line == "[Desktop Entry]";
        else if (inEntry && line.rfind("Exec=", 0) == 0)
            return line.substr(5);
    }
    return {};
}

} // namespace

fs::path ShortcutFolder(bool programsMenu, const std::string& group) {
    if (!programsMenu) {
        const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
        return desktop.toStdString();
    }
    fs::path menu =
        QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation).toStdString();
    if (!group.empty())
        menu /= group;
    return menu;
}

std::string ExecLine(const std::string& target, const std::vector<std::string>& args) {
    std::string line = QuoteArgument(target);
    for (const std::string& a : args)
        line += " " + QuoteArgument(a);
    return line;
}

bool CreateShortcut(bool programsMenu, const std::string& target, const std::string& name,
                    const std::string& group, const std::vector<std::string>& args,
                    const std::string& oldName, std::string& why, const std::string& icon) {
    // Both names are checked before anything is created, since they become parts of the path.
    if (!ValidName(name)) {
        why = "the shortcut name \"" + name + "\" is not a single file name";
        return false;
    }
    if (!group.empty() && !ValidName(group)) {
        why = "the shortcut folder \"" + group + "\" is not a single folder name";
        return false;
    }
    const fs::path folder = ShortcutFolder(programsMenu, group);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) {
        why = "cannot create " + folder.string() + ": " + ec.message();
        return false;
    }
    // This comes before the write, so an oldName equal to name removes the earlier entry and not
    // the new one. An oldName that is not valid is skipped without an error.
    if (!oldName.empty() && ValidName(oldName))
        fs::remove(FileOf(folder, oldName), ec);

    const fs::path file = FileOf(folder, name);
    std::string text = "[Desktop Entry]\nType=Application\nVersion=1.0\n";
    text += "Name=" + EscapeValue(name) + "\n";
    text += "Exec=" + EscapeValue(ExecLine(target, args)) + "\n";
    text += "Path=" + EscapeValue(fs::path(target).parent_path().string()) + "\n";
    if (!icon.empty())
        text += "Icon=" + EscapeValue(icon) + "\n";
    text += "Terminal=false\n";
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves an existing shortcut as it was.
    QSaveFile out(QString::fromStdString(file.string()));
    if (!out.open(QIODevice::WriteOnly) ||
        out.write(text.data(), static_cast<qint64>(text.size())) !=
            static_cast<qint64>(text.size()) ||
        !out.commit()) {
        why = "cannot write " + file.string() + ": " + out.errorString().toStdString();
        return false;
    }
    // Desktops start only entries that may be executed.
    fs::permissions(file,
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    ec);
    return true;
}

void DeleteShortcut(bool programsMenu, const std::string& target,
                    const std::vector<std::string>& args, const std::string& name,
                    const std::string& group) {
    if (!ValidName(name) || (!group.empty() && !ValidName(group)))
        return;
    const fs::path folder = ShortcutFolder(programsMenu, group);
    const fs::path file = FileOf(folder, name);
    std::error_code ec;
    // A symbolic link is not a regular file here and stays. The comparison covers the whole
    // command, so the same target with other arguments, or the same ones in another order, does
    // not match.
    if (fs::is_regular_file(fs::symlink_status(file, ec)) &&
        ExecOf(file) == EscapeValue(ExecLine(target, args)))
        fs::remove(file, ec);
    // This runs even when no shortcut was deleted, so an empty group folder left from before goes
    // too.
    if (programsMenu && !group.empty() && fs::is_directory(fs::symlink_status(folder, ec)) &&
        fs::is_empty(folder, ec))
        fs::remove(folder, ec);
}

} // namespace setup
