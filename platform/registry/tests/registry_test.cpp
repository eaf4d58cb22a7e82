// Keys, values, names and enumeration order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "registry_fixture.h"

using namespace registry;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Drives keys and values through the public Key class and checks status codes, kept spellings,
// sizes and enumeration order. The two list helpers step an index from 0 until a call fails and
// expect that failure to be ERROR_NO_MORE_ITEMS, so an error midway fails the test instead of
// passing as a short list. Tests on the fixture begin with a store file that does not exist yet,
// and so see the fixed keys and what they create themselves. The root path test parses text and
// uses no store.
std::vector<std::string> SubkeyNames(const Key& k) {
    std::vector<std::string> out;
    std::string name;
    uint32_t i = 0;
    LSTATUS st;
    while ((st = k.EnumKey(i++, name)) == ERROR_SUCCESS)
        out.push_back(name);
    EXPECT_EQ(st, ERROR_NO_MORE_ITEMS);
    return out;
}

std::vector<std::string> ValueNames(const Key& k) {
    std::vector<std::string> out;
    std::string name;
    uint32_t i = 0;
    LSTATUS st;
    while ((st = k.EnumValue(i++, name)) == ERROR_SUCCESS)
        out.push_back(name);
    EXPECT_EQ(st, ERROR_NO_MORE_ITEMS);
    return out;
}

} // namespace

using RegistryKeys = TempStore;

// Creates a key, then reaches it again under two other spellings. Creating an existing key
// succeeds and opens it, so the created flag, not the status, tells the two cases apart.
TEST_F(RegistryKeys, NamesMatchInAnyCaseAndKeepTheirFirstSpelling) {
    Key made;
    bool created = false;
    ASSERT_EQ(Key::Create(Root::LocalMachine, "SOFTWARE\\Vantrel\\Brovik", made, &created),
              ERROR_SUCCESS);
    EXPECT_TRUE(created);
    ASSERT_EQ(made.SetString("AnyLocation", "yes"), ERROR_SUCCESS);

    Key again;
    ASSERT_EQ(Key::Create(Root::LocalMachine, "software\\VANTREL\\brovik", again, &created),
              ERROR_SUCCESS);
    // created was left true by the first call, so this also shows that the second call writes
    // false.
    EXPECT_FALSE(created);
    // The path is built from the stored names, not from the spelling just asked for.
    EXPECT_EQ(again.Path(), "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vantrel\\Brovik");

    Key opened;
    ASSERT_EQ(Key::Open(Root::LocalMachine, "Software\\vantrel\\BROVIK", opened), ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(opened.GetString("ANYLOCATION", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "yes");
    EXPECT_THAT(ValueNames(opened), ElementsAre("AnyLocation"));

    // Rewriting a value under another spelling keeps one value.
    ASSERT_EQ(opened.SetString("anylocation", "no"), ERROR_SUCCESS);
    EXPECT_THAT(ValueNames(opened), ElementsAre("anylocation"));

    // Folding is for ASCII letters only: other characters must match exactly.
    Key accent;
    ASSERT_EQ(made.Create("Caf\xC3\xA9", accent), ERROR_SUCCESS);
    // The letters c, a and f fold, and the bytes C3 A9 (é in UTF-8) are the same in both names. In
    // the next line C3 89 is É, which is not folded, so the name is not found.
    EXPECT_EQ(made.Open("CAF\xC3\xA9", accent), ERROR_SUCCESS);
    EXPECT_EQ(made.Open("CAF\xC3\x89", accent), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKeys, SubkeysAndValuesEnumerateInFoldedOrder) {
    // Windows folds to upper case, so '_' sorts after the letters and digits before them.
    const std::vector<std::string> created = {"gamma",
                                              "{4689781D-6EFD-41BC-950B-E6983890FA5C}",
                                              "_tail",
                                              "Alpha2",
                                              "{0e75c81d-9e96-11d3-b796-00104b6efa25}",
                                              "alpha",
                                              "Beta",
                                              "10",
                                              "9"};
    const std::vector<std::string> sorted = {"10",
                                             "9",
                                             "Alpha",
                                             "Alpha2",
                                             "Beta",
                                             "gamma",
                                             "_tail",
                                             "{0e75c81d-9e96-11d3-b796-00104b6efa25}",
                                             "{4689781D-6EFD-41BC-950B-E6983890FA5C}"};
    // Names go in unsorted, as subkeys and as values, and both lists must come out in the same
    // order. ALPHA comes before ALPHA2 because it is a prefix of it, and 10 before 9 because text
    // is compared, not numbers.
    Key root;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "Order", root), ERROR_SUCCESS);
    for (const std::string& name : created) {
        Key k;
        // "alpha" after "Alpha2": the first spelling of a name is the one kept.
        const std::string spelled = name == "alpha" ? "Alpha" : name;
        ASSERT_EQ(root.Create(spelled, k), ERROR_SUCCESS);
        ASSERT_EQ(root.SetDword(spelled, 1), ERROR_SUCCESS);
    }
    EXPECT_THAT(SubkeyNames(root), ElementsAreArray(sorted));
    EXPECT_THAT(ValueNames(root), ElementsAreArray(sorted));

    std::string name;
    // Nine names have indexes 0 to 8, so index 9 is the first one past the end. The next line
    // tries an index far beyond it.
    EXPECT_EQ(root.EnumKey(static_cast<uint32_t>(sorted.size()), name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(root.EnumKey(1000, name), ERROR_NO_MORE_ITEMS);
    Key empty;
    // Opens the existing Beta again. The values above were set on root, so Beta itself has neither
    // subkeys nor values.
    ASSERT_EQ(root.Create("Beta", empty), ERROR_SUCCESS);
    EXPECT_EQ(empty.EnumKey(0, name), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(empty.EnumValue(0, name), ERROR_NO_MORE_ITEMS);
}

// The names are chosen so that creation order differs from folded order, which would give Alpha,
// mike, zulu.
TEST_F(RegistryKeys, EnumerationByAgeFollowsCreation) {
    Key root;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "Aged", root), ERROR_SUCCESS);
    for (const char* name : {"zulu", "Alpha", "mike"}) {
        Key k;
        ASSERT_EQ(root.Create(name, k), ERROR_SUCCESS);
    }
    const auto byAge = [&] {
        std::vector<std::string> out;
        std::string name;
        // Stops at any failure without checking which one; the end code is tested separately
        // below.
        for (uint32_t i = 0; root.EnumKeyByAge(i, name) == ERROR_SUCCESS; ++i)
            out.push_back(name);
        return out;
    };
    EXPECT_THAT(byAge(), ElementsAre("zulu", "Alpha", "mike"));
    // Opening or writing into a key does not renew it; deleting and creating it again does.
    Key k;
    ASSERT_EQ(root.Create("zulu", k), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("v", 1), ERROR_SUCCESS);
    EXPECT_THAT(byAge(), ElementsAre("zulu", "Alpha", "mike"));
    // The new key gets a higher id than the ones still there, which moves it to the end. Its new
    // spelling is kept because the old row is gone.
    ASSERT_EQ(root.DeleteTree("zulu"), ERROR_SUCCESS);
    ASSERT_EQ(root.Create("ZULU", k), ERROR_SUCCESS);
    EXPECT_THAT(byAge(), ElementsAre("Alpha", "mike", "ZULU"));
    std::string name;
    EXPECT_EQ(root.EnumKeyByAge(3, name), ERROR_NO_MORE_ITEMS);
    Key closed;
    EXPECT_EQ(closed.EnumKeyByAge(0, name), ERROR_INVALID_HANDLE);
}

// On input size is the room in the buffer, including the terminating zero. On success it becomes
// the length without that zero, so "abcdef" needs 7 and reports 6.
TEST_F(RegistryKeys, SizeLimitedEnumerationReportsNamesThatDoNotFit) {
    Key root, k;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "Limits", root), ERROR_SUCCESS);
    ASSERT_EQ(root.Create("abcdef", k), ERROR_SUCCESS);
    char buf[8];
    uint32_t size = 7; // six characters need seven bytes
    ASSERT_EQ(root.EnumKey(0, buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 6u);
    EXPECT_STREQ(buf, "abcdef");
    size = 6;
    EXPECT_EQ(root.EnumKey(0, buf, &size), ERROR_MORE_DATA);
    // The call changes size, so it is set again. With enough room given, the result can only be
    // about the index.
    size = 7;
    EXPECT_EQ(root.EnumKey(1, buf, &size), ERROR_NO_MORE_ITEMS);
}

// The default value of a key is stored under the empty name. It does not exist until it is
// written, and once deleted it is missing again, so a second delete reports ERROR_FILE_NOT_FOUND.
TEST_F(RegistryKeys, DefaultValueIsTheEmptyName) {
    Key k;
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "Brovik.Core", k), ERROR_SUCCESS);
    std::string text;
    EXPECT_EQ(k.GetString("", text), ERROR_FILE_NOT_FOUND);
    ASSERT_EQ(k.SetString("", "BROVIK Core Class"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("CurVer", "Brovik.Core.1"), ERROR_SUCCESS);
    ASSERT_EQ(k.GetString("", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "BROVIK Core Class");
    // The empty name sorts before all others.
    EXPECT_THAT(ValueNames(k), ElementsAre("", "CurVer"));
    ASSERT_EQ(k.DeleteValue(""), ERROR_SUCCESS);
    EXPECT_EQ(k.GetString("", text), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k.DeleteValue(""), ERROR_FILE_NOT_FOUND);
}

// Writes one value of each kind, reads each back through its own getter, checks that getters
// refuse other types, and last compares the stored bytes.
TEST_F(RegistryKeys, TypedValuesRoundTripAndRefuseOtherTypes) {
    Key k;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "Types", k), ERROR_SUCCESS);
    // Zero bytes at the start, in the middle and at the end would be lost if the data were handled
    // as a C string.
    const std::vector<uint8_t> blob = {0, 1, 0, 255, 0};
    ASSERT_EQ(k.SetString("sz", "text"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("expand", "%HOME%/x", Type::ExpandString), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("dword", 70000), ERROR_SUCCESS);
    ASSERT_EQ(k.SetQword("qword", 0x0123456789ABCDEFull), ERROR_SUCCESS);
    ASSERT_EQ(k.SetBinary("binary", blob), ERROR_SUCCESS);
    ASSERT_EQ(k.SetMultiString("multi", {"one", "two"}), ERROR_SUCCESS);
    // An empty list is a value that exists and reads back as no strings, unlike a missing value.
    ASSERT_EQ(k.SetMultiString("nomulti", {}), ERROR_SUCCESS);

    std::string s;
    uint32_t d = 0;
    uint64_t q = 0;
    std::vector<uint8_t> b;
    std::vector<std::string> m;
    ASSERT_EQ(k.GetString("sz", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "text");
    ASSERT_EQ(k.GetString("expand", s), ERROR_SUCCESS);
    EXPECT_EQ(s, "%HOME%/x"); // kept as written
    ASSERT_EQ(k.GetDword("dword", d), ERROR_SUCCESS);
    EXPECT_EQ(d, 70000u);
    ASSERT_EQ(k.GetQword("qword", q), ERROR_SUCCESS);
    EXPECT_EQ(q, 0x0123456789ABCDEFull);
    ASSERT_EQ(k.GetBinary("binary", b), ERROR_SUCCESS);
    EXPECT_EQ(b, blob);
    ASSERT_EQ(k.GetMultiString("multi", m), ERROR_SUCCESS);
    EXPECT_THAT(m, ElementsAre("one", "two"));
    ASSERT_EQ(k.GetMultiString("nomulti", m), ERROR_SUCCESS);
    EXPECT_TRUE(m.empty());

    EXPECT_EQ(k.GetDword("sz", d), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(k.GetString("dword", s), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(k.GetBinary("sz", b), ERROR_UNSUPPORTED_TYPE);
    EXPECT_EQ(k.GetDword("missing", d), ERROR_FILE_NOT_FOUND);
    // In the raw form an empty string marks the end of the list, so one inside the list could not
    // be read back.
    EXPECT_EQ(k.SetMultiString("bad", {"a", ""}), ERROR_INVALID_PARAMETER);

    // The raw forms, as RegQueryValueEx hands them out.
    struct Raw {
        const char* name;
        Type type;
        // Built with an explicit length, since a plain literal would end at its first zero. The
        // list takes 3 + 1 + 3 + 1 + 1 = 9 bytes, and 70000 is 0x00011170, stored low byte first
        // as 70 11 01 00.
        std::string bytes;
    };
    const Raw raws[] = {
        {"sz", Type::String, std::string("text\0", 5)},
        {"dword", Type::Dword, std::string("\x70\x11\x01\x00", 4)},
        {"multi", Type::MultiString, std::string("one\0two\0\0", 9)},
        {"binary", Type::Binary, std::string("\0\1\0\xff\0", 5)},
    };
    for (const Raw& r : raws) {
        SCOPED_TRACE(r.name);
        Type t{};
        uint32_t size = 0;
        // A null buffer asks for the size alone and succeeds even though size is 0.
        ASSERT_EQ(k.QueryValue(r.name, &t, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(t, r.type);
        ASSERT_EQ(size, r.bytes.size());
        std::vector<uint8_t> data(size);
        // One byte too few must fail and raise small to the size needed, so that a caller can
        // retry with it.
        uint32_t small = size - 1;
        EXPECT_EQ(k.QueryValue(r.name, nullptr, data.data(), &small), ERROR_MORE_DATA);
        EXPECT_EQ(small, size);
        ASSERT_EQ(k.QueryValue(r.name, nullptr, data.data(), &size), ERROR_SUCCESS);
        EXPECT_EQ(std::string(data.begin(), data.end()), r.bytes);
    }
}

TEST_F(RegistryKeys, SizeLimitedTextReadFailsWithMoreDataAndLeavesTheBuffer) {
    // The catalogs read texts of at most 512 bytes including the terminating zero.
    Key k;
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "CLSID\\{X}\\Brovik Catalog Info", k), ERROR_SUCCESS);
    // 511 characters and the zero fill the 512 bytes exactly; 512 characters need 513 and do not
    // fit.
    ASSERT_EQ(k.SetString("Fits", std::string(511, 'a')), ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("TooLong", std::string(512, 'b')), ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("Empty", ""), ERROR_SUCCESS);

    char buf[512];
    uint32_t size = sizeof buf;
    ASSERT_EQ(k.GetString("Fits", buf, &size), ERROR_SUCCESS);
    // Text sizes count the terminating zero, unlike the name length that EnumKey reports.
    EXPECT_EQ(size, 512u);
    EXPECT_EQ(std::strlen(buf), 511u);

    // Fills the buffer with a known byte, so the check of buf[0] below shows that a failed read
    // wrote nothing to its start.
    std::memset(buf, 'x', sizeof buf);
    size = sizeof buf;
    EXPECT_EQ(k.GetString("TooLong", buf, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 513u);
    EXPECT_EQ(buf[0], 'x');

    size = 0;
    ASSERT_EQ(k.GetString("TooLong", nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 513u);

    // An empty text still takes one byte for its zero, so a size of 1 is just enough.
    size = 1;
    ASSERT_EQ(k.GetString("Empty", buf, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(buf[0], '\0');

    // With a buffer but no size there is no way to know the room, so the call is refused.
    EXPECT_EQ(k.GetString("Fits", buf, nullptr), ERROR_INVALID_PARAMETER);
}

// Writes through one root and reads through the other, to show that both names lead to the same
// rows and not to copies.
TEST_F(RegistryKeys, ClassesRootIsLocalMachineSoftwareClasses) {
    Key viaClasses;
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "Brovik.Core\\CLSID", viaClasses), ERROR_SUCCESS);
    // The path keeps the root the key was opened through, although the key lives below
    // HKEY_LOCAL_MACHINE.
    EXPECT_EQ(viaClasses.Path(), "HKEY_CLASSES_ROOT\\Brovik.Core\\CLSID");
    ASSERT_EQ(viaClasses.SetString("", "{0E75C81D-9E96-11D3-B796-00104B6EFA25}"), ERROR_SUCCESS);

    Key viaMachine;
    ASSERT_EQ(Key::Open(Root::LocalMachine, "Software\\Classes\\brovik.core\\clsid", viaMachine),
              ERROR_SUCCESS);
    std::string text;
    ASSERT_EQ(viaMachine.GetString("", text), ERROR_SUCCESS);
    EXPECT_EQ(text, "{0E75C81D-9E96-11D3-B796-00104B6EFA25}");

    Key classesRoot;
    ASSERT_EQ(Key::Open(Root::ClassesRoot, "", classesRoot), ERROR_SUCCESS);
    EXPECT_THAT(SubkeyNames(classesRoot), ElementsAre("Brovik.Core"));
    // The classes are reached from the machine root alone; the same path below the current user
    // finds nothing.
    EXPECT_EQ(Key::Open(Root::CurrentUser, "Software\\Classes\\Brovik.Core", viaMachine),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryKeys, DeletingKeysAndTrees) {
    Key root, leaf;
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "CLSID\\{A}\\InprocServer32", leaf), ERROR_SUCCESS);
    ASSERT_EQ(leaf.SetString("ThreadingModel", "Both"), ERROR_SUCCESS);
    // root is just somewhere to put the handle here and in the next call. It becomes the CLSID
    // key, the one the deletes are called on, when that is opened below.
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "CLSID\\{A}\\Implemented Categories\\{C}", root),
              ERROR_SUCCESS);
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "CLSID\\{B}", root), ERROR_SUCCESS);
    ASSERT_EQ(Key::Open(Root::ClassesRoot, "CLSID", root), ERROR_SUCCESS);

    // A key with subkeys is deleted only as a tree.
    EXPECT_EQ(root.DeleteKey("{A}"), ERROR_ACCESS_DENIED);
    // The tree is named in another case than it was created in, and its sibling {B} must survive.
    ASSERT_EQ(root.DeleteTree("{a}"), ERROR_SUCCESS);
    EXPECT_THAT(SubkeyNames(root), ElementsAre("{B}"));
    EXPECT_EQ(root.DeleteTree("{A}"), ERROR_FILE_NOT_FOUND);

    // A handle to a deleted key stays invalid, even when the name is created again.
    std::string text;
    EXPECT_EQ(leaf.GetString("ThreadingModel", text), ERROR_KEY_DELETED);
    EXPECT_EQ(leaf.SetString("ThreadingModel", "Both"), ERROR_KEY_DELETED);
    Key recreated;
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "CLSID\\{A}\\InprocServer32", recreated),
              ERROR_SUCCESS);
    // leaf still refers to the old id, while the new key of the same name has another one.
    EXPECT_EQ(leaf.EnumKey(0, text), ERROR_KEY_DELETED);

    ASSERT_EQ(root.DeleteKey("{B}"), ERROR_SUCCESS);
    // DeleteTree without a subkey empties the key and keeps it.
    ASSERT_EQ(root.SetString("", "kept?"), ERROR_SUCCESS);
    ASSERT_EQ(root.DeleteTree(), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(root).empty());
    EXPECT_TRUE(ValueNames(root).empty());
    EXPECT_EQ(root.SetString("", "still open"), ERROR_SUCCESS);

    // Root keys stay.
    Key machine;
    ASSERT_EQ(Key::Open(Root::LocalMachine, "", machine), ERROR_SUCCESS);
    // An empty name asks to delete the key itself, which is refused for a root.
    EXPECT_EQ(machine.DeleteKey(""), ERROR_ACCESS_DENIED);
    // Emptying the whole machine root succeeds all the same. It takes the classes with it but
    // keeps SOFTWARE and SOFTWARE\Classes, so the classes root still opens, now empty.
    ASSERT_EQ(machine.DeleteTree(), ERROR_SUCCESS);
    Key classes;
    EXPECT_EQ(Key::Open(Root::ClassesRoot, "", classes), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(classes).empty());
}

TEST_F(RegistryKeys, RootsAndTheClassesKeyCannotBeDeleted) {
    Key cls, classesRoot;
    ASSERT_EQ(Key::Create(Root::ClassesRoot, "CLSID\\{A}", cls), ERROR_SUCCESS);
    ASSERT_EQ(Key::Open(Root::ClassesRoot, "", classesRoot), ERROR_SUCCESS);
    struct Case {
        Root root;
        const char* open;   // the key the delete is called on
        const char* subkey; // what it is asked to delete
        bool tree;
    };
    // Reaches the protected keys from different starting points and in different case, since the
    // refusal must depend on the key reached and not on how it was named.
    const Case cases[] = {
        {Root::LocalMachine, "", "", false},
        {Root::CurrentUser, "", "", false},
        {Root::Users, "", "", false},
        {Root::ClassesRoot, "", "", false},
        {Root::LocalMachine, "", "SOFTWARE", true},
        {Root::LocalMachine, "", "software\\classes", true},
        {Root::LocalMachine, "SOFTWARE", "Classes", true},
        {Root::LocalMachine, "SOFTWARE", "", false},
        {Root::LocalMachine, "SOFTWARE\\Classes", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(RootName(c.root)) + " " + c.open + " -> " + c.subkey);
        Key k;
        ASSERT_EQ(Key::Open(c.root, c.open, k), ERROR_SUCCESS);
        EXPECT_EQ(c.tree ? k.DeleteTree(c.subkey) : k.DeleteKey(c.subkey), ERROR_ACCESS_DENIED);
        EXPECT_THAT(LastErrorText(), HasSubstr("cannot be deleted"));
        Key again;
        // The keys below must still be there after each refusal, so nothing was deleted before the
        // request was turned down.
        EXPECT_EQ(Key::Open(Root::ClassesRoot, "CLSID\\{A}", again), ERROR_SUCCESS);
    }

    // Emptying them keeps the classes key, the same key as before.
    for (const char* emptied : {"SOFTWARE", ""}) {
        SCOPED_TRACE(emptied);
        // Made anew in each round, because the round before deleted it. cls then stands for an
        // ordinary key that has to go.
        ASSERT_EQ(Key::Create(Root::ClassesRoot, "CLSID\\{A}", cls), ERROR_SUCCESS);
        Key k;
        ASSERT_EQ(Key::Open(Root::LocalMachine, emptied, k), ERROR_SUCCESS);
        ASSERT_EQ(k.DeleteTree(), ERROR_SUCCESS);
        EXPECT_EQ(cls.SetString("", "x"), ERROR_KEY_DELETED);
        Key classes;
        ASSERT_EQ(Key::Open(Root::ClassesRoot, "", classes), ERROR_SUCCESS);
        EXPECT_TRUE(SubkeyNames(classes).empty());
        // classesRoot was opened before anything was emptied. A write through it succeeds only if
        // its row was kept; a key made again would have a new id.
        EXPECT_EQ(classesRoot.SetString("", "still open"), ERROR_SUCCESS);
        ASSERT_EQ(Key::Open(Root::LocalMachine, "", k), ERROR_SUCCESS);
        EXPECT_THAT(SubkeyNames(k), ElementsAre("SOFTWARE"));
    }
}

TEST_F(RegistryKeys, BadNamesAndHandlesAreRefused) {
    Key k;
    // An empty part between, before or after backslashes is refused, and the error text must quote
    // the path as it was given.
    for (const char* bad : {"a\\\\b", "\\a", "a\\", "a\\\\"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(Key::Create(Root::CurrentUser, bad, k), ERROR_INVALID_PARAMETER);
        EXPECT_THAT(LastErrorText(), HasSubstr(bad));
    }
    // The limit is 255 characters for one name, so 256 is the first length refused.
    EXPECT_EQ(Key::Create(Root::CurrentUser, std::string(256, 'n'), k), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(Key::Create(Root::CurrentUser, std::string(255, 'n'), k), ERROR_SUCCESS);
    // The explicit length keeps the zero byte inside the string. Without it the name would be just
    // "a", which is valid.
    EXPECT_EQ(Key::Create(Root::CurrentUser, std::string("a\0b", 3), k), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(k.SetString(std::string("v\0w", 3), "x"), ERROR_INVALID_PARAMETER);

    Key closed;
    std::string text;
    EXPECT_EQ(closed.GetString("", text), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.SetDword("x", 1), ERROR_INVALID_HANDLE);
    EXPECT_EQ(closed.EnumKey(0, text), ERROR_INVALID_HANDLE);

    EXPECT_EQ(Key::Open(Root::CurrentUser, "Nowhere\\Deep", k), ERROR_FILE_NOT_FOUND);
}

// The access belongs to the handle, not to the key: made and reading are the same key, and made
// can still write.
TEST_F(RegistryKeys, KeyOpenedForReadingRefusesWrites) {
    Key made, reading, child;
    ASSERT_EQ(Key::Create(Root::LocalMachine, "SOFTWARE\\Vantrel", made), ERROR_SUCCESS);
    ASSERT_EQ(Key::Open(Root::LocalMachine, "SOFTWARE\\Vantrel", reading, Access::Read),
              ERROR_SUCCESS);
    EXPECT_EQ(reading.SetDword("AnyLocation", 1), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reading.Create("Brovik", child), ERROR_ACCESS_DENIED);
    EXPECT_EQ(reading.DeleteTree(), ERROR_ACCESS_DENIED);
    // reading sees a write made after it was opened, so it reads the store and not a copy taken at
    // opening.
    ASSERT_EQ(made.SetDword("AnyLocation", 1), ERROR_SUCCESS);
    uint32_t v = 0;
    ASSERT_EQ(reading.GetDword("AnyLocation", v), ERROR_SUCCESS);
    EXPECT_EQ(v, 1u);
}

// Creating Programmers\{deep} makes two keys, but only Programmers is a direct child, so together
// with Libraries the count is 2.
TEST_F(RegistryKeys, QueryInfoCountsDirectChildren) {
    Key k, sub;
    ASSERT_EQ(Key::Create(Root::CurrentUser, "Info", k), ERROR_SUCCESS);
    ASSERT_EQ(k.Create("Programmers\\{deep}", sub), ERROR_SUCCESS);
    ASSERT_EQ(k.Create("Libraries", sub), ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("Title", "abc"), ERROR_SUCCESS);
    ASSERT_EQ(k.SetDword("N", 3), ERROR_SUCCESS);
    KeyInfo info;
    ASSERT_EQ(k.QueryInfo(info), ERROR_SUCCESS);
    EXPECT_EQ(info.subkeys, 2u);
    EXPECT_EQ(info.values, 2u);
    EXPECT_EQ(info.maxSubkeyLen, 11u); // "Programmers"
    EXPECT_EQ(info.maxValueNameLen, 5u);
    EXPECT_EQ(info.maxValueLen, 4u); // "abc" and its zero
}

// A root is recognised by its whole first part in any case, so HKLMX is not taken for HKLM. A root
// alone, with or without a backslash after it, leaves an empty subkey.
TEST(RegistryNames, RootPathsParseInShortAndLongForms) {
    struct Case {
        const char* text;
        std::optional<Root> root;
        const char* rest;
    };
    const Case cases[] = {
        {"HKLM\\SOFTWARE\\Vantrel", Root::LocalMachine, "SOFTWARE\\Vantrel"},
        {"HKEY_LOCAL_MACHINE\\SOFTWARE", Root::LocalMachine, "SOFTWARE"},
        {"hkcr\\CLSID", Root::ClassesRoot, "CLSID"},
        {"HKEY_CLASSES_ROOT", Root::ClassesRoot, ""},
        {"HKCU\\", Root::CurrentUser, ""},
        {"Hkey_Users\\S-1", Root::Users, "S-1"},
        {"HKU", Root::Users, ""},
        {"HKLMX\\a", std::nullopt, ""},
        {"SOFTWARE\\Vantrel", std::nullopt, ""},
        {"", std::nullopt, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const auto parsed = ParseKeyPath(c.text);
        // Has to stop the test on a mismatch, because *c.root is read below and would be undefined
        // for an empty optional.
        ASSERT_EQ(parsed.has_value(), c.root.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->root, *c.root);
            EXPECT_EQ(parsed->subkey, c.rest);
        }
    }
    EXPECT_EQ(RootName(Root::ClassesRoot), "HKEY_CLASSES_ROOT");
}
