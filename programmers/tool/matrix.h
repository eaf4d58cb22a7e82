// The run of every chip family through every programmer component against the virtual
// devices of the shared rig: for each transport and each chip, Open, WhichChip (forced for the
// KQ91FPGA, which identification never reports), Init, Read of a program memory, Write, Burn
// (verified but on the KQ91FPGA), SwitchToMemory and Close, each step with its result; a
// write, burn or switch must also show on the chip. The USB transport cannot burn an analog
// chip: there the burn must be refused with the component's text and nothing may reach the
// chip. Used by programmers_demo and by the tests of the matrix.
#pragma once

#include "brovik/programmer.h"
#include "pelagon/virtual_chip.h"
#include "virtualrig/virtual_rig.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace programmers_run {

struct Transport {
    std::string name;    // the catalog name: "VrlUSB"
    std::string library; // in the program folder: "libVrlUSB.so"
    bool burns_analog;   // the USB box cannot burn analog chips
};
// VrlUSB, VrlZapryx, VrlMicrocard.
const std::vector<Transport>& Transports();

struct Chip {
    std::string name;   // the controller name
    std::string family; // km7049, km7044, analog, km7046, km7031
    bool forced;        // reached by a forced name only
    bool analog;
};
// The nine chips, family by family.
const std::vector<Chip>& Chips();
const Chip* FindChip(const std::string& name);

// Whether the controllers library has the chip's controller (a family not yet bound answers
// no); whether the transport's library lies in the program folder.
bool ControllerBuilt(const std::string& chip);
bool TransportBuilt(const std::string& bin_dir, const Transport& transport);

// A virtual chip of a name for the rig, with what it keeps for comparisons across transports.
struct VirtualDevice {
    std::unique_ptr<simpelagon::SdaDevice> device;
    // The burned (non-volatile) state of the run's program memory and what the chip runs.
    std::function<std::string()> kept;
    // The bit exchanges that have reached the chip so far.
    std::function<std::size_t()> exchanges;
};
VirtualDevice MakeDevice(const std::string& chip);

// What the run does to a chip: the program memory it reads, writes, burns and switches to,
// and the parameter values it writes and burns (a KQ91FPGA block request carries data instead).
struct Plan {
    SHORT program = 0;
    std::vector<std::pair<std::string, LONG>> write;
    std::vector<std::pair<std::string, LONG>> burn;
    std::optional<LONG> block; // KQ91FPGA: the register block every step addresses
    std::vector<std::uint8_t> write_data, burn_data;
    bool verify = true; // the KQ91FPGA has no read-back of its burns
};
Plan PlanOf(const std::string& chip);

struct Step {
    std::string name;   // "Open", "Read 2", ...
    HRESULT hr = S_OK;  // what the component returned
    std::string text;   // the error text on failure
    std::string detail; // values read, identity, what was expected
    bool as_expected = true;
};

struct ChipRun {
    std::string transport;
    std::string chip;
    bool built = true; // false: the controller or the transport is not built
    std::vector<Step> steps;
    std::string kept; // the chip's kept state after the run
    bool ok() const;
};

// Where a run puts its chip.
struct Placement {
    EarConstants ear = fLeft;
    simpelagon::SdaDevice* other_ear = nullptr; // what sits on the other ear meanwhile
};

// Registers the core and the built components in the rig's store and creates them from the
// core's programmer catalog. One at a time in a process, inside the rig's lifetime.
class Runner {
public:
    explicit Runner(simrig::Rig& rig);
    ~Runner();
    Runner(const Runner&) = delete;
    Runner& operator=(const Runner&) = delete;

    // False when the core could not be set up; error() says what.
    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }

    // Runs one chip through one transport, by default with the chip on the left ear and
    // nothing on the right. The devices are put on the rig for the run and taken off
    // afterwards. `after` (when given) sees each step as soon as it is done, while the
    // devices are still on the rig.
    using StepObserver = std::function<void(const Step&)>;
    ChipRun Run(const Transport& transport, const Chip& chip);
    ChipRun Run(const Transport& transport, const Chip& chip, VirtualDevice& device,
                const StepObserver& after = {}, Placement where = {});

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    simrig::Rig& rig_;
    std::string error_;
};

// The run's lines: "<transport> <chip> <step> <result>".
std::string FormatStep(const ChipRun& run, const Step& step);

// The text the USB transport refuses an analog burn with.
inline constexpr const char* kUsbAnalogBurnText =
    "The DSP Programmer cannot burn to programmable analog devices.";

} // namespace programmers_run
