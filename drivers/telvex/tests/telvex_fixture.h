// A Telvex whose boxes are virtual boxes with virtual Pelagon chips, on the virtual clock.
#pragma once

#include "pelagon/chip_box.h"
#include "pelagon/virtual_chip.h"
#include "telvex/protocol/errors.h"
#include "telvex/telvex_api.h"
#include "telvex/telvex_main.h"
#include "timing/clock.h"

#include <gtest/gtest.h>

#include <memory>

class TelvexOnVirtualChip : public ::testing::Test {
protected:
    void SetUp() override {
        // Installed before SelectProgrammer so that boxes made from then on are virtual. The
        // lambda copies box_config at each call, so a change made by a test reaches only boxes
        // created later, and max_clock_hz is overwritten by type.
        telvex::CTELVEXMain::SetBoxFactory([this](std::int32_t type) {
            simpelagon::BoxConfig cfg = box_config;
            cfg.max_clock_hz = type == 3 ? telvex::kMaxClockUsb : telvex::kMaxClockZapryx;
            auto b = std::make_unique<simpelagon::VirtualChipBox>(cfg);
            b->Attach(0, left.get());
            b->Attach(1, right.get());
            // Telvex receives the ownership; box only observes the latest one made.
            box = b.get();
            return b;
        });
        ASSERT_EQ(SelectProgrammer(1), 0);
    }
    // The factory captures this fixture, so it must not outlive the test.
    void TearDown() override { telvex::CTELVEXMain::SetBoxFactory(nullptr); }

    // Open, side, timing (and status) on a side.
    void Connect(int side = 0, bool status = true) {
        ASSERT_EQ(Open(0), 0);
        ASSERT_EQ(SetSideAndCheckConnection(side), 0);
        double hz = 0;
        ASSERT_EQ(TimingSDA(side, &hz), 0);
        if (status) {
            std::int32_t m, v, c, f, s;
            ASSERT_EQ(Pelg_Status(side, &m, &v, &c, &f, &s), 0);
        }
    }

    timing::VirtualClock clock;
    // Declared after clock and before the chips, so the virtual time is in force while they are
    // built and destroyed.
    timing::ScopedClock scoped{clock};
    std::unique_ptr<simpelagon::VirtualChip> left = std::make_unique<simpelagon::VirtualChip>();
    std::unique_ptr<simpelagon::VirtualChip> right = std::make_unique<simpelagon::VirtualChip>();
    simpelagon::BoxConfig box_config;
    simpelagon::VirtualChipBox* box = nullptr;
};
