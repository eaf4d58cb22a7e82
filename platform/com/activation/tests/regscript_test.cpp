// Registration scripts: the text form and what registering and unregistering leave.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "com/activation/regscript.h"
#include "com/errorinfo.h"
#include "testing/registry_store.h"

using com::RegistrationScript;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::TempRegistry;

namespace {

// Collects the direct subkeys by raising the index until EnumKey reports something other than
// success. A key that cannot be opened gives the one entry "<missing>", so a comparison with an
// empty list holds only for a key that exists and has no subkeys.
std::vector<std::string> Subkeys(registry::Root root, const std::string& path) {
    registry::Key k;
    std::vector<std::string> out;
    if (registry::Key::Open(root, path, k) != registry::ERROR_SUCCESS)
        return {"<missing>"};
    std::string name;
    for (uint32_t i = 0; k.EnumKey(i, name) == registry::ERROR_SUCCESS; ++i)
        out.push_back(name);
    return out;
}

// An empty value name reads the key's default value, the one a script writes with = right after
// the key name. A key that does not open and a value that cannot be read as a string both give
// "<missing>", so a caller that must tell the two apart needs Exists as well.
std::string Text(registry::Root root, const std::string& path, const std::string& value) {
    registry::Key k;
    std::string text;
    if (registry::Key::Open(root, path, k) != registry::ERROR_SUCCESS ||
        k.GetString(value, text) != registry::ERROR_SUCCESS)
        return "<missing>";
    return text;
}

// Opening the key is the whole check, so any failure to open counts as absence.
bool Exists(registry::Root root, const std::string& path) {
    registry::Key k;
    return registry::Key::Open(root, path, k) == registry::ERROR_SUCCESS;
}

// Each key as " name[value=data;...]{subkeys}".
std::string Shape(const std::vector<RegistrationScript::Key>& keys) {
    std::string out;
    for (const RegistrationScript::Key& k : keys) {
        out += " " + k.name + "[";
        // Only Dword values print their number, in decimal; all other types print the text member.
        // The default value has an empty name, so its entry starts with the equals sign.
        for (const RegistrationScript::Value& v : k.values)
            out += v.name + "=" +
                   (v.type == registry::Type::Dword ? std::to_string(v.number) : v.text) + ";";
        // The recursion prints subkeys inside the braces of their parent: key K with a subkey L
        // whose default is the number 7 gives " K[]{ L[=7;]{}}".
        out += "]{" + Shape(k.keys) + "}";
    }
    return out;
}

// Shared by the first two tests, so a change here shifts the expectations of both. It has NoRemove
// parents, a ForceRemove entry, a plain key with a subkey, a Delete line, and values of the types
// s, d (in hexadecimal and decimal) and b. Two quotes inside a quoted text stand for one, and
// %MODULE% makes the script depend on a variable that the caller passes.
constexpr const char* kScript = R"(
    # The shape of a component's catalog entries.
    HKLM
    {
        NoRemove SOFTWARE
        {
            NoRemove Vantrel
            {
                NoRemove Brovik
                {
                    NoRemove Libraries
                    {
                        ForceRemove {E89CDBF4-E350-11D3-B7A8-00104B6EFA25} = s 'KX2160'
                        {
                            val Title = s 'Library ''KX'' at %MODULE%'
                            val ManID = d 0x1170
                            val LibraryID = d 7
                            val Blob = b '00ff10'
                        }
                    }
                }
            }
        }
    }
    HKEY_CLASSES_ROOT   // long root names work too
    {
        'Corvane.Library' = s 'Library Class'
        {
            CLSID = s '{E89CDBF4-E350-11D3-B7A8-00104B6EFA25}'
        }
        Delete 'Corvane.OldLibrary'
    }
)";

} // namespace

using RegistrationScripts = TempRegistry;

// Runs kScript once in the registering direction and reads back each kind of value through the
// registry interface, not through the parsed script, so parsing and writing are checked together.
TEST_F(RegistrationScripts, RegisteringWritesKeysValuesAndVariables) {
    const RegistrationScript::Variables vars{{"MODULE", "/opt/corvane/libKX2160.so"}};
    registry::Key old;
    // The old key gets a subkey of its own, so the Delete line has to remove a whole tree and not
    // just an empty key.
    ASSERT_EQ(registry::Key::Create(registry::Root::ClassesRoot, "Corvane.OldLibrary\\CLSID", old),
              registry::ERROR_SUCCESS);

    ASSERT_EQ(com::RunRegistrationScript(kScript, true, vars), S_OK) << com::TakeErrorDescription();
    // The path joins the nested key names of the script with backslashes; a change of nesting in
    // kScript has to be repeated here.
    const std::string entry =
        "SOFTWARE\\Vantrel\\Brovik\\Libraries\\{E89CDBF4-E350-11D3-B7A8-00104B6EFA25}";
    EXPECT_EQ(Text(registry::Root::LocalMachine, entry, ""), "KX2160");
    EXPECT_EQ(Text(registry::Root::LocalMachine, entry, "Title"),
              "Library 'KX' at /opt/corvane/libKX2160.so");
    registry::Key k;
    ASSERT_EQ(registry::Key::Open(registry::Root::LocalMachine, entry, k), registry::ERROR_SUCCESS);
    uint32_t man = 0;
    ASSERT_EQ(k.GetDword("ManID", man), registry::ERROR_SUCCESS);
    EXPECT_EQ(man, 0x1170u);
    std::vector<uint8_t> blob;
    ASSERT_EQ(k.GetBinary("Blob", blob), registry::ERROR_SUCCESS);
    // The six digits of '00ff10' are read in pairs, giving three bytes, the first of them zero.
    EXPECT_THAT(blob, ElementsAre(0x00, 0xff, 0x10));
    EXPECT_EQ(Text(registry::Root::ClassesRoot, "Corvane.Library\\CLSID", ""),
              "{E89CDBF4-E350-11D3-B7A8-00104B6EFA25}");
    EXPECT_FALSE(Exists(registry::Root::ClassesRoot, "Corvane.OldLibrary"));
}

// Registers and unregisters over keys that already hold other data. The order matters: the
// leftovers must exist before the first registration, and the subkey Extra must still be there at
// the first removal and gone before the second.
TEST_F(RegistrationScripts, EachMarkDecidesWhatRegistrationReplacesAndRemovalLeaves) {
    // Before: the entry has a stale value, and the shared keys hold things of others.
    const RegistrationScript::Variables vars{{"MODULE", "/x.so"}};
    registry::Key k;
    const std::string entry =
        "SOFTWARE\\Vantrel\\Brovik\\Libraries\\{E89CDBF4-E350-11D3-B7A8-00104B6EFA25}";
    ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine, entry, k),
              registry::ERROR_SUCCESS);
    // Nothing in kScript writes this value, so it can vanish only if the entry is cleared before
    // it is filled again.
    ASSERT_EQ(k.SetString("Stale", "old"), registry::ERROR_SUCCESS);
    ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine,
                                    "SOFTWARE\\Vantrel\\Brovik\\Libraries\\{other}", k),
              registry::ERROR_SUCCESS);
    ASSERT_EQ(registry::Key::Create(registry::Root::ClassesRoot, "Corvane.Library\\Extra", k),
              registry::ERROR_SUCCESS);

    ASSERT_EQ(com::RunRegistrationScript(kScript, true, vars), S_OK);
    // ForceRemove replaced the entry whole.
    EXPECT_EQ(Text(registry::Root::LocalMachine, entry, "Stale"), "<missing>");

    // The same text drives removal; only the second argument changes. The variables are passed
    // again because the text still contains %MODULE%.
    ASSERT_EQ(com::RunRegistrationScript(kScript, false, vars), S_OK)
        << com::TakeErrorDescription();
    // NoRemove parents stay, the others' entry too; the ForceRemove entry is gone.
    EXPECT_THAT(Subkeys(registry::Root::LocalMachine, "SOFTWARE\\Vantrel\\Brovik\\Libraries"),
                ElementsAre("{other}"));
    // A plain key keeps what others added, losing only what the script wrote.
    EXPECT_THAT(Subkeys(registry::Root::ClassesRoot, "Corvane.Library"), ElementsAre("Extra"));
    // The key is still there at this point because of Extra, so "<missing>" means that its default
    // value was taken out.
    EXPECT_EQ(Text(registry::Root::ClassesRoot, "Corvane.Library", ""), "<missing>");

    // Without the others' key, the plain key goes altogether; unregistering twice is fine.
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, "Corvane.Library", k),
              registry::ERROR_SUCCESS);
    // This was the last thing in the key that the script had not written, and with it gone nothing
    // holds the key back at the next removal.
    ASSERT_EQ(k.DeleteKey("Extra"), registry::ERROR_SUCCESS);
    ASSERT_EQ(com::RunRegistrationScript(kScript, true, vars), S_OK);
    ASSERT_EQ(com::RunRegistrationScript(kScript, false, vars), S_OK);
    // The second removal in a row finds the entry and the plain key already gone and must still
    // return S_OK.
    ASSERT_EQ(com::RunRegistrationScript(kScript, false, vars), S_OK);
    EXPECT_FALSE(Exists(registry::Root::ClassesRoot, "Corvane.Library"));
    EXPECT_TRUE(Exists(registry::Root::LocalMachine, "SOFTWARE\\Vantrel\\Brovik\\Libraries"));
}

// Builds the tree through the Key methods without any text, then checks that Register and
// Unregister follow the same marks as a parsed script.
TEST_F(RegistrationScripts, ScriptsBuiltInCodeRunTheSameWay) {
    RegistrationScript script;
    RegistrationScript::Key progId("Acme.Part.1");
    // Default and Sub can be chained, so both the default value and the CLSID subkey end up on
    // progId itself.
    progId.Default("Part").Sub(RegistrationScript::Key("CLSID").Default("{X}"));
    // push_back stores a copy, so changes made to progId after this would not reach the script.
    script.Root(registry::Root::ClassesRoot).keys.push_back(progId);
    // The reference is to the key that Child returns, and values set through it are the ones
    // Register writes. Adding more keys to a vector can move its elements, so finish with such a
    // reference before adding siblings.
    RegistrationScript::Key& list =
        script.Root(registry::Root::CurrentUser)
            .keys.emplace_back("Software", RegistrationScript::Mark::NoRemove)
            .Child(RegistrationScript::Key("Acme"));
    list.Set("Count", 3u).Set("Name", "acme");

    ASSERT_EQ(script.Register(), S_OK);
    EXPECT_EQ(Text(registry::Root::ClassesRoot, "Acme.Part.1\\CLSID", ""), "{X}");
    EXPECT_EQ(Text(registry::Root::CurrentUser, "Software\\Acme", "Name"), "acme");
    ASSERT_EQ(script.Unregister(), S_OK);
    EXPECT_FALSE(Exists(registry::Root::ClassesRoot, "Acme.Part.1"));
    EXPECT_FALSE(Exists(registry::Root::CurrentUser, "Software\\Acme"));
    // Software carries NoRemove and stays, even though the script's only key under it has gone;
    // Acme has the default mark and is removed.
    EXPECT_TRUE(Exists(registry::Root::CurrentUser, "Software"));
}

// Registration is all or nothing: when a late step fails, what earlier steps deleted or wrote must
// be as it was before. The test sets up an old class with a default value and a subkey, since
// ForceRemove destroys both.
TEST_F(RegistrationScripts, FailedRegistrationLeavesTheOneBeforeWhole) {
    registry::Key k;
    ASSERT_EQ(registry::Key::Create(registry::Root::ClassesRoot, "CLSID\\{A}\\InprocServer32", k),
              registry::ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("", "/old.so"), registry::ERROR_SUCCESS);
    // The handle is moved up to the class key, so that the next SetString gives {A} its own
    // default value beside the one in InprocServer32.
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot, "CLSID\\{A}", k),
              registry::ERROR_SUCCESS);
    ASSERT_EQ(k.SetString("", "old"), registry::ERROR_SUCCESS);

    // The class key is replaced whole, and then its second value cannot be written.
    const std::string failing = "HKCR { NoRemove CLSID { ForceRemove {A} = s 'new' { val " +
                                std::string(20000, 'n') + " = s 'x' } } }";
    // Parsing accepts the 20000 character value name; the failure comes when the value is written,
    // past the limit of 16383 that the error text has to mention. By then the old key has been
    // replaced and the default 'new' comes earlier in the script, so there is real work to undo.
    EXPECT_EQ(com::RunRegistrationScript(failing, true), HresultFromWin32(87));
    EXPECT_THAT(com::TakeErrorDescription(), HasSubstr("16383"));
    EXPECT_EQ(Text(registry::Root::ClassesRoot, "CLSID\\{A}", ""), "old");
    // The subkey is checked too, because restoring only the default value of {A} would leave the
    // class without its library path.
    EXPECT_EQ(Text(registry::Root::ClassesRoot, "CLSID\\{A}\\InprocServer32", ""), "/old.so");

    // One that succeeds is kept: a new connection to the store sees it.
    ASSERT_EQ(com::RunRegistrationScript(
                  "HKCR { NoRemove CLSID { ForceRemove {A} = s 'new' { val N = s 'x' } } }", true),
              S_OK);
    registry::SetStorePath(store_);
    EXPECT_EQ(Text(registry::Root::ClassesRoot, "CLSID\\{A}", ""), "new");
    EXPECT_EQ(Text(registry::Root::ClassesRoot, "CLSID\\{A}", "N"), "x");
    // An empty matcher list demands that the key opens and has no subkeys: the old InprocServer32
    // went with the replaced key and this script adds none.
    EXPECT_THAT(Subkeys(registry::Root::ClassesRoot, "CLSID\\{A}"), ElementsAre());
}

// Each refused text must return E_INVALIDARG, leave the script without blocks and set a
// description that contains the expected words. The match is on a part of the description, so rows
// may leave out the line number.
TEST(RegistrationScriptText, MalformedScriptsAreRefusedWithTheLine) {
    struct Case {
        const char* text;
        const char* why;
    };
    const Case cases[] = {
        {"HKXX { a }", "line 1: expected a root key"},
        {"HKLM\\SOFTWARE { a }", "line 1: expected a root key"},
        {"HKLM\n{\n  a = s 'x'\n", "line 2: '{' is not closed"},
        {"HKLM\n{\n  a = q 'x'\n}", "line 3: unknown value type 'q'"},
        {"HKLM { a { val n = d 12x } }", "'12x' is not a 32-bit number"},
        {"HKLM { a { val n = d 4294967296 } }", "not a 32-bit number"},
        {"HKLM { a { val n = b 'abc' } }", "odd number of digits"},
        {"HKLM { a { val n = b 'zz' } }", "not hexadecimal"},
        {"HKLM { a = s '%NOPE%' }", "unknown variable %NOPE%"},
        {"HKLM { a = s '50% }", "unclosed"},
        {"HKLM { a = s 'unclosed }", "unclosed quote"},
        {"HKLM { val a = s 'x' }", "a value needs a key"},
        {"HKLM { 'a\\b' }", "backslash"},
        {"HKLM { = }", "expected a name"},
        {"HKCU { =s 'x' }", "expected a name, found '='"},
        {"HKCU { K = s 'v' = s 'w' }", "expected a name, found '='"},
        {"HKCU { K { val =s 'x' } }", "expected a name, found '='"},
        {"HKLM { '' }", "cannot be empty"},
        {"HKLM a", "expected '{', found 'a'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RegistrationScript script;
        // Puts a block into the script first, so the check for empty blocks shows that a failed
        // Parse clears what the caller passed in.
        script.Root(registry::Root::Users);
        EXPECT_EQ(RegistrationScript::Parse(c.text, {}, script), E_INVALIDARG);
        EXPECT_TRUE(script.blocks.empty());
        EXPECT_THAT(com::TakeErrorDescription(), HasSubstr(c.why));
    }

    // None of these 101 braces is closed, yet the expected complaint is about depth. The limit
    // therefore has to be tested on the way down, before the end of the text is reached.
    std::string deep = "HKLM {";
    for (int i = 0; i < 100; ++i)
        deep += " k {";
    RegistrationScript script;
    EXPECT_EQ(RegistrationScript::Parse(deep, {}, script), E_INVALIDARG);
    EXPECT_THAT(com::TakeErrorDescription(), HasSubstr("nested too deeply"));
}

// Spaces around an equals sign are optional, and the sign ends an unquoted name: L=s reads as the
// name L, the sign and the type s.
TEST(RegistrationScriptText, EqualsSignIsAWordOfItsOwn) {
    struct Case {
        const char* text;
        const char* shape;
    };
    // In the third row %V% becomes a=b after the text is split into words, so the sign that comes
    // from the variable stays part of the value.
    const Case cases[] = {
        {"HKCU { K =s 'x' }", " K[=x;]{}"},
        {"HKCU { K = s 'v' L=s 'w' }", " K[=v;]{} L[=w;]{}"},
        {"HKCU { K=s 'v' { val N=s 'x' val M =s %V% } }", " K[=v;N=x;M=a=b;]{}"},
        {"HKCU { K { L=d 7 } }", " K[]{ L[=7;]{}}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        RegistrationScript script;
        ASSERT_EQ(RegistrationScript::Parse(c.text, {{"V", "a=b"}}, script), S_OK)
            << com::TakeErrorDescription();
        // Stops here if the count is wrong, since the next line indexes the first block.
        ASSERT_EQ(script.blocks.size(), 1u);
        EXPECT_EQ(Shape(script.blocks[0].keys), c.shape);
    }
}

// Covers names that could be taken for syntax. The braces around the GUID touch its text and
// belong to the name, while the braces that open and close blocks stand between spaces.
TEST(RegistrationScriptText, NamesQuotesAndPercentSigns) {
    RegistrationScript script;
    ASSERT_EQ(RegistrationScript::Parse(
                  "HKCU { 'Implemented Categories' { {1BC285B1-A10E-11D3-B796-00104B6EFA25} }"
                  " NoRemove 'Delete' { val 'It''s'= s '100%% sure' } }",
                  {}, script),
              S_OK);
    ASSERT_EQ(script.blocks.size(), 1u);
    const auto& keys = script.blocks[0].keys;
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].name, "Implemented Categories");
    ASSERT_EQ(keys[0].keys.size(), 1u);
    EXPECT_EQ(keys[0].keys[0].name, "{1BC285B1-A10E-11D3-B796-00104B6EFA25}");
    EXPECT_EQ(keys[1].name, "Delete"); // quoted: a name, not the mark
    EXPECT_EQ(keys[1].mark, RegistrationScript::Mark::NoRemove);
    ASSERT_EQ(keys[1].values.size(), 1u);
    EXPECT_EQ(keys[1].values[0].name, "It's");
    // A doubled percent sign stands for one and starts no variable, so no variables need to be
    // passed.
    EXPECT_EQ(keys[1].values[0].text, "100% sure");
}
