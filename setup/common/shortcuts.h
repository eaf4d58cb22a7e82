// Shortcuts as freedesktop desktop entries. The programs menu is the user's applications
// folder ($XDG_DATA_HOME/applications) with a subfolder per group; the desktop is the user's
// desktop folder (xdg-user-dirs, else ~/Desktop). A shortcut "name" is the file
// name + ".desktop" there.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace setup {

namespace fs = std::filesystem;

// The folder of the programs menu's group (programsMenu) or the desktop folder.
fs::path ShortcutFolder(bool programsMenu, const std::string& group);

// The Exec value of a desktop entry that starts target with args, quoted and escaped as the
// desktop entry rules ask (before the value escapes of the file itself).
std::string ExecLine(const std::string& target, const std::vector<std::string>& args);

// Writes the shortcut (replacing one of that name), with the picture file icon when one is
// given; deletes one named oldName from the same folder first when oldName is set. Names must
// be single file names. False with why set.
bool CreateShortcut(bool programsMenu, const std::string& target, const std::string& name,
                    const std::string& group, const std::vector<std::string>& args,
                    const std::string& oldName, std::string& why, const std::string& icon = {});

// Deletes the shortcut when it exists and starts target with args (a shortcut of that name
// that starts something else belongs to another installation and stays); then removes the
// group folder when it is empty. The desktop and applications folders themselves stay.
void DeleteShortcut(bool programsMenu, const std::string& target,
                    const std::vector<std::string>& args, const std::string& name,
                    const std::string& group);

} // namespace setup
