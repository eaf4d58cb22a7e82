// What the HAL's per-ear history saves: the data bytes a Device sends to the virtual Pelagon
// chip when one parameter of a profile changed, against a whole-profile write (the same
// Write after a reconnect, when the history is empty), and their ratio. The road is the real
// one (Device, PelagonHal, session, the test Telvex and its virtual box) on the virtual clock,
// with the HAL tests' PSL library; then the two writes are timed.
//
//   build/bench/bench_hal_history
#include "core/model/hal.h"
#include "dynlib/dynlib.h"
#include "hal/pelagon/pelagon_hal.h"
#include "pelagon/dsp_protocol.h"
#include "pelagon/virtual_chip.h"
#include "registry/registry.h"
#include "telvexsim/telvexsim.h"
#include "testing/folders.h"
#include "timing/clock.h"

#include "test_psls.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace {

void Check(HRESULT hr, const char* what) {
    if (FAILED(hr))
        throw std::runtime_error(std::string(what) + ": " + com::TakeErrorDescription());
}

class Road {
public:
    Road() : scoped_(clock_) {
        namespace fs = std::filesystem;
        registry::SetStorePath((folder_.Path() / "registry.db").string());
        const std::string bin = testsupport::BinDir();
        const fs::path tests = fs::path(bin).parent_path() / "tests";
        Register(marlix_, bin + "/libMarlix.so");
        Register(hal_library_, bin + "/libMarlixPelagonHal.so");
        Register(session_, rig_.SessionLibrary());
        Register(psls_, (tests / "libmarlixhal_testpsl.so").string());
        dsp_.Attach(chip_);
        rig_.Attach(0, &chip_);

        Check(CoCreateInstance(CLSID_PelagonHal, nullptr, CLSCTX_INPROC_SERVER, IBaseHAL::iid,
                               hal_.put_void()),
              "HAL");
        ComPtr<IBaseCommSession> session;
        Check(hal_->get_CommSession(session.put()), "session");
        ComPtr<IProgrammerList> list;
        Check(session->get_ProgrammerList(list.put()), "programmers");
        ComPtr<IBaseProgrammer> zapryx;
        const com::Bstr name("Zapryx");
        Check(list->FindByName(name.get(), zapryx.put()), "Zapryx");
        Check(session->put_Programmer(zapryx.get()), "open");
        Check(CoCreateInstance(CLSID_Device, nullptr, CLSCTX_INPROC_SERVER, IDevice::iid,
                               device_.put_void()),
              "Device");
        Check(device_->put_HAL(hal_.get()), "HAL");
        Check(device_->put_Ear(0), "ear");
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
        device_.reset();
        hal_.reset();
        rig_.Reset();
        registry::SetStorePath({});
    }

    // Bytes of the data blocks that a Write of profile 0 sends.
    std::uint64_t WriteBytes() {
        dsp_.ClearLog();
        Check(device_->Write(0, VARIANT_FALSE), "write");
        return dsp_.data_blocks() * 32;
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
    static void Register(dynlib::Library& lib, const std::string& path) {
        if (lib.Load(path) != dynlib::Status::Ok)
            throw std::runtime_error(lib.error());
        auto reg = lib.Function<HRESULT()>("DllRegisterServer");
        if (!reg || FAILED(reg()))
            throw std::runtime_error("cannot register " + path);
    }

    timing::VirtualClock clock_;
    timing::ScopedClock scoped_;
    testsupport::TempFolder folder_{"bench-hal-history"};
    telvexsim::Rig rig_; // before the libraries: it outlives them
    dynlib::Library marlix_, hal_library_, session_, psls_;
    simpelagon::VirtualChip chip_;
    simpelagon::DspProtocol dsp_{simpelagon::StandardDsp(32)};
    ComPtr<IBaseHAL> hal_;
    ComPtr<IDevice> device_;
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
