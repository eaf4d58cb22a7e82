// The session on the virtual Qel instruments behind the virtual Zapryx box, through the linked
// Sonnik library, on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "backend_rig.h"
#include "device_session.h"
#include "fixture.h"
#include "recording_sonnik.h"
#include "scripted_dialogs.h"

namespace corvane::test {

// A catalog without programmer components: only the Sonnik stack can answer.
class NoCatalog final : public BrovikFacade {
public:
    HRESULT CreateProgrammer(const std::string&, ComPtr<IProgrammer2>&) override { return E_FAIL; }
    HRESULT LibraryCount(LONG& count) override {
        count = 0;
        return S_OK;
    }
    HRESULT CreateLibrary(LONG, ComPtr<ILibrary2>&) override { return E_FAIL; }
};

inline simqel::ManufacturerData QelManufacturer(std::uint16_t r1, std::uint16_t product,
                                                std::uint16_t r3, std::uint16_t r4) {
    simqel::ManufacturerData m;
    m.reserve = {r1, product, r3, r4, 0, 0, 0, 0, 0, 0};
    return m;
}

// The instrument's block (and configuration, when asked) as the library reads them afresh;
// a failed step ends the calling test.
inline void ReadQelBack(int ear, Sonnik_Params& params, Sonnik_Config* config = nullptr) {
    ASSERT_EQ(Sonnik_Set_interface_type(typeZapryx), 0);
    ASSERT_EQ(Sonnik_Set_RL_channel(static_cast<std::int16_t>(ear)), 0);
    ASSERT_EQ(Sonnik_Initialize(), 0);
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    ASSERT_EQ(Sonnik_Get_params(1, &params), 0);
    if (config != nullptr) {
        ASSERT_EQ(Sonnik_Get_config(1, config), 0);
    }
}

// The same block as a value; a failed step is reported and the test goes on.
inline Sonnik_Params QelReadBack(int ear) {
    Sonnik_Params params{};
    EXPECT_EQ(Sonnik_Set_interface_type(typeZapryx), 0);
    EXPECT_EQ(Sonnik_Set_RL_channel(static_cast<std::int16_t>(ear)), 0);
    EXPECT_EQ(Sonnik_Initialize(), 0);
    EXPECT_EQ(Sonnik_Read(readAll), 0);
    EXPECT_EQ(Sonnik_Get_params(1, &params), 0);
    return params;
}

// Programs the instrument accepted.
inline int QelLoads(const simqel::QelInstrument& q) {
    int n = 0;
    for (const simqel::FrameRecord& f : q.log())
        n += f.command == cmdLOAD && f.accepted;
    return n;
}

// A session on its own data folders with both instruments on the Zapryx box, nothing detected
// yet. A fixture that wants other manufacturing data sets the makers before SetUp.
class QelSessionRig : public sonnik_backends_test::BackendRig {
protected:
    void SetUp() override {
        BackendRig::SetUp();
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        CopyProgramData(program_.Path());
        Program().ProgramFolder = program_.Path().string() + "/";
        Program().SharedDataFolder = Program().ProgramFolder + "Data/";
        dm_ = std::make_unique<Tdm>();
        dm_->PrepareDataFolders();
        dm_->OpenAll();
        LocaliseDialogCaptions();
        Program().DeviceMatchCode = 17;
        left_.set_image(simqel::DefaultImage(leftMaker_));
        right_.set_image(simqel::DefaultImage(rightMaker_));
        StartZapryx();
        session_ = std::make_unique<DeviceSession>(Program());
        auto d = std::make_unique<ScriptedDialogs>();
        dialogs_ = d.get();
        session_->SetDialogs(std::move(d));
        session_->SetBrovik(std::make_unique<NoCatalog>());
        session_->SetSonnikFunctions(sonnik_.Wrap(LinkedSonnik()));
        session_->PumpMessagesHook = [] {};
    }
    void TearDown() override {
        session_.reset();
        Sonnik_Close();
        dm_.reset();
        BackendRig::TearDown();
    }

    simqel::ManufacturerData leftMaker_ = QelManufacturer(0x1234, 100, 0, 42);
    simqel::ManufacturerData rightMaker_ = QelManufacturer(0x0007, 101, 1, 2);
    TempFolder program_;
    std::unique_ptr<Tdm> dm_;
    RecordingSonnik sonnik_;
    ScriptedDialogs* dialogs_ = nullptr;
    std::unique_ptr<DeviceSession> session_;
};

} // namespace corvane::test
