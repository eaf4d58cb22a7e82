// Loads arbitrary bytes as a dataset file, then walks every record and reads every field. A
// bad file must end in a dataset::Error, never in a crash, a hang or a leak.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "dataset/dataset.h"

namespace {

std::string TempDir() {
    static std::string dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/fuzz_dataset.XXXXXX";
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        static std::string removeAtExit = tmpl;
        std::atexit([] { ::rmdir(removeAtExit.c_str()); });
        return tmpl;
    }();
    return dir;
}

void Walk(dataset::Dataset& ds) {
    for (ds.First(); !ds.Eof(); ds.Next()) {
        for (std::size_t i = 0; i < ds.FieldCount(); ++i) {
            dataset::Field& f = ds.Fields(i);
            (void)f.IsNull();
            (void)f.AsString();
            try {
                (void)f.AsFloat();
            } catch (const dataset::Error&) {
            }
        }
    }
    for (const auto& def : ds.IndexDefs()) {
        try {
            ds.SetIndexName(def.name);
            ds.Last();
        } catch (const dataset::Error&) {
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string path = TempDir() + "/input.cds";
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        std::abort();
    if (size && std::fwrite(data, 1, size, f) != size)
        std::abort();
    std::fclose(f);
    ::unlink((path + "-journal").c_str());
    try {
        dataset::Dataset ds("fuzz_");
        ds.LoadFromFile(path);
        Walk(ds);
    } catch (const dataset::Error&) {
    }
    try {
        dataset::Dataset ds("fuzz_");
        ds.OpenWriteBack(path);
        Walk(ds);
        // Writes through the file as well: an edit, a new record, an index, a delete.
        if (ds.FieldCount()) {
            ds.First();
            ds.Edit();
            ds.Fields(0).SetValue(ds.Fields(0).AsValue());
            ds.Post();
            ds.Append();
            ds.Post();
            try {
                ds.AddIndex({"fuzz_index", ds.Fields(0).Name(), dataset::ixDescending});
            } catch (const dataset::FieldError&) {
            }
            ds.First();
            ds.Delete();
        }
    } catch (const dataset::Error&) {
    }
    ::unlink(path.c_str());
    return 0;
}
