// Ramulet as it is installed: registered with regsvr and created by ProgID.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>

#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "ramulet/ramulet.h"
#include "registry/registry.h"

extern char** environ;

namespace {

std::string BinDir() {
    if (const char* dir = std::getenv("CORVANE_BIN_DIR"); dir && *dir)
        return dir;
    return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin")
        .string();
}

int Regsvr(std::vector<std::string> args) {
    std::vector<std::string> all{BinDir() + "/regsvr", "/s"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, all[0].c_str(), nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    int status = 0;
    return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

class RamuletRegistration : public ::testing::Test {
protected:
    void SetUp() override {
        std::string tmpl = (std::filesystem::temp_directory_path() / "ramulet.XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir_ = tmpl;
        store_ = (dir_ / "registry.db").string();
        registry::SetStorePath(store_);
    }
    void TearDown() override {
        registry::SetStorePath({});
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::filesystem::path dir_;
    std::string store_;
};

TEST_F(RamuletRegistration, RegisteredClassesAreCreatedByProgIdAndRemovedAgain) {
    const std::string library = BinDir() + "/libRamulet.so";
    ASSERT_EQ(Regsvr({"/r", store_, library}), 0);
    for (const char* progId : {"Ramulet.Config", "Ramulet.Config.1"}) {
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(progId, &clsid), S_OK) << progId;
        EXPECT_EQ(clsid, CLSID_RMConfig);
    }
    CLSID elementId{};
    ASSERT_EQ(CLSIDFromProgID("Ramulet.Element", &elementId), S_OK);
    EXPECT_EQ(elementId, CLSID_RMElement);

    ComPtr<IRMConfig> config;
    ASSERT_EQ(com::CreateInstance(CLSID_RMConfig, config), S_OK) << com::TakeErrorDescription();
    ComPtr<IRMElement> element;
    ASSERT_EQ(com::CreateInstance(CLSID_RMElement, element), S_OK);
    ComPtr<IRMElements> root;
    ASSERT_EQ(config->get_Contents(root.put()), S_OK);
    ASSERT_EQ(root->Add(element.get()), S_OK);
    LONG n = 0;
    ASSERT_EQ(root->get_Count(&n), S_OK);
    EXPECT_EQ(n, 1);
    // The collections are made only by the tree.
    ComPtr<IRMElements> elements;
    EXPECT_EQ(com::CreateInstance(CLSID_RMElements, elements), REGDB_E_CLASSNOTREG);

    registry::Key k;
    std::string text;
    ASSERT_EQ(registry::Key::Open(registry::Root::ClassesRoot,
                                  "CLSID\\{4F8CDEAC-83B3-40EB-AB53-2913CE5C1374}", k,
                                  registry::Access::Read),
              registry::ERROR_SUCCESS);
    ASSERT_EQ(k.GetString("", text), registry::ERROR_SUCCESS);
    EXPECT_EQ(text, "Vantrel Configuration Storage Class");

    ASSERT_EQ(Regsvr({"/u", "/r", store_, library}), 0);
    CLSID gone{};
    EXPECT_EQ(CLSIDFromProgID("Ramulet.Config", &gone), CO_E_CLASSSTRING);
}
