// setup_media <program folder> <media folder> <template folder>
//
// Builds the install media from the program folder of the build: the programs that ship
// (Corvane_FS, Setup, uninstall and the registration tool), every library except the
// stand-ins of outside drivers (libsim_*), the shipped files beside them, the Data and skins
// folders, and the installer's INI files, licence and skin (installer.qss) from the templates.
// install.ini gets a [Regme] line for every component library (one that exports DllRegisterServer)
// and a [Keep] line for every dataset that holds the program's own data once it has run (work
// orders, accounts), written empty here, so a reinstall leaves the practice's own as they are.
// Files already up to date are not copied again; files that no longer belong on the media are
// removed from it.
#include <elf.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "schemas.h"

namespace fs = std::filesystem;

namespace {

const std::set<std::string> kPrograms = {"Corvane_FS", "Setup", "uninstall", "regsvr"};
// Written from the templates, or left by a program run in the build's folder.
const std::set<std::string> kNotFromProgramFolder = {"install.ini", "lang.ini", "uninstall.ini",
                                                     "installer.qss", "registry.db"};

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteIfChanged(const fs::path& p, const std::string& text) {
    std::error_code ec;
    if (fs::exists(p, ec) && ReadFile(p) == text)
        return;
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

bool IsElf(const std::string& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), ELFMAG, SELFMAG) == 0;
}

// Whether a 64-bit ELF file defines the dynamic symbol name.
bool DefinesDynamicSymbol(const std::string& b, const char* name) {
    if (b.size() < sizeof(Elf64_Ehdr) || b[EI_CLASS] != ELFCLASS64)
        return false;
    Elf64_Ehdr eh;
    std::memcpy(&eh, b.data(), sizeof eh);
    if (eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shoff + uint64_t(eh.e_shnum) * sizeof(Elf64_Shdr) > b.size())
        return false;
    auto section = [&](size_t i) {
        Elf64_Shdr sh;
        std::memcpy(&sh, b.data() + eh.e_shoff + i * sizeof(Elf64_Shdr), sizeof sh);
        return sh;
    };
    for (size_t i = 0; i < eh.e_shnum; ++i) {
        const Elf64_Shdr sym = section(i);
        if (sym.sh_type != SHT_DYNSYM || sym.sh_link >= eh.e_shnum ||
            sym.sh_entsize != sizeof(Elf64_Sym))
            continue;
        const Elf64_Shdr str = section(sym.sh_link);
        if (sym.sh_offset + sym.sh_size > b.size() || str.sh_offset + str.sh_size > b.size())
            return false;
        for (uint64_t off = 0; off + sizeof(Elf64_Sym) <= sym.sh_size; off += sizeof(Elf64_Sym)) {
            Elf64_Sym s;
            std::memcpy(&s, b.data() + sym.sh_offset + off, sizeof s);
            if (s.st_shndx == SHN_UNDEF || s.st_name >= str.sh_size)
                continue;
            const char* n = b.data() + str.sh_offset + s.st_name;
            const size_t room = str.sh_size - s.st_name;
            if (strnlen(n, room) < room && std::strcmp(n, name) == 0)
                return true;
        }
    }
    return false;
}

// Copies when the target is missing or differs in size or time; keeps the time, so an
// unchanged file is not copied at the next build.
void Sync(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    if (fs::exists(to, ec) && fs::file_size(from) == fs::file_size(to, ec) &&
        fs::last_write_time(from) == fs::last_write_time(to, ec))
        return;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
    fs::last_write_time(to, fs::last_write_time(from));
}

void RemoveOthers(const fs::path& folder, const std::set<std::string>& keep) {
    for (const auto& e : fs::directory_iterator(folder))
        if (!keep.count(e.path().filename().string()))
            fs::remove_all(e.path());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr,
                     "usage: setup_media <program folder> <media folder> <template folder>\n");
        return 2;
    }
    try {
        const fs::path bin = argv[1], media = argv[2], templates = argv[3];
        fs::create_directories(media);
        std::set<std::string> wanted;
        std::vector<std::string> components;

        std::vector<fs::path> files;
        for (const auto& e : fs::directory_iterator(bin))
            if (e.is_regular_file() && !e.is_symlink())
                files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) {
            const std::string name = f.filename().string();
            if (kNotFromProgramFolder.count(name) || name.rfind("License", 0) == 0)
                continue;
            const bool library = f.extension() == ".so";
            if (library && name.rfind("libsim_", 0) == 0)
                continue; // test and demo equipment
            const std::string bytes = ReadFile(f);
            if (IsElf(bytes) && !library && !kPrograms.count(name))
                continue; // tools of the build
            if (library && DefinesDynamicSymbol(bytes, "DllRegisterServer"))
                components.push_back(name);
            Sync(f, media / name);
            wanted.insert(name);
        }

        // The shared datasets; the program's own ones are kept by a reinstall.
        std::vector<std::string> keep;
        if (fs::is_directory(bin / "Data")) {
            fs::create_directories(media / "Data");
            std::set<std::string> data, own;
            for (const corvane::TableDef& t : corvane::FileTables())
                if (t.folder == corvane::DataFolder::Shared && !t.shipped) {
                    // Empty, whatever a run of the program in the build's folder put in them.
                    const std::string file = t.name + ".cds";
                    const fs::path to = media / "Data" / file;
                    fs::remove(to);
                    dataset::Dataset(t.name, t.schema).SaveToFile(to.string());
                    own.insert(file);
                    data.insert(file);
                    keep.push_back("Data\\" + file);
                }
            for (const auto& e : fs::directory_iterator(bin / "Data"))
                if (e.is_regular_file() && e.path().extension() == ".cds" &&
                    !own.count(e.path().filename().string())) {
                    Sync(e.path(), media / "Data" / e.path().filename());
                    data.insert(e.path().filename().string());
                }
            RemoveOthers(media / "Data", data);
            wanted.insert("Data");
        }

        // The program's skins, which its skin chooser lists.
        if (fs::is_directory(bin / "skins")) {
            fs::create_directories(media / "skins");
            std::set<std::string> skins;
            for (const auto& e : fs::directory_iterator(bin / "skins"))
                if (e.is_regular_file() && e.path().extension() == ".qss") {
                    Sync(e.path(), media / "skins" / e.path().filename());
                    skins.insert(e.path().filename().string());
                }
            RemoveOthers(media / "skins", skins);
            wanted.insert("skins");
        }

        for (const char* t : {"lang.ini", "uninstall.ini", "License1.txt", "installer.qss"}) {
            WriteIfChanged(media / t, ReadFile(templates / t));
            wanted.insert(t);
        }
        std::string install = ReadFile(templates / "install.ini");
        if (!install.empty() && install.back() != '\n')
            install += '\n';
        install += "\n[Regme]\n";
        for (const std::string& c : components)
            install += c + ",sys,t,0\n";
        install += "\n[Keep]\n";
        for (const std::string& k : keep)
            install += k + "\n";
        WriteIfChanged(media / "install.ini", install);
        wanted.insert("install.ini");
        RemoveOthers(media, wanted);
        std::printf("setup_media: %zu files, %zu component libraries, in %s\n", wanted.size(),
                    components.size(), media.string().c_str());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "setup_media: %s\n", e.what());
        return 1;
    }
    return 0;
}
