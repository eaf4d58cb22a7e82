// Arbitrary bytes as the registry store file: open it, walk every key, read every value in
// every form, then write one and read it back. Nothing may crash; a file that is no store is
// refused with a text; a write that is taken reads back, or the read says the file is
// damaged.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "registry/registry.h"

namespace {

namespace fs = std::filesystem;

void Check(bool condition) {
    if (!condition)
        std::abort();
}

const fs::path& Folder() {
    static const fs::path folder = [] {
        std::string tmpl = (fs::temp_directory_path() / "fuzz-registry.XXXXXX").string();
        Check(::mkdtemp(tmpl.data()) != nullptr);
        return fs::path(tmpl);
    }();
    return folder;
}

int g_keys = 0;

void Walk(const registry::Key& key, int depth) {
    if (depth > 12 || ++g_keys > 400)
        return;
    registry::KeyInfo info;
    key.QueryInfo(info);
    std::string name;
    registry::Type type{};
    for (uint32_t i = 0; key.EnumValue(i, name, &type) == registry::ERROR_SUCCESS && i < 200; ++i) {
        uint32_t size = 0;
        registry::Type t{};
        if (key.QueryValue(name, &t, nullptr, &size) == registry::ERROR_SUCCESS) {
            std::vector<uint8_t> data(size);
            uint32_t got = size;
            Check(key.QueryValue(name, &t, data.data(), &got) == registry::ERROR_SUCCESS ||
                  got > size);
            Check(got <= size || data.size() < got);
        }
        std::string text;
        key.GetString(name, text);
        char small[4];
        uint32_t small_size = sizeof small;
        if (key.GetString(name, small, &small_size) == registry::ERROR_SUCCESS)
            Check(small_size <= sizeof small);
        uint32_t dword = 0;
        key.GetDword(name, dword);
        uint64_t qword = 0;
        key.GetQword(name, qword);
        std::vector<uint8_t> binary;
        key.GetBinary(name, binary);
        std::vector<std::string> items;
        key.GetMultiString(name, items);
    }
    for (uint32_t i = 0; i < 200; ++i) {
        if (key.EnumKey(i, name) != registry::ERROR_SUCCESS)
            break;
        std::string by_age;
        key.EnumKeyByAge(i, by_age);
        registry::Key sub;
        if (key.Open(name, sub, registry::Access::Read) == registry::ERROR_SUCCESS)
            Walk(sub, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const fs::path file = Folder() / "registry.db";
    std::error_code ec;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"})
        fs::remove(file.string() + suffix, ec);
    if (std::FILE* f = std::fopen(file.c_str(), "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    registry::SetStorePath(file.string());
    if (registry::CheckStore() != registry::ERROR_SUCCESS) {
        Check(!registry::LastErrorText().empty());
        return 0;
    }
    g_keys = 0;
    for (registry::Root root : {registry::Root::LocalMachine, registry::Root::CurrentUser,
                                registry::Root::ClassesRoot, registry::Root::Users}) {
        registry::Key key;
        if (registry::Key::Open(root, "", key, registry::Access::Read) == registry::ERROR_SUCCESS)
            Walk(key, 0);
    }
    registry::Key key;
    if (registry::Key::Create(registry::Root::CurrentUser, "Software\\Fuzz", key) ==
            registry::ERROR_SUCCESS &&
        key.SetString("Value", "written") == registry::ERROR_SUCCESS) {
        // SQLite finds damage only where it reads: a damaged file may take the write and
        // fail the read-back, which must then say so.
        std::string back;
        const registry::LSTATUS read = key.GetString("Value", back);
        Check((read == registry::ERROR_SUCCESS && back == "written") ||
              ((read == registry::ERROR_BADDB || read == registry::ERROR_CANTREAD) &&
               !registry::LastErrorText().empty()));
    }
    registry::SetStorePath({});
    return 0;
}
