// Test support: where a test finds the program and its own libraries, and temporary folders.
//
//   TestDir()            the folder of the running test program (build/tests)
//   TestLibrary("name")  TestDir()/libname.so, a library built beside the tests
//   BinDir()             the program folder: $CORVANE_BIN_DIR when set and not empty, else
//                        ../bin beside the test program (build/bin)
//   ReadAll(path)        a file's bytes ("" when it cannot be read)
//   PartFile(path)       where to write a file before it is renamed into place: one name per
//                        process, so test cases run side by side never share it
//   TempFolder           a fresh folder of its own (mkdtemp under the temporary folder, which
//                        honours $TMPDIR), removed with all it holds when the object goes
#pragma once

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

namespace testsupport {

inline std::filesystem::path TestDir() {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path();
}

inline std::string TestLibrary(const std::string& name) {
    return (TestDir() / ("lib" + name + ".so")).string();
}

inline std::string BinDir() {
    if (const char* dir = std::getenv("CORVANE_BIN_DIR"); dir && *dir)
        return dir;
    return (TestDir().parent_path() / "bin").string();
}

inline std::string ReadAll(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string PartFile(const std::filesystem::path& file) {
    return file.string() + "." + std::to_string(::getpid()) + ".part";
}

class TempFolder {
public:
    // Throws std::system_error when no folder can be made (a test then fails on it).
    explicit TempFolder(std::string_view prefix = "corvane-test") {
        std::string tmpl =
            (std::filesystem::temp_directory_path() / (std::string(prefix) + ".XXXXXX")).string();
        if (!::mkdtemp(tmpl.data()))
            throw std::system_error(errno, std::generic_category(), "mkdtemp " + tmpl);
        path_ = tmpl;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& Path() const { return path_; }

    // Writes a file of the folder whole; its path.
    std::string Write(const std::string& name, std::string_view bytes) const {
        const std::filesystem::path p = path_ / name;
        std::ofstream(p, std::ios::binary | std::ios::trunc)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return p.string();
    }

private:
    std::filesystem::path path_;
};

} // namespace testsupport
