// The families across the transports, where the run's own lines would not show a fault: the
// same chip reads the same through every box, a write changes what an analog chip uses but
// not what it keeps, and the same burn leaves the same chip contents through every box that
// burns. In process, on the virtual clock, each case with a rig and store of its own.
#include "matrix.h"

#include "testing/folders.h"
#include "timing/clock.h"
#include "virtualcontrollers/virtual_analog.h"
#include "virtualrig/virtual_rig.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace programmers_run;

class Matrix : public ::testing::Test {
protected:
    void SetUp() override {
        rig_.emplace(testsupport::BinDir(), nullptr, nullptr);
        ASSERT_TRUE(rig_->ok()) << rig_->error();
        runner_.emplace(*rig_);
        ASSERT_TRUE(runner_->ok()) << runner_->error();
    }
    void TearDown() override {
        runner_.reset();
        rig_.reset();
    }

    static std::vector<const Transport*> BuiltTransports() {
        std::vector<const Transport*> out;
        for (const Transport& t : Transports())
            if (TransportBuilt(testsupport::BinDir(), t))
                out.push_back(&t);
        return out;
    }
    static std::vector<const Chip*> BuiltChips() {
        std::vector<const Chip*> out;
        for (const Chip& c : Chips())
            if (ControllerBuilt(c.name))
                out.push_back(&c);
        return out;
    }
    static const Step* Find(const ChipRun& run, const std::string& prefix) {
        for (const Step& s : run.steps)
            if (s.name.starts_with(prefix))
                return &s;
        return nullptr;
    }

    timing::VirtualClock clock_;
    timing::ScopedClock scoped_{clock_};
    std::optional<simrig::Rig> rig_;
    std::optional<Runner> runner_;
};

// A transport that garbles bit order or alignment shows as other values for the same chip.
TEST_F(Matrix, TheSameChipReadsTheSameThroughEveryBox) {
    for (const Chip* c : BuiltChips()) {
        SCOPED_TRACE(c->name);
        std::map<std::string, std::string> identity, program;
        for (const Transport* t : BuiltTransports()) {
            const ChipRun run = runner_->Run(*t, *c);
            ASSERT_TRUE(run.ok()) << t->name;
            const Step* init = Find(run, "Init");
            const Step* read = Find(run, "Read");
            ASSERT_TRUE(init && read) << t->name;
            // The result before the parameters is the measured clock, which is each box's own.
            identity[t->name] = init->detail.substr(init->detail.find(':'));
            program[t->name] = read->detail;
        }
        for (const auto& [name, value] : identity)
            EXPECT_EQ(value, identity.begin()->second) << name << " / " << identity.begin()->first;
        for (const auto& [name, value] : program)
            EXPECT_EQ(value, program.begin()->second) << name << " / " << program.begin()->first;
    }
}

// A write changes the live contents only; a burn makes the chip keep them. The USB box's
// refused burn leaves the chip as the write left it.
TEST_F(Matrix, AnalogWritesChangeWhatTheChipUsesAndBurnsWhatItKeeps) {
    for (const Chip* c : BuiltChips()) {
        if (!c->analog)
            continue;
        for (const Transport* t : BuiltTransports()) {
            SCOPED_TRACE(c->name + " through " + t->name);
            VirtualDevice device = MakeDevice(c->name);
            const std::string fresh = device.kept();
            std::map<std::string, std::string> kept;
            const ChipRun run = runner_->Run(*t, *c, device, [&](const Step& s) {
                kept[s.name.substr(0, s.name.find(' '))] = device.kept();
            });
            ASSERT_TRUE(run.ok());
            const std::string fresh_burned = fresh.substr(0, fresh.find(" live"));
            const std::string written = kept["Write"];
            EXPECT_EQ(written.substr(0, written.find(" live")), fresh_burned) << written;
            EXPECT_NE(written, fresh);
            if (t->burns_analog) {
                // burned X live X, X the burn's values
                const std::string burned = kept["Burn"];
                const std::size_t at = burned.find(" burned ") + 8, live = burned.find(" live ");
                EXPECT_EQ(burned.substr(at, live - at), burned.substr(live + 6)) << burned;
                EXPECT_NE(burned, written);
            } else {
                EXPECT_EQ(kept["Burn"], written);
            }
        }
    }
}

TEST_F(Matrix, TheSameBurnLeavesTheSameChipThroughEveryBoxThatBurns) {
    for (const Chip* c : BuiltChips()) {
        SCOPED_TRACE(c->name);
        std::map<std::string, std::string> kept;
        const std::string fresh = MakeDevice(c->name).kept();
        for (const Transport* t : BuiltTransports()) {
            if (c->analog && !t->burns_analog)
                continue;
            const ChipRun run = runner_->Run(*t, *c);
            ASSERT_TRUE(run.ok()) << t->name;
            kept[t->name] = run.kept;
        }
        for (const auto& [name, value] : kept) {
            EXPECT_EQ(value, kept.begin()->second) << name << " / " << kept.begin()->first;
            EXPECT_NE(value, fresh) << name;
        }
    }
}

// Each box must reach the ear it is asked for: the chip sits on the right ear and another
// chip on the left, which nothing may reach.
TEST_F(Matrix, EachBoxReachesTheEarItIsAskedFor) {
    const Chip* km7049 = FindChip("KM7049");
    ASSERT_TRUE(km7049);
    for (const Transport* t : BuiltTransports()) {
        SCOPED_TRACE(t->name);
        VirtualDevice right = MakeDevice("KM7049");
        VirtualDevice left = MakeDevice("KM7049");
        const ChipRun run =
            runner_->Run(*t, *km7049, right, {}, Placement{fRight, left.device.get()});
        EXPECT_TRUE(run.ok());
        EXPECT_EQ(run.kept, "memory 2 valid 1, running 2");
        EXPECT_EQ(left.exchanges(), 0u);
        EXPECT_EQ(left.kept(), "memory 2 valid 0, running 0");
    }
}

// A step that fails shows its code and text, the run stops there and still closes the box;
// a chip other than the one the run is for is a failure too.
TEST_F(Matrix, AFailedStepEndsTheRunWithItsCodeAndTextAndClosesTheBox) {
    const std::vector<const Transport*> transports = BuiltTransports();
    ASSERT_FALSE(transports.empty());
    const Transport& t = *transports.front();
    const Chip* kp2938 = FindChip("KP2938");
    const Chip* km7049 = FindChip("KM7049");
    ASSERT_TRUE(kp2938 && km7049);
    if (!ControllerBuilt("KP2938"))
        GTEST_SKIP() << "the analog controllers are not built";

    // No clock to measure: identification fails.
    VirtualDevice silent = MakeDevice("KP2938");
    static_cast<simcontrollers::VirtualAnalogChip&>(*silent.device).set_clock(std::nullopt);
    const ChipRun failed = runner_->Run(t, *kp2938, silent);
    EXPECT_FALSE(failed.ok());
    ASSERT_EQ(failed.steps.size(), 3u);
    EXPECT_EQ(failed.steps[0].name, "Open");
    const Step& which = failed.steps[1];
    EXPECT_EQ(which.name, "WhichChip");
    EXPECT_TRUE(FAILED(which.hr));
    EXPECT_FALSE(which.text.empty());
    EXPECT_FALSE(which.as_expected);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(which.hr));
    EXPECT_TRUE(
        FormatStep(failed, which).ends_with(std::string("FAILED ") + code + " " + which.text))
        << FormatStep(failed, which);
    EXPECT_EQ(failed.steps[2].name, "Close");
    EXPECT_TRUE(failed.steps[2].as_expected);

    // An analog chip where the run expects a KM7049.
    VirtualDevice other = MakeDevice("KP2938");
    const ChipRun wrong = runner_->Run(t, *km7049, other);
    EXPECT_FALSE(wrong.ok());
    ASSERT_EQ(wrong.steps.size(), 3u);
    EXPECT_EQ(wrong.steps[1].hr, S_OK);
    EXPECT_EQ(wrong.steps[1].detail, "KP2938, expected KM7049");
    EXPECT_EQ(FormatStep(wrong, wrong.steps[1]).substr(41),
              "UNEXPECTED ok  KP2938, expected KM7049");
    EXPECT_EQ(wrong.steps[2].name, "Close");

    // The box is usable again afterwards.
    EXPECT_TRUE(runner_->Run(t, *kp2938).ok());
}

// A step the component reports done must show on the chip: a chip that keeps what it kept
// (a burn or write that did not stick), one that runs another memory after the switch, a
// write of which nothing arrived, or a refused burn of which something arrived, fails the run
// at that step with what was seen.
TEST_F(Matrix, AStepWhoseEffectDoesNotShowOnTheChipFailsTheRun) {
    struct Case {
        const char* chip;
        bool usb; // through the USB box, else through the first box that burns analog chips
        std::function<void(VirtualDevice&)> fault;
        const char* step;   // the first step that must fail
        const char* detail; // what it says it saw
    };
    const std::vector<Case> cases = {
        {"KM7049", false, [](VirtualDevice& d) { d.kept = [fresh = d.kept()] { return fresh; }; },
         "Burn 2", "the chip did not change: memory 2 valid 0, running 0"},
        {"KM7049", false,
         [](VirtualDevice& d) {
             d.kept = [real = d.kept] {
                 const std::string k = real();
                 return k.substr(0, k.rfind("running ")) + "running 0";
             };
         },
         "SwitchToMemory 2", "the chip is not running 2: memory 2 valid 1, running 0"},
        {"KP2938", false, [](VirtualDevice& d) { d.kept = [fresh = d.kept()] { return fresh; }; },
         "Write 1", "the chip did not change: memory 1 burned 0 live 0"},
        {"KQ91FPGA", false, [](VirtualDevice& d) { d.exchanges = [] { return std::size_t{0}; }; },
         "Write 0", "nothing reached the chip"},
        {"KP2938", true,
         [](VirtualDevice& d) {
             d.exchanges = [real = d.exchanges, n = std::make_shared<std::size_t>(0)] {
                 return real() + (*n)++;
             };
         },
         "Burn 1", "something reached the chip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.chip) + " " + c.step);
        const Chip* chip = FindChip(c.chip);
        ASSERT_TRUE(chip);
        const Transport* transport = nullptr;
        for (const Transport* t : BuiltTransports())
            if (!transport && (c.usb ? !t->burns_analog : t->burns_analog))
                transport = t;
        if (!transport || !ControllerBuilt(c.chip))
            continue;
        VirtualDevice device = MakeDevice(c.chip);
        c.fault(device);
        const ChipRun run = runner_->Run(*transport, *chip, device);
        EXPECT_FALSE(run.ok());
        const Step* failed = nullptr;
        for (const Step& s : run.steps)
            if (!failed && !s.as_expected)
                failed = &s;
        ASSERT_TRUE(failed);
        EXPECT_TRUE(failed->name.starts_with(c.step)) << failed->name;
        EXPECT_THAT(failed->detail, testing::HasSubstr(c.detail));
        EXPECT_THAT(FormatStep(run, *failed), testing::ContainsRegex("UNEXPECTED ok|FAILED"));
        EXPECT_EQ(run.steps.back().name, "Close");
    }
}

} // namespace
