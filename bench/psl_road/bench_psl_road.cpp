// What a fitting session's opening costs on the line: connect a Device to the virtual Pelagon
// chip, read the four stored profiles and activate the live one, through the standard and
// Quenta PSLs. The bytes on the virtual line (the chip's line bits / 8, both directions'
// longer side per exchange) are set against the least the records need: the profile tables'
// 16-bit words for the reads and the protocol words (20 bits each) of one profile for the
// activate. Then the same road is timed.
//
//   build/bench/bench_psl_road
#include "common/pelagon_road.h"
#include "telvexsim/telvexsim.h"
#include "testing/folders.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

constexpr int kChannels = 32;

using benchroad::Check;

ComPtr<IIntegerList> Ints(std::initializer_list<LONG> values, LONG repeat = 1) {
    ComPtr<IIntegerList> l;
    Check(CoCreateInstance(CLSID_IntegerList, nullptr, CLSCTX_INPROC_SERVER, IIntegerList::iid,
                           l.put_void()),
          "list");
    for (LONG r = 0; r < repeat; ++r)
        for (LONG v : values)
            Check(l->Add(v), "add");
    return l;
}

struct Cost {
    std::uint64_t lineBytes = 0;
    std::uint64_t leastBytes = 0;
};

class Road {
public:
    Road()
        : road_("bench-psl-road",
                {Lib("libMarlix.so"), Lib("libMarlixPelagonHal.so"),
                 Lib("libMarlixPelagonStdModules.so"), Lib("libMarlixQuentaModules.so"),
                 Lib("libMarlixPelagonStdPsl.so"), Lib("libMarlixPelagonQuentaModulePsl.so")},
                {}, kChannels),
          device_(road_.device()) {
        // The instrument holds four fitted profiles.
        ConnectAndCalibrate();
        ComPtr<IProfileList> profiles;
        Check(device_->get_Profiles(profiles.put()), "profiles");
        for (LONG i = 0; i < 4; ++i) {
            ComPtr<IProfile> p;
            Check(profiles->get_Items(i, p.put()), "profile");
            Check(p->put_Enabled(VARIANT_TRUE), "enable");
            Check(device_->Write(i, VARIANT_FALSE), "write");
        }
    }

    Cost Session() {
        const std::uint64_t before = road_.chip().line_bits();
        ConnectAndCalibrate();
        std::uint64_t tableWords = 0;
        for (LONG i = 0; i < 4; ++i) {
            Check(device_->Read(i), "read");
            ComPtr<IProfileList> profiles;
            Check(device_->get_Profiles(profiles.put()), "profiles");
            ComPtr<IProfile> p;
            Check(profiles->get_Items(i, p.put()), "profile");
            ComPtr<IIntegerList> table;
            Check(p->get_Records(table.put()), "records");
            LONG n = 0;
            Check(table->get_Count(&n), "count");
            tableWords += static_cast<std::uint64_t>(n);
        }
        Check(device_->Activate(), "activate");
        Cost cost;
        cost.lineBytes = (road_.chip().line_bits() - before) / 8;
        // Quenta: four per-channel blocks, six slews, two options; the profile configuration's
        // five words.
        const std::uint64_t protocolWords = 4 * kChannels + 6 + 2 + 5;
        cost.leastBytes = tableWords * 2 + (protocolWords * 20 + 7) / 8;
        return cost;
    }

private:
    static std::string Lib(const char* name) { return testsupport::BinDir() + "/" + name; }
    // The calibration comes with the next connect's calibration PSL; until then it is put in.
    void ConnectAndCalibrate() {
        Check(device_->Connect(), "connect");
        ComPtr<ICalibration> cal;
        Check(CoCreateInstance(CLSID_Calibration, nullptr, CLSCTX_INPROC_SERVER, ICalibration::iid,
                               cal.put_void()),
              "calibration");
        Check(cal->Add(1, Ints({-60}, kChannels).get()), "output");
        Check(cal->Add(2, Ints({-10}, kChannels).get()), "gain");
        for (LONG id = 3; id <= 7; ++id)
            Check(cal->Add(id, Ints({0}).get()), "offsets");
        Check(device_->put_Calibration(cal.get()), "calibration");
    }

    benchroad::PelagonRoad road_;
    IDevice* device_;
};

Road* road = nullptr;

void BM_ConnectReadAllActivate(benchmark::State& state) {
    Cost cost;
    for (auto _ : state)
        cost = road->Session();
    state.counters["line_bytes"] = static_cast<double>(cost.lineBytes);
    state.counters["least_bytes"] = static_cast<double>(cost.leastBytes);
}
BENCHMARK(BM_ConnectReadAllActivate);

} // namespace

int main(int argc, char** argv) {
    try {
        Road r;
        road = &r;
        const Cost cost = r.Session();
        std::printf("connect, read 4 profiles, activate: %llu bytes on the line\n",
                    static_cast<unsigned long long>(cost.lineBytes));
        std::printf("least the records need: %llu bytes\n",
                    static_cast<unsigned long long>(cost.leastBytes));
        std::printf("ratio line / least: %.2f\n",
                    cost.leastBytes
                        ? static_cast<double>(cost.lineBytes) / static_cast<double>(cost.leastBytes)
                        : 0.0);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        road = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_psl_road: %s\n", e.what());
        return 1;
    }
    return 0;
}
