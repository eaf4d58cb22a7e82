// What the installer's and the uninstaller's fuzz targets share: a user of their own (home,
// data, settings folders and registry store in a scratch folder, set once for the process),
// offscreen Qt, files written and folders listed.
#pragma once

#include <stdlib.h>

#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

namespace setup_fuzz {

namespace fs = std::filesystem;

inline void Check(bool condition) {
    if (!condition)
        std::abort();
}

inline void Write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    if (std::FILE* f = std::fopen(p.c_str(), "wb")) {
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
}

// Every entry below a folder: a link with its target, a file with its size, a folder as "/".
inline std::map<std::string, std::string> Contents(const fs::path& folder) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string rel = fs::relative(it->path(), folder, ec).string();
        if (it->is_symlink(ec))
            out[rel] = "-> " + fs::read_symlink(it->path(), ec).string();
        else if (it->is_regular_file(ec))
            out[rel] = std::to_string(fs::file_size(it->path(), ec));
        else
            out[rel] = "/";
    }
    return out;
}

// The scratch folder (made once), whose "home" is the user's home; "outside" holds a file
// and a folder that no run may change.
inline const fs::path& Scratch(const char* prefix) {
    static const fs::path root = [prefix] {
        std::string tmpl = (fs::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
        Check(::mkdtemp(tmpl.data()) != nullptr);
        const fs::path r = tmpl;
        const fs::path home = r / "home";
        Write(r / "outside" / "secret.txt", "outside");
        Write(r / "outside" / "folder" / "kept.txt", "outside");
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
        ::setenv("CORVANE_CONFIG_DIR", (home / "settings").c_str(), 1);
        ::setenv("CORVANE_REGISTRY", (home / "registry.db").c_str(), 1);
        return r;
    }();
    return root;
}

// The process's one QApplication, offscreen.
inline void StartQt(const char* name) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static std::string program = name;
    static char* argv[] = {program.data(), nullptr};
    static QApplication app(argc, argv);
}

} // namespace setup_fuzz
