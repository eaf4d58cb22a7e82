// The session against the test Telvex: a temporary registry store with the core library and
// a copy of the session library (beside the test Telvex) registered, a virtual chip per side
// and the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/model/interfaces.h"
#include "core/model/tests/sdk_fixture.h"
#include "dynlib/dynlib.h"
#include "pelagon/virtual_chip.h"
#include "session/telvex_session.h"
#include "telvexsim/telvexsim.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/registry_store.h"
#include "timing/clock.h"

namespace sessiontest {

using sdktest::ValuesOf;
using testsupport::BinDir;
using testsupport::Fails;
using testsupport::Failure;

class SessionRegistry : public sdktest::MarlixRegistry {
protected:
    void SetUp() override {
        clock_.emplace();
        scoped_.emplace(*clock_);
        MarlixRegistry::SetUp();
    }
    void TearDown() override {
        scoped_.reset();
        clock_.reset();
        MarlixRegistry::TearDown();
    }

    ComPtr<IBaseProgrammer> Programmer(LONG id, const char* name) {
        auto p = New<IBaseProgrammer>(CLSID_BaseProgrammer);
        const com::Bstr text(name);
        EXPECT_EQ(p->put_ID(id), S_OK);
        EXPECT_EQ(p->put_Name(text.get()), S_OK);
        return p;
    }
    ComPtr<IBaseProgrammer> Listed(ITelvexSession* s, const char* name) {
        ComPtr<IProgrammerList> list;
        EXPECT_EQ(s->get_ProgrammerList(list.put()), S_OK);
        ComPtr<IBaseProgrammer> p;
        const com::Bstr text(name);
        EXPECT_EQ(list->FindByName(text.get(), p.put()), S_OK);
        return p;
    }
    static bool Initialised(ITelvexSession* s) {
        VARIANT_BOOL v = VARIANT_FALSE;
        EXPECT_EQ(s->get_HasInitialised(&v), S_OK);
        return v != VARIANT_FALSE;
    }

    std::optional<timing::VirtualClock> clock_;
    std::optional<timing::ScopedClock> scoped_;
};

// The session's own library beside the test Telvex, with an instrument on each side.
class SessionTest : public SessionRegistry {
protected:
    void SetUp() override {
        SessionRegistry::SetUp();
        RegisterInProcess(rig_.SessionLibrary(), session_);
        // A fast line, so that the session's own waits stand out on the clock.
        rig_.Configure({.usb_box_count = 1, .open_fails = 0, .bit_rate = 1e9});
        rig_.Attach(0, &left_);
        rig_.Attach(1, &right_);
    }

    ComPtr<ITelvexSession> NewSession() { return New<ITelvexSession>(CLSID_TelvexSession); }
    // A session with the Zapryx box open.
    ComPtr<ITelvexSession> Opened() {
        auto s = NewSession();
        EXPECT_EQ(s->put_Programmer(Listed(s.get(), "Zapryx").get()), S_OK)
            << com::TakeErrorDescription();
        return s;
    }
    ComPtr<ITelvexSession> Connected(LONG side) {
        auto s = Opened();
        EXPECT_EQ(s->Connect(side), S_OK) << com::TakeErrorDescription();
        return s;
    }
    static std::vector<simpelagon::UserCommand> Longs(const simpelagon::VirtualChip& chip) {
        std::vector<simpelagon::UserCommand> out;
        for (const auto& u : chip.user_commands())
            if (u.is_long)
                out.push_back(u);
        return out;
    }
    static std::vector<int> Shorts(const simpelagon::VirtualChip& chip) {
        std::vector<int> out;
        for (const auto& u : chip.user_commands())
            if (!u.is_long)
                out.push_back(u.number);
        return out;
    }
    // The waits of a millisecond or more since the last call (the line's own are shorter).
    std::vector<long> Waits() {
        std::vector<long> out;
        for (const auto& w : clock_->waits()) {
            const auto ms =
                std::chrono::duration_cast<std::chrono::milliseconds>(w.end - w.begin).count();
            if (ms >= 1)
                out.push_back(static_cast<long>(ms));
        }
        clock_->clear_waits();
        return out;
    }

    void TearDown() override {
        ExpectUnloadable(session_, "session objects are still alive");
        SessionRegistry::TearDown();
    }

    simpelagon::VirtualChip left_;
    simpelagon::VirtualChip right_;
    telvexsim::Rig rig_;
    dynlib::Library session_;
};

} // namespace sessiontest
