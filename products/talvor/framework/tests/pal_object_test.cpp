// The platform layer object over an algorithm layer that records what reaches it: the start,
// the source type, the memory-map compatibility and the checks of the array forms.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "com/errorinfo.h"
#include "com/safearray.h"
#include "talvor/pal_object.h"
#include "testing/errors.h"

namespace {

using testsupport::Fails;
using testsupport::Failure;

class Recorder final : public talvor::AlgorithmLayer {
public:
    explicit Recorder(std::vector<std::string>* log) : log_(log) {}
    HRESULT SetCore(ICore*) override { return Note("SetCore"); }
    HRESULT AddScratchPage(int page) override {
        return Note("AddScratchPage " + std::to_string(page));
    }
    HRESULT CreateGraphCalculator(int, std::unique_ptr<talvor::GraphCalculator>*) override {
        return Note("CreateGraphCalculator");
    }
    HRESULT SetSourceType(InputTypeConstants type) override {
        source_ = type;
        return Note("SetSourceType " + std::to_string(type));
    }
    HRESULT GetSourceType(InputTypeConstants* type) override {
        *type = source_;
        return Note("GetSourceType");
    }
    HRESULT SetUseCalibration(bool use) override {
        return Note(std::string("SetUseCalibration ") + (use ? "true" : "false"));
    }
    HRESULT SetGraphFrequencies(const double* data, LONG n) override {
        std::string s = "SetGraphFrequencies";
        for (LONG i = 0; i < n; ++i)
            s += " " + std::to_string(static_cast<int>(data[i]));
        return Note(s);
    }
    HRESULT InitScratch(LONG) override { return Note("InitScratch"); }
    HRESULT ScratchArrayToMemory(const unsigned char*, LONG n, IMemory**) override {
        return Note("ScratchArrayToMemory " + std::to_string(n));
    }
    HRESULT MemoryToScratchArray(IMemory*, LONG, unsigned char* data, LONG* actual) override {
        data[0] = 7;
        *actual = 1;
        return Note("MemoryToScratchArray");
    }
    HRESULT EnableToneGenerator(IProgrammer2*, EarConstants, bool) override {
        return Note("EnableToneGenerator");
    }
    HRESULT ReadVCLevel(IProgrammer2*, EarConstants, double*) override {
        return Note("ReadVCLevel");
    }
    HRESULT ReadLevelDetectors(IProgrammer2*, EarConstants, LONG, double* data,
                               LONG* actual) override {
        data[0] = 1.5;
        data[1] = -3;
        *actual = 2;
        return Note("ReadLevelDetectors");
    }

private:
    HRESULT Note(std::string s) {
        log_->push_back(std::move(s));
        return S_OK;
    }
    std::vector<std::string>* log_;
    InputTypeConstants source_{};
};

class PalObject : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pal_.Start(nullptr, [&] { return std::make_unique<Recorder>(&log_); }), S_OK);
    }
    std::vector<std::string> log_;
    talvor::Pal pal_{"CorvaneKX2117.Library.1"};
};

TEST_F(PalObject, StartAndTheSourceType) {
    EXPECT_EQ(log_,
              (std::vector<std::string>{"SetCore", "AddScratchPage 12", "AddScratchPage 13"}));
    log_.clear();
    ASSERT_EQ(pal_.PutSourceInputType(static_cast<InputTypeConstants>(2)), S_OK);
    InputTypeConstants type{};
    ASSERT_EQ(pal_.GetSourceInputType(&type), S_OK);
    EXPECT_EQ(static_cast<int>(type), 2);
    EXPECT_EQ(log_, (std::vector<std::string>{"SetSourceType 2", "SetUseCalibration true",
                                              "GetSourceType"}));
    log_.clear();
    INT value = 5;
    EXPECT_EQ(pal_.GetMemoryMapCompatibility(&value), S_OK);
    EXPECT_EQ(pal_.PutMemoryMapCompatibility(3), S_OK);
    EXPECT_TRUE(log_.empty());
}

TEST_F(PalObject, ArrayFormsAreCheckedBeforeTheLayer) {
    SAFEARRAYBOUND one{3, 0};
    com::SafeArray frequencies(SafeArrayCreate(VT_R8, 1, &one));
    ASSERT_TRUE(frequencies);
    double* d = nullptr;
    ASSERT_EQ(SafeArrayAccessData(frequencies.get(), reinterpret_cast<void**>(&d)), S_OK);
    d[0] = 500;
    d[1] = 1000;
    d[2] = 2000;
    SafeArrayUnaccessData(frequencies.get());
    ASSERT_EQ(pal_.SetGraphFrequenciesSafe(frequencies.get(), 2), S_OK);
    EXPECT_EQ(log_.back(), "SetGraphFrequencies 500 1000");
    log_.clear();
    EXPECT_EQ(Fails(pal_.SetGraphFrequenciesSafe(frequencies.get(), 4)),
              Failure(0x800A0005u, "The array must be as large as specified."));
    SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
    com::SafeArray square(SafeArrayCreate(VT_UI1, 2, two));
    EXPECT_EQ(Fails(pal_.ScratchArrayToMemorySafe(square.get(), 2, nullptr)),
              Failure(0x800A0005u, "The array must be one-dimensional."));
    EXPECT_TRUE(log_.empty());

    SAFEARRAY* out = nullptr;
    ASSERT_EQ(pal_.ReadLevelDetectorsSafe(nullptr, fLeft, 4, &out), S_OK);
    com::SafeArray levels(out);
    std::vector<double> got;
    ASSERT_EQ(com::ReadArrayIn(levels.get(), -1, got), S_OK);
    EXPECT_EQ(got, (std::vector<double>{1.5, -3}));
    EXPECT_EQ(Fails(pal_.ReadLevelDetectorsSafe(nullptr, fLeft, -1, &out)).hr, 0x800A0005u);
}

TEST(PalObjectWithoutLayer, RefusesWithItsText) {
    talvor::Pal pal("CorvaneKX2104Cfg.Library.1");
    EXPECT_EQ(Fails(pal.Start(nullptr, nullptr)),
              Failure(E_NOTIMPL, "The algorithm layer of the product is not available. [PAL]"));
    EXPECT_EQ(Fails(pal.InitScratch(32)),
              Failure(E_NOTIMPL, "The algorithm layer of the product is not available. [PAL]"));
    EXPECT_EQ(pal.PutMemoryMapCompatibility(1), S_OK);
}

} // namespace
