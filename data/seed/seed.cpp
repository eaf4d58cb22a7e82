// corvane_seed <data folder> <program folder>
//
// Writes every shipped reference table from <data folder>/tables/<name>.jsonl into
// <program folder>/Data/<name>.cds, the work-order and account tables empty beside them (only
// where missing: once the program has run they hold its data), the three empty patient templates
// into <program folder>, and the files of <data folder>/program beside them (as they are, or
// drawn from "<name>.<format>.svg" into "<name>.<format>"). A table file is one JSON array per
// line: the first names the fields, each further one is a row; blank lines and lines starting
// with '#' are skipped. A blob is {"file": "<path below the data folder>"}; a file ending in
// ".svg" is drawn into a PNG picture, with {"colour": "#rrggbb"} for its "currentColor" and
// {"mirror": true} to flip it left to right. A date is "YYYY-MM-DD". A row that breaks a
// field's type or size stops the tool with its file and line.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "artwork.h"
#include "dataset/dataset.h"
#include "schemas.h"

namespace {

namespace fs = std::filesystem;
using dataset::FieldType;
using nlohmann::json;

struct SeedError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::size_t Utf8Length(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

std::string ReadFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw SeedError("cannot read " + p.string());
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

void SetField(dataset::Field& f, const json& v, const fs::path& dataDir) {
    const std::string what =
        "field '" + f.Name() + "' (" + std::string(dataset::FieldTypeName(f.Type())) + ")";
    if (v.is_null()) {
        f.Clear();
        return;
    }
    switch (f.Type()) {
    case FieldType::Int16:
    case FieldType::Int32: {
        if (!v.is_number_integer())
            throw SeedError(what + ": " + v.dump() + " is not a whole number");
        const long long n = v.get<long long>();
        const long long lo = f.Type() == FieldType::Int16 ? -32768 : -2147483648LL;
        const long long hi = f.Type() == FieldType::Int16 ? 32767 : 2147483647LL;
        if (n < lo || n > hi)
            throw SeedError(what + ": " + v.dump() + " is out of range");
        f.SetAsInteger(static_cast<std::int32_t>(n));
        return;
    }
    case FieldType::Float64:
        if (!v.is_number())
            throw SeedError(what + ": " + v.dump() + " is not a number");
        f.SetAsFloat(v.get<double>());
        return;
    case FieldType::Boolean:
        if (!v.is_boolean())
            throw SeedError(what + ": " + v.dump() + " is not true or false");
        f.SetAsBoolean(v.get<bool>());
        return;
    case FieldType::String:
    case FieldType::Memo: {
        if (!v.is_string())
            throw SeedError(what + ": " + v.dump() + " is not a text");
        const std::string s = v.get<std::string>();
        if (f.Type() == FieldType::String && Utf8Length(s) > static_cast<std::size_t>(f.Size()))
            throw SeedError(what + ": the text has " + std::to_string(Utf8Length(s)) +
                            " characters, the field holds " + std::to_string(f.Size()));
        f.SetAsString(s);
        return;
    }
    case FieldType::Date:
    case FieldType::DateTime:
        if (!v.is_string())
            throw SeedError(what + ": " + v.dump() + " is not a date text");
        f.SetAsDateTime(dataset::ParseDateTime(v.get<std::string>()));
        return;
    case FieldType::Blob: {
        if (!v.is_object() || !v.contains("file") || !v["file"].is_string())
            throw SeedError(what + ": a blob is {\"file\": \"<path>\"}");
        const fs::path rel = v["file"].get<std::string>();
        if (rel.is_absolute() || rel.lexically_normal().string().starts_with(".."))
            throw SeedError(what + ": " + rel.string() + " is outside the data folder");
        if (rel.extension() == ".svg") {
            // Artwork: drawn as a PNG picture, in a shell colour and mirrored where asked.
            corvane::artwork::Drawing drawing;
            if (v.contains("colour")) {
                if (!v["colour"].is_string())
                    throw SeedError(what + ": the colour is a text \"#rrggbb\"");
                drawing.Colour = v["colour"].get<std::string>();
            }
            if (v.contains("mirror")) {
                if (!v["mirror"].is_boolean())
                    throw SeedError(what + ": mirror is true or false");
                drawing.Mirror = v["mirror"].get<bool>();
            }
            const std::vector<std::uint8_t> png =
                corvane::artwork::Draw(dataDir / rel, drawing, "PNG");
            f.SetAsBytes(std::span(png.data(), png.size()));
            return;
        }
        const std::string bytes = ReadFile(dataDir / rel);
        f.SetAsBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
        return;
    }
    }
}

void SeedTable(const corvane::TableDef& def, const fs::path& dataDir, const fs::path& out) {
    dataset::Dataset ds(def.name, def.schema);
    const fs::path src = dataDir / "tables" / (def.name + ".jsonl");
    std::ifstream in(src);
    if (!in)
        throw SeedError(src.string() + ": missing");
    std::vector<dataset::Field*> columns;
    std::string line;
    for (int lineNo = 1; std::getline(in, line); ++lineNo) {
        const std::string where = src.string() + ":" + std::to_string(lineNo) + ": ";
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#')
            continue;
        try {
            const json row = json::parse(line);
            if (!row.is_array())
                throw SeedError("a line is one JSON array");
            if (columns.empty()) {
                for (const json& name : row) {
                    if (!name.is_string())
                        throw SeedError("the first line names the fields");
                    dataset::Field* f = ds.FindField(name.get<std::string>());
                    if (!f || f->IsCalculated())
                        throw SeedError("'" + name.get<std::string>() + "' is not a field of " +
                                        def.name);
                    for (dataset::Field* c : columns)
                        if (c == f)
                            throw SeedError("field '" + f->Name() + "' named twice");
                    columns.push_back(f);
                }
                if (columns.empty())
                    throw SeedError("the first line names no field");
                continue;
            }
            if (row.size() != columns.size())
                throw SeedError("the row has " + std::to_string(row.size()) + " values for " +
                                std::to_string(columns.size()) + " fields");
            ds.Append();
            for (std::size_t i = 0; i < columns.size(); ++i)
                SetField(*columns[i], row[i], dataDir);
            ds.Post();
        } catch (const std::exception& e) {
            throw SeedError(where + e.what());
        }
    }
    ds.SaveToFile(out.string());
}

void SeedEmpty(const corvane::TableDef& def, const fs::path& out) {
    dataset::Dataset ds(def.name, def.schema);
    ds.SaveToFile(out.string());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: corvane_seed <data folder> <program folder>\n");
        return 2;
    }
    corvane::artwork::Application drawing(argc, argv);
    try {
        const fs::path dataDir = argv[1];
        const fs::path program = argv[2];
        fs::create_directories(program / "Data");
        for (const corvane::TableDef& def : corvane::FileTables()) {
            const std::string file = def.name + ".cds";
            if (def.shipped)
                SeedTable(def, dataDir, program / "Data" / file);
            else if (def.folder == corvane::DataFolder::Shared) {
                // Work orders and accounts are the program's own data once it has run.
                if (!fs::exists(program / "Data" / file))
                    SeedEmpty(def, program / "Data" / file);
            } else
                SeedEmpty(def, program / file);
        }
        // Files that ship beside the program: as they are, or, for "<name>.<format>.svg",
        // drawn into "<name>.<format>" (the counselling page's background, the icon).
        if (fs::is_directory(dataDir / "program"))
            for (const auto& e : fs::directory_iterator(dataDir / "program")) {
                if (!e.is_regular_file())
                    continue;
                const fs::path name = e.path().filename();
                const fs::path inner = name.stem();
                if (name.extension() == ".svg" && !inner.extension().empty()) {
                    std::string format = inner.extension().string().substr(1);
                    for (char& c : format)
                        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                    const std::vector<std::uint8_t> bytes =
                        corvane::artwork::Draw(e.path(), {}, format);
                    const fs::path out = program / inner;
                    const fs::path part = out.string() + ".part";
                    {
                        std::ofstream file(part, std::ios::binary | std::ios::trunc);
                        file.write(reinterpret_cast<const char*>(bytes.data()),
                                   static_cast<std::streamsize>(bytes.size()));
                        if (!file)
                            throw SeedError("cannot write " + part.string());
                    }
                    fs::rename(part, out);
                    continue;
                }
                fs::copy_file(e.path(), program / name, fs::copy_options::overwrite_existing);
            }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "corvane_seed: %s\n", e.what());
        return 1;
    }
    return 0;
}
