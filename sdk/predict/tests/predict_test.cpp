// QuentaPredict loaded by its path and driven through its exports, as the fitting program
// drives it. Expected values are worked out here from the published tables and formulas,
// never by calling the library for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "dynlib/dynlib.h"
#include "predict/quenta_predict.h"
#include "testing/folders.h"

namespace {

using namespace quentapredict;

// Function pointers for the library's exports, null until SetUp binds them. Each member carries
// the exact name of its export, because QP_BIND turns the member name into the lookup string.
// Renaming a member therefore changes which symbol is looked up.
struct Api {
    QP_RestoreDefaults* RestoreDefaults = nullptr;
    QP_SetInt* SetUserAgeInMonths = nullptr;
    QP_SetInt* SetUserAgeInYears = nullptr;
    QP_SetInt* SetUserExperience = nullptr;
    QP_SetInt* SetFittingType = nullptr;
    QP_SetEarInts* SetAirAudiogram = nullptr;
    QP_SetEarInts* SetBoneAudiogram = nullptr;
    QP_SetEarInt* SetHearingAidStyle = nullptr;
    QP_SetEarInt* SetVentSize = nullptr;
    QP_SetEarInt* SetTubeType = nullptr;
    QP_SetEarInt* SetNumChannels = nullptr;
    QP_SetEarFloats* SetRECD = nullptr;
    QP_SetRECDDefaults* SetRECDDefaults = nullptr;
    QP_SetEarFloats* SetInsituMeasurements = nullptr;
    QP_GetEarInts* GetAirAudiogram = nullptr;
    QP_GetEarInts* GetBoneAudiogram = nullptr;
    QP_EarFloats* GetRECD = nullptr;
    QP_EarFloats* GetInsituMeasurements = nullptr;
    QP_GetEarInt* GetHearingAidStyle = nullptr;
    QP_GetEarInt* GetVentSize = nullptr;
    QP_GetEarInt* GetTubeType = nullptr;
    QP_GetEarInt* GetNumChannels = nullptr;
    QP_GetInt* GetUserAgeInMonths = nullptr;
    QP_GetInt* GetFittingType = nullptr;
    QP_EarFloats* GetBaseInsituPrediction = nullptr;
    QP_EarFloats* ApplyRECDToInsitu = nullptr;
    QP_EarFloats* GetInsituPrediction = nullptr;
    QP_EarFitting* GetBaseFittingPrediction = nullptr;
    QP_EarFitting* ApplyVentingToFitting = nullptr;
    QP_EarFitting* ApplyRECDToFitting = nullptr;
    QP_EarFitting* ApplyNumChannelsToFitting = nullptr;
    QP_EarFitting* ApplyMLEToFitting = nullptr;
    QP_EarFitting* ApplyFittingTypeToFitting = nullptr;
    QP_Fitting* ApplyExperienceToFitting = nullptr;
    QP_EarFitting* GetFittingPrediction = nullptr;
    QP_GetBeepPrediction* GetBeepPrediction = nullptr;
    QP_GenerateAudibilityFromComfort* GenerateAudibilityFromComfort = nullptr;
    QP_Convert* ConvertREAGToCouplerGain = nullptr;
    QP_Convert* ConvertCouplerGainToREAG = nullptr;
    QP_Convert* ConvertRealEarSPLToCouplerSPL = nullptr;
    QP_Convert* ConvertCouplerSPLToRealEarSPL = nullptr;
    QP_InterpolateS* InterpolateS = nullptr;
    QP_InterpolateI* InterpolateI = nullptr;
};

// Builds one binding entry from a single name, used both as the export's string and as the member
// of api to fill. It expands to a use of api, so it works only where a variable of that name is in
// scope.
#define QP_BIND(name) dynlib::Bind(#name, api.name)

std::string LibraryPath() {
    return testsupport::BinDir() + "/libQuentaPredict.so";
}

// Independent copies of the tables the expected values need.
using Ch = std::array<double, 10>;
using Au = std::array<double, 11>;
// Per-channel offsets of the closed in-situ formula. The zeros at channels 0, 1 and 9 are never
// read: ExpectedBaseInsitu derives those channels from their neighbours.
const Ch K1{0, 0, 4.28, 1.0, 0.11, 0.55, 0.98, 1.31, 1.69, 0};
// C0, C2 and C3 are the constant, the threshold factor and the in-situ factor of the closed
// comfort line in ExpectedBaseFitting.
const Ch C0{-0.24, -0.24, -1.99, -5.83, 1.15, 0.73, 0.73, 3.25, 2.28, 2.28};
const Ch C2{0.114, 0.114, 0.136, 0.065, 0.123, 0.088, 0.072, 0.014, 0.016, 0.016};
const Ch C3{0.874, 0.874, 0.887, 0.978, 0.861, 0.892, 0.884, 0.894, 0.902, 0.902};
// G0, G1 and G2 play the same parts for the closed maximum gain, except that G2 multiplies the
// comfort value and not the in-situ value.
const Ch G0{-14.2, -14.2, -12.6, -10.3, -4.3, -3.0, 4.2, 11.5, 11.9, 11.9};
const Ch G1{0.3, 0.3, 0.377, 0.293, 0.375, 0.299, 0.218, 0.092, 0.072, 0.072};
const Ch G2{0.421, 0.421, 0.4, 0.475, 0.385, 0.414, 0.39, 0.381, 0.33, 0.33};
// Slope and constant of the open-fitting in-situ line, K3 * threshold + K8. K3 is 0 at channel 0
// because that channel is taken from channel 1 less 8.
const Ch K3{0, 0.331, 0.531, 0.515, 0.599, 0.489, 0.478, 0.496, 0.509, 0.33};
const Ch K8{68.274, 68.274, 60.679, 59.187, 54.786, 66.831, 63.853, 62.943, 61.981, 66.336};
// V1 and V2 are the slope and constant of the open comfort line. The tests also run that line
// backwards, (comfort - V2) / V1, to get the threshold from which the other open curves follow.
const Ch V1{0.298, 0.298, 0.478, 0.463, 0.539, 0.44, 0.43, 0.447, 0.458, 0.297};
const Ch V2{61.446, 61.446, 54.611, 53.268, 49.308, 60.148, 57.468, 56.649, 55.783, 59.703};
const Ch V3{71.446, 71.446, 64.611, 63.268, 59.308, 70.148, 67.468, 66.692, 65.783, 69.703};
const Ch V5{41.441, 41.441, 34.661, 33.268, 29.27, 40.148, 37.227, 35.867, 34.864, 40.74};
const Ch V6{0.294, 0.294, 0.478, 0.463, 0.544, 0.44, 0.441, 0.48, 0.49, 0.298};
const Ch V7{0.859, 0.859, 0.144, 1.313, 3.433, 7.327, 0.624, 6.873, 4.82, 3.225};
const Ch V8{0.039, 0.039, 0.078, 0.115, 0.259, 0.271, 0.41, 0.237, 0.235, 0.14};
// The style-0 row doubles as the reference RECD: corrections add this row and subtract the ear's
// own, so an ear at style 0 with no age correction moves by nothing. It has 11 entries where a
// fitting row has 10, so the last one shows up only in the RECD getters.
const Au kRecdStyle0{3, 3, 5, 5.5, 6, 7, 8, 8, 7, 7, 13};
const Au kRecdStyle3{6, 6, 8, 9, 10, 12.5, 15, 19, 20, 23, 25};
// Added to the style row to get an ear's RECD. For style 3 at 30 months, index 2 gives 8 + 3 = 11.
const Au kAgeBand24to36{2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4};
const Au kAgeBand1to3{3, 4, 7, 9, 10, 11, 12, 14, 16, 18, 20};

// Base in-situ values for thresholds h and air-bone gap.
Ch ExpectedBaseInsitu(const Au& h, const Au& gap = {}) {
    Ch s{};
    // The outer channels are left out here and filled from channels 2 and 8 below, so thresholds
    // at indices 0, 1, 9 and 10 have no influence on the result.
    for (int i = 2; i <= 8; ++i)
        s[i] = K1[i] + 64.13 + 0.3869 * h[i] + 0.75 * gap[i];
    // The edges are taken before the limits are applied. A channel 2 value of 125 gives 119 at
    // channels 0 and 1; limiting first would give 120 - 6 = 114.
    s[0] = s[1] = std::max(0.0, s[2] - 6);
    s[9] = std::max(0.0, s[8] - 6);
    for (double& v : s)
        v = std::clamp(v, 50.0, 120.0);
    return s;
}

using Rows = std::array<Ch, 4>;

// Closed-fitting curves as four rows: 0 maximum output, 1 comfort, 2 audibility, 3 maximum gain.
// Comfort is computed first because the other three rows are straight lines in it. The in-situ
// values must be those at the ear's own RECD, so a caller testing another style converts them
// first.
Rows ExpectedBaseFitting(const Au& h, const Ch& insitu) {
    Rows r{};
    for (int i = 0; i < 10; ++i) {
        // At channel 4 with a threshold of 40 and an in-situ value of 79.716: 1.15 - 1.497 + 0.123
        // * 40 + 0.861 * 79.716 = 73.2085.
        const double c = C0[i] - 1.497 + C2[i] * h[i] + C3[i] * insitu[i];
        r[1][i] = c;
        r[2][i] = 1.035 * c - 20.6;
        r[0][i] = 0.932 * c + 16;
        // The maximum gain has its own floor of 0 here, before the edge channels are derived. At
        // channel 4 the same example gives -4.3 - 18.4 + 0.375 * 40 + 0.385 * 73.2085 = 20.4853.
        r[3][i] = std::max(0.0, G0[i] - 18.4 + G1[i] * h[i] + G2[i] * c);
    }
    // Channels 0 and 9 computed above are overwritten in every row by their neighbour less 8 or 6.
    // The in-situ edges differ: there channels 0 and 1 both come from channel 2, less 6.
    for (Ch& row : r) {
        row[0] = std::max(0.0, row[1] - 8);
        row[9] = std::max(0.0, row[8] - 6);
    }
    return r;
}

Au Flat(double v) {
    Au a;
    a.fill(v);
    return a;
}

// Single precision: a few float roundings on values of about 100 dB.
constexpr double kTol = 2e-4;

// Reads ten floats from got, so the caller must pass at least that many. EXPECT is used so that
// one run reports every wrong channel.
void ExpectChannels(const float* got, const Ch& want, const std::string& what) {
    for (int i = 0; i < 10; ++i)
        EXPECT_NEAR(got[i], want[i], kTol) << what << " channel " << i;
}

// A fitting array is 40 floats stored row after row, so a value sits at row * 10 + channel: index
// 14 is comfort at channel 4, index 34 the maximum gain there.
void ExpectFitting(const float* got, const Rows& want) {
    for (int r = 0; r < 4; ++r)
        ExpectChannels(got + r * 10, want[r], "row " + std::to_string(r));
}

// Loads the library and binds its exports anew for each test, then resets the settings. The
// helpers wrap the calls that tests repeat and check the return code, so a test can work directly
// with the values.
class QuentaPredict : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so the tests may call through api
    // without checking for null. RestoreDefaults comes last because it is itself called through a
    // bound pointer.
    void SetUp() override {
        ASSERT_EQ(lib_.Load(LibraryPath()), dynlib::Status::Ok) << lib_.error();
        // A member added to Api needs an entry in this list too; without one it stays null and the
        // first call through it crashes.
        ASSERT_EQ(lib_.BindAll({
                      QP_BIND(RestoreDefaults),
                      QP_BIND(SetUserAgeInMonths),
                      QP_BIND(SetUserAgeInYears),
                      QP_BIND(SetUserExperience),
                      QP_BIND(SetFittingType),
                      QP_BIND(SetAirAudiogram),
                      QP_BIND(SetBoneAudiogram),
                      QP_BIND(SetHearingAidStyle),
                      QP_BIND(SetVentSize),
                      QP_BIND(SetTubeType),
                      QP_BIND(SetNumChannels),
                      QP_BIND(SetRECD),
                      QP_BIND(SetRECDDefaults),
                      QP_BIND(SetInsituMeasurements),
                      QP_BIND(GetAirAudiogram),
                      QP_BIND(GetBoneAudiogram),
                      QP_BIND(GetRECD),
                      QP_BIND(GetInsituMeasurements),
                      QP_BIND(GetHearingAidStyle),
                      QP_BIND(GetVentSize),
                      QP_BIND(GetTubeType),
                      QP_BIND(GetNumChannels),
                      QP_BIND(GetUserAgeInMonths),
                      QP_BIND(GetFittingType),
                      QP_BIND(GetBaseInsituPrediction),
                      QP_BIND(ApplyRECDToInsitu),
                      QP_BIND(GetInsituPrediction),
                      QP_BIND(GetBaseFittingPrediction),
                      QP_BIND(ApplyVentingToFitting),
                      QP_BIND(ApplyRECDToFitting),
                      QP_BIND(ApplyNumChannelsToFitting),
                      QP_BIND(ApplyMLEToFitting),
                      QP_BIND(ApplyFittingTypeToFitting),
                      QP_BIND(ApplyExperienceToFitting),
                      QP_BIND(GetFittingPrediction),
                      QP_BIND(GetBeepPrediction),
                      QP_BIND(GenerateAudibilityFromComfort),
                      QP_BIND(ConvertREAGToCouplerGain),
                      QP_BIND(ConvertCouplerGainToREAG),
                      QP_BIND(ConvertRealEarSPLToCouplerSPL),
                      QP_BIND(ConvertCouplerSPLToRealEarSPL),
                      QP_BIND(InterpolateS),
                      QP_BIND(InterpolateI),
                  }),
                  dynlib::Status::Ok)
            << lib_.error();
        // Cases of one program share the library's process-wide state.
        ASSERT_EQ(api.RestoreDefaults(), 0);
    }

    // The last argument is the highest index, 10 for eleven values, not the count. An ASSERT in a
    // helper leaves the helper alone, so after a refused call the test goes on with its next line.
    void SetAir(int32_t ear, const std::array<int32_t, 11>& v) {
        ASSERT_EQ(api.SetAirAudiogram(ear, v.data(), 10), 0);
    }
    // An entry of -100 stands for a frequency where bone was not measured.
    void SetBone(int32_t ear, const std::array<int32_t, 11>& v) {
        ASSERT_EQ(api.SetBoneAudiogram(ear, v.data(), 10), 0);
    }
    // Returns the stored in-situ values, not a new prediction. The checks are EXPECT because
    // ASSERT cannot be used in a function that returns a value.
    std::array<float, 10> Insitu(int32_t ear) {
        std::array<float, 10> v{};
        EXPECT_EQ(api.GetInsituMeasurements(ear, v.data(), 9), 0);
        return v;
    }
    // Runs the whole prediction for one ear. The array is returned even when the call fails, after
    // the failure has been recorded, so a test that expects an error code calls the export itself.
    std::array<float, 40> Prediction(int32_t ear) {
        std::array<float, 40> f{};
        EXPECT_EQ(api.GetFittingPrediction(ear, f.data()), 0);
        return f;
    }
    // A valid fitting array: row 0 > row 1 > row 2 everywhere.
    static std::array<float, 40> ValidFitting() {
        // The rows lie 20 apart, so the 3 dB steps of the channel and fitting type adjustments
        // keep their order, and changing one element can break just one rule at a time.
        std::array<float, 40> f{};
        for (int c = 0; c < 10; ++c) {
            f[c] = 100;
            f[10 + c] = 80;
            f[20 + c] = 60;
            f[30 + c] = 20;
        }
        return f;
    }

    dynlib::Library lib_;
    Api api;
};

// Checks the exports by name alone, through a binding table of its own, so it does not depend on
// the members of Api.
TEST_F(QuentaPredict, TheFittingProgramBindsItsThirtyNames) {
    // The names the fitting program looks up, in the order of its binding object.
    const char* names[] = {
        "RestoreDefaults",
        "SetUserAgeInMonths",
        "SetUserAgeInYears",
        "SetUserExperience",
        "SetFittingType",
        "SetAirAudiogram",
        "SetHearingAidStyle",
        "SetVentSize",
        "SetTubeType",
        "SetNumChannels",
        "SetRECD",
        "SetRECDDefaults",
        "GetInsituPrediction",
        "SetInsituMeasurements",
        "GetFittingPrediction",
        "GetAirAudiogram",
        "GetBoneAudiogram",
        "SetBoneAudiogram",
        "GetHearingAidStyle",
        "GetNumChannels",
        "GetTubeType",
        "GetVentSize",
        "GetRECD",
        "ApplyRECDToFitting",
        "ApplyMLEToFitting",
        "ApplyFittingTypeToFitting",
        "GetBaseFittingPrediction",
        "GetFittingType",
        "GetUserAgeInMonths",
        "GenerateAudibilityFromComfort",
    };
    // The table below keeps addresses of these elements, so the vector gets its full size here and
    // must not grow afterwards; a reallocation would leave the addresses dangling.
    std::vector<void*> slots(std::size(names));
    std::vector<dynlib::Export> table;
    for (size_t i = 0; i < std::size(names); ++i)
        table.push_back({names[i], &slots[i]});
    dynlib::Library lib;
    ASSERT_EQ(lib.Load(LibraryPath()), dynlib::Status::Ok) << lib.error();
    ASSERT_EQ(lib.BindAll(table), dynlib::Status::Ok) << lib.error();
    for (void* p : slots)
        EXPECT_NE(p, nullptr);
}

// Pins the state that RestoreDefaults sets up in SetUp, which the other tests take as their
// starting point, and then checks that it comes back after changes.
TEST_F(QuentaPredict, DefaultsAreAFlat40AudiogramWithItsInsituPrediction) {
    for (int32_t ear : {0, 1}) {
        // Starts at a value the first getter is not expected to give, so a call that returns 0
        // without writing its output is noticed.
        int32_t v = -1;
        EXPECT_EQ(api.GetVentSize(ear, &v), 0);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(api.GetHearingAidStyle(ear, &v), 0);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(api.GetTubeType(ear, &v), 0);
        EXPECT_EQ(v, 0);
        EXPECT_EQ(api.GetNumChannels(ear, &v), 0);
        // Code 1 is the neutral setting: with it the channel adjustment returns the fitting
        // unchanged.
        EXPECT_EQ(v, 1);
        std::array<int32_t, 11> air{}, bone{};
        EXPECT_EQ(api.GetAirAudiogram(ear, air.data(), 10), 0);
        EXPECT_EQ(api.GetBoneAudiogram(ear, bone.data(), 10), 0);
        for (int i = 0; i < 11; ++i) {
            EXPECT_EQ(air[i], 40);
            EXPECT_EQ(bone[i], -100);
        }
        std::array<float, 11> recd{};
        EXPECT_EQ(api.GetRECD(ear, recd.data(), 10), 0);
        for (int i = 0; i < 11; ++i)
            EXPECT_FLOAT_EQ(recd[i], kRecdStyle0[i]); // age 480 months corrects nothing
        const auto insitu = Insitu(ear);
        ExpectChannels(insitu.data(), ExpectedBaseInsitu(Flat(40)), "in-situ");
        EXPECT_NEAR(insitu[2], 83.886, kTol); // 4.28 + 64.13 + 0.3869 * 40
        // Channel 0 is channel 2 less 6: 83.886 - 6.
        EXPECT_NEAR(insitu[0], 77.886, kTol);
    }
    int32_t v = -1;
    EXPECT_EQ(api.GetUserAgeInMonths(&v), 0);
    EXPECT_EQ(v, 480);
    EXPECT_EQ(api.GetFittingType(&v), 0);
    EXPECT_EQ(v, 1);

    // RestoreDefaults undoes every setting.
    ASSERT_EQ(api.SetVentSize(0, 8), 0);
    ASSERT_EQ(api.SetUserAgeInMonths(12), 0);
    SetAir(0, {60, 60, 60, 60, 60, 60, 60, 60, 60, 60, 60});
    std::array<float, 10> out{};
    // The prediction also replaces the ear's stored in-situ values, so RestoreDefaults has a
    // changed set of those to undo along with the settings.
    ASSERT_EQ(api.GetInsituPrediction(0, out.data(), 9), 0);
    ASSERT_EQ(api.RestoreDefaults(), 0);
    EXPECT_EQ(api.GetVentSize(0, &v), 0);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(api.GetUserAgeInMonths(&v), 0);
    EXPECT_EQ(v, 480);
    ExpectChannels(Insitu(0).data(), ExpectedBaseInsitu(Flat(40)), "after RestoreDefaults");
}

// Follows the default state through the full prediction on both ears and compares it with the
// formulas and with hand-worked numbers, which would also catch a mistake in the expected-value
// helpers.
TEST_F(QuentaPredict, DefaultFittingPredictionForAFlat40Audiogram) {
    const Ch insitu = ExpectedBaseInsitu(Flat(40));
    const Rows want = ExpectedBaseFitting(Flat(40), insitu);
    for (int32_t ear : {0, 1}) {
        const auto f = Prediction(ear);
        ExpectFitting(f.data(), want);
        // A few values worked out by hand.
        EXPECT_NEAR(f[14], 73.2085, 1e-3); // comfort, 1000 Hz
        EXPECT_NEAR(f[4], 84.2303, 1e-3);  // maximum output, 1000 Hz
        EXPECT_NEAR(f[24], 55.1708, 1e-3); // audibility, 1000 Hz
        EXPECT_NEAR(f[34], 20.4853, 1e-3); // maximum gain, 1000 Hz
        // The prediction leaves the stored in-situ values as they were.
        ExpectChannels(Insitu(ear).data(), insitu, "in-situ after the prediction");
    }
    // The base prediction alone gives the same curves (no adjustment changes anything here).
    std::array<float, 40> base{};
    // The two agree because style 0 at age 480 makes the RECD and microphone differences zero,
    // vent 0 keeps the closed curves, and channel code 1 and fitting type 1 add nothing.
    ASSERT_EQ(api.GetBaseFittingPrediction(0, base.data()), 0);
    ExpectFitting(base.data(), want);
}

// Each refused call must return the code that belongs to the bad argument and leave the state of
// ear 0 alone. The arrays below are valid except for one element, so the code can come from
// nothing else.
TEST_F(QuentaPredict, BadArgumentsAreRefusedWithTheirCodeAndChangeNothing) {
    const std::array<int32_t, 11> air{};
    std::array<int32_t, 11> airOut{};
    std::array<int32_t, 11> badAir{};
    // One past the upper limit of 120 and in the middle of the array, so checking just the ends
    // would miss it. The array below does the same for the lower limit, with -101 against the -100
    // that means unmeasured.
    badAir[5] = 121;
    std::array<int32_t, 11> lowAir{};
    lowAir[0] = -101;
    const std::array<float, 11> recd{};
    std::array<float, 11> badRecd{};
    // The bad value sits at the last index, so a check that stops one element early lets it
    // through.
    badRecd[10] = 50.5f;
    std::array<float, 11> nanRecd{};
    // Every ordered comparison with NaN is false, so a test of the form v < low || v > high would
    // accept it. The check has to be written so that NaN fails.
    nanRecd[3] = std::numeric_limits<float>::quiet_NaN();
    std::array<float, 10> insitu{};
    insitu.fill(60);
    std::array<float, 10> badInsitu = insitu;
    badInsitu[9] = 49.9f;
    std::array<float, 10> hotInsitu = insitu;
    // ApplyRECDToInsitu accepts input above the 120 that limits its result, so its refusal is
    // tested with a value over 140.
    hotInsitu[0] = 140.5f;
    std::array<float, 10> out{};
    std::array<float, 40> fitting = ValidFitting();
    std::array<int32_t, 10> comfort{};
    std::array<int32_t, 10> aud{};
    int32_t v = 0;

    // One refused call: a label for the failure message, the call itself and the code it must
    // return.
    struct Case {
        const char* what;
        std::function<int32_t()> call;
        int32_t code;
    };
    // The lambdas capture by reference, so the arrays above must outlive this table. Values are
    // chosen next to a limit or to survive a careless conversion: 1801 is one month over 150
    // years, and vent 264 is 256 + 8, which cut down to 8 bits would become the valid size 8. Null
    // pointers and wrong highest indices give the code of the value concerned, not a general one.
    const std::vector<Case> cases = {
        {"age 0", [&] { return api.SetUserAgeInMonths(0); }, 0x4A01},
        {"age 1801", [&] { return api.SetUserAgeInMonths(1801); }, 0x4A01},
        {"age 151 years", [&] { return api.SetUserAgeInYears(151); }, 0x4A01},
        {"age years overflowing", [&] { return api.SetUserAgeInYears(0x40000000); }, 0x4A01},
        {"age -1 years", [&] { return api.SetUserAgeInYears(-1); }, 0x4A01},
        {"experience 2", [&] { return api.SetUserExperience(2); }, 0x4A02},
        {"fitting type -1", [&] { return api.SetFittingType(-1); }, 0x4A03},
        {"air ear 2", [&] { return api.SetAirAudiogram(2, air.data(), 10); }, 0x4A00},
        {"air ear -1", [&] { return api.SetAirAudiogram(-1, air.data(), 10); }, 0x4A00},
        {"air highest 9", [&] { return api.SetAirAudiogram(0, air.data(), 9); }, 0x4A04},
        {"air highest 11", [&] { return api.SetAirAudiogram(0, air.data(), 11); }, 0x4A04},
        {"air null", [&] { return api.SetAirAudiogram(0, nullptr, 10); }, 0x4A04},
        {"air 121", [&] { return api.SetAirAudiogram(0, badAir.data(), 10); }, 0x4A04},
        {"air -101", [&] { return api.SetAirAudiogram(0, lowAir.data(), 10); }, 0x4A04},
        {"bone highest 9", [&] { return api.SetBoneAudiogram(0, air.data(), 9); }, 0x4A05},
        {"bone 121", [&] { return api.SetBoneAudiogram(1, badAir.data(), 10); }, 0x4A05},
        {"style 5", [&] { return api.SetHearingAidStyle(0, 5); }, 0x4A06},
        {"style ear 7", [&] { return api.SetHearingAidStyle(7, 1); }, 0x4A00},
        {"vent 9", [&] { return api.SetVentSize(0, 9); }, 0x4A07},
        {"vent 264", [&] { return api.SetVentSize(0, 264); }, 0x4A07},
        {"tube 7", [&] { return api.SetTubeType(1, 7); }, 0x4A08},
        {"channels 32", [&] { return api.SetNumChannels(0, 32); }, 0x4A09},
        {"channels -1", [&] { return api.SetNumChannels(0, -1); }, 0x4A09},
        {"RECD highest 9", [&] { return api.SetRECD(0, recd.data(), 9); }, 0x4A0A},
        {"RECD 50.5", [&] { return api.SetRECD(0, badRecd.data(), 10); }, 0x4A0A},
        {"RECD NaN", [&] { return api.SetRECD(0, nanRecd.data(), 10); }, 0x4A0A},
        {"RECD defaults style", [&] { return api.SetRECDDefaults(0, 5, 480); }, 0x4A06},
        {"RECD defaults age", [&] { return api.SetRECDDefaults(0, 1, 0); }, 0x4A01},
        {"RECD defaults ear", [&] { return api.SetRECDDefaults(2, 1, 480); }, 0x4A00},
        {"in-situ 49.9", [&] { return api.SetInsituMeasurements(0, badInsitu.data(), 9); }, 0x4A0B},
        {"in-situ highest 10", [&] { return api.SetInsituMeasurements(0, insitu.data(), 10); },
         0x4A0B},
        {"get air highest 9", [&] { return api.GetAirAudiogram(0, airOut.data(), 9); }, 0x4A04},
        {"get bone highest 11", [&] { return api.GetBoneAudiogram(0, airOut.data(), 11); }, 0x4A05},
        {"get RECD highest 9", [&] { return api.GetRECD(0, out.data(), 9); }, 0x4A0A},
        {"get in-situ highest 10", [&] { return api.GetInsituMeasurements(0, out.data(), 10); },
         0x4A0B},
        {"get in-situ ear 2", [&] { return api.GetInsituMeasurements(2, out.data(), 9); }, 0x4A00},
        {"get vent ear 2", [&] { return api.GetVentSize(2, &v); }, 0x4A00},
        {"get vent null", [&] { return api.GetVentSize(0, nullptr); }, 0x4A07},
        {"get age null", [&] { return api.GetUserAgeInMonths(nullptr); }, 0x4A01},
        {"base in-situ highest 10", [&] { return api.GetBaseInsituPrediction(0, out.data(), 10); },
         0x4A0B},
        {"in-situ prediction highest 8", [&] { return api.GetInsituPrediction(1, out.data(), 8); },
         0x4A0B},
        {"in-situ prediction ear 2", [&] { return api.GetInsituPrediction(2, out.data(), 9); },
         0x4A00},
        {"RECD to in-situ 140.5", [&] { return api.ApplyRECDToInsitu(0, hotInsitu.data(), 9); },
         0x4A0B},
        {"RECD to in-situ highest 10", [&] { return api.ApplyRECDToInsitu(0, insitu.data(), 10); },
         0x4A0B},
        {"fitting prediction ear 2", [&] { return api.GetFittingPrediction(2, fitting.data()); },
         0x4A00},
        {"fitting prediction null", [&] { return api.GetFittingPrediction(0, nullptr); }, 0x4A0C},
        {"base fitting ear 3", [&] { return api.GetBaseFittingPrediction(3, fitting.data()); },
         0x4A00},
        {"venting ear 2", [&] { return api.ApplyVentingToFitting(2, fitting.data()); }, 0x4A00},
        {"beep ear 2", [&] { return api.GetBeepPrediction(2, 1000, &v); }, 0x4A00},
        {"audibility comfort size",
         [&] { return api.GenerateAudibilityFromComfort(0, comfort.data(), 10, aud.data(), 9); },
         0x4A0D},
        {"audibility output size",
         [&] { return api.GenerateAudibilityFromComfort(0, comfort.data(), 9, aud.data(), 8); },
         0x4A0E},
        {"audibility ear 2",
         [&] { return api.GenerateAudibilityFromComfort(2, comfort.data(), 9, aud.data(), 9); },
         0x4A00},
        {"REAG input size",
         [&] { return api.ConvertREAGToCouplerGain(0, insitu.data(), 10, out.data(), 9); }, 0x4856},
        {"REAG output size",
         [&] { return api.ConvertCouplerGainToREAG(0, insitu.data(), 9, out.data(), 10); }, 0x4856},
        {"SPL input null",
         [&] { return api.ConvertRealEarSPLToCouplerSPL(0, nullptr, 9, out.data(), 9); }, 0x4856},
        {"SPL ear 2",
         [&] { return api.ConvertCouplerSPLToRealEarSPL(2, insitu.data(), 9, out.data(), 9); },
         0x4A00},
    };

    // Every frequency has its own value, so a partly written or shifted audiogram cannot pass for
    // the old one.
    const std::array<int32_t, 11> before = {10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
    SetAir(0, before);
    SetAir(1, before);
    // Compared for exact equality below, with no tolerance, because stored values that nobody
    // touches must stay the same to the last bit.
    const auto insituBefore = Insitu(0);
    for (const Case& c : cases) {
        EXPECT_EQ(c.call(), c.code) << c.what;
        // Nothing the refused call could have touched has moved.
        int32_t n = -1;
        EXPECT_EQ(api.GetNumChannels(0, &n), 0);
        EXPECT_EQ(n, 1) << c.what;
        EXPECT_EQ(api.GetVentSize(0, &n), 0);
        EXPECT_EQ(n, 0) << c.what;
        EXPECT_EQ(api.GetUserAgeInMonths(&n), 0);
        EXPECT_EQ(n, 480) << c.what;
        std::array<int32_t, 11> a{};
        EXPECT_EQ(api.GetAirAudiogram(0, a.data(), 10), 0);
        EXPECT_EQ(a, before) << c.what;
        EXPECT_EQ(Insitu(0), insituBefore) << c.what;
        std::array<float, 11> r{};
        EXPECT_EQ(api.GetRECD(0, r.data(), 10), 0);
        for (int i = 0; i < 11; ++i)
            EXPECT_FLOAT_EQ(r[i], kRecdStyle0[i]) << c.what;
    }
    EXPECT_EQ(aud, (std::array<int32_t, 10>{})) << "a refused call writes no output";
}

// The adjustments share one set of checks on the 40 values: maximum output, comfort, audibility
// and maximum gain have the codes 0x4A0C to 0x4A0F in row order. Each adjustment is tried with
// each kind of bad array.
TEST_F(QuentaPredict, EveryAdjustmentRefusesAnInvalidFittingArrayByItsFirstBadRow) {
    using Adjust = std::function<int32_t(float*)>;
    const std::vector<std::pair<const char*, Adjust>> adjustments = {
        {"venting", [&](float* f) { return api.ApplyVentingToFitting(0, f); }},
        {"RECD", [&](float* f) { return api.ApplyRECDToFitting(0, f); }},
        {"channels", [&](float* f) { return api.ApplyNumChannelsToFitting(0, f); }},
        {"MLE", [&](float* f) { return api.ApplyMLEToFitting(0, f); }},
        {"fitting type", [&](float* f) { return api.ApplyFittingTypeToFitting(0, f); }},
        {"experience", [&](float* f) { return api.ApplyExperienceToFitting(f); }},
    };
    // One element to spoil in a valid array, by its flat index, and the code that must follow.
    struct Bad {
        const char* what;
        int index;
        float value;
        int32_t code;
    };
    // The order of the rows is strict, so equal values are refused, and the lower row of the pair
    // is blamed. Comfort raised to 100 at index 17 meets the maximum output and gives the comfort
    // code; comfort lowered to 60 at index 13 meets audibility and gives the audibility code,
    // though comfort is what was changed.
    const Bad bads[] = {
        {"comfort equal to audibility", 13, 60, 0x4A0E},
        {"comfort equal to maximum output", 17, 100, 0x4A0D},
        {"maximum output above 140", 2, 140.5f, 0x4A0C},
        {"maximum gain below 0", 39, -0.5f, 0x4A0F},
        {"audibility NaN", 25, std::numeric_limits<float>::quiet_NaN(), 0x4A0E},
    };
    for (const auto& [name, adjust] : adjustments) {
        for (const Bad& b : bads) {
            auto f = ValidFitting();
            f[b.index] = b.value;
            const auto kept = f;
            EXPECT_EQ(adjust(f.data()), b.code) << name << ": " << b.what;
            // The bytes are compared because one of the arrays holds NaN, which is not equal to
            // itself, so comparing the floats would fail on an untouched array.
            EXPECT_EQ(std::memcmp(f.data(), kept.data(), sizeof f), 0) << name << ": " << b.what;
        }
        // A null array gets the code of row 0, the first row to be checked.
        EXPECT_EQ(adjust(nullptr), 0x4A0C) << name;
    }
    // A valid array passes every check; the experience step then says it has nothing to do.
    auto f = ValidFitting();
    EXPECT_EQ(api.ApplyExperienceToFitting(f.data()), 0x4900);
    EXPECT_EQ(api.ApplyVentingToFitting(0, f.data()), 0);
}

// Covers how the setters fill unmeasured frequencies and how the filled values reach the in-situ
// formula.
TEST_F(QuentaPredict, AirGapsAreInterpolatedAndBoneIsFilledFromTheAirBoneGap) {
    // Air: 55 and 40 around two unmeasured values; the unmeasured edges stay as they are.
    SetAir(0, {-100, 30, 40, -11, -50, 55, 60, 60, 60, 65, -11});
    std::array<int32_t, 11> air{};
    ASSERT_EQ(api.GetAirAudiogram(0, air.data(), 10), 0);
    // The two middle values lie on the line from 40 to 55 in three steps of 5, whatever stood
    // there before. The value -11 counts as unmeasured and so does -50. The edge entries have a
    // measured neighbour on one side only, so there is no line to put them on.
    EXPECT_EQ(air, (std::array<int32_t, 11>{-100, 30, 40, 45, 50, 55, 60, 60, 60, 65, -11}));

    // Bone measured at 500, 1000 and 2000 Hz under a flat 50 dB air audiogram: gaps 20, 10
    // and 5, interpolated between, the lowest one's below and none above.
    SetAir(1, {50, 50, 50, 50, 50, 50, 50, 50, 50, 50, 50});
    // What is interpolated is the gap, not the bone value itself: index 3 gets (20 + 10) / 2 = 15
    // and so a bone value of 50 - 15 = 35.
    SetBone(1, {-100, -100, 30, -100, 40, -100, 45, -100, -100, -100, -100});
    std::array<int32_t, 11> bone{};
    ASSERT_EQ(api.GetBoneAudiogram(1, bone.data(), 10), 0);
    // 1500 Hz: gap 7.5, bone 42.5, rounded half away from zero.
    EXPECT_EQ(bone, (std::array<int32_t, 11>{30, 30, 30, 35, 40, 43, 45, 50, 50, 50, 50}));

    // The in-situ prediction works from the lower of air and bone plus 0.75 of the gap.
    const Au h{30, 30, 30, 35, 40, 43, 45, 50, 50, 50, 50};
    // The gap keeps its fraction although the bone value was rounded to 43. Channel 5 is therefore
    // 0.55 + 64.13 + 0.3869 * 43 + 0.75 * 7.5 = 86.9417; a gap rounded to 8 would add 0.375, far
    // outside the tolerance.
    const Au gap{20, 20, 20, 15, 10, 7.5, 5, 0, 0, 0, 0};
    std::array<float, 10> s{};
    ASSERT_EQ(api.GetBaseInsituPrediction(1, s.data(), 9), 0);
    ExpectChannels(s.data(), ExpectedBaseInsitu(h, gap), "base in-situ with bone");
    ExpectChannels(Insitu(1).data(), ExpectedBaseInsitu(h, gap), "stored in-situ");

    // Bone values all below -19 would not be passed by the fitting program, but -100 alone
    // means none: the gap is 0 and bone reads back unfilled.
    SetBone(1, {-100, -100, -100, -100, -100, -100, -100, -100, -100, -100, -100});
    ASSERT_EQ(api.GetBoneAudiogram(1, bone.data(), 10), 0);
    EXPECT_EQ(bone[4], -100);
}

// Follows the RECD from style and age through the in-situ prediction and the full fitting
// prediction, and then checks the ends of the age range and the style that is not corrected.
TEST_F(QuentaPredict, StyleAndAgeSetTheRECDAndTheInsituCorrection) {
    ASSERT_EQ(api.SetUserAgeInMonths(30), 0); // band 24..35 months
    ASSERT_EQ(api.SetHearingAidStyle(0, 3), 0);
    std::array<float, 11> recd{};
    ASSERT_EQ(api.GetRECD(0, recd.data(), 10), 0);
    for (int i = 0; i < 11; ++i)
        EXPECT_FLOAT_EQ(recd[i], kRecdStyle3[i] + kAgeBand24to36[i]) << i;
    // The other ear kept style 0 but took the new age.
    ASSERT_EQ(api.GetRECD(1, recd.data(), 10), 0);
    for (int i = 0; i < 11; ++i)
        EXPECT_FLOAT_EQ(recd[i], kRecdStyle0[i] + kAgeBand24to36[i]) << i;

    // In-situ: the base values corrected to the reference RECD, limited to 50..120.
    std::array<float, 10> s{};
    ASSERT_EQ(api.GetInsituPrediction(0, s.data(), 9), 0);
    Ch want = ExpectedBaseInsitu(Flat(40));
    // Channel 2 goes from 83.886 to 83.886 + 5 - (8 + 3) = 77.886. The limits are applied after
    // the correction.
    for (int i = 0; i < 10; ++i)
        want[i] = std::clamp(want[i] + kRecdStyle0[i] - (kRecdStyle3[i] + kAgeBand24to36[i]), 50.0,
                             120.0);
    ExpectChannels(s.data(), want, "in-situ at style 3");

    // The fitting prediction takes the in-situ values back to the ear's RECD, predicts, and
    // corrects every row to the reference RECD; the stored in-situ values end as they were.
    const auto f = Prediction(0);
    // Undoes the correction above. No channel reached a limit there, so this gives back the base
    // values, such as 77.886 - 5 + 11 = 83.886 at channel 2.
    Ch atEar{};
    for (int i = 0; i < 10; ++i)
        atEar[i] = want[i] - kRecdStyle0[i] + kRecdStyle3[i] + kAgeBand24to36[i];
    Rows rows = ExpectedBaseFitting(Flat(40), atEar);
    // Unlike the in-situ correction, this one has a floor of 0 but no limits of 50 and 120, since
    // it also runs over the maximum gain.
    for (Ch& row : rows)
        for (int i = 0; i < 10; ++i)
            row[i] = std::max(0.0, row[i] + kRecdStyle0[i] - (kRecdStyle3[i] + kAgeBand24to36[i]));
    // Microphone location of style 3 against style 0 on the maximum gain.
    const Au mle0{-1, 0, 0, 0, 0, 1.5, 3, 2, 1, 1, 2};
    const Au mle3{0, 1, 1, 1, 1, 3, 5, 8, 10, 2, -2};
    // Touches row 3 alone and works on values already corrected and floored by the RECD step. At
    // channel 8 it takes off 10 - 1 = 9 dB.
    for (int i = 0; i < 10; ++i)
        rows[3][i] = std::max(0.0, rows[3][i] + mle0[i] - mle3[i]);
    ExpectFitting(f.data(), rows);
    ExpectChannels(Insitu(0).data(), want, "in-situ after the prediction");

    // The youngest band, and the oldest accepted age, which corrects nothing.
    ASSERT_EQ(api.SetRECDDefaults(1, 0, 2), 0);
    ASSERT_EQ(api.GetRECD(1, recd.data(), 10), 0);
    // SetRECDDefaults takes its own style and age: 13 + 20 = 33 here, while the user age is still
    // 30 months.
    EXPECT_FLOAT_EQ(recd[10], kRecdStyle0[10] + kAgeBand1to3[10]);
    ASSERT_EQ(api.SetUserAgeInYears(150), 0);
    int32_t months = 0;
    ASSERT_EQ(api.GetUserAgeInMonths(&months), 0);
    EXPECT_EQ(months, 1800);
    // Setting the age computed the RECD of this ear again from its style, so the values that
    // SetRECDDefaults had put there are gone.
    ASSERT_EQ(api.GetRECD(1, recd.data(), 10), 0);
    for (int i = 0; i < 11; ++i)
        EXPECT_FLOAT_EQ(recd[i], kRecdStyle0[i]) << i;

    // Style 4 skips the RECD correction.
    ASSERT_EQ(api.SetHearingAidStyle(0, 4), 0);
    // At this age a correction would move the ten channels by at least 3 to 18 dB for the age
    // alone, so an unchanged result shows that it was skipped.
    ASSERT_EQ(api.SetUserAgeInMonths(2), 0);
    ASSERT_EQ(api.GetInsituPrediction(0, s.data(), 9), 0);
    ExpectChannels(s.data(), ExpectedBaseInsitu(Flat(40)), "in-situ at style 4");
}

// Vent size 8 switches to the open-fitting formulas. Ear 1 keeps its closed vent, which the last
// part uses for comparison.
TEST_F(QuentaPredict, AnOpenFittingOverridesInsituAndVentsTheCurves) {
    const std::array<int32_t, 11> air{20, 25, 30, 35, 40, 45, 50, 55, 60, 65, 70};
    SetAir(0, air);
    ASSERT_EQ(api.SetVentSize(0, 8), 0);
    Au h{};
    for (int i = 0; i < 11; ++i)
        h[i] = air[i];
    std::array<float, 10> s{};
    ASSERT_EQ(api.GetInsituPrediction(0, s.data(), 9), 0);
    Ch in{};
    // Straight from the threshold, with no limits in the expected value: channel 4 is 0.599 * 40 +
    // 54.786 = 78.746.
    for (int i = 1; i <= 9; ++i)
        in[i] = K3[i] * h[i] + K8[i];
    // An open fitting takes channel 0 from channel 1 less 8, where a closed one takes it from
    // channel 2 less 6.
    in[0] = in[1] - 8;
    ExpectChannels(s.data(), in, "open in-situ");

    const auto f = Prediction(0);
    Rows r{};
    for (int i = 0; i < 10; ++i) {
        // Up to channel 4 comfort depends on the threshold alone; from channel 5 on it is 0.9 of
        // the in-situ value, so measured values matter only there.
        r[1][i] = i <= 4 ? V1[i] * h[i] + V2[i] : 0.9 * in[i];
        // Runs the comfort line backwards to the threshold that would give this comfort. Up to
        // channel 4 that is the real threshold: channel 4 has comfort 0.539 * 40 + 49.308 =
        // 70.868, which leads back to 40, and audibility 0.544 * 40 + 29.27 = 51.03.
        const double tv = (r[1][i] - V2[i]) / V1[i];
        r[2][i] = V6[i] * tv + V5[i];
        r[0][i] = V1[i] * tv + V3[i]; // V4 equals V1
        r[3][i] = V8[i] * h[i] + V7[i];
        // Adds 0.38 of the distance between the in-situ value and the open line. The in-situ
        // values here lie on that line, so the term is zero; the test of the full order below
        // makes it count.
        if (i >= 5)
            r[3][i] += 0.38 * (in[i] - (K3[i] * h[i] + K8[i]));
    }
    // Channel 9 keeps its own value, unlike in the closed curves, where it follows channel 8.
    for (Ch& row : r)
        row[0] = std::max(0.0, row[1] - 8);
    ExpectFitting(f.data(), r);

    // The audibility from comfort follows the same open-fitting line.
    std::array<int32_t, 10> comfort{};
    for (int i = 0; i < 10; ++i)
        comfort[i] = 61 + 3 * i; // no value lands on a rounding tie
    std::array<int32_t, 10> aud{};
    ASSERT_EQ(api.GenerateAudibilityFromComfort(0, comfort.data(), 9, aud.data(), 9), 0);
    for (int i = 1; i < 10; ++i)
        EXPECT_EQ(aud[i], std::lround(V6[i] * (comfort[i] - V2[i]) / V1[i] + V5[i])) << i;
    // Channel 0 follows the comfort given for channel 1, here 61 + 3 = 64, and ignores its own.
    // The line gives 43.96 at channel 1, so channel 0 is 35.96 and rounds to 36.
    EXPECT_EQ(aud[0], std::lround(std::max(0.0, V6[1] * (64 - V2[1]) / V1[1] + V5[1] - 8)));
    // Closed fittings use the plain line.
    ASSERT_EQ(api.GenerateAudibilityFromComfort(1, comfort.data(), 9, aud.data(), 9), 0);
    // Here channel 0 does use its own comfort value: 1.035 * 61 - 20.6 = 42.535, rounded to 43.
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(aud[i], std::lround(1.035 * comfort[i] - 20.6)) << i;
}

// Repeats each step of the full prediction by hand, in order: curves, RECD, channels, microphone
// location, fitting type. Every step reads the result of the one before.
TEST_F(QuentaPredict, TheFullPredictionRunsTheAdjustmentsInTheirOrder) {
    // An open style-1 fitting on normal hearing: the maximum gain is small, so the floors of
    // the RECD and microphone steps (which push it opposite ways at 500 to 1500 Hz) and the
    // lift of fitting type 0 give another result in any other order.
    SetAir(0, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_EQ(api.SetHearingAidStyle(0, 1), 0);
    ASSERT_EQ(api.SetVentSize(0, 8), 0);
    ASSERT_EQ(api.SetNumChannels(0, 2), 0);
    ASSERT_EQ(api.SetFittingType(0), 0);
    std::array<float, 10> s{};
    // Run first so that the stored in-situ values are those of the open fitting, because the
    // fitting prediction starts from the stored values.
    ASSERT_EQ(api.GetInsituPrediction(0, s.data(), 9), 0);

    const Au recd1{3, 3, 4, 4.5, 5, 6.5, 8, 10, 12, 14, 15}; // age 480: no correction
    const Au mle0{-1, 0, 0, 0, 0, 1.5, 3, 2, 1, 1, 2};
    const Au mle1{-1, 0, 1, 1, 1, 2, 3, 5, 7, 3, 2};
    // The open in-situ values carry no RECD correction although style 1 differs from the reference
    // row: channel 5 stays at 66.831.
    Ch stored{};
    for (int i = 1; i <= 9; ++i)
        stored[i] = K8[i]; // thresholds of 0 dB HL
    stored[0] = stored[1] - 8;
    ExpectChannels(s.data(), stored, "open in-situ");
    // The fitting prediction still converts to the ear's RECD, open or not. Channel 5 becomes
    // 66.831 - 7 + 6.5 = 66.331, which lies 0.5 under the open line and so takes 0.38 * 0.5 = 0.19
    // off the maximum gain.
    Ch in{};
    for (int i = 0; i < 10; ++i)
        in[i] = stored[i] - kRecdStyle0[i] + recd1[i];

    Rows r{};
    for (int i = 0; i < 10; ++i) {
        r[1][i] = i <= 4 ? V2[i] : 0.9 * in[i];
        const double tv = (r[1][i] - V2[i]) / V1[i];
        r[2][i] = V6[i] * tv + V5[i];
        r[0][i] = V1[i] * tv + V3[i]; // V4 equals V1
        r[3][i] = V7[i];
        if (i >= 5)
            r[3][i] += 0.38 * (in[i] - K8[i]);
    }
    for (Ch& row : r)
        row[0] = std::max(0.0, row[1] - 8);
    for (Ch& row : r) // RECD
        for (int i = 0; i < 10; ++i)
            row[i] = std::max(0.0, row[i] + kRecdStyle0[i] - recd1[i]);
    // The floors differ by row so that the three curves stay strictly ordered even at the bottom;
    // with one common floor they could become equal and the next adjustment would refuse the
    // array. The maximum gain is not part of this step.
    const double floors[3] = {2, 1, 0}; // channels code 2
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 10; ++i)
            r[k][i] = std::max(floors[k], r[k][i] - 3);
    // At 500 Hz the RECD step has raised 0.144 to 1.144, and this step brings it back to 0.144.
    // Run before the RECD step it would hit the floor at 0 and end at 1, and the final value would
    // be 4 and not 3.144.
    for (int i = 0; i < 10; ++i) // microphone location
        r[3][i] = std::max(0.0, r[3][i] + mle0[i] - mle1[i]);
    for (Ch& row : r) // fitting type 0
        for (double& v : row)
            v = std::min(140.0, v + 3);

    const auto f = Prediction(0);
    ExpectFitting(f.data(), r);
    EXPECT_NEAR(f[32], 3.144, 1e-3); // 500 Hz: 0.144 + 1, then - 1, then + 3
    ExpectChannels(Insitu(0).data(), stored, "in-situ after the prediction");
}

// Covers the way out of the full prediction when one of its steps fails. At channel 2 the open
// maximum gain is 0.078 * -10 + 0.144 = -0.636, and the code returned is the one for that row.
TEST_F(QuentaPredict, AFailedAdjustmentIsReportedAndKeepsTheStoredInsitu) {
    // An open fitting on near-normal hearing predicts a negative maximum gain at 500 Hz,
    // which the next adjustment refuses.
    SetAir(0, {-10, -10, -10, -10, -10, -10, -10, -10, -10, -10, -10});
    ASSERT_EQ(api.SetVentSize(0, 8), 0);
    // Style 3 makes the RECD conversion matter: at channel 2 the prediction works with 70 - 5 + 8
    // = 73. The stored 70 must be back in place even though the call stops early.
    ASSERT_EQ(api.SetHearingAidStyle(0, 3), 0);
    std::array<float, 10> in{};
    in.fill(70);
    ASSERT_EQ(api.SetInsituMeasurements(0, in.data(), 9), 0);
    std::array<float, 40> f{};
    EXPECT_EQ(api.GetFittingPrediction(0, f.data()), 0x4A0F);
    ExpectChannels(Insitu(0).data(), Ch{70, 70, 70, 70, 70, 70, 70, 70, 70, 70}, "in-situ");
}

// Calls three adjustments one at a time, each on a fresh copy of the same array, so their effects
// do not add up.
TEST_F(QuentaPredict, ChannelsMicrophoneAndFittingTypeAdjustments) {
    auto f = ValidFitting();
    f[0] = 1.5f;   // maximum output near its floor of 2
    f[10] = 1.0f;  // comfort at its floor of 1
    f[20] = 0.5f;  // audibility near 0
    f[39] = 139.f; // maximum gain near the top
    ASSERT_EQ(api.SetNumChannels(0, 2), 0);
    auto g = f;
    // Code 2 lowers the first three rows by 3. At channel 0 the maximum output would be -1.5,
    // comfort -2 and audibility -2.5, and they stop at 2, 1 and 0.
    ASSERT_EQ(api.ApplyNumChannelsToFitting(0, g.data()), 0);
    EXPECT_FLOAT_EQ(g[0], 2);
    EXPECT_FLOAT_EQ(g[10], 1);
    EXPECT_FLOAT_EQ(g[20], 0);
    EXPECT_FLOAT_EQ(g[1], 97);
    EXPECT_FLOAT_EQ(g[31], 20); // maximum gain untouched
    // Code 0 raises the same rows by 3: 1.5 becomes 4.5 and 60 becomes 63.
    ASSERT_EQ(api.SetNumChannels(0, 0), 0);
    g = f;
    ASSERT_EQ(api.ApplyNumChannelsToFitting(0, g.data()), 0);
    EXPECT_FLOAT_EQ(g[0], 4.5f);
    EXPECT_FLOAT_EQ(g[21], 63);
    ASSERT_EQ(api.SetNumChannels(0, 1), 0);
    g = f;
    ASSERT_EQ(api.ApplyNumChannelsToFitting(0, g.data()), 0);
    EXPECT_EQ(g, f);

    // Microphone location: style 2 against style 0 on the maximum gain only.
    ASSERT_EQ(api.SetHearingAidStyle(0, 2), 0);
    g = f;
    ASSERT_EQ(api.ApplyMLEToFitting(0, g.data()), 0);
    const Au mle0{-1, 0, 0, 0, 0, 1.5, 3, 2, 1, 1, 2};
    const Au mle2{0, 1, 1, 1, 1, 3, 5, 8, 10, 2, -2};
    // Channel 8 drops from 20 to 20 + 1 - 10 = 11. The expected value is worked out in double and
    // then cut to float, to match the single precision of the library.
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(g[30 + i],
                        static_cast<float>(std::max(0.0, f[30 + i] + mle0[i] - mle2[i])));
    EXPECT_FLOAT_EQ(g[5], f[5]);

    // Fitting type 0 lifts every value by 3, never above 140.
    ASSERT_EQ(api.SetFittingType(0), 0);
    g = f;
    // The fitting type is one setting for both ears, so asking for ear 1 gives the same lift.
    ASSERT_EQ(api.ApplyFittingTypeToFitting(1, g.data()), 0);
    // The cap shows at index 39, where 139 + 3 = 142 becomes 140.
    for (int i = 0; i < 40; ++i)
        EXPECT_FLOAT_EQ(g[i], std::min(140.0f, f[i] + 3)) << i;
}

// Uses ear 1 with style, tube and vent all set away from their defaults, so each table adds its
// share and a lookup in ear 0 would give other numbers.
TEST_F(QuentaPredict, RealEarAndCouplerConversions) {
    ASSERT_EQ(api.SetHearingAidStyle(1, 2), 0);
    ASSERT_EQ(api.SetTubeType(1, 1), 0);
    ASSERT_EQ(api.SetVentSize(1, 3), 0);
    std::array<float, 10> reag{};
    for (int i = 0; i < 10; ++i)
        reag[i] = 20.0f + static_cast<float>(i);
    const Au recd2{3, 3, 4, 4.5, 5, 6.5, 8, 10, 12, 14, 15}; // age 480: no correction
    const Au mle2{0, 1, 1, 1, 1, 3, 5, 8, 10, 2, -2};
    const Au tube1{0, -1, -2, -3, -3, -1, -2, 6, 10, 6, -1};
    const Au vent3{-13, -8, -3, -1, -1, 1, 1, 1, 1, 2, 2};
    std::array<float, 10> cg{};
    // Channel 7 goes from 27 to 27 - 10 - 8 - 6 - 1 = 2, taking off RECD, microphone location,
    // tube and vent in turn.
    ASSERT_EQ(api.ConvertREAGToCouplerGain(1, reag.data(), 9, cg.data(), 9), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(cg[i], reag[i] - recd2[i] - mle2[i] - tube1[i] - vent3[i]) << i;
    std::array<float, 10> back{};
    // The way back adds the same four terms, so a round trip returns the input to within float
    // rounding.
    ASSERT_EQ(api.ConvertCouplerGainToREAG(1, cg.data(), 9, back.data(), 9), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(back[i], reag[i]);
    std::array<float, 10> spl{};
    // Levels leave out the microphone location, which counts for gains alone: channel 7 gives 27 -
    // 10 - 6 - 1 = 10.
    ASSERT_EQ(api.ConvertRealEarSPLToCouplerSPL(1, reag.data(), 9, spl.data(), 9), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(spl[i], reag[i] - recd2[i] - tube1[i] - vent3[i]) << i;
    ASSERT_EQ(api.ConvertCouplerSPLToRealEarSPL(1, spl.data(), 9, back.data(), 9), 0);
    for (int i = 0; i < 10; ++i)
        EXPECT_FLOAT_EQ(back[i], reag[i]);
}

TEST_F(QuentaPredict, BeepPredictionAnswersTheMaximumOutputOfTheFrequencysChannel) {
    // The expected values come from the predicted in-situ values and not from the measured 90 set
    // below. With 90 the answer at 1000 Hz would be about 92 instead of 84.
    const Rows want = ExpectedBaseFitting(Flat(40), ExpectedBaseInsitu(Flat(40)));
    // Measured in-situ values stay stored through the beep prediction.
    std::array<float, 10> measured{};
    measured.fill(90);
    ASSERT_EQ(api.SetInsituMeasurements(0, measured.data(), 9), 0);
    // A channel includes its upper edge: 187 Hz is still channel 0 and 188 Hz is channel 1, 625 Hz
    // is channel 2 and 626 Hz channel 3. A negative frequency is not refused but falls into
    // channel 0.
    const std::pair<int32_t, int> bands[] = {
        {1000, 4}, {187, 0},  {188, 1},  {625, 2},  {626, 3}, {1750, 5},
        {2500, 6}, {3500, 7}, {5000, 8}, {7000, 9}, {-5, 0},
    };
    for (const auto& [hz, channel] : bands) {
        int32_t out = -1;
        ASSERT_EQ(api.GetBeepPrediction(0, hz, &out), 0) << hz;
        EXPECT_EQ(out, std::lround(want[0][channel])) << hz << " Hz";
    }
    int32_t out = -1;
    ASSERT_EQ(api.GetBeepPrediction(0, 1000, &out), 0);
    EXPECT_EQ(out, 84);
    // Above 7000 Hz there is no channel. The call still succeeds and answers 0, so a caller has to
    // look at the value as well as the code.
    ASSERT_EQ(api.GetBeepPrediction(0, 9000, &out), 0);
    EXPECT_EQ(out, 0);
    ASSERT_EQ(api.GetBeepPrediction(0, 7001, &out), 0);
    EXPECT_EQ(out, 0);
    EXPECT_EQ(Insitu(0), measured);
}

// The second argument is the highest index of the array, and the third and fifth are the two known
// points between which values are filled in.
TEST_F(QuentaPredict, InterpolationFillsBetweenTwoIndices) {
    float s[6] = {10, 0, 0, 0, 30, 99};
    // These two return 1 for success and 0 for refusal, the reverse of the other exports. The step
    // is (30 - 10) / 4 = 5, and the zeros in between are overwritten.
    EXPECT_EQ(api.InterpolateS(s, 5, 0, 0, 4), 1);
    EXPECT_FLOAT_EQ(s[1], 15);
    EXPECT_FLOAT_EQ(s[2], 20);
    EXPECT_FLOAT_EQ(s[3], 25);
    EXPECT_FLOAT_EQ(s[5], 99);
    // Each value is rounded from the exact line and not from its rounded neighbour: index 2 is 2.5
    // and gives 3, where 1 + 1.25 = 2.25 would give 2.
    int32_t i[5] = {0, 7, 7, 7, 5};
    EXPECT_EQ(api.InterpolateI(i, 4, 0, 0, 4), 1);
    EXPECT_EQ(i[1], 1); // 1.25
    EXPECT_EQ(i[2], 3); // 2.5, half away from zero
    EXPECT_EQ(i[3], 4); // 3.75
    // Neighbours and equal indices have nothing to fill.
    EXPECT_EQ(api.InterpolateS(s, 5, 2, 0, 3), 1);
    EXPECT_EQ(api.InterpolateS(s, 5, 3, 0, 3), 1);
    // Bad indices: nothing is read or written.
    const float kept[6] = {10, 15, 20, 25, 30, 99};
    EXPECT_EQ(api.InterpolateS(s, 5, -1, 0, 4), 0);
    // Index 6 is one past the highest index 5. The call below has both indices in range but the
    // first beyond the second, which is refused too.
    EXPECT_EQ(api.InterpolateS(s, 5, 0, 0, 6), 0);
    EXPECT_EQ(api.InterpolateS(s, 5, 4, 0, 1), 0);
    EXPECT_EQ(api.InterpolateS(nullptr, 5, 0, 0, 4), 0);
    EXPECT_EQ(api.InterpolateI(i, -1, 0, 0, 0), 0);
    EXPECT_EQ(std::memcmp(s, kept, sizeof s), 0);
}

// Covers the in-situ correction called by itself, which changes the caller's array and the stored
// values together.
TEST_F(QuentaPredict, RECDToInsituCorrectsLimitsAndStores) {
    ASSERT_EQ(api.SetHearingAidStyle(0, 3), 0); // age 480: RECD = the style-3 row
    std::array<float, 10> v{};
    v.fill(60);
    // Over the result limit of 120 but accepted as input. The correction comes first and gives 130
    // + 7 - 23 = 114; limiting first would give 104.
    v[9] = 130;
    ASSERT_EQ(api.ApplyRECDToInsitu(0, v.data(), 9), 0);
    Ch want{};
    // The lower limit bites as well: channel 8 would be 60 + 7 - 20 = 47 and is raised to 50,
    // while channel 2 is 57 and stays.
    for (int i = 0; i < 10; ++i)
        want[i] =
            std::clamp((i == 9 ? 130.0 : 60.0) + kRecdStyle0[i] - kRecdStyle3[i], 50.0, 120.0);
    ExpectChannels(v.data(), want, "returned");
    ExpectChannels(Insitu(0).data(), want, "stored");
}

} // namespace
