// The module-PSL bases through a PSL of the test's own on a device of the test's own: the
// calibration access, channel arithmetic, kneepoint, gain adjust from the mic delay and the
// module's on/off word.
#include <gtest/gtest.h>

#include <vector>

#include "core/model/tests/sdk_fixture.h"
#include "psl/pelagon_base/pelagon_psl_base.h"
#include "psl/pelagon_base/tests/channel_device.h"
#include "testing/errors.h"

using namespace marlix;
using pslbasetest::ChannelDevice;
using sdktest::Ints;
using testsupport::Fails;
using testsupport::Failure;

namespace {

// Smallest concrete PSL on the gain adjust base: it supplies only the class code, GUIDs, firmware
// id and record id, so the arithmetic under test is the base's own. Its parent GUID is the front
// mic module's, which is the kind of module the last test hands to put_Parent.
class TTestControlPsl final
    : public TPelagonModuleControlWithGainAdjustBaseProfilePsl<TTestControlPsl> {
public:
    static constexpr const char* kProgId = "MarlixPelagonBaseTest.TestControlPsl";
    LONG GetClassCode() override { return CC_FDM_PSL; }

protected:
    GUID DoGetGuid() override { return GUID_NULL; }
    GUID DoGetParentGuid() override { return CLSID_FrontMicInputModule; }
    LONG DoGetFirmwareID() override { return PELAGON_FIRMID_FDM; }
    LONG DoGetRecordID() override { return PELAGON_RECORD_FDMMODULE; }
};

// Joins one PSL to one device for each test. The device is attached once in SetUp and its public
// fields are changed afterwards, so the expectations hold only if the PSL reads channel count and
// calibration from the device at each call.
class ModulePslBase : public sdktest::MarlixRegistry {
protected:
    void SetUp() override {
        MarlixRegistry::SetUp();
        device_ = ChannelDevice::Make();
        psl_ = TTestControlPsl::Make();
        ASSERT_EQ(psl_->put_Device(device_.get()), S_OK);
    }
    void TearDown() override {
        // The PSL goes before the device it was given, and both go before the base fixture is torn
        // down.
        psl_.reset();
        device_.reset();
        MarlixRegistry::TearDown();
    }
    // Output calibration i at channel i, offset 3; gain 2 everywhere, offset 1.
    void Calibrate(LONG channels, LONG micDelay = 0, LONG outputItems = -1) {
        device_->channels = channels;
        ComPtr<ICalibration> cal = New<ICalibration>(CLSID_Calibration);
        std::vector<LONG> output;
        // A negative outputItems means one item per channel; a smaller count makes a list that
        // ends too early.
        for (LONG i = 0; i < (outputItems < 0 ? channels : outputItems); ++i)
            output.push_back(i);
        ASSERT_EQ(cal->Add(PELAGON_CALID_OUTPUT, Ints(output).get()), S_OK);
        ASSERT_EQ(cal->Add(PELAGON_CALID_GAIN, Ints(std::vector<LONG>(channels, 2)).get()), S_OK);
        ASSERT_EQ(cal->Add(PELAGON_CALID_OUTPUT_REF, Ints({3}).get()), S_OK);
        ASSERT_EQ(cal->Add(PELAGON_CALID_GAIN_REF, Ints({1}).get()), S_OK);
        ASSERT_EQ(cal->Add(PELAGON_CALID_MIC_DELAY, Ints({micDelay}).get()), S_OK);
        ASSERT_EQ(cal->Add(PELAGON_CALID_MIC_SENSE, Ints({60}).get()), S_OK);
        // Assigned last: if an ASSERT above returns early, the device keeps its former calibration
        // but already has the new channel count. Callers therefore wrap the call in
        // ASSERT_NO_FATAL_FAILURE.
        device_->calibration = cal;
    }
    template <class I>
    static ComPtr<I> New(const CLSID& clsid) {
        ComPtr<I> p;
        // EXPECT, because ASSERT needs a void function; on failure the test goes on with whatever
        // pointer p holds.
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, I::iid, p.put_void()),
                  S_OK);
        return p;
    }
    template <class F>
    static Failure Raised(F&& f) {
        try {
            f();
        } catch (const SdkError& e) {
            return {SdkHresult(e.componentCode(), e.occurrenceCode()), e.what()};
        } catch (const com::Error& e) {
            // Clears the pending error info so that it can't be picked up by a later check.
            com::ClearErrorInfo();
            return {e.hr(), "(com error)"};
        }
        return {};
    }

    ComPtr<ChannelDevice> device_;
    ComPtr<TTestControlPsl> psl_;
};

TEST_F(ModulePslBase, ChannelsAveragesAndKneepoints) {
    struct Case {
        LONG channels;
        double averageOutput; // mean of the items from the index of 500 Hz to that of 5500 Hz
        LONG kneepoint;       // threshold 50, multiplier 1, worked by hand
    };
    // With 16 channels each spans 500 Hz, so 500 to 5500 Hz is items 1 to 11, mean 6; with 32 it
    // is items 2 to 22, mean 12; with 64, items 4 to 44, mean 24. The 3 is the output offset.
    for (const Case& c : std::vector<Case>{{16, 6 + 3, 14}, {32, 12 + 3, 14}, {64, 24 + 3, 16}}) {
        ASSERT_NO_FATAL_FAILURE(Calibrate(c.channels));
        EXPECT_DOUBLE_EQ(psl_->getAverageOutputCal(), c.averageOutput) << c.channels;
        EXPECT_DOUBLE_EQ(psl_->getAverageGainCal(), 3);
        EXPECT_EQ(psl_->calculateKneepoint(50, 1), c.kneepoint) << c.channels;
        EXPECT_EQ(psl_->getFrequencyForChannel(1), 8000 / c.channels);
        // Just below 8000 Hz must stay in the last channel: 7999 / 500 = 15.998 gives 15, so the
        // quotient is cut, not rounded.
        EXPECT_EQ(psl_->getChannelForFrequency(7999), c.channels - 1);
        EXPECT_EQ(psl_->getOutputCalIncludingOffsetForChannel(5), 5 + 3);
        EXPECT_EQ(psl_->getGainCalIncludingOffsetForChannel(5), 2 + 1);
    }
    // 64 channels: (27 + 50 - 3) / 3.01 - 9 = 15.58; by two: 31.17.
    EXPECT_EQ(psl_->calculateKneepoint(50, 2), 31);
    EXPECT_EQ(psl_->getMicMatchLinearGain(), 523046);
    EXPECT_EQ(psl_->calculateFeedbackGain(4), 262144);
}

TEST_F(ModulePslBase, ChannelCountsAndCalibrationListsAreChecked) {
    ASSERT_NO_FATAL_FAILURE(Calibrate(24));
    EXPECT_EQ(Raised([&] { psl_->calculateKneepoint(50, 1); }),
              (Failure{0x80026D12u, "Invalid number of bins."}));
    ASSERT_NO_FATAL_FAILURE(Calibrate(0));
    EXPECT_EQ(Raised([&] { psl_->getChannelForFrequency(1000); }).hr, 0x80026D12u);
    // A calibration list shorter than the channel count: never read past.
    ASSERT_NO_FATAL_FAILURE(Calibrate(32, 0, 10));
    // Items 0 to 9 exist, so channel 10 is the first one past the list though still within the 32
    // channels.
    EXPECT_EQ(Raised([&] { psl_->getOutputCalIncludingOffsetForChannel(10); }),
              (Failure{0x80026D13u, "Device contains invalid calibration."}));
    // The average needs items 2 to 22 and so runs off the ten-item list, here with a different
    // code from the single-channel getter.
    EXPECT_EQ(Raised([&] { psl_->getAverageOutputCal(); }).hr, 0x80025902u)
        << "the list's own index check";
    // A null out pointer is refused and the entry stays, which is why the second Remove can still
    // succeed.
    ASSERT_EQ(device_->calibration->Remove(PELAGON_CALID_GAIN_REF, nullptr), E_POINTER);
    ComPtr<IIntegerList> removed;
    ASSERT_EQ(device_->calibration->Remove(PELAGON_CALID_GAIN_REF, removed.put()), S_OK);
    EXPECT_EQ(Raised([&] { psl_->getGainCalRef(); }).hr, 0x80026D13u);
    device_->calibration.reset();
    EXPECT_EQ(Raised([&] { psl_->getCalibration(); }).hr, 0x80026D13u);
}

TEST_F(ModulePslBase, GainAdjustFromTheMicDelayAndTheOnOffWord) {
    // The amounts match 20 * log10(625 / delay), rounded: 1250 gives -6.02, so -6, and 6250 gives
    // -20. A delay of 0 has no finite logarithm and is expected to give 0.
    for (const auto& [delay, amount] :
         std::vector<std::pair<LONG, LONG>>{{0, 0}, {625, 0}, {6250, -20}, {1250, -6}}) {
        ASSERT_NO_FATAL_FAILURE(Calibrate(16, delay));
        EXPECT_EQ(psl_->getGainAdjustAmount(), amount) << delay;
    }
    ASSERT_NO_FATAL_FAILURE(Calibrate(16, -625));
    EXPECT_EQ(Raised([&] { psl_->getGainAdjustAmount(); }),
              (Failure{0x80026D13u, "Device contains invalid calibration."}));
    ComPtr<IProfileModule> module = New<IProfileModule>(CLSID_FrontMicInputModule);
    ASSERT_EQ(psl_->put_Parent(module.get()), S_OK);
    ASSERT_EQ(module->put_Enabled(VARIANT_TRUE), S_OK);
    EXPECT_EQ(psl_->getWord1_Enable(), 1);
    ASSERT_EQ(module->put_Enabled(VARIANT_FALSE), S_OK);
    EXPECT_EQ(psl_->getWord1_Enable(), 0);
    // Without a parent profile there is no amplification module to adjust.
    EXPECT_EQ(Raised([&] { psl_->doGainAdjust(); }).hr, 0x80026D16u);
    // Detaching with null succeeds, and the HAL GUID is still available without a parent.
    ASSERT_EQ(psl_->put_Parent(nullptr), S_OK);
    GUID hal{};
    ASSERT_EQ(psl_->GetHalGuid(&hal), S_OK);
    EXPECT_EQ(hal, CLSID_PelagonHal);
}

} // namespace
