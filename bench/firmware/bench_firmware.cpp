// A full firmware download into the virtual chip over a virtual link at the Zapryx box's
// bit rate (16 kbit/s), on the virtual clock. Reports the bytes that went over the line
// against the least the protocol needs to carry the image (a page write of 3 command and 32
// data bytes per page with content, one 3-byte clear per run of up to 31 empty pages, the
// pages the chip keeps left out), their ratio, and the download's time on the line.
//
//   build/bench/bench_firmware
#include "pelagon/chip_box.h"
#include "pelagon/virtual_chip.h"
#include "telvex/pelagon.h"
#include "timing/clock.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

constexpr int kLines = 2047;

bool Kept(int page) {
    return page == 10 || page == 11 || page == 14;
}

// Pseudo-random pages with a run of empty ones now and then, as real images have.
std::string MakeImage(int lines, double& least_bytes) {
    std::string s = ".FIRMWARE\n.VERSION 2\n.PLATFORM 1\n.NUMMEMS 4\n.IMAGE\n";
    std::uint32_t x = 12345;
    least_bytes = 0;
    int run = 0; // empty pages in the current run
    for (int i = 0; i < lines; ++i) {
        const bool empty = (i / 40) % 5 == 4;
        for (int b = 0; b < 256; ++b) {
            x = x * 1103515245u + 12345u;
            s += (!empty && ((x >> 16) & 1)) ? '1' : '0';
        }
        s += '\n';
        if (empty && !Kept(i) && run < 31) {
            if (run++ == 0)
                least_bytes += 3;
            continue;
        }
        run = 0;
        if (empty && !Kept(i)) {
            run = 1;
            least_bytes += 3;
        } else if (!Kept(i)) {
            least_bytes += 35;
        }
    }
    return s + ".END\n";
}

class ImageFile {
public:
    explicit ImageFile(const std::string& text) {
        std::string templ = (std::filesystem::temp_directory_path() / "bench_fw_XXXXXX").string();
        if (::mkdtemp(templ.data()) == nullptr) {
            std::perror("bench_firmware: temporary folder");
            std::exit(1);
        }
        dir_ = templ;
        path_ = dir_ + "/image.txt";
        std::ofstream(path_) << text;
    }
    ~ImageFile() { std::filesystem::remove_all(dir_); }
    const std::string& path() const { return path_; }

private:
    std::string dir_;
    std::string path_;
};

void BM_FirmwareDownload(benchmark::State& state) {
    double needed = 0;
    const ImageFile image(MakeImage(kLines, needed));
    double wire = 0;
    double line_seconds = 0;
    for (auto _ : state) {
        timing::VirtualClock clock;
        timing::ScopedClock scoped(clock);
        simpelagon::ChipConfig cfg;
        cfg.mode = simpelagon::ChipMode::Boot;
        simpelagon::VirtualChip chip(cfg);
        simpelagon::VirtualChipBox box({.max_clock_hz = telvex::kMaxClockZapryx});
        box.Attach(0, &chip);
        box.Open(0);
        telvex::CPelagon pelagon(&box);
        int m, v, c, f, s;
        const auto t0 = clock.now();
        if (pelagon.Status(0, &m, &v, &c, &f, &s) != 0 ||
            pelagon.DownloadFirmware(0, image.path().c_str()) != 0) {
            state.SkipWithError("download failed");
            return;
        }
        wire = static_cast<double>(box.wire_bytes());
        line_seconds = std::chrono::duration<double>(clock.now() - t0).count();
    }
    state.counters["wire_bytes"] = wire;
    state.counters["needed_bytes"] = needed;
    state.counters["ratio"] = wire / needed;
    state.counters["line_seconds"] = line_seconds;
    static bool printed = false;
    if (!printed) {
        printed = true;
        std::printf("firmware download of %d lines at %d bit/s: %.0f bytes on the wire, %.0f "
                    "needed at the least, ratio %.3f, %.1f s on the line\n",
                    kLines, telvex::kMaxClockZapryx, wire, needed, wire / needed, line_seconds);
    }
}
BENCHMARK(BM_FirmwareDownload)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
