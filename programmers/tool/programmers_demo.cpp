// programmers_demo: one run of every chip family through every programmer component against
// virtual devices: VrlUSB (the virtual USB box), VrlZapryx (zapdrv and the virtual Zapryx box
// on a pseudo-terminal) and VrlMicrocard (the MCARD32 stand-in).
//
//   programmers_demo
//
// For each component and each chip (KM7049, KM7044, KQ91, KP2938, KP2931, KR6604, KM7046,
// KM7031, and the KQ91FPGA by its forced name) it opens the box, identifies the chip on the
// left ear, initialises it, reads a program memory, writes it, burns it (with verification,
// but for the KQ91FPGA, whose burns nothing reads back), switches to it and closes the box,
// one line per step with the result (the HRESULT and the error text on failure), then what
// the chip keeps. A write, burn or switch that its component reports done but that does not
// show on the chip fails the run. The USB box cannot burn analog chips: there the burn must
// be refused with the component's text and nothing may reach the chip. A chip family or
// component that this build does not carry yet shows as "not built". A summary ends the run.
// Exit status 0 when every step gave what its component can give, 1 when not or when nothing could
// run, 2 for arguments or a rig that cannot be set up. Time runs on a virtual clock, so the pauses
// of the controllers cost nothing; nothing outside a temporary folder is touched.
#include "matrix.h"

#include "dynlib/dynlib.h"
#include "timing/clock.h"
#include "virtualrig/virtual_rig.h"

#include <cstdio>
#include <map>
#include <string>
#include <vector>

int main(int argc, char**) {
    if (argc > 1) {
        std::fputs("usage: programmers_demo\n", stderr);
        return 2;
    }
    using namespace programmers_run;
    timing::VirtualClock clock;
    timing::ScopedClock scoped(clock);

    const std::string bin = DYNLIB_THIS_MODULE_FOLDER();
    simrig::Rig rig(bin, nullptr, nullptr);
    if (!rig.ok()) {
        std::fprintf(stderr, "programmers_demo: %s\n", rig.error().c_str());
        return 2;
    }
    bool all_ok = true;
    int ran = 0;
    std::vector<std::string> summary;
    {
        Runner runner(rig);
        if (!runner.ok()) {
            std::fprintf(stderr, "programmers_demo: %s\n", runner.error().c_str());
            return 2;
        }
        for (const Transport& t : Transports()) {
            if (!TransportBuilt(bin, t)) {
                std::printf("%-12s not built\n", t.name.c_str());
                summary.push_back(t.name + ": not built");
                continue;
            }
            std::string passed, failed, missing;
            for (const Chip& c : Chips()) {
                const ChipRun run = runner.Run(t, c);
                ran += run.built;
                if (!run.built) {
                    std::printf("%-12s %-8s not built\n", t.name.c_str(), c.name.c_str());
                    missing += (missing.empty() ? "" : " ") + c.name;
                    continue;
                }
                for (const Step& s : run.steps)
                    std::printf("%s\n", FormatStep(run, s).c_str());
                std::printf("%-12s %-8s %-18s %s\n", t.name.c_str(), c.name.c_str(), "chip keeps",
                            run.kept.c_str());
                std::string& list = run.ok() ? passed : failed;
                list += (list.empty() ? "" : " ") + c.name;
                all_ok = all_ok && run.ok();
            }
            std::string line = t.name + ": passed " + (passed.empty() ? "none" : passed);
            if (!failed.empty())
                line += "; FAILED " + failed;
            if (!missing.empty())
                line += "; not built " + missing;
            summary.push_back(line);
        }
    }
    std::printf("\nSummary\n");
    for (const std::string& line : summary)
        std::printf("  %s\n", line.c_str());
    if (ran == 0) {
        std::printf("Nothing ran: this build has no component with a chip controller.\n");
        return 1;
    }
    std::printf(all_ok ? "Every step gave what its component can give.\n"
                       : "Some steps did not give what their component can give.\n");
    return all_ok ? 0 : 1;
}
