// sonnik_demo: one run of the Sonnik library over each of its interfaces against virtual Qel
// instruments: the Zapryx box on a pseudo-terminal, the three-wire link, the PC card, the CF2
// box and the outside interface library; then an auto-fit on the simulation to targets from
// Qel_TargetCalc. The run uses a registry store and settings folders of its own (removed at
// the end) and the virtual clock, so the link's 2 s pause costs nothing. Exit code 0 when every
// step gave what the interface can give, else 1.
#include "Qel_TargetCalc/qel_targetcalc.h"
#include "Sonnik/sonnik.h"
#include "backends/backends.h"

#include "mcard32/mcard32_sim.h"
#include "qel/dsxxx_sim.h"
#include "qel/qel_connectors.h"
#include "qel/qel_instrument.h"
#include "qel/qellib_sim.h"
#include "wireless/wireless_sim.h"
#include "zapryx/zapryx_box.h"

#include "com/types.h"
#include "dynlib/dynlib.h"
#include "registry/registry.h"
#include "serial/pty.h"
#include "timing/clock.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Interface {
    std::int16_t type;
    const char* name;
    std::int16_t ear;
    bool loads; // the CF2 box carries frame headers only: no load, no tone
};

// Pages of the frames of `command` the instrument took since `from`.
std::string Pages(const simqel::QelInstrument& q, std::size_t from, int command, int& count) {
    std::string out;
    count = 0;
    const auto log = q.log();
    for (std::size_t i = from; i < log.size(); ++i) {
        if (log[i].command != command || !log[i].accepted)
            continue;
        out += (count++ ? " " : "") + std::to_string(log[i].argument);
    }
    return out;
}

bool SetPath(const char* value, const std::string& path) {
    registry::Key key;
    return registry::Key::Create(registry::Root::LocalMachine, sonnik::backends::kSettingsKey,
                                 key) == registry::ERROR_SUCCESS &&
           key.SetString(value, path) == registry::ERROR_SUCCESS;
}

// One interface: detect, read all pages, change a band gain and load the changed pages, mute,
// play a tone. True when each step gave what the interface can give.
bool Run(const Interface& in, simqel::QelInstrument& q) {
    Sonnik_Close();
    Sonnik_Set_interface_type(in.type);
    Sonnik_Set_RL_channel(in.ear);
    const std::int16_t init = Sonnik_Initialize();
    std::printf("%s, %s ear: initialise %d", in.name, in.ear ? "right" : "left", init);
    if (init != 0) {
        std::printf(" (interface error %d)\n", Sonnik_Get_last_interface_error());
        return false;
    }
    Sonnik_Detect_data detect{};
    const std::int16_t found = Sonnik_Detect(&detect);
    std::printf(", detect %d (platform %d, maker %d, product %d)", found, detect.Platform_ID,
                detect.MANF_ID, static_cast<int>(detect.MANF_reserve_2));
    const std::int16_t mute1 = Sonnik_Mute();
    std::size_t mark = q.log().size();
    const std::int16_t read = Sonnik_Read(readAll);
    int pages = 0;
    Pages(q, mark, 0, pages);
    std::printf(", read %d (%d pages)", read, pages);

    Sonnik_Params params{};
    Sonnik_Get_params(SONNIK_DLL_VERSION, &params);
    params.BEQ1_gain[0] =
        static_cast<std::int16_t>(params.BEQ1_gain[0] >= 20 ? 10 : params.BEQ1_gain[0] + 1);
    Sonnik_Set_params(SONNIK_DLL_VERSION, &params);
    mark = q.log().size();
    const std::int16_t load = Sonnik_Load(loadUpdates);
    int loaded = 0;
    const std::string loaded_pages = Pages(q, mark, 1, loaded);
    std::printf(", load changed pages %d (pages %s)", load, loaded ? loaded_pages.c_str() : "none");
    const std::int16_t mute2 = Sonnik_Mute();
    const std::int16_t tone = Sonnik_PlayTone(3, 5, 500);
    std::printf(", mute %d, tone %d\n", mute2, tone);

    bool ok = found == 0 && detect.Platform_ID == 7 && detect.MANF_ID == 17 && mute1 == 0 &&
              read == 0 && pages == 14 && mute2 == 0 && q.muted();
    ok = ok && (in.loads ? load == 0 && loaded > 0 && tone == 0 : load == 2 && tone == 2);
    Sonnik_Close();
    return ok;
}

bool AutoFit() {
    Sonnik_Close();
    Sonnik_Set_interface_type(typeSimulation);
    const std::int16_t init = Sonnik_Initialize();
    Sonnik_Set_RL_channel(channelLeft);
    // A sloping loss, 20 dB at 250 Hz to 70 dB at 8 kHz; uncomfortable level 105 dB.
    const Qel_Audiogram audiogram{{15, 20, 30, 35, 40, 45, 50, 55, 60, 65, 70}, 105};
    Qel_Target target{};
    const std::int16_t aud = Set_Aud_Data(&audiogram);
    const std::int16_t calc = Calculate_Target(&target);
    Sonnik_Target sonnik_target{};
    for (int i = 0; i < SONNIK_TARGET_POINTS; ++i) {
        sonnik_target.sng50[i] = target.tar50[i];
        sonnik_target.sng80[i] = target.tar80[i];
    }
    sonnik_target.MPO = target.MPO;
    sonnik_target.ResGain = target.ResGain;
    const std::int16_t fit = Sonnik_AutoFit(7, 0, &sonnik_target);
    Sonnik_Params params{};
    Sonnik_Get_params(SONNIK_DLL_VERSION, &params);
    std::printf("Simulation: initialise %d, targets %d/%d (50 dB input:", init, aud, calc);
    for (float t : target.tar50)
        std::printf(" %.1f", static_cast<double>(t));
    std::printf("; output limit %d), auto-fit %d\n", target.MPO, fit);
    const std::int16_t* bands[12] = {params.BEQ1_gain,  params.BEQ2_gain,  params.BEQ3_gain,
                                     params.BEQ4_gain,  params.BEQ5_gain,  params.BEQ6_gain,
                                     params.BEQ7_gain,  params.BEQ8_gain,  params.BEQ9_gain,
                                     params.BEQ10_gain, params.BEQ11_gain, params.BEQ12_gain};
    std::printf("  program 0: band gains");
    for (const std::int16_t* b : bands)
        std::printf(" %d", b[0]);
    std::printf(", matrix gain %d, output limit %d, ratios %d %d %d %d\n", params.matrix_gain[0],
                params.MPO_level[0], params.CA_ratio[0], params.CB_ratio[0], params.CC_ratio[0],
                params.CD_ratio[0]);
    Sonnik_Response response{};
    Sonnik_Get_FR_array(50, &response);
    std::printf("  response at 50 dB input, first and last point: %.1f %.1f dB\n",
                static_cast<double>(response.element[0]),
                static_cast<double>(response.element[64]));
    Sonnik_Close();
    // The auto-fit reports 0 whatever it did: program 0 must have left the factory fitting
    // (band gains 12, matrix gain 15) for the fit to count.
    bool moved = params.matrix_gain[0] != 15;
    for (const std::int16_t* b : bands)
        moved = moved || b[0] != 12;
    if (!moved)
        std::printf("  the auto-fit left program 0 at the factory fitting\n");
    return init == 0 && aud == 0 && calc == 0 && fit == 0 && moved;
}

} // namespace

int main() {
    std::error_code ec;
    std::string templ = (fs::temp_directory_path() / "sonnik-demo.XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr) {
        std::fprintf(stderr, "sonnik_demo: cannot create a temporary folder\n");
        return 1;
    }
    const fs::path dir = templ;
    // The run's own store and folders go whatever way the run ends.
    struct Cleanup {
        fs::path dir;
        ~Cleanup() {
            registry::SetStorePath({});
            std::error_code ignored;
            fs::remove_all(dir, ignored);
        }
    } cleanup{dir};
    const fs::path run = dir / "run";
    fs::create_directories(run, ec);
    fs::permissions(run, fs::perms::owner_all, ec);
    setenv("CORVANE_CONFIG_DIR", dir.c_str(), 1);
    setenv("CORVANE_RUNTIME_DIR", run.c_str(), 1);
    registry::SetStorePath((dir / "registry.db").string());
    const std::string bin =
        dynlib::FolderOf(dynlib::ModulePathOf(reinterpret_cast<const void*>(&main)));

    bool ok = true;
    {
        timing::VirtualClock vc;
        timing::ScopedClock scope(vc);
        simqel::QelInstrument left, right;

        // The Zapryx box on COM3.
        std::unique_ptr<serial::PtyPair> pty;
        if (!serial::PtyPair::create(pty)) {
            std::fprintf(stderr, "sonnik_demo: no pseudo-terminal\n");
            return 1;
        }
        pty->map_to(3);
        std::ofstream(dir / "ZAPRYX.INI") << "[Settings]\nCOMPort=COM3\nBaudrate=19200\n";
        sim::zapryx::Box box(std::make_shared<simqel::ZapryxConnector>(&left, &right));
        sim::zapryx::PtyBox running(*pty, box);

        // The wireless link's driver, registered as its installer would.
        dynlib::Library wireless;
        if (wireless.Load(bin + "/libsim_wireless.so") != dynlib::Status::Ok) {
            std::fprintf(stderr, "sonnik_demo: %s\n", wireless.error().c_str());
            return 1;
        }
        auto reg = wireless.Function<HRESULT()>("DllRegisterServer");
        if (reg == nullptr || reg() < 0) {
            std::fprintf(stderr, "sonnik_demo: the wireless-link driver does not register\n");
            return 1;
        }
        simqel::LinkChannel link_left(left), link_right(right);
        sim::wireless::Reset();
        sim::wireless::SetInstrument(0, &link_left);
        sim::wireless::SetInstrument(1, &link_right);

        // The PC card among the present devices, and the outside libraries where the settings
        // say.
        simqel::CardDevice card_left(left), card_right(right);
        sim::mcard32::Config card;
        card.card_port = 2;
        sim::mcard32::Reset(card);
        sim::mcard32::Attach(0, &card_left);
        sim::mcard32::Attach(1, &card_right);
        sim::mcard32::InstallDevice(sonnik::backends::kCardHardwareIds[0], "0000",
                                    "Programmer Card (COM2)");
        sim::dsxxx::Reset();
        sim::dsxxx::Attach(0, &left);
        sim::dsxxx::Attach(1, &right);
        sim::qellib::Reset();
        sim::qellib::Attach(0, &left);
        sim::qellib::Attach(1, &right);
        SetPath(sonnik::backends::kMcard32PathValue, bin + "/libsim_mcard32.so");
        SetPath(sonnik::backends::kDsxxxPathValue, bin + "/libsim_dsxxx.so");
        SetPath(sonnik::backends::kQellibPathValue, bin + "/libsim_qellib.so");

        const Interface interfaces[] = {
            {typeZapryx, "Zapryx box (COM3)", channelRight, true},
            {typeNoahlink, "Three-wire link", channelLeft, true},
            {typeMicrocard, "PC card (COM2)", channelRight, true},
            {typeCF2, "CF2 box", channelLeft, false},
            {typeYandor, "Outside interface library", channelRight, true},
        };
        for (const Interface& in : interfaces)
            ok = Run(in, in.ear ? right : left) && ok;
        ok = AutoFit() && ok;
        Sonnik_Close();
        sim::wireless::Reset();
    }
    std::printf("%s\n", ok ? "Every step gave what its interface can give." : "A step failed.");
    return ok ? 0 : 1;
}
