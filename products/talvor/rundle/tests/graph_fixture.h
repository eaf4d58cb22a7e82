// The graph tests' layer: exact calibration floats (input offset 6.5 + 21 dB, output calibration
// 2.5 dB) and a flat microphone table of -100 dB.
#pragma once

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "rundle/rundle.h"
#include "rundle/transducers.h"

namespace rundle_test {

// Gives graph tests a layer with known calibration, a known microphone table and a speech-weighted
// source, set up in that order. Graph hands out a calculator that is not yet prepared, so a test
// must call Prepare with state_ before it asks Point for values. Both helpers report a failed call
// as a test failure and carry on.
class CalibratedGraphLayer : public ::testing::Test {
protected:
    static constexpr const char* kProgId = "Test.Library.1";

    void SetUp() override {
        layer_.OwnState().SetFloat(rundle::fields::kMicCalibration, 6.5f);
        layer_.OwnState().SetFloat(rundle::fields::kOutputCalibration, 2.5f);
        ASSERT_EQ(layer_.SetTransducers(mic_, {}, {}, {}), S_OK);
        ASSERT_EQ(layer_.SetSourceType(fINPUT_SPEECHWEIGHTED), S_OK);
    }
    std::unique_ptr<rundle::GraphCalculator> Graph(int number) {
        std::unique_ptr<rundle::GraphCalculator> g;
        EXPECT_EQ(layer_.CreateGraph(number, &g), S_OK);
        return g;
    }
    double Point(rundle::GraphCalculator& g, double level, double f, int channel = 0) {
        double r = 0;
        EXPECT_EQ(g.CalcPoint(level, f, channel, &r), S_OK);
        return r;
    }

    // The point count comes first, then pairs of frequency and level.
    const std::vector<double> mic_ = {2, 50, -100, 10000, -100};
    rundle::Rundle layer_{kProgId};
    rundle::DeviceState state_;
};

} // namespace rundle_test
