// telvexsim: a test build of Telvex whose every box kind is a virtual box
// (simpelagon::VirtualChipBox) carrying SDA exchanges to virtual devices that the test
// attaches, one per side. It exports the Telvex API unchanged (the same call order, checks and
// error texts as libTelvex.so) plus the hooks below. Test and demo equipment only: it is built
// into build/tests/telvexsim/libTelvex.so, never into the program folder.
//
// The communication session loads libTelvex.so from its own library's folder, so a test
// copies libMarlixTelvexSession.so into a temporary folder beside this library and registers
// that copy. telvexsim::Rig does both:
//
//   class MyTest : public testsupport::TempRegistry {
//       void SetUp() override {
//           TempRegistry::SetUp();
//           RegisterInProcess(BinDir() + "/libMarlix.so", marlix_);
//           RegisterInProcess(rig_.SessionLibrary(), session_);   // the copy
//       }
//       telvexsim::Rig rig_;                    // before the libraries: it outlives them
//       dynlib::Library marlix_, session_;
//   };
//   simpelagon::VirtualChip chip;               // lives longer than its attachment
//   rig_.Attach(0, &chip);                      // the left side now has an instrument
//   ... create the session by class id, open a programmer, Connect(0), exchange ...
//   EXPECT_EQ(rig_.Counters().checks, 1u);
//
// Rules of the hooks:
// - A device attached to a side serves every box selected afterwards and the box selected
//   now, until it is detached (Attach(side, nullptr)) or Reset. The device is not owned: it
//   must outlive its attachment. The Rig detaches everything when it goes.
// - Counters add up over every box of the process since the last Reset.
// - The configuration applies to the boxes selected after it is set (SelectProgrammer).
// - The test program must link the platform libraries the copied session library needs
//   (platform_com, platform_dynlib, platform_registry, platform_timing; corvane_testing and
//   simpelagon bring them), since the copy's $ORIGIN holds only these two libraries.
// - Like Telvex itself, the state is process-wide and not for two threads at once.
#pragma once

#include <cstdint>

namespace simpelagon {
class SdaDevice;
}

extern "C" {

struct TelvexSimCounters {
    std::int32_t box_type; // type of the box selected last (0: none yet)
    std::int32_t is_open;  // that box is open
    std::int32_t window;   // the window handle of its last Open
    std::int32_t reserved;
    std::uint64_t boxes;      // boxes made by SelectProgrammer
    std::uint64_t opens;      // Open calls that reached a box
    std::uint64_t closes;     // Close calls that reached a box
    std::uint64_t checks;     // side checks (SetSideAndCheckConnection)
    std::uint64_t timings;    // clock measurements (TimingSDA)
    std::uint64_t exchanges;  // SDA exchanges carried to a device
    std::uint64_t wire_bytes; // bytes of line time of those exchanges
};

struct TelvexSimConfig {
    std::int32_t usb_box_count; // what VU_GetNumberOfProgrammers finds (default 1)
    std::int32_t open_fails;    // non-zero: Open fails with the box's own error
    double bit_rate;            // bits per second on the line (0: the box kind's clock)
};

// 0, or 1001 for a side other than 0 and 1.
std::int32_t TelvexSim_Attach(std::int32_t side, simpelagon::SdaDevice* device);
// 0, or 1001 for a null pointer.
std::int32_t TelvexSim_GetCounters(TelvexSimCounters* out);
std::int32_t TelvexSim_Configure(const TelvexSimConfig* config);
// Detaches both sides, zeroes the counters and restores the default configuration.
void TelvexSim_Reset();
}

#ifndef TELVEXSIM_LIBRARY
// The test side: a temporary folder holding copies of libMarlixTelvexSession.so (from the
// program folder) and of this library, with this library's hooks bound.
#include "dynlib/dynlib.h"
#include "testing/folders.h"

#include <filesystem>
#include <stdexcept>
#include <string>

namespace telvexsim {

class Rig {
public:
    Rig() {
        namespace fs = std::filesystem;
        fs::copy_file(testsupport::BinDir() + "/libMarlixTelvexSession.so",
                      folder_.Path() / "libMarlixTelvexSession.so");
        fs::copy_file(fs::path(TELVEXSIM_DIR) / "libTelvex.so", folder_.Path() / "libTelvex.so");
        if (telvex_.Load(TelvexLibrary()) != dynlib::Status::Ok ||
            telvex_.BindAll({dynlib::Bind("TelvexSim_Attach", attach_),
                             dynlib::Bind("TelvexSim_GetCounters", counters_),
                             dynlib::Bind("TelvexSim_Configure", configure_),
                             dynlib::Bind("TelvexSim_Reset", reset_)}) != dynlib::Status::Ok)
            throw std::runtime_error(telvex_.error());
        reset_();
    }
    // Detaches the devices; the library stays loaded, as the session keeps it.
    ~Rig() {
        reset_();
        telvex_.Release();
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    std::string Folder() const { return folder_.Path().string(); }
    std::string SessionLibrary() const { return Folder() + "/libMarlixTelvexSession.so"; }
    std::string TelvexLibrary() const { return Folder() + "/libTelvex.so"; }

    void Attach(int side, simpelagon::SdaDevice* device) { attach_(side, device); }
    TelvexSimCounters Counters() const {
        TelvexSimCounters c{};
        counters_(&c);
        return c;
    }
    void Configure(const TelvexSimConfig& config) { configure_(&config); }
    void Reset() { reset_(); }

private:
    testsupport::TempFolder folder_{"telvexsim"};
    dynlib::Library telvex_;
    decltype(&TelvexSim_Attach) attach_ = nullptr;
    decltype(&TelvexSim_GetCounters) counters_ = nullptr;
    decltype(&TelvexSim_Configure) configure_ = nullptr;
    decltype(&TelvexSim_Reset) reset_ = nullptr;
};

} // namespace telvexsim
#endif
