// The rig of the VrlMicrocard tests: a registry store of the test's own whose "Mcard32Path"
// setting names the MCARD32 stand-in through a link outside the program folder (the stand-in
// itself lies in the program folder, which stands for the system folder), virtual chips on the
// card's sides, the virtual clock, and the core and VrlMicrocard registered as regsvr does.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "../../framework/testing/component_rig.h"
#include "brovik/programmer.h"
#include "com/activation/activation.h"
#include "mcard32/mcard32_sim.h"
#include "mcard32_binding.h"
#include "registry/registry.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "timing/clock.h"
#include "vrlmicrocard.h"

namespace vrlmicrocard_test {

using testsupport::Fails;
using testsupport::Failure;

using programmer_testing::kOk;

// A Microcard failure as the component reports it.
inline Failure CardError(std::int32_t code) {
    return Failure(static_cast<HRESULT>(0x800405EF), vrlmicrocard::Mcard32ErrorText(code));
}
inline Failure CardText(int number) {
    return Failure(static_cast<HRESULT>(0x800405EF),
                   std::string(vrlmicrocard::MicrocardTextOf(number)));
}

// The stand-in's calls since `seen`, in order; `seen` moves on to the end.
inline std::vector<std::string> CallsSince(std::size_t& seen) {
    const std::vector<std::string> all = sim::mcard32::Calls();
    std::vector<std::string> out(
        all.begin() + static_cast<std::ptrdiff_t>(std::min(seen, all.size())), all.end());
    seen = all.size();
    return out;
}

inline std::uint16_t At16(const std::vector<std::uint8_t>& block, std::size_t offset) {
    return static_cast<std::uint16_t>(block[offset] | block[offset + 1] << 8);
}

// A store, the stand-in reset to `card`, the setting naming it through a link, the clock.
class CardStore : public testsupport::TempRegistry {
protected:
    void SetUp() override {
        TempRegistry::SetUp();
        sim::mcard32::Reset(card_);
        links_.emplace("vrlmicrocard");
        standInLink_ = Link("libmcard32-link.so", StandIn());
        SetPath(standInLink_);
        scoped_.emplace(clock_);
    }
    void TearDown() override {
        sim::mcard32::Reset();
        scoped_.reset();
        links_.reset();
        TempRegistry::TearDown();
    }

    static std::string StandIn() { return testsupport::BinDir() + "/libsim_mcard32.so"; }
    // A link outside the program folder to a library of it: the loader takes it for the file
    // it points to, so the component reaches the stand-in this test controls.
    std::string Link(const std::string& name, const std::string& target) const {
        const std::filesystem::path link = links_->Path() / name;
        std::error_code ec;
        std::filesystem::create_symlink(target, link, ec);
        EXPECT_FALSE(ec) << ec.message();
        return link.string();
    }
    const std::string& StandInLink() const { return standInLink_; }

    static void SetPath(const std::string& value) {
        registry::Key key;
        ASSERT_EQ(
            registry::Key::Create(registry::Root::LocalMachine, vrlmicrocard::kSettingsKey, key),
            registry::ERROR_SUCCESS);
        ASSERT_EQ(key.SetString(vrlmicrocard::kMcard32PathValue, value), registry::ERROR_SUCCESS);
    }

    sim::mcard32::Config card_;
    std::optional<testsupport::TempFolder> links_;
    std::string standInLink_;
    timing::VirtualClock clock_;
    std::optional<timing::ScopedClock> scoped_;
};

// The core and VrlMicrocard registered as regsvr does, on the store above.
class Rig : public programmer_testing::ComponentRig<CardStore, IVrlMicrocard> {
protected:
    Rig() : ComponentRig("libVrlMicrocard.so", "VrlMicrocard") {}

    void TearDown() override {
        sim::mcard32::Attach(0, nullptr);
        sim::mcard32::Attach(1, nullptr);
        programmers_.clear();
        ComponentRig::TearDown();
        // The process's MCARD32 binding goes with the module: the next test binds afresh, as
        // the first Open of a process does.
        CoFreeUnusedLibraries();
    }

    // A new VrlMicrocard from the catalog of one core: several may be alive at a time, as the
    // stand-in's binding is the process's.
    ComPtr<IVrlMicrocard> Create() {
        if (!core_)
            core_ = New<ICore>("Brovik.Core2");
        ComPtr<IVrlMicrocard> programmer =
            programmer_testing::FromCatalog(core_.get(), "VrlMicrocard").As<IVrlMicrocard>();
        programmers_.push_back(programmer);
        return programmer;
    }

    std::vector<ComPtr<IVrlMicrocard>> programmers_;
};

} // namespace vrlmicrocard_test
