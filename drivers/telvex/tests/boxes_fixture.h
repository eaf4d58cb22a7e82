// Telvex with its real boxes, each with virtual devices behind it (the rig of the demo), on
// the virtual clock: the Zapryx box through zapdrv and the virtual Zapryx box on a pty, the
// Microcard through the MCARD32 stand-in, NOAHlink through the driver stand-in.
#pragma once

#include "telvex/boxes/microcard_box.h"
#include "telvex/boxes/noahlink_box.h"
#include "telvex/boxes/zapryx_box.h"
#include "telvex/protocol/errors.h"
#include "telvex/telvex_api.h"
#include "telvex/telvex_main.h"
#include "testing/folders.h"
#include "timing/clock.h"
#include "virtual_rig.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

class BoxesOnRig : public ::testing::Test {
protected:
    void SetUp() override {
        Seed(left);
        rig.emplace(testsupport::BinDir(), &left, right_attached ? &right : nullptr);
        ASSERT_TRUE(rig->ok()) << rig->error();
        telvex::CTELVEXMain::SetBoxFactory(
            [](std::int32_t type) -> std::unique_ptr<telvex::ITELVEXProgrammer> {
                switch (type) {
                case 1:
                    return std::make_unique<telvex::CPrgZapryx>(testsupport::BinDir() +
                                                                "/libzapdrv.so");
                case 2:
                    return std::make_unique<telvex::CPrgMicrocard>();
                case 4:
                    return std::make_unique<telvex::CPrgNOAHlink>();
                default:
                    return nullptr;
                }
            });
    }
    void TearDown() override {
        // The next box touches nothing, so the last one lets go of the rig before it goes.
        SelectProgrammer(1);
        telvex::CTELVEXMain::SetBoxFactory(nullptr);
        SelectProgrammer(1);
        rig.reset();
    }

    static void Seed(simpelagon::VirtualChip& chip) {
        for (int page = 0; page < 8; ++page) {
            pelagon::Page data{};
            for (int i = 0; i < 32; ++i)
                data[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(page * 31 + i);
            chip.set_eeprom(page, data);
        }
        for (int a = 0; a < 16; ++a)
            chip.set_memory(0, 0x40 + a, (a * 0x10101) & 0xFFFFF);
    }

    // Open (with a window token), side, timing and status on a side; the first failure.
    std::int32_t Connect(int side = 0) {
        if (const std::int32_t rc = Open(4711))
            return rc;
        if (const std::int32_t rc = SetSideAndCheckConnection(side))
            return rc;
        double hz = 0;
        if (const std::int32_t rc = TimingSDA(side, &hz))
            return rc;
        std::int32_t m, v, c, f, s;
        return Pelg_Status(side, &m, &v, &c, &f, &s);
    }

    std::int32_t LastBoxError() {
        std::int32_t code = -1;
        EXPECT_EQ(GetLastProgrammerError(&code), 0);
        return code;
    }

    std::string BoxText(std::int32_t code) {
        char text[256] = {};
        EXPECT_EQ(GetProgrammerErrorString(code, text), 0);
        return text;
    }

    // Reads and writes that must reach the left chip as they are.
    void ExpectChipReachable() {
        std::uint8_t pages[64] = {};
        ASSERT_EQ(Pelg_ReadEEPROM(0, pages, 2, 2), 0);
        for (int k = 0; k < 2; ++k) {
            const pelagon::Page want = left.eeprom(2 + k);
            for (int i = 0; i < 32; ++i)
                ASSERT_EQ(pages[32 * k + i], want[static_cast<std::size_t>(i)]) << k << " " << i;
        }
        std::int32_t words[13] = {};
        ASSERT_EQ(Pelg_ReadMem(0, words, 0x40, 13, 0), 0);
        for (int a = 0; a < 13; ++a)
            EXPECT_EQ(words[a], left.memory(0, 0x40 + a)) << a;
        std::uint8_t page[32];
        for (int i = 0; i < 32; ++i)
            page[i] = static_cast<std::uint8_t>(0xA0 ^ i);
        ASSERT_EQ(Pelg_WriteEEPROM(0, page, 20, 1), 0);
        EXPECT_EQ(left.eeprom(20)[31], 0xA0 ^ 31);
    }

    timing::VirtualClock clock;
    timing::ScopedClock scoped{clock};
    simpelagon::VirtualChip left{Config()};
    simpelagon::VirtualChip right{Config()};
    bool right_attached = false;
    std::optional<telvex_rig::Rig> rig;

private:
    static simpelagon::ChipConfig Config() {
        simpelagon::ChipConfig c;
        c.clock_hz = 160000.0;
        return c;
    }
};
