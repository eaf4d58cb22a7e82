// What the HAL's per-ear history saves: the data bytes a Device sends to the virtual Pelagon
// chip when one parameter of a profile changed, against a whole-profile write (the same
// Write after a reconnect, when the history is empty), and their ratio. The road is the real
// one (Device, PelagonHal, session, the test Telvex and its virtual box) on the virtual clock,
// with the HAL tests' PSL library; then the two writes are timed.
//
//   build/bench/bench_hal_history
#include "common/pelagon_road.h"
#include "testing/folders.h"

#include "test_psls.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

using benchroad::Check;

class Road {
public:
    Road()
        : road_("bench-hal-history",
                {testsupport::BinDir() + "/libMarlix.so",
                 testsupport::BinDir() + "/libMarlixPelagonHal.so"},
                {(std::filesystem::path(testsupport::BinDir()).parent_path() / "tests" /
                  "libmarlixhal_testpsl.so")
                     .string()},
                32),
          device_(road_.device()) {
        Check(device_->Connect(), "connect");
        ComPtr<IProfileList> profiles;
        Check(device_->get_Profiles(profiles.put()), "profiles");
        Check(profiles->get_Items(0, profile_.put()), "profile");
        Check(profile_->put_Enabled(VARIANT_TRUE), "enable");
        ComPtr<IAmplificationModule> amp;
        Check(profile_->get_AmplificationModule(amp.put()), "amplification");
        amp->QueryInterface(ITestAmpModule::iid, amp_.put_void());
    }
    ~Road() {
        amp_.reset();
        profile_.reset();
    }

    // Bytes of the data blocks that a Write of profile 0 sends.
    std::uint64_t WriteBytes() {
        road_.dsp().ClearLog();
        Check(device_->Write(0, VARIANT_FALSE), "write");
        return road_.dsp().data_blocks() * 32;
    }
    // One parameter changed, then written.
    std::uint64_t OneParameter() {
        LONG comfort = 0;
        Check(amp_->get_Setting(1, &comfort), "setting");
        Check(amp_->put_Setting(1, comfort == 60 ? 61 : 60), "setting");
        return WriteBytes();
    }
    // The whole profile: the instrument connected again, so nothing is known to be there.
    std::uint64_t WholeProfile() {
        Check(device_->Connect(), "connect");
        ComPtr<IProfileList> profiles;
        Check(device_->get_Profiles(profiles.put()), "profiles");
        profile_.reset();
        Check(profiles->get_Items(0, profile_.put()), "profile");
        Check(profile_->put_Enabled(VARIANT_TRUE), "enable");
        ComPtr<IAmplificationModule> amp;
        Check(profile_->get_AmplificationModule(amp.put()), "amplification");
        amp_.reset();
        amp->QueryInterface(ITestAmpModule::iid, amp_.put_void());
        return WriteBytes();
    }

private:
    benchroad::PelagonRoad road_;
    IDevice* device_;
    ComPtr<IProfile> profile_;
    ComPtr<ITestAmpModule> amp_;
};

Road* road = nullptr;

void BM_OneParameterChange(benchmark::State& state) {
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes = road->OneParameter();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_OneParameterChange);

void BM_WholeProfileWrite(benchmark::State& state) {
    std::uint64_t bytes = 0;
    for (auto _ : state)
        bytes = road->WholeProfile();
    state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_WholeProfileWrite);

} // namespace

int main(int argc, char** argv) {
    try {
        Road r;
        road = &r;
        const std::uint64_t whole = r.WholeProfile();
        const std::uint64_t one = r.OneParameter();
        std::printf("whole-profile write: %llu data bytes\n",
                    static_cast<unsigned long long>(whole));
        std::printf("one-parameter change: %llu data bytes\n",
                    static_cast<unsigned long long>(one));
        std::printf("ratio whole / one: %.2f\n",
                    one ? static_cast<double>(whole) / static_cast<double>(one) : 0.0);
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        road = nullptr;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench_hal_history: %s\n", e.what());
        return 1;
    }
    return 0;
}
