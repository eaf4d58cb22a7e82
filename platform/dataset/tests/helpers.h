// Small fixtures shared by the dataset tests.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dataset/dataset.h"
#include "testing/folders.h"

namespace dataset::test {

// A temporary folder removed with everything in it.
class TempDir {
public:
    std::string File(const std::string& name) const { return (folder_.Path() / name).string(); }
    // The names in the folder, in no particular order.
    std::vector<std::string> Entries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(folder_.Path()))
            out.push_back(e.path().filename().string());
        return out;
    }

private:
    testsupport::TempFolder folder_{"dataset_test"};
};

inline std::string ReadBytes(const std::string& path) {
    return testsupport::ReadAll(path);
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// The patient and session tables as the data module declares them.
inline Schema NewClientSchema() {
    return Schema()
        .Int32("clientidno")
        .String("lastname", 20)
        .String("firstname", 20)
        .String("phonenumber", 20)
        .Memo("notes")
        .String("otherphone", 15)
        .String("accountno", 10)
        .String("address", 50)
        .String("city", 25)
        .String("prov", 10)
        .String("postalcode", 11)
        .String("mi_new", 8)
        .Date("dob");
}

inline Schema ClientDataSchema() {
    return Schema()
        .DateTime("sessiondate")
        .String("sessionname", 35)
        .Int32("clientidno")
        .String("rserialno", 9)
        .String("lserialno", 9)
        .Blob("patientdata")
        .Boolean("MRFlag")
        .Float64("sessdate_asfloat")
        .Index({"clientdata_Index1", "clientidno;sessdate_asfloat", ixDescending});
}

// A small table of (id, name, group) rows in the order given.
inline Schema PeopleSchema() {
    return Schema().Int32("id").String("name", 20).Int32("grp");
}

struct Person {
    int id;
    const char* name;
    int grp;
};

inline void AddPeople(Dataset& ds, const std::vector<Person>& people) {
    for (const Person& p : people) {
        ds.Append();
        ds.FieldByName("id").SetAsInteger(p.id);
        if (p.name)
            ds.FieldByName("name").SetAsString(p.name);
        ds.FieldByName("grp").SetAsInteger(p.grp);
        ds.Post();
    }
}

// The ids in cursor order, walking from First.
inline std::vector<int> Ids(Dataset& ds, const char* field = "id") {
    std::vector<int> out;
    for (ds.First(); !ds.Eof(); ds.Next())
        out.push_back(ds.FieldByName(field).AsInteger());
    return out;
}

} // namespace dataset::test
