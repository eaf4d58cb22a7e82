// What the program-folder benchmarks share: a temporary copy of the build's program folder
// (reference tables and patient-folder templates) and the practice size to fill it with.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace benchsupport {

// CORVANE_BENCH_PATIENTS, else 20,000.
inline int Patients() {
    const char* v = std::getenv("CORVANE_BENCH_PATIENTS");
    return v && std::atoi(v) > 0 ? std::atoi(v) : 20000;
}

// A new folder under $TMPDIR holding the build's Data/ and templates; the caller removes it.
inline std::filesystem::path CopyProgramFolder(const char* name) {
    namespace fs = std::filesystem;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + name + ".XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        std::abort();
    const fs::path path = tmpl;
    const char* binEnv = std::getenv("CORVANE_BIN_DIR");
    const fs::path bin = binEnv ? binEnv : CORVANE_DEFAULT_BIN_DIR;
    fs::copy(bin / "Data", path / "Data");
    for (const char* t : {"clientdata_.cds", "newclient_.cds", "counter_.cds"})
        fs::copy_file(bin / t, path / t);
    return path;
}

} // namespace benchsupport
