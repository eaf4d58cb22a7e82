// What the end-to-end fit tests measure on a product after a fit, through the product's own
// system graph and independently of the module: the gain, the residual per frequency, its RMS,
// and the RMS a search would find for each value of one parameter.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "brovik/product.h"
#include "com/errorinfo.h"
#include "com/variant.h"

namespace fit_check {

struct Curve {
    double level = 0;
    std::vector<double> gains; // dB, one per frequency
};

inline ComPtr<IGraph> SystemGraph(IProduct* product) {
    ComPtr<IGraphs> graphs;
    EXPECT_EQ(product->get_Graphs(graphs.put()), S_OK);
    com::Variant zero(static_cast<int32_t>(0));
    ComPtr<IGraph> graph;
    if (graphs) {
        EXPECT_EQ(graphs->get_Item(&zero, graph.put()), S_OK);
    }
    return graph;
}

// The product's gain curve at an input level, for its current parameter values.
inline std::vector<double> Gains(IGraph* graph, const std::vector<double>& freqs, double level) {
    EXPECT_EQ(graph->Prepare(), S_OK) << com::TakeErrorDescription();
    std::vector<double> out;
    for (double f : freqs) {
        double v = 0;
        EXPECT_EQ(graph->CalcPoint(level, f, 0, &v), S_OK) << com::TakeErrorDescription();
        out.push_back(v - level);
    }
    return out;
}

inline double Rms(const std::vector<double>& target, const std::vector<double>& gains) {
    double sum = 0;
    for (std::size_t j = 0; j < target.size(); ++j)
        sum += (target[j] - gains[j]) * (target[j] - gains[j]);
    return std::sqrt(sum / static_cast<double>(target.size()));
}

// Prints target, fitted gain and residual at each frequency for each curve.
inline void PrintResiduals(const char* what, const std::vector<double>& freqs,
                           const std::vector<Curve>& targets, IGraph* graph) {
    std::printf("%s\n", what);
    for (const Curve& t : targets) {
        const std::vector<double> g = Gains(graph, freqs, t.level);
        std::printf("  %4.0f dB SPL:", t.level);
        for (std::size_t j = 0; j < freqs.size(); ++j)
            std::printf(" %5.0f:%+5.1f", freqs[j], g[j] - t.gains[j]);
        std::printf("   RMS %.2f dB\n", Rms(t.gains, g));
    }
}

// The RMS error against target for every value of p, in order (the other values unchanged;
// infinity where the product cannot compute the value, which a search skips); the value p had
// is put back.
inline std::vector<double> RmsOverRange(IParameter* p, IGraph* graph,
                                        const std::vector<double>& freqs, const Curve& target) {
    LONG min = 0, max = 0, was = 0;
    p->get_Min(&min);
    p->get_Max(&max);
    p->get_Value(&was);
    std::vector<double> out;
    for (LONG v = min; v <= max; ++v) {
        EXPECT_EQ(p->put_Value(v), S_OK);
        if (FAILED(graph->Prepare())) {
            com::ClearErrorInfo();
            out.push_back(HUGE_VAL);
            continue;
        }
        out.push_back(Rms(target.gains, Gains(graph, freqs, target.level)));
    }
    EXPECT_EQ(p->put_Value(was), S_OK);
    return out;
}

// The error a reference search compares: the residual against target at frequency index j
// of freqs, or the RMS over all of them when j < 0 (the graph prepared beforehand).
inline double SearchError(IGraph* graph, const std::vector<double>& freqs, const Curve& target,
                          int j) {
    double sum = 0;
    int n = 0;
    for (std::size_t i = 0; i < freqs.size(); ++i) {
        if (j >= 0 && static_cast<int>(i) != j)
            continue;
        double out = 0;
        EXPECT_EQ(graph->CalcPoint(target.level, freqs[i], 0, &out), S_OK);
        const double d = target.gains[i] - (out - target.level);
        sum += d * d;
        ++n;
    }
    return std::sqrt(sum / n);
}

// The search of the reference fits: each value of min..max put, the graph prepared (values it
// refuses are passed over), and the first of least error() put back; nothing is put back
// when no value could be prepared.
template <class Put, class Error>
void BestValue(IGraph* graph, LONG min, LONG max, Put put, Error error) {
    double best = 10000;
    LONG chosen = -1;
    for (LONG v = min; v <= max; ++v) {
        put(v);
        if (FAILED(graph->Prepare())) {
            com::ClearErrorInfo();
            continue;
        }
        const double e = error();
        if (e < best) {
            best = e;
            chosen = v;
        }
    }
    if (chosen >= 0)
        put(chosen);
}

} // namespace fit_check
