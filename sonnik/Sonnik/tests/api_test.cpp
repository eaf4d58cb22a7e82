// The exports against a fake instrument: reads, loads, detection, validation, state.
#include "fake_backend.h"

#include "Sonnik/image.h"
#include "Sonnik/settings.h"
#include "Sonnik/sonnik.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <numeric>

namespace sonnik_test {
namespace {

using ApiTest = SonnikFixture;

std::vector<int> Range(int first, int last) {
    std::vector<int> v(static_cast<size_t>(last - first + 1));
    std::iota(v.begin(), v.end(), first);
    return v;
}

bool Same(const auto& a, const auto& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The instrument holds these records, its active program and VC position, with a good
// checksum.
void Hold(FakeInstrument& fake, const Sonnik_Params& params, const Sonnik_Config& config,
          uint16_t active_program = 0, uint16_t vc_pos = 0) {
    sonnik::EarState ear;
    ear.params = params;
    ear.config = config;
    sonnik::pack_eeprom_image(ear);
    fake.image = ear.image;
    fake.image[52] = active_program;
    fake.image[53] = vc_pos;
    fake.seal();
}

// Manufacturer pages: MANF_ID 17, version 1.2, reserved1 0x0107 (platform 7), reserved2 5,
// reserved3 9, MANF_reserve_1 1, _2 100, _10 65535; the checksum of these is 652.
void HoldManufacturer(FakeInstrument& fake, uint16_t checksum = 652) {
    fake.manufacturer = {17, 0x0102, 0x0107, 5, 9, 1, 100, 0, 0, 0, 0, 0, 0, 0, 65535, checksum};
}

TEST_F(ApiTest, ReadBringsAllFourteenPagesIntoTheRecords) {
    const Sonnik_Params params = DistinctParams();
    Sonnik_Config config = DistinctConfig();
    Hold(fake_, params, config, 3, 12);
    for (const int page : {-1, 5, 0, 13}) {
        SCOPED_TRACE(page);
        Open(typeZapryx);
        fake_.sent.clear();
        ASSERT_EQ(Sonnik_Read(static_cast<int16_t>(page)), 0);
        EXPECT_EQ(fake_.arguments(cmdREAD), Range(0, 13));
        EXPECT_EQ(sonnik::current_ear().state, 1);

        Sonnik_Params got_params{};
        Sonnik_Config got_config{};
        ASSERT_EQ(Sonnik_Get_params(1, &got_params), 0);
        ASSERT_EQ(Sonnik_Get_config(1, &got_config), 0);
        EXPECT_TRUE(Same(got_params, params));
        Sonnik_Config expected = config;
        expected.VC_pos = 12;
        expected.reserved4 = static_cast<int16_t>(fake_.image[51]);
        EXPECT_TRUE(Same(got_config, expected));
        int16_t program = -1;
        ASSERT_EQ(Sonnik_Get_active_program(&program), 0);
        EXPECT_EQ(program, 3);
    }
}

TEST_F(ApiTest, ReadLimitsWhatTheInstrumentHoldsToTheReadMaxima) {
    Sonnik_Params params = DistinctParams();
    Hold(fake_, params, DistinctConfig());
    fake_.image[1] = static_cast<uint16_t>((fake_.image[1] & ~0x1Fu) | 31);          // BEQ1 p0 31
    fake_.image[6] = static_cast<uint16_t>((fake_.image[6] & 0x0FFFu) | 15 << 12);   // MPO p0 15
    fake_.image[37] = static_cast<uint16_t>((fake_.image[37] & 0x0FFFu) | 15 << 12); // MPO p4
    fake_.image[0] = static_cast<uint16_t>((fake_.image[0] & ~0x0FC0u) | 7 << 6);    // matrix 49
    fake_.image[53] = 40;                                                            // VC_pos
    fake_.seal();
    Open(typeZapryx);
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    Sonnik_Params got{};
    Sonnik_Config config{};
    ASSERT_EQ(Sonnik_Get_params(1, &got), 0);
    ASSERT_EQ(Sonnik_Get_config(1, &config), 0);
    EXPECT_EQ(got.BEQ1_gain[0], 20);
    EXPECT_EQ(got.MPO_level[0], 11);
    EXPECT_EQ(got.matrix_gain[0], 47);
    EXPECT_EQ(got.MPO_level[4], 15); // program 4 stays as read
    EXPECT_EQ(config.VC_pos, 31);
}

TEST_F(ApiTest, ChecksumErrorOnReadKeepsStateAndShadowImage) {
    Hold(fake_, DistinctParams(), DistinctConfig());
    const auto good = fake_.image;
    fake_.image[13] ^= 0x0100; // page 3, checksum left as it was

    // Before any good read: state 0 and the shadow image untouched.
    Open(typeZapryx);
    const sonnik::Image empty_shadow = sonnik::current_ear().shadow;
    EXPECT_EQ(Sonnik_Read(readAll), jvChecksumError);
    EXPECT_EQ(sonnik::current_ear().state, 0);
    EXPECT_EQ(sonnik::current_ear().shadow, empty_shadow);

    // After a good read: state 1 kept, shadow image of the good read kept.
    fake_.image = good;
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    const sonnik::Image shadow = sonnik::current_ear().shadow;
    fake_.image[13] ^= 0x0100;
    EXPECT_EQ(Sonnik_Read(readAll), jvChecksumError);
    EXPECT_EQ(sonnik::current_ear().state, 1);
    EXPECT_EQ(sonnik::current_ear().shadow, shadow);

    // The records hold the read; an update load compares against the older shadow image.
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_EQ(fake_.arguments(cmdLOAD), (std::vector<int>{3, 12}));
}

TEST_F(ApiTest, LoadSendsTheRequestedPages) {
    Hold(fake_, DistinctParams(), DistinctConfig());
    Open(typeZapryx);
    ASSERT_EQ(Sonnik_Read(readAll), 0);

    // The read left 0 in the shadow's checksum word, so the first update sends page 12.
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_EQ(fake_.arguments(cmdLOAD), (std::vector<int>{12}));
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_TRUE(fake_.sent.empty());

    Sonnik_Params params{};
    ASSERT_EQ(Sonnik_Get_params(1, &params), 0);
    params.BEQ2_gain[1] = 3; // word 9
    ASSERT_EQ(Sonnik_Set_params(1, &params), 0);
    EXPECT_TRUE(fake_.sent.empty()); // storing sends nothing
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_EQ(fake_.arguments(cmdLOAD), (std::vector<int>{2, 12}));

    // What the instrument now holds reads back as the library's records.
    const Sonnik_Params sent_params = params;
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    ASSERT_EQ(Sonnik_Get_params(1, &params), 0);
    EXPECT_TRUE(Same(params, sent_params));

    struct Case {
        int16_t page;
        int16_t result;
        std::vector<int> pages;
    };
    const Case cases[] = {
        {0, 0, {0, 1, 12}},     {1, 0, {1, 2, 3, 12}},   {2, 0, {3, 4, 5, 12}},
        {3, 0, {5, 6, 7, 12}},  {4, 0, {7, 8, 9, 12}},   {loadAll, 0, Range(0, 12)},
        {5, jvBadArgument, {}}, {-3, jvBadArgument, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        fake_.sent.clear();
        EXPECT_EQ(Sonnik_Load(c.page), c.result);
        EXPECT_EQ(fake_.arguments(cmdLOAD), c.pages);
    }
}

TEST_F(ApiTest, FailedLoadLeavesTheShadowImage) {
    Hold(fake_, DistinctParams(), DistinctConfig());
    Open(typeZapryx);
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    Sonnik_Params params{};
    ASSERT_EQ(Sonnik_Get_params(1, &params), 0);
    params.time_const[0] = 1; // page 0
    params.CA_ratio[2] = 0;   // word 20, page 5
    ASSERT_EQ(Sonnik_Set_params(1, &params), 0);
    fake_.sent.clear();
    fake_.fail_at = 1;
    fake_.fail_code = 205;
    EXPECT_EQ(Sonnik_Load(loadUpdates), 205);
    fake_.fail_at = -1;
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_EQ(fake_.arguments(cmdLOAD), (std::vector<int>{0, 5, 12}));
}

TEST_F(ApiTest, ProgramLoadLeavesOtherProgramsChangesPending) {
    Hold(fake_, DistinctParams(), DistinctConfig());
    Open(typeZapryx);
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    Sonnik_Params params{};
    ASSERT_EQ(Sonnik_Get_params(1, &params), 0);
    params.BEQ2_gain[0] = static_cast<int16_t>(params.BEQ2_gain[0] == 20 ? 19 : 20); // page 0
    params.BEQ2_gain[2] = static_cast<int16_t>(params.BEQ2_gain[2] == 20 ? 19 : 20); // page 4
    ASSERT_EQ(Sonnik_Set_params(1, &params), 0);
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_Load(0), 0);
    EXPECT_EQ(fake_.arguments(cmdLOAD), (std::vector<int>{0, 1, 12}));

    // Program 2's page never reached the instrument, so the update load still sends it.
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_Load(loadUpdates), 0);
    EXPECT_EQ(fake_.arguments(cmdLOAD), (std::vector<int>{4}));
    ASSERT_EQ(Sonnik_Read(readAll), 0);
    Sonnik_Params again{};
    ASSERT_EQ(Sonnik_Get_params(1, &again), 0);
    EXPECT_TRUE(Same(again, params));
}

TEST_F(ApiTest, BackEndFailuresPassThroughUnchanged) {
    Sonnik_Params params = DistinctParams();
    Hold(fake_, params, DistinctConfig());
    Open(typeZapryx);
    fake_.fail_at = 3;
    fake_.fail_code = 205;
    EXPECT_EQ(Sonnik_Read(readAll), 205);
    EXPECT_EQ(sonnik::current_ear().state, 0);
    // Pages 0..2 arrived: program 0 is complete, program 2 (words 15..21) is not.
    Sonnik_Params got{};
    ASSERT_EQ(Sonnik_Get_params(1, &got), 0);
    EXPECT_EQ(got.BEQ12_gain[0], params.BEQ12_gain[0]);
    EXPECT_EQ(got.input_mux[1], params.input_mux[1]);
    EXPECT_EQ(got.input_mux[2], 1); // still the default

    fake_.sent.clear();
    fake_.fail_at = 0;
    fake_.fail_code = -1; // the link driver's 65535
    EXPECT_EQ(Sonnik_Mute(), -1);
    fake_.fail_at = -1;
    fake_.last_error_result = 205;
    EXPECT_EQ(Sonnik_Get_last_interface_error(), 205);
}

TEST_F(ApiTest, QellibTimingIsCheckedBeforeEveryCommand) {
    Open(typeYandor, channelRight);
    using Export = int16_t (*)();
    const Export commands[] = {&Sonnik_Mute,
                               &Sonnik_Connected,
                               [] { return Sonnik_Read(readAll); },
                               [] { return Sonnik_Read(readManf); },
                               [] { return Sonnik_Load(loadUpdates); },
                               [] { return Sonnik_Load(9); }, // before the page is looked at
                               &Sonnik_Audio_on,
                               [] { return Sonnik_TestTone(1); }};
    for (const int16_t timing : {int16_t{jvNotRead}, int16_t{jvNoInstrument}}) {
        fake_.timing_result = timing;
        for (const Export e : commands) {
            fake_.timing_ears.clear();
            EXPECT_EQ(e(), timing);
            EXPECT_EQ(fake_.timing_ears, (std::vector<int16_t>{channelRight}));
        }
    }
    EXPECT_TRUE(fake_.sent.empty());
    fake_.timing_result = 0;
    EXPECT_EQ(Sonnik_Mute(), 0);
    EXPECT_EQ(fake_.sent.size(), 1u);
}

TEST_F(ApiTest, InstrumentCommandsNeedAnOpenInterface) {
    using Export = int16_t (*)();
    const Export needs_open[] = {[] { return Sonnik_Read(readAll); },
                                 [] { return Sonnik_Load(loadAll); }, &Sonnik_Lock,
                                 &Sonnik_Audio_on};
    ASSERT_EQ(Sonnik_Set_interface_type(typeZapryx), 0);
    for (const Export e : needs_open) {
        EXPECT_EQ(e(), jvNotInitialized);
    }
    fake_.open_result = jvNoProgrammer;
    EXPECT_EQ(Sonnik_Initialize(), jvNoProgrammer);
    for (const Export e : needs_open) {
        EXPECT_EQ(e(), jvNotInitialized);
    }
    fake_.open_result = 0;
    ASSERT_EQ(Sonnik_Initialize(), 0);
    ASSERT_EQ(Sonnik_Close(), 0);
    for (const Export e : needs_open) {
        EXPECT_EQ(e(), jvNotInitialized);
    }
    EXPECT_TRUE(fake_.sent.empty());
    // Detection, muting and the status commands work in any state.
    EXPECT_EQ(Sonnik_Mute(), 0);
    EXPECT_EQ(Sonnik_Set_active_program(2), 0); // its audio-on is refused and ignored

    // Without an interface type nothing opens.
    sonnik::reset_library();
    sonnik::set_backend(nullptr);
    EXPECT_EQ(Sonnik_Initialize(), jvNoProgrammer);
    EXPECT_EQ(Sonnik_Close(), jvNoProgrammer);
    EXPECT_EQ(Sonnik_Mute(), jvNoProgrammer);
}

TEST_F(ApiTest, InterfaceTypeChannelAndPlatform) {
    Open(typeZapryx);
    const int closes = fake_.closes;
    EXPECT_EQ(Sonnik_Set_interface_type(typeZapryx), 0);
    EXPECT_EQ(fake_.closes, closes); // the same type: nothing closed
    EXPECT_EQ(Sonnik_Set_interface_type(9), jvBadArgument);
    EXPECT_EQ(fake_.closes, closes + 1);
    int16_t type = -1;
    ASSERT_EQ(Sonnik_Get_interface_type(&type), 0);
    EXPECT_EQ(type, typeZapryx);
    for (const sonnik::EarState& ear : sonnik::library().ears) {
        EXPECT_EQ(ear.state, -1);
    }

    EXPECT_EQ(Sonnik_Set_RL_channel(2), jvBadArgument);
    EXPECT_EQ(Sonnik_Set_RL_channel(-1), jvBadArgument);
    fake_.sides.clear();
    EXPECT_EQ(Sonnik_Set_RL_channel(channelRight), 0);
    EXPECT_EQ(fake_.sides, (std::vector<int16_t>{1}));
    int16_t channel = -1;
    ASSERT_EQ(Sonnik_Get_RL_channel(&channel), 0);
    EXPECT_EQ(channel, 1);

    EXPECT_EQ(Sonnik_Set_platform_id(6), jvBadArgument);
    EXPECT_EQ(sonnik::current_ear().platform_id, 7);
    EXPECT_EQ(Sonnik_Set_platform_id(7), 0);

    EXPECT_EQ(Sonnik_Get_interface_type(nullptr), jvBadArgument);
    EXPECT_EQ(Sonnik_Get_RL_channel(nullptr), jvBadArgument);
    EXPECT_EQ(Sonnik_Get_active_program(nullptr), jvBadArgument);
    EXPECT_EQ(Sonnik_Set_active_program(5), jvBadArgument);
    EXPECT_EQ(Sonnik_Set_active_program(-1), jvBadArgument);
}

TEST_F(ApiTest, InitializeResetsOnlyTheCurrentEar) {
    Open(typeZapryx, channelRight);
    const Sonnik_Params right = DistinctParams();
    ASSERT_EQ(Sonnik_Set_params(1, &right), 0);
    ASSERT_EQ(Sonnik_Set_RL_channel(channelLeft), 0);
    Sonnik_Params left = DistinctParams();
    ASSERT_EQ(Sonnik_Set_params(1, &left), 0);
    ASSERT_EQ(Sonnik_Initialize(), 0);

    ASSERT_EQ(Sonnik_Get_params(1, &left), 0);
    EXPECT_EQ(left.BEQ7_gain[0], 12); // the defaults
    EXPECT_EQ(left.matrix_gain[3], 15);
    EXPECT_EQ(left.input_mux[4], right.input_mux[4]); // program 4 kept
    Sonnik_Config config{};
    ASSERT_EQ(Sonnik_Get_config(1, &config), 0);
    EXPECT_EQ(config.reserved1, 7);
    EXPECT_EQ(config.MANF_ID, 0);

    ASSERT_EQ(Sonnik_SetToTest(0, 0), 0);
    ASSERT_EQ(Sonnik_Get_params(1, &left), 0);
    EXPECT_EQ(left.BEQ1_gain[3], 17);
    EXPECT_EQ(left.CD_threshold[0], 1);
    EXPECT_EQ(left.matrix_gain[2], 12);
    EXPECT_EQ(left.BEQ1_gain[4], right.BEQ1_gain[4]);

    ASSERT_EQ(Sonnik_Set_RL_channel(channelRight), 0);
    Sonnik_Params kept{};
    ASSERT_EQ(Sonnik_Get_params(1, &kept), 0);
    EXPECT_TRUE(Same(kept, right));
    for (const sonnik::EarState& ear : sonnik::library().ears) {
        EXPECT_EQ(ear.state, 0);
    }
}

// One row per field: its largest accepted value; one above it is refused.
template <typename Record, typename Field>
struct Limit {
    Field field;
    int maximum;
};

TEST_F(ApiTest, SetParamsAcceptsValuesUpToEachMaximum) {
    using F = int16_t(Sonnik_Params::*)[5];
    const Limit<Sonnik_Params, F> limits[] = {
        {&Sonnik_Params::input_mux, 15},   {&Sonnik_Params::preamp_gain, 3},
        {&Sonnik_Params::CA_ratio, 15},    {&Sonnik_Params::CB_ratio, 15},
        {&Sonnik_Params::CC_ratio, 15},    {&Sonnik_Params::CD_ratio, 15},
        {&Sonnik_Params::CA_threshold, 6}, {&Sonnik_Params::CB_threshold, 6},
        {&Sonnik_Params::CC_threshold, 6}, {&Sonnik_Params::CD_threshold, 6},
        {&Sonnik_Params::time_const, 15},  {&Sonnik_Params::Noise_Reduction, 3},
        {&Sonnik_Params::BEQ1_gain, 20},   {&Sonnik_Params::BEQ2_gain, 20},
        {&Sonnik_Params::BEQ3_gain, 20},   {&Sonnik_Params::BEQ4_gain, 20},
        {&Sonnik_Params::BEQ5_gain, 20},   {&Sonnik_Params::BEQ6_gain, 20},
        {&Sonnik_Params::BEQ7_gain, 20},   {&Sonnik_Params::BEQ8_gain, 20},
        {&Sonnik_Params::BEQ9_gain, 20},   {&Sonnik_Params::BEQ10_gain, 20},
        {&Sonnik_Params::BEQ11_gain, 20},  {&Sonnik_Params::BEQ12_gain, 20},
        {&Sonnik_Params::matrix_gain, 47}, {&Sonnik_Params::MPO_level, 11},
        {&Sonnik_Params::FBC_Enable, 1},
    };
    const Sonnik_Params base{};
    ASSERT_EQ(Sonnik_Set_params(1, &base), 0);
    for (const auto& limit : limits) {
        for (int program = 0; program < 5; ++program) {
            SCOPED_TRACE(testing::Message()
                         << "field at " << limit.maximum << " program " << program);
            Sonnik_Params p = base;
            (p.*limit.field)[program] = static_cast<int16_t>(limit.maximum);
            EXPECT_EQ(Sonnik_Set_params(1, &p), 0);
            Sonnik_Params got{};
            ASSERT_EQ(Sonnik_Get_params(1, &got), 0);
            EXPECT_TRUE(Same(got, p));

            ASSERT_EQ(Sonnik_Set_params(1, &base), 0);
            (p.*limit.field)[program] = static_cast<int16_t>(limit.maximum + 1);
            EXPECT_EQ(Sonnik_Set_params(1, &p), jvBadArgument);
            ASSERT_EQ(Sonnik_Get_params(1, &got), 0);
            EXPECT_TRUE(Same(got, base));
        }
    }

    // Only the maxima are checked; the model refuses what its tables do not cover.
    struct Low {
        F field;
        int16_t value;
    };
    const Low lows[] = {
        {&Sonnik_Params::BEQ3_gain, -3},        {&Sonnik_Params::MPO_level, -1},
        {&Sonnik_Params::CA_ratio, -3},         {&Sonnik_Params::matrix_gain, -1},
        {&Sonnik_Params::CD_threshold, -32768},
    };
    for (const Low& low : lows) {
        Sonnik_Params p = base;
        (p.*low.field)[1] = low.value;
        EXPECT_EQ(Sonnik_Set_params(1, &p), 0) << low.value;
    }
    Sonnik_Params below = base;
    below.BEQ3_gain[0] = -3;
    ASSERT_EQ(Sonnik_Set_params(1, &below), 0);
    Sonnik_Response response{};
    EXPECT_EQ(Sonnik_Get_FR_array(50, &response), jvBadArgument);

    Sonnik_Params untouched{};
    std::memset(&untouched, 0x5A, sizeof untouched);
    const Sonnik_Params pattern = untouched;
    EXPECT_EQ(Sonnik_Get_params(2, &untouched), jvInvalidVersion);
    EXPECT_TRUE(Same(untouched, pattern));
    EXPECT_EQ(Sonnik_Set_params(0, &base), jvInvalidVersion);
    EXPECT_EQ(Sonnik_Set_params(1, nullptr), jvBadArgument);
}

TEST_F(ApiTest, SetConfigAcceptsValuesUpToEachMaximum) {
    using F = int16_t Sonnik_Config::*;
    const Limit<Sonnik_Config, F> limits[] = {
        {&Sonnik_Config::number_of_programs, 3},
        {&Sonnik_Config::program_switch_mode, 1},
        {&Sonnik_Config::VC_MAP, 1},
        {&Sonnik_Config::VC_Range, 5},
        {&Sonnik_Config::VC_pos, 31},
        {&Sonnik_Config::Dir_Spacing, 7},
        {&Sonnik_Config::Mic_Cal, 31},
        {&Sonnik_Config::Cal_Input, 1},
        {&Sonnik_Config::Power_On_Delay, 3},
        {&Sonnik_Config::Power_On_Level, 3},
        {&Sonnik_Config::MANF_ID, 255},
        {&Sonnik_Config::OutMode, 1},
        {&Sonnik_Config::Switch_Tone, 1},
        {&Sonnik_Config::Low_Batt_Warning, 1},
        {&Sonnik_Config::Tone_Frequency, 3},
        {&Sonnik_Config::Tone_Level, 3},
        {&Sonnik_Config::Auto_Tcoil, 1},
        {&Sonnik_Config::AlgVer_Major, 255},
        {&Sonnik_Config::AlgVer_Minor, 255},
    };
    Sonnik_Config base{};
    base.test = sonnik::kDefaultFactoryModeCode; // every field may change
    ASSERT_EQ(Sonnik_Set_config(1, &base), 0);
    Sonnik_Config stored{};
    ASSERT_EQ(Sonnik_Get_config(1, &stored), 0);
    for (const auto& limit : limits) {
        SCOPED_TRACE(limit.maximum);
        Sonnik_Config c = base;
        c.*limit.field = static_cast<int16_t>(limit.maximum);
        EXPECT_EQ(Sonnik_Set_config(1, &c), 0);
        Sonnik_Config got{};
        ASSERT_EQ(Sonnik_Get_config(1, &got), 0);
        EXPECT_EQ(got.*limit.field, limit.maximum);
        ASSERT_EQ(Sonnik_Set_config(1, &base), 0);

        c.*limit.field = static_cast<int16_t>(limit.maximum + 1);
        EXPECT_EQ(Sonnik_Set_config(1, &c), jvBadArgument);
        ASSERT_EQ(Sonnik_Get_config(1, &got), 0);
        EXPECT_TRUE(Same(got, stored));
    }
    int32_t Sonnik_Config::*reserves[] = {&Sonnik_Config::MANF_reserve_1,
                                          &Sonnik_Config::MANF_reserve_4,
                                          &Sonnik_Config::MANF_reserve_10};
    for (auto field : reserves) {
        Sonnik_Config c = base;
        c.*field = 65535;
        EXPECT_EQ(Sonnik_Set_config(1, &c), 0);
        c.*field = -7; // a signed comparison: only the maximum counts
        EXPECT_EQ(Sonnik_Set_config(1, &c), 0);
        c.*field = 65536;
        EXPECT_EQ(Sonnik_Set_config(1, &c), jvBadArgument);
    }
    Sonnik_Config c = base;
    c.Dir_Spacing = -1; // accepted; the model refuses a spacing outside its table
    EXPECT_EQ(Sonnik_Set_config(1, &c), 0);
    Sonnik_Response response{};
    EXPECT_EQ(Sonnik_Get_FR_array(50, &response), jvBadArgument);
    c = base;
    c.reserved4 = -1;
    c.VC_Range = -9;
    EXPECT_EQ(Sonnik_Set_config(1, &c), 0);
    EXPECT_EQ(Sonnik_Set_config(2, &c), jvInvalidVersion);
    EXPECT_EQ(Sonnik_Get_config(0, &c), jvInvalidVersion);
    EXPECT_EQ(Sonnik_Set_config(1, nullptr), jvBadArgument);
}

TEST_F(ApiTest, FactoryFieldsChangeOnlyWithTheFactoryCode) {
    Sonnik_Config before{};
    ASSERT_EQ(Sonnik_Get_config(1, &before), 0);
    struct Case {
        const char* name;
        uint32_t setting; // 0: no setting
        int16_t test;
        bool factory;
    };
    const Case cases[] = {
        {"no code", 0, 1, false},
        {"built-in default", 0, sonnik::kDefaultFactoryModeCode, true},
        {"code from the setting", 1234, 1234, true},
        {"default once a setting exists", 1234, sonnik::kDefaultFactoryModeCode, false},
        {"a setting wider than 16 bits", 0x10000, sonnik::kDefaultFactoryModeCode, true},
        {"a negative code", 0xFFFE, -2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry::Key key;
        ASSERT_EQ(registry::Key::Create(registry::Root::LocalMachine, sonnik::kSonnikKey, key), 0);
        if (c.setting != 0) {
            ASSERT_EQ(key.SetDword(sonnik::kFactoryModeCodeValue, c.setting), 0);
        } else {
            key.DeleteValue(sonnik::kFactoryModeCodeValue);
        }
        Sonnik_Config reset = before;
        reset.test = sonnik::kDefaultFactoryModeCode;
        if (c.setting != 0 && c.setting <= 0xFFFF) {
            reset.test = static_cast<int16_t>(c.setting);
        }
        ASSERT_EQ(Sonnik_Set_config(1, &reset), 0);

        Sonnik_Config change = before;
        change.VC_pos = 9;
        change.Mic_Cal = 21;
        change.Dir_Spacing = 3;
        change.Cal_Input = 1;
        change.reserved1 = 4;
        change.reserved2 = 5;
        change.reserved3 = 6;
        change.test = c.test;
        ASSERT_EQ(Sonnik_Set_config(1, &change), 0);
        Sonnik_Config got{};
        ASSERT_EQ(Sonnik_Get_config(1, &got), 0);
        EXPECT_EQ(got.VC_pos, 9);
        EXPECT_EQ(got.test, 0);
        const Sonnik_Config& expect = c.factory ? change : before;
        EXPECT_EQ(got.Mic_Cal, expect.Mic_Cal);
        EXPECT_EQ(got.Dir_Spacing, expect.Dir_Spacing);
        EXPECT_EQ(got.Cal_Input, expect.Cal_Input);
        EXPECT_EQ(got.reserved1, expect.reserved1);
        EXPECT_EQ(got.reserved2, expect.reserved2);
        EXPECT_EQ(got.reserved3, expect.reserved3);
    }
}

TEST_F(ApiTest, DetectReadsTheManufacturerPages) {
    Open(typeZapryx);
    HoldManufacturer(fake_);
    fake_.sent.clear();
    Sonnik_Detect_data detect{};
    ASSERT_EQ(Sonnik_Detect(&detect), 0);
    EXPECT_EQ(fake_.arguments(cmdDetect), Range(0, 3));
    EXPECT_EQ(detect.Platform_ID, 7);
    EXPECT_EQ(detect.MANF_ID, 17);
    EXPECT_EQ(detect.AlgVer_Major, 1);
    EXPECT_EQ(detect.AlgVer_Minor, 2);
    EXPECT_EQ(detect.reserved1, 0x0107);
    EXPECT_EQ(detect.reserved3, 9);
    EXPECT_EQ(detect.MANF_reserve_2, 100);
    EXPECT_EQ(detect.MANF_reserve_10, 65535);
    EXPECT_EQ(detect.reserved4, 652);
    Sonnik_Config config{};
    ASSERT_EQ(Sonnik_Get_config(1, &config), 0);
    EXPECT_EQ(config.MANF_ID, 17);
    EXPECT_EQ(config.AlgVer_Major, 1);
    EXPECT_EQ(config.reserved2, 5);
    EXPECT_EQ(config.MANF_reserve_10, 65535);
    EXPECT_EQ(sonnik::current_ear().platform_id, 7);

    // The manufacturer data alone, as Sonnik_Read reads it.
    ASSERT_EQ(Sonnik_Read(readManf), 0);
    EXPECT_EQ(sonnik::current_ear().state, 0);

    // A stored checksum that does not match: 6, and the caller's record is not written.
    HoldManufacturer(fake_, 653);
    Sonnik_Detect_data untouched{};
    std::memset(&untouched, 0x33, sizeof untouched);
    const Sonnik_Detect_data pattern = untouched;
    EXPECT_EQ(Sonnik_Detect(&untouched), jvChecksumError);
    EXPECT_TRUE(Same(untouched, pattern));
    EXPECT_EQ(Sonnik_Read(readManf), jvChecksumError);
}

TEST_F(ApiTest, DetectWithoutValidManufacturerRepliesAsksForTheBootStatus) {
    Open(typeZapryx);
    HoldManufacturer(fake_);
    fake_.invalid_commands = {cmdDetect};
    struct Case {
        uint16_t status;
        int16_t result;
    };
    for (const Case& c : {Case{7, jvBootError}, Case{0, jvNoInstrument}}) {
        fake_.status_word = c.status;
        fake_.sent.clear();
        Sonnik_Detect_data detect{};
        EXPECT_EQ(Sonnik_Detect(&detect), c.result);
        ASSERT_FALSE(fake_.sent.empty());
        EXPECT_EQ(fake_.sent.back().command, cmdGetStatus);
        EXPECT_EQ(detect.MANF_ID, 0);
    }
}

TEST_F(ApiTest, DetectReadsAnOlderPlatformInItsOwnLayout) {
    struct Case {
        uint16_t signature;
        int tag;
        std::vector<int> pages;
    };
    const Case cases[] = {{0x5A8B, 90, {0, 1}}, {0x558B, 85, {0, 1}}, {0x598B, 89, {0, 1, 2, 3}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tag);
        Open(typeNoahlink);
        fake_.signature = c.signature;
        // The older instruments answer every page with the same data words.
        fake_.manufacturer = {};
        for (int page = 0; page < 4; ++page) {
            fake_.manufacturer[4 * page + 0] = static_cast<uint16_t>(0x0311 + page);
            fake_.manufacturer[4 * page + 1] = 0x0204;
            fake_.manufacturer[4 * page + 2] = static_cast<uint16_t>(0x0100 + c.tag);
            fake_.manufacturer[4 * page + 3] = static_cast<uint16_t>(40 + page);
        }
        sonnik::current_ear().detect.reserved3 = 77;
        sonnik::current_ear().detect.MANF_reserve_7 = 77;
        fake_.sent.clear();
        Sonnik_Detect_data detect{};
        ASSERT_EQ(Sonnik_Detect(&detect), 0);
        ASSERT_EQ(fake_.sent.size(), 1 + c.pages.size());
        for (size_t i = 0; i < c.pages.size(); ++i) {
            const SentFrame& s = fake_.sent[1 + i];
            EXPECT_EQ(s.command, cmdDetect);
            EXPECT_EQ(s.argument, c.pages[i]);
            EXPECT_EQ(s.tag, c.tag);
            EXPECT_EQ(s.words, (std::array<uint16_t, 4>{}));
        }
        EXPECT_EQ(detect.MANF_ID, 0x11);
        EXPECT_EQ(detect.reserved2, 3);
        EXPECT_EQ(detect.AlgVer_Major, 2);
        EXPECT_EQ(detect.AlgVer_Minor, 4);
        EXPECT_EQ(detect.Platform_ID, c.tag);
        EXPECT_EQ(detect.MANF_reserve_1, 40);
        EXPECT_EQ(detect.MANF_reserve_2, 0x0312);
        if (c.pages.size() == 2) {
            EXPECT_EQ(detect.reserved4, 41);
            EXPECT_EQ(detect.reserved3, 0);
            EXPECT_EQ(detect.MANF_reserve_7, 0);
        } else {
            EXPECT_EQ(detect.MANF_reserve_5, 41);
            EXPECT_EQ(detect.MANF_reserve_7, 0x0204);
            EXPECT_EQ(detect.MANF_reserve_10, 0x0314);
            EXPECT_EQ(detect.reserved3, 43);
        }
        // Neither the platform id nor the configuration record changes.
        EXPECT_EQ(sonnik::current_ear().platform_id, 7);
        EXPECT_EQ(sonnik::current_ear().config.MANF_ID, 0);
        EXPECT_EQ(Sonnik_Connected(), jvWrongInstrument);
    }

    // Pages that never arrived clear nothing: the record stays as it stood.
    fake_.signature = 0x5A8B;
    sonnik::current_ear().detect.reserved3 = 77;
    fake_.fail_from = static_cast<int>(fake_.sent.size()) + 1; // after the probe
    fake_.fail_code = 205;
    Sonnik_Detect_data detect{};
    EXPECT_EQ(Sonnik_Detect(&detect), 205);
    EXPECT_EQ(detect.reserved3, 77);
    fake_.fail_from = -1;

    fake_.sent.clear();
    EXPECT_EQ(sonnik::detect_older_platform(3), jvNoInstrument);
    EXPECT_TRUE(fake_.sent.empty());
}

TEST_F(ApiTest, DetectWithoutAnAnswerReportsTheProbesResult) {
    Open(typeZapryx);
    fake_.signature = 0;
    sonnik::current_ear().detect.MANF_ID = 44;
    Sonnik_Detect_data detect{};
    EXPECT_EQ(Sonnik_Detect(&detect), jvNoInstrument);
    EXPECT_EQ(detect.MANF_ID, 44); // the record as it stands
    fake_.fail_at = static_cast<int>(fake_.sent.size());
    fake_.fail_code = 13;
    EXPECT_EQ(Sonnik_Detect(&detect), 13);
    EXPECT_EQ(Sonnik_Detect(nullptr), jvBadArgument);
}

TEST_F(ApiTest, SimulationNeedsNoInstrument) {
    Open(typeSimulation);
    Sonnik_Detect_data detect{};
    std::memset(&detect, 0x44, sizeof detect);
    const Sonnik_Detect_data pattern = detect;
    EXPECT_EQ(Sonnik_Detect(&detect), 0);
    EXPECT_TRUE(Same(detect, pattern));
    const Sonnik_Params params = DistinctParams();
    ASSERT_EQ(Sonnik_Set_params(1, &params), 0);
    EXPECT_EQ(Sonnik_Read(readAll), 0);
    EXPECT_EQ(Sonnik_Read(readManf), 0);
    EXPECT_EQ(Sonnik_Load(loadAll), 0);
    EXPECT_EQ(Sonnik_Lock(), 0);
    EXPECT_EQ(Sonnik_Mute(), 0);
    EXPECT_EQ(Sonnik_Connected(), 0);
    Sonnik_VC_Array table{};
    EXPECT_EQ(Sonnik_LoadVCTable(&table), 0);
    EXPECT_EQ(sonnik::current_ear().state, 0);
    Sonnik_Params got{};
    ASSERT_EQ(Sonnik_Get_params(1, &got), 0);
    EXPECT_TRUE(Same(got, params));
    EXPECT_TRUE(fake_.sent.empty());
    EXPECT_EQ(sonnik::detect_older_platform(6), jvNoProgrammer);
}

TEST_F(ApiTest, ModelExportsWorkOnTheCurrentEar) {
    Open(typeSimulation);
    Sonnik_Response response{};
    Sonnik_Response_Int tenths{};
    ASSERT_EQ(Sonnik_Get_FR_array(50, &response), 0);
    ASSERT_EQ(Sonnik_Get_IntFR_array(50, &tenths), 0);
    for (int k = 0; k < 65; ++k) {
        ASSERT_TRUE(std::isfinite(response.element[k]));
        EXPECT_EQ(tenths.element[k], static_cast<int16_t>(std::trunc(response.element[k] * 10)));
    }

    // A flatter receiver lowers the response by its difference.
    Sonnik_Response_Int receiver{};
    for (int k = 0; k < 65; ++k) {
        receiver.element[k] =
            static_cast<int16_t>(std::lround((sonnik::current_ear().model.rec[k] - 10.0f) * 10.0f));
    }
    ASSERT_EQ(Sonnik_Set_rec_response_Int(&receiver), 0);
    Sonnik_Response lower{};
    ASSERT_EQ(Sonnik_Get_FR_array(50, &lower), 0);
    EXPECT_NEAR(lower.element[32], response.element[32] - 10.0f, 0.2f);

    Sonnik_Response bad{};
    bad.element[3] = std::nanf("");
    EXPECT_EQ(Sonnik_Set_mic_response(&bad), jvBadArgument);
    EXPECT_EQ(Sonnik_Set_mic_response(nullptr), jvBadArgument);
    EXPECT_EQ(Sonnik_Get_FR_array(50, nullptr), jvBadArgument);

    ASSERT_EQ(Sonnik_Set_active_program(2), 0);
    Sonnik_Target target{};
    for (int i = 0; i < 11; ++i) {
        target.sng50[i] = 20;
        target.sng80[i] = 12;
    }
    target.MPO = 110;
    target.ResGain = 10;
    EXPECT_EQ(Sonnik_AutoFit(7, 0, &target), 0);
    int16_t program = -1;
    ASSERT_EQ(Sonnik_Get_active_program(&program), 0);
    EXPECT_EQ(program, 0);
    EXPECT_TRUE(Same(sonnik::current_ear().target, target));
    EXPECT_EQ(Sonnik_AutoFit(7, 0, nullptr), jvBadArgument);
}

// A record placed one byte into a caller's buffer: the packed records may lie anywhere.
template <typename Record>
struct OddPlaced {
    alignas(8) unsigned char buffer[1 + sizeof(Record)];
    Record* record;
    explicit OddPlaced(const Record& value) : record(new (buffer + 1) Record(value)) {}
};

TEST_F(ApiTest, RecordsAtAnOddAddressCrossTheBorder) {
    Open(typeZapryx);
    OddPlaced<Sonnik_Params> params(DistinctParams());
    ASSERT_EQ(Sonnik_Set_params(1, params.record), 0);
    params.record->MPO_level[3] = 12;
    EXPECT_EQ(Sonnik_Set_params(1, params.record), jvBadArgument);
    OddPlaced<Sonnik_Params> got_params(Sonnik_Params{});
    ASSERT_EQ(Sonnik_Get_params(1, got_params.record), 0);
    EXPECT_TRUE(Same(*got_params.record, DistinctParams()));

    Sonnik_Config factory = DistinctConfig();
    factory.test = sonnik::kDefaultFactoryModeCode;
    OddPlaced<Sonnik_Config> config(factory);
    ASSERT_EQ(Sonnik_Set_config(1, config.record), 0);
    config.record->MANF_reserve_9 = 65536;
    EXPECT_EQ(Sonnik_Set_config(1, config.record), jvBadArgument);
    OddPlaced<Sonnik_Config> got_config(Sonnik_Config{});
    ASSERT_EQ(Sonnik_Get_config(1, got_config.record), 0);
    // Copied out first: the expectations take their values by reference.
    const int16_t mic_cal = got_config.record->Mic_Cal;
    const int32_t reserve_9 = got_config.record->MANF_reserve_9;
    const int32_t reserve_10 = got_config.record->MANF_reserve_10;
    EXPECT_EQ(mic_cal, 29);
    EXPECT_EQ(reserve_9, 0);
    EXPECT_EQ(reserve_10, 4242);

    Sonnik_VC_Array table{};
    for (int i = 0; i < 32; ++i) {
        table.element[i] = static_cast<int16_t>(3 * i);
    }
    OddPlaced<Sonnik_VC_Array> odd_table(table);
    fake_.sent.clear();
    ASSERT_EQ(Sonnik_LoadVCTable(odd_table.record), 0);
    ASSERT_EQ(fake_.sent.size(), 9u);
    EXPECT_EQ(fake_.sent[1].words, (std::array<uint16_t, 4>{12, 15, 18, 21}));

    Sonnik_Response mic{};
    for (int k = 0; k < 65; ++k) {
        mic.element[k] = static_cast<float>(k);
    }
    OddPlaced<Sonnik_Response> odd_mic(mic);
    ASSERT_EQ(Sonnik_Set_mic_response(odd_mic.record), 0);
    EXPECT_EQ(sonnik::current_ear().model.mic[40], 40.0f);
    odd_mic.record->element[63] = std::nanf("");
    EXPECT_EQ(Sonnik_Set_mic_response(odd_mic.record), jvBadArgument);
    EXPECT_EQ(sonnik::current_ear().model.mic[63], 63.0f);

    OddPlaced<Sonnik_Response> response(Sonnik_Response{});
    ASSERT_EQ(Sonnik_Get_FR_array(50, response.record), 0);
    EXPECT_TRUE(std::isfinite(response.record->element[32]));
}

TEST_F(ApiTest, CallbacksReachTheLinkDriver) {
    EXPECT_EQ(SetSystemErrorCallback([] {}), 0);
    EXPECT_EQ(SetBatteryStatusCallback([](int32_t, int32_t, int32_t) {}), 0);
    EXPECT_EQ(SetPowerOffCallback([](int32_t) {}), 0);
    EXPECT_EQ(SetChannelErrorCallback(nullptr), 0);
}

} // namespace
} // namespace sonnik_test
