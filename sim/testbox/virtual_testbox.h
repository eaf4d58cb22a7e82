// The stand-in for the outside test-box measurement API mBrovik2: libsim_testbox.so, a
// component library that serves the core object mBrovikCore (testsystem/mbrovik2.h) once
// registered with regsvr, backed by a bench of virtual acoustic test boxes (test and demo
// equipment).
//
// The bench (one per process; every core object sees it as it is when the core is asked for
// its collections):
// - Each box has a name, shared by its analyser (in the box collection) and its signal source
//   (in the source collection); a box may lack either.
// - A hearing instrument placed in a box (VirtualInstrument) plays what the source feeds it;
//   the analyser measures that. An empty box, a silent or disabled source, or a tone at
//   another frequency measure the noise floor.
// - The source must be enabled to play a tone, the analyser to measure (E_FAIL with a text
//   otherwise). Playing a tone and measuring take clock time (timing::clock(), failed calls
//   included), so a retry loop on a virtual clock sees time pass.
// - Faults: no boxes at all (a bench without boxes), a core that does not start, and any
//   member failing for a number of calls.
//
// The control functions are for the tests and demos that host the stand-in; they reach the
// same library the component runtime loads when both name the same file.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "timing/clock.h"

#define SIM_TESTBOX_API __attribute__((visibility("default")))

namespace sim::testbox {

// What a hearing instrument in a box plays back.
class VirtualInstrument {
public:
    virtual ~VirtualInstrument() = default;
    // The level (dB SPL) the instrument plays at frequency (Hz) while the box's source plays a
    // tone of inputLevel dB SPL at that frequency.
    virtual double OutputLevel(double frequency, double inputLevel) const = 0;
};

// An instrument of a fixed gain per frequency (linear between the frequencies given, the end
// values beyond them), limited to its maximum output.
class SIM_TESTBOX_API GainInstrument : public VirtualInstrument {
public:
    explicit GainInstrument(std::map<double, double> gainByFrequency, double maxOutput = 140);
    double OutputLevel(double frequency, double inputLevel) const override;

private:
    std::map<double, double> gain_;
    double maxOutput_;
};

struct BoxParts {
    bool analyzer = true;
    bool source = true;
};

// The level the analyser reads without a tone to measure.
inline constexpr double kNoiseFloor = 25.0;

// Members that can be made to fail.
inline constexpr const char* kAnalyzerEnable = "Analyzer.Enable";
inline constexpr const char* kAnalyzerDisable = "Analyzer.Disable";
inline constexpr const char* kAnalyzerMeasure = "Analyzer.Measure";
inline constexpr const char* kSourceEnable = "Source.Enable";
inline constexpr const char* kSourceDisable = "Source.Disable";
inline constexpr const char* kSourceTone = "Source.Tone";
inline constexpr const char* kSourceMagneticFieldMode = "Source.MagneticFieldMode";

// An empty bench: no box, no fault, a core that starts, the default times (tone 50 ms,
// measurement 200 ms), no calls recorded.
SIM_TESTBOX_API void Reset();
// Adds a box; its index.
SIM_TESTBOX_API int AddBox(const std::string& name, BoxParts parts = {});
// Puts an instrument into a box (null: the box is empty).
SIM_TESTBOX_API void PlaceInstrument(int box, std::shared_ptr<const VirtualInstrument> instrument);
// Creating a core object fails from now on (the API's driver does not start).
SIM_TESTBOX_API void SetCoreFails(bool fails);
// The next `count` calls of member on a box fail (count -1: every call from now on; 0 ends
// the fault).
SIM_TESTBOX_API void Fail(int box, const std::string& member, int count = 1);
// The clock time a tone takes to settle and a measurement takes.
SIM_TESTBOX_API void SetTimes(timing::Duration tone, timing::Duration measurement);
// Every call so far, as "<box>.<member>(<arguments>)".
SIM_TESTBOX_API std::vector<std::string> Calls();
SIM_TESTBOX_API bool AnalyzerEnabled(int box);
SIM_TESTBOX_API bool SourceEnabled(int box);
SIM_TESTBOX_API bool MagneticFieldMode(int box);
// Core objects alive now.
SIM_TESTBOX_API int LiveCores();

} // namespace sim::testbox
