// Where the session finds Telvex, and what it does when Telvex or a name of it is missing.
#include "session_fixture.h"

#include <filesystem>
#include <fstream>

namespace sessiontest {
namespace {

const Failure kMissingDrivers{0x80028A71u, "Corrupt or missing 3rd party driver"};

// A copy of the session library in a folder of its own, with `telvex` beside it as
// libTelvex.so (none when empty).
class BindingTest : public SessionRegistry {
protected:
    void Install(const std::string& telvex) {
        namespace fs = std::filesystem;
        fs::copy_file(BinDir() + "/libMarlixTelvexSession.so",
                      folder_.Path() / "libMarlixTelvexSession.so");
        if (!telvex.empty())
            fs::copy_file(telvex, folder_.Path() / "libTelvex.so");
        RegisterInProcess((folder_.Path() / "libMarlixTelvexSession.so").string(), session_);
    }
    void TearDown() override {
        ExpectUnloadable(session_, "session objects are still alive");
        SessionRegistry::TearDown();
    }

    testsupport::TempFolder folder_{"session-binding"};
    dynlib::Library session_;
};

TEST_F(BindingTest, WithoutTelvexTheSessionIsMadeButOpensNothing) {
    // A Telvex loaded elsewhere in the process is not the one beside the session.
    telvexsim::Rig elsewhere;
    Install("");
    auto s = New<ITelvexSession>(CLSID_TelvexSession);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Fails(s->put_Programmer(Listed(s.get(), "Zapryx").get())), kMissingDrivers);
    EXPECT_EQ(Fails(s->Connect(0)), kMissingDrivers);
    EXPECT_FALSE(Initialised(s.get()));
    EXPECT_EQ(elsewhere.Counters().boxes, 0u);
}

TEST_F(BindingTest, AMissingExportFailsTheOperationThatNeedsIt) {
    Install(testsupport::TestLibrary("telvex_partial"));
    auto s = New<ITelvexSession>(CLSID_TelvexSession);
    ASSERT_EQ(s->put_Programmer(Listed(s.get(), "Zapryx").get()), S_OK)
        << com::TakeErrorDescription();
    EXPECT_TRUE(Initialised(s.get()));
    EXPECT_EQ(Fails(s->Connect(0)), kMissingDrivers);
    EXPECT_EQ(Fails(s->SendCommand(1, 26, nullptr)), kMissingDrivers);
    // The USB check needs an export this library lacks.
    EXPECT_EQ(Fails(s->InitComms(Listed(s.get(), "VrlUSB").get())), kMissingDrivers);
    EXPECT_EQ(s->CloseComms(), S_OK);
}

TEST_F(BindingTest, AFileThatIsNotALibraryIsNoTelvex) {
    const std::filesystem::path junk = folder_.Path() / "junk";
    {
        std::ofstream out(junk);
        out << "not a shared library";
    }
    Install(junk.string());
    auto s = New<ITelvexSession>(CLSID_TelvexSession);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Fails(s->put_Programmer(Listed(s.get(), "NOAHLink").get())), kMissingDrivers);
    EXPECT_FALSE(Initialised(s.get()));
}

// Only the session is registered: it cannot make its programmer list.
class WithoutCoreTest : public testsupport::TempRegistry {
protected:
    void TearDown() override {
        ExpectUnloadable(session_, "session objects are still alive");
        TempRegistry::TearDown();
    }

    telvexsim::Rig rig_;
    dynlib::Library session_;
};

TEST_F(WithoutCoreTest, NoSessionIsMadeWithoutTheCoreLibrary) {
    RegisterInProcess(rig_.SessionLibrary(), session_);
    ComPtr<ITelvexSession> s;
    const HRESULT hr = CoCreateInstance(CLSID_TelvexSession, nullptr, CLSCTX_INPROC_SERVER,
                                        ITelvexSession::iid, s.put_void());
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(rig_.Counters().boxes, 0u);
}

} // namespace
} // namespace sessiontest
