// The configuration load's words and request order against a recording programmer: patch
// words into the queued pages, the patch script's words, the vector page and the whole load.
#include <gtest/gtest.h>

#include <map>

#include "com/errorinfo.h"
#include "incore.h"
#include "recording_programmer.h"
#include "rundle/config_load.h"
#include "rundle/errors.h"
#include "rundle/rundle.h"
#include "testing/errors.h"

namespace {

using rundle::ProductConfiguration;
using rundle_test::RecordingProgrammer;
using testsupport::Fails;
using testsupport::Failure;
using Bytes = std::vector<std::uint8_t>;

const Failure kOk{S_OK, "(succeeded)"};
const Failure kConfigurationProblem{rundle::E_RUNDLE_DEVICE,
                                    "An unrecoverable configuration problem occurred.  [RUNDLE]"};
const char* const kProgId = "CorvaneKX2104Cfg.Library";

// A page whose word k is 0x0100 x page + k, so a patched word stands out.
std::array<std::uint8_t, 32> Numbered(int page) {
    std::array<std::uint8_t, 32> b{};
    for (int k = 0; k < 16; ++k) {
        b[static_cast<std::size_t>(2 * k)] = static_cast<std::uint8_t>(page);
        b[static_cast<std::size_t>(2 * k + 1)] = static_cast<std::uint8_t>(k);
    }
    return b;
}

int WordAt(const Bytes& page, int index) {
    return page[static_cast<std::size_t>(2 * index)] << 8 |
           page[static_cast<std::size_t>(2 * index + 1)];
}

// KX2104Cfg's patch script and header over small pages of the test's own, without LUTs.
ProductConfiguration Kx2104Like() {
    ProductConfiguration cfg;
    for (int p : {14, 52, 80, 89, 94, 255})
        cfg.pages.push_back({p, Numbered(p)});
    cfg.patches = {{50, 52, 13}, {46, 80, 13}, {48, 89, 3}, {47, 94, 0}};
    cfg.header = {7, 1, 2, -1, 1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 1, 1, -1, 1, 0};
    return cfg;
}

// The product's parameters as the load sees them; every call is noted.
class Parameters : public rundle::ConfigurationParameters {
public:
    HRESULT TrimmerCompatible(std::vector<rundle::RememberedParameter>* out) override {
        *out = {};
        for (const auto& t : trimmers)
            out->push_back({t.paramId, t.min, t.max, t.rest, values[t.paramId]});
        return S_OK;
    }
    HRESULT FrontEndMode(rundle::RememberedParameter* out, bool* found) override {
        *found = hasFrontEnd;
        *out = {48, 0, 1, 0, values[48]};
        return S_OK;
    }
    HRESULT SetValue(LONG paramId, LONG value) override {
        log.push_back("set " + std::to_string(paramId) + "=" + std::to_string(value));
        values[paramId] = value;
        return S_OK;
    }
    HRESULT CurrentState(rundle::ParameterState* out) override {
        log.push_back("state fe=" + std::to_string(values[48]));
        *out = {};
        out->device.telecoil = values[48] == 1;
        return S_OK;
    }
    std::vector<rundle::RememberedParameter> trimmers;
    bool hasFrontEnd = true;
    std::map<LONG, LONG> values{{48, 1}};
    std::vector<std::string> log;
};

class ConfigLoad : public brovik_test::InCore {
protected:
    void SetUp() override {
        InCore::SetUp();
        com::ClearErrorInfo();
        ASSERT_EQ(RecordingProgrammer::Create(prg_, core_.get()), S_OK);
        layer_.SetCore(core_.get());
    }
    void TearDown() override {
        prg_.reset();
        InCore::TearDown();
    }
    // The requests of a memory the test fills itself, as the programmer would see them.
    std::vector<rundle_test::SentRequest> Queued(rundle::ControlMemory& m) {
        prg_->calls.clear();
        EXPECT_EQ(m.Write(), S_OK);
        return prg_->calls.back().requests;
    }
    ComPtr<RecordingProgrammer> prg_;
    rundle::Rundle layer_{kProgId};
};

TEST_F(ConfigLoad, PatchWordPatchesTheLastQueuedCopyOrAppendsOneFromTheConfiguration) {
    const ProductConfiguration cfg = Kx2104Like();
    rundle::ControlMemory m;
    ASSERT_EQ(m.Open(prg_.get(), fLeft), S_OK);
    ASSERT_EQ(m.AddPage(1, 104, true, Numbered(52)), S_OK);
    ASSERT_EQ(m.AddPage(1, 160, true, Numbered(80)), S_OK);
    ASSERT_EQ(m.AddPage(1, 104, true, Numbered(52)), S_OK);
    ASSERT_EQ(Fails(rundle::PatchWord(m, cfg, 0xBEEF, 52, 13, kProgId)), kOk);
    // page 89 is not queued: a copy of the configuration's page goes to the end
    ASSERT_EQ(Fails(rundle::PatchWord(m, cfg, 0x1234, 89, 0, kProgId)), kOk);
    ASSERT_EQ(Fails(rundle::PatchWord(m, cfg, 0x5678, 89, 15, kProgId)), kOk);
    const auto q = Queued(m);
    ASSERT_EQ(q.size(), 4u);
    EXPECT_EQ(q[0].subAddress, 104);
    EXPECT_EQ(WordAt(q[0].data, 13), 0x340D); // the first copy stays as it was
    EXPECT_EQ(WordAt(q[2].data, 13), 0xBEEF);
    EXPECT_EQ(WordAt(q[2].data, 12), 0x340C);
    EXPECT_EQ(q[3].Key(), "1 178 abs 32");
    EXPECT_EQ(WordAt(q[3].data, 0), 0x1234);
    EXPECT_EQ(WordAt(q[3].data, 15), 0x5678);
    EXPECT_EQ(WordAt(q[3].data, 1), 0x5901);

    // a page the configuration does not have, or a word outside the page
    EXPECT_EQ(Fails(rundle::PatchWord(m, cfg, 1, 53, 0, kProgId)), kConfigurationProblem);
    EXPECT_EQ(Fails(rundle::PatchWord(m, cfg, 1, 52, 16, kProgId)), kConfigurationProblem);
    EXPECT_EQ(Queued(m).size(), 4u);
}

TEST_F(ConfigLoad, PatchScriptWords) {
    struct Case {
        int opcode;
        int word;
    };
    // Without states every ratio is 1.0 (0x400 in Q10); page 62 as a layer that has read no
    // device has it: battery calibration code 255, uncalibrated, first rate; threshold 1.135.
    const std::vector<Case> plain = {{33, 0x7001},
                                     {34, 0x5000},
                                     {39, 0x7001},
                                     {40, 0x5000},
                                     {60, 0x7001},
                                     {67, 0x5000},
                                     // (255 x 1.135 x 2/3 + 257) / 2 = 224.98 -> 224
                                     {44, 0x54E0},
                                     {45, 0x540A},
                                     {46, 0x7409},
                                     {47, 0x7403},
                                     {48, 0x6002},
                                     // header word 18
                                     {50, 0x4C01},
                                     // 255 x 0.63333 = 161.5 -> 161
                                     {51, 0x5CA1}};
    // Calibrated with code 200 and offset 50, the second rate selected:
    // (200 x 1.135 x 0.6 / 0.85 + 257) / 2 = 208.6 -> 208; 200 x 0.57 / 0.85 = 134.1 -> 134
    const std::vector<Case> calibrated = {{44, 0x54D0}, {45, 0x5407}, {51, 0x5C86}};
    for (bool cal : {false, true}) {
        SCOPED_TRACE(cal);
        if (cal) {
            rundle::OwnPages& own = layer_.OwnState();
            own.SetUnsigned(rundle::fields::kBatteryCalibrationCode, 200);
            own.SetUnsigned(rundle::fields::kBatteryCalibrationOffset, 50);
            own.SetFlag(62, rundle::fields::kBatteryCalibrated, true);
            own.SetFlag(62, rundle::fields::kSelectedRate, true);
        }
        ProductConfiguration cfg = Kx2104Like();
        cfg.patches.clear();
        const auto& cases = cal ? calibrated : plain;
        for (std::size_t i = 0; i < cases.size(); ++i)
            cfg.patches.push_back({cases[i].opcode, 52, static_cast<int>(i)});
        // opcodes of other kinds are skipped, and the script ends at opcode 0
        cfg.patches.push_back({41, 80, 0});
        cfg.patches.push_back({99, 80, 1});
        cfg.patches.push_back({0, 0, 0});
        cfg.patches.push_back({46, 94, 0});
        rundle::ControlMemory m;
        ASSERT_EQ(m.Open(prg_.get(), fLeft), S_OK);
        ASSERT_EQ(Fails(rundle::PatchConfiguration(layer_, cfg, m, nullptr, nullptr)), kOk);
        const auto q = Queued(m);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].Key(), "1 104 abs 32");
        for (std::size_t i = 0; i < cases.size(); ++i)
            EXPECT_EQ(WordAt(q[0].data, static_cast<int>(i)), cases[i].word)
                << "opcode " << cases[i].opcode;
    }
}

TEST_F(ConfigLoad, VectorPageEmptiesTheTrimmerEntriesAndSetsTheSlots) {
    ProductConfiguration cfg = Kx2104Like();
    rundle::TrimmerSlots none{};
    for (int k = 0; k < 8; ++k)
        none[static_cast<std::size_t>(k)].trimmer = k;
    {
        rundle::ControlMemory m;
        ASSERT_EQ(m.Open(prg_.get(), fLeft), S_OK);
        ASSERT_EQ(Fails(rundle::ProgramVectorPage(layer_, cfg, m, none)), kOk);
        const auto q = Queued(m);
        ASSERT_EQ(q.size(), 1u);
        EXPECT_EQ(q[0].Key(), "1 510 abs 32");
        for (int e = 0; e < 16; ++e)
            EXPECT_EQ(WordAt(q[0].data, e), e >= 6 && e <= 13 ? 0x0AC0 : 0xFF00 | e) << e;
    }
    // configuration mode 1 of a small variant: entries 2 and 3 too, entry 2 from id 1000 with
    // a trimmer on ParamID 57, a slot's entry from its id's value; the trimmer opcodes
    cfg.header[0] = 4;
    cfg.header[2] = 1;
    cfg.ids = {{57, 0x123}, {1001, 7}, {1000, 9}, {31, 5}};
    rundle::TrimmerSlots slots = none;
    slots[2] = {57, 8, 2};
    slots[0] = {31, 16, 0};
    cfg.patches = {{1, 80, 0},   {2, 80, 1},   {3, 80, 2},   {6, 80, 3},  {7, 80, 4},
                   {4, 80, 5},   {5, 80, 6},   {9, 80, 7},   {10, 80, 8}, {41, 80, 9},
                   {42, 80, 10}, {43, 80, 11}, {49, 80, 12}, {50, 80, 13}};
    layer_.OwnState().SetUnsigned({62, 125, 132}, 200); // the first trimmer value
    rundle::ControlMemory m;
    ASSERT_EQ(m.Open(prg_.get(), fLeft), S_OK);
    ASSERT_EQ(m.AddPage(1, 160, true, Numbered(80)), S_OK);
    ASSERT_EQ(Fails(rundle::ProgramVectorPage(layer_, cfg, m, slots)), kOk);
    const auto q = Queued(m);
    ASSERT_EQ(q.size(), 2u);
    EXPECT_EQ(WordAt(q[1].data, 2), 0x1C09);
    EXPECT_EQ(WordAt(q[1].data, 3), 0x0AC0);
    EXPECT_EQ(WordAt(q[1].data, 6), 0x1C05); // slot 0: ParamID 31
    EXPECT_EQ(WordAt(q[1].data, 8), 0x1D23); // slot 2: ParamID 57
    EXPECT_EQ(WordAt(q[1].data, 7), 0x0AC0);
    // entry 1 (ParamID 57) on trimmer 2: m = 3; entry 2 (ParamID 31) on trimmer 0: m = 1
    EXPECT_EQ(WordAt(q[0].data, 0), 0x3280 | 20);
    EXPECT_EQ(WordAt(q[0].data, 1), 0x5C03);
    EXPECT_EQ(WordAt(q[0].data, 2), 0x3283);
    EXPECT_EQ(WordAt(q[0].data, 3), 0x3280 | 18);
    EXPECT_EQ(WordAt(q[0].data, 4), 0x5C01);
    EXPECT_EQ(WordAt(q[0].data, 5), 0x7410); // trimmer 0's slot: width 16, value 200
    EXPECT_EQ(WordAt(q[0].data, 6), 0x5400 | 13);
    EXPECT_EQ(WordAt(q[0].data, 7), 0x7410); // trimmer 1: no slot, 16; value 255 -> 16
    EXPECT_EQ(WordAt(q[0].data, 8), 0x5400 | 16);
    EXPECT_EQ(WordAt(q[0].data, 9), 0x890D);
    EXPECT_EQ(WordAt(q[0].data, 10), 0);
    EXPECT_EQ(WordAt(q[0].data, 11), 0);
    EXPECT_EQ(WordAt(q[0].data, 12), 0x500C); // 49 skipped: no channel trimmer
    EXPECT_EQ(WordAt(q[0].data, 13), 0x500D); // 50 is not a trimmer opcode

    // a slot whose ParamID the list lacks, a triple beyond the counted entries, no page 255
    slots[3] = {12, 16, 3};
    EXPECT_EQ(Fails(rundle::ProgramVectorPage(layer_, cfg, m, slots)), kConfigurationProblem);
    cfg.patches = {{21, 80, 0}};
    EXPECT_EQ(Fails(rundle::ProgramVectorPage(layer_, cfg, m, none)), kConfigurationProblem);
    cfg.pages.pop_back();
    EXPECT_EQ(Fails(rundle::ProgramVectorPage(layer_, cfg, m, none)), kConfigurationProblem);
}

TEST_F(ConfigLoad, LoadQueuesPagesPatchesAndVectorPageInOneBurnAndStaysUnlocked) {
    Parameters params;
    const ProductConfiguration cfg = Kx2104Like();
    ASSERT_EQ(Fails(rundle::LoadConfiguration(layer_, prg_.get(), fRight, cfg, params, true)), kOk);
    ASSERT_EQ(prg_->Kinds(), (std::vector<std::string>{"Burn"}));
    const auto& burn = prg_->calls[0];
    EXPECT_EQ(burn.ear, fRight);
    EXPECT_EQ(burn.memory, -1);
    EXPECT_TRUE(burn.verify);
    // the pages in row order, patched in place; page 255 again, emptied, at the end
    EXPECT_EQ(burn.Keys(), (std::vector<std::string>{"1 28 abs 32", "1 104 abs 32", "1 160 abs 32",
                                                     "1 178 abs 32", "1 188 abs 32", "1 510 abs 32",
                                                     "1 510 abs 32"}));
    EXPECT_EQ(WordAt(burn.requests[1].data, 13), 0x4C01);
    EXPECT_EQ(WordAt(burn.requests[2].data, 13), 0x7409);
    EXPECT_EQ(WordAt(burn.requests[3].data, 3), 0x6002);
    EXPECT_EQ(WordAt(burn.requests[4].data, 0), 0x7403);
    EXPECT_EQ(burn.requests[5].data, Bytes(cfg.pages[5].bytes.begin(), cfg.pages[5].bytes.end()));
    EXPECT_EQ(WordAt(burn.requests[6].data, 6), 0x0AC0);
    // the front-end mode went through both states and came back
    EXPECT_EQ(params.values[48], 1);
    EXPECT_NE(std::find(params.log.begin(), params.log.end(), "state fe=0"), params.log.end());
    // mode 2 and nothing trimmer-compatible: not locked
    EXPECT_FALSE(layer_.IsLocked());

    // twice in a row works as well
    prg_->calls.clear();
    ASSERT_EQ(Fails(rundle::LoadConfiguration(layer_, prg_.get(), fRight, cfg, params, false)),
              kOk);
    EXPECT_FALSE(prg_->calls[0].verify);

    // configuration mode 1 locks
    ProductConfiguration mode1 = cfg;
    mode1.header[2] = 1;
    ASSERT_EQ(rundle::LoadConfiguration(layer_, prg_.get(), fRight, mode1, params, true), S_OK);
    EXPECT_TRUE(layer_.IsLocked());
    // locked: refused with its own text, no memory opened
    prg_->calls.clear();
    prg_->empties.clear();
    EXPECT_EQ(Fails(rundle::LoadConfiguration(layer_, prg_.get(), fRight, cfg, params, true)),
              Failure(E_ACCESSDENIED, "The device is already locked.  It must be unlocked before a "
                                      "new configuration can be loaded."));
    EXPECT_TRUE(prg_->empties.empty());
    EXPECT_TRUE(prg_->calls.empty());
}

TEST_F(ConfigLoad, LoadFailuresEndItAndLeaveTheParametersAsTheyWere) {
    Parameters params;
    ProductConfiguration cfg = Kx2104Like();
    prg_->failKind = "Burn";
    EXPECT_EQ(rundle::LoadConfiguration(layer_, prg_.get(), fLeft, cfg, params, true),
              prg_->failResult);
    EXPECT_FALSE(layer_.IsLocked());
    EXPECT_EQ(params.values[48], 1);
    // a patch on a page the configuration lacks
    prg_->failKind.clear();
    prg_->calls.clear();
    cfg.patches.push_back({46, 53, 0});
    EXPECT_EQ(Fails(rundle::LoadConfiguration(layer_, prg_.get(), fLeft, cfg, params, true)),
              kConfigurationProblem);
    EXPECT_TRUE(prg_->calls.empty());
    EXPECT_EQ(params.values[48], 1);
}

TEST_F(ConfigLoad, LutDescriptionsOfTheShippedPlacements) {
    const rundle::LutDescription* tone = rundle::FindLutDescription(128);
    ASSERT_TRUE(tone);
    EXPECT_EQ(tone->width, 45);
    EXPECT_EQ(tone->memory, -1);
    EXPECT_FALSE(tone->zeroPage);
    for (int id : {153, 154, 155, 156}) {
        const rundle::LutDescription* d = rundle::FindLutDescription(id);
        ASSERT_TRUE(d) << id;
        EXPECT_TRUE(d->zeroPage);
        EXPECT_EQ(d->width, 256);
    }
    EXPECT_EQ(rundle::FindLutDescription(129), nullptr);
}

} // namespace
