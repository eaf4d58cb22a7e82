// The virtual test-box bench and the mBrovik2 objects that serve it.
#include "testbox/virtual_testbox.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <utility>

#include "com/bstr.h"
#include "com/module.h"
#include "com/object.h"
#include "com/variant.h"
#include "testsystem/mbrovik2.h"

namespace sim::testbox {
namespace {

// One box with the state of both its ends. The COM objects hold just an index and look the box up
// at each call, so several objects for the same box see the same state, and the test's functions
// see it too.
struct Box {
    std::string name;
    BoxParts parts;
    std::shared_ptr<const VirtualInstrument> instrument;
    bool analyzerEnabled = false;
    bool sourceEnabled = false;
    bool magneticFieldMode = false;
    // Says whether the tone below counts. Silence and Disable clear this flag and leave the old
    // level and frequency in place, so readers must check it first.
    bool playing = false;
    double toneLevel = 0;
    double toneFrequency = 0;
    // Counts measurements that got past the fault and the enabled check; refused ones are left
    // out.
    long measurements = 0;
    std::map<std::string, int> faults; // member -> calls left to fail (-1: every call)
};

// The whole bench. The mutex guards all the other members, and a reference to a box is good only
// while it is held, since adding a box can move the vector's elements.
struct Bench {
    std::mutex mu;
    std::vector<Box> boxes;
    bool coreFails = false;
    timing::Duration toneTime = std::chrono::milliseconds(50);
    timing::Duration measureTime = std::chrono::milliseconds(200);
    std::vector<std::string> calls;
};

Bench& TheBench() {
    static Bench bench;
    return bench;
}

// Kept outside the bench and atomic, because cores leave the count and LiveCores reads it without
// taking the bench lock.
std::atomic<int> liveCores{0};

// Formats a number for the call log with up to six significant digits and no trailing zeros: 1000
// gives "1000", 0.5 gives "0.5" and 1234567 gives "1.23457e+06". Tests that compare log entries
// depend on this form.
std::string Number(double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", v);
    return text;
}

// Records the call and consumes a fault of it; false when the call is to fail. Called with
// the bench locked.
bool Enter(Bench& b, Box& box, const std::string& member, const std::string& args = {}) {
    // Logged before the fault is looked up, so failed calls appear too, for example "FONIX
    // 7000.Analyzer.Measure(1000)".
    b.calls.push_back(box.name + "." + member + "(" + args + ")");
    auto it = box.faults.find(member);
    // A used-up fault stays in the map with 0 and counts as none. A count of 2 goes to 1 and then
    // 0 over two failing calls, and the third call passes. A negative count is not lowered and
    // keeps failing.
    if (it == box.faults.end() || it->second == 0)
        return true;
    if (it->second > 0)
        --it->second;
    return false;
}

// Gives the failure texts their common prefix and passes them on as a COM error, so clients can
// read them as error information.
HRESULT Failed(const std::string& what) {
    return com::ReportError(E_FAIL, "Virtual test box: " + what, GUID_NULL, "mBrovik2");
}

HRESULT Gone() {
    return Failed("the box is no longer on the bench.");
}

// Runs body on the box of the index with the bench locked; a box that left the bench fails.
template <class F>
HRESULT OnBox(size_t index, F&& body) {
    // The lock is held while body runs and the mutex is not recursive. A body must therefore not
    // call OnBox or one of the public bench functions, nor sleep, nor keep the reference to the
    // box.
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    // Checked at each call, because Reset can empty the bench while objects still hold an index.
    // Once boxes are added again, the same index names the new box.
    if (index >= b.boxes.size())
        return Gone();
    return body(b, b.boxes[index]);
}

// The caller owns the returned string, as usual for a BSTR out parameter.
HRESULT OutText(std::string_view text, BSTR* out) {
    if (!out)
        return E_POINTER;
    *out = com::AllocBstr(text);
    return *out ? S_OK : E_OUTOFMEMORY;
}

template <class T>
HRESULT Out(T value, T* out) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

// A finished result. It holds its own values, so later tones, faults or a Reset do not change it.
class Measurement : public com::ComObject<Measurement, ImBrovikMeasurement> {
public:
    Measurement(double seconds, double frequency, double level)
        : seconds_(seconds), frequency_(frequency), level_(level) {}
    HRESULT get_Time(double* out) override { return Out(seconds_, out); }
    HRESULT get_Frequency(double* out) override { return Out(frequency_, out); }
    HRESULT get_Unit(BSTR* out) override { return OutText("dB SPL", out); }
    HRESULT get_Level(double* out) override { return Out(level_, out); }

private:
    double seconds_;
    double frequency_;
    double level_;
};

// The measuring end of a box. It keeps no state besides the index; the enabled flag and the count
// live in the bench.
class Analyzer : public com::ComObject<Analyzer, ImBrovikAnalyzer, ISupportErrorInfo> {
public:
    explicit Analyzer(size_t box) : box_(box) {}

    HRESULT get_Name(BSTR* out) override {
        return OnBox(box_, [&](Bench&, Box& box) { return OutText(box.name, out); });
    }
    HRESULT get_Enabled(VARIANT_BOOL* out) override {
        return OnBox(
            box_, [&](Bench&, Box& box) { return Out(ToVariantBool(box.analyzerEnabled), out); });
    }
    HRESULT get_MeasurementCount(LONG* out) override {
        return OnBox(
            box_, [&](Bench&, Box& box) { return Out(static_cast<LONG>(box.measurements), out); });
    }
    HRESULT Enable() override { return Switch(kAnalyzerEnable, true); }
    HRESULT Disable() override { return Switch(kAnalyzerDisable, false); }
    // A constant, so it is answered even after the box has left the bench.
    HRESULT get_NoiseFloor(double* out) override { return Out(kNoiseFloor, out); }

    HRESULT Measure(double frequency, ImBrovikMeasurement** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Stays zero if the box is gone, because OnBox then returns without running the body; such
        // a call fails without waiting.
        timing::Duration takes{};
        double level = kNoiseFloor;
        HRESULT hr = OnBox(box_, [&](Bench& bench, Box& box) -> HRESULT {
            takes = bench.measureTime;
            // The fault comes before the enabled check, so a call on a disabled analyser is logged
            // and also uses up one planned failure.
            if (!Enter(bench, box, kAnalyzerMeasure, Number(frequency)))
                return Failed("the measurement failed.");
            if (!box.analyzerEnabled)
                return Failed("the analyser is not enabled.");
            ++box.measurements;
            // Something is heard only if an instrument is in place and the source is enabled and
            // playing at exactly this frequency; the doubles are compared without tolerance.
            // OutputLevel runs under the bench lock, so an instrument must not call back into the
            // bench.
            if (box.instrument && box.sourceEnabled && box.playing &&
                box.toneFrequency == frequency)
                level =
                    std::max(kNoiseFloor, box.instrument->OutputLevel(frequency, box.toneLevel));
            return S_OK;
        });
        // The measurement takes its time outside the lock, whether it worked or not (the
        // error object of a failure stays in the thread's slot meanwhile).
        timing::sleep_for(takes);
        if (FAILED(hr))
            return hr;
        // The measuring time used for this call, as seconds: 200 ms is reported as 0.2.
        const double seconds = std::chrono::duration<double>(takes).count();
        ComPtr<Measurement> m;
        // The frequency handed on is the one the caller asked for.
        hr = Measurement::Create(m, seconds, frequency, level);
        if (FAILED(hr))
            return hr;
        *out = m.Detach();
        return S_OK;
    }

private:
    // Serves both Enable and Disable. The member name is the key of the fault, the name in the log
    // and the start of the error text. A planned failure leaves the flag as it was.
    HRESULT Switch(const char* member, bool on) {
        return OnBox(box_, [&](Bench& bench, Box& box) -> HRESULT {
            if (!Enter(bench, box, member))
                return Failed(std::string(member) + " failed.");
            box.analyzerEnabled = on;
            return S_OK;
        });
    }

    size_t box_;
};

// The playing end of a box. What it plays is written to the shared box state, where the analyser's
// Measure finds it.
class Source : public com::ComObject<Source, ImBrovikSource, ISupportErrorInfo> {
public:
    explicit Source(size_t box) : box_(box) {}

    HRESULT get_Name(BSTR* out) override {
        return OnBox(box_, [&](Bench&, Box& box) { return OutText(box.name, out); });
    }
    HRESULT get_Enabled(VARIANT_BOOL* out) override {
        return OnBox(box_,
                     [&](Bench&, Box& box) { return Out(ToVariantBool(box.sourceEnabled), out); });
    }
    // Reads 0 while nothing plays, although the box still remembers the level of the last tone.
    HRESULT get_Level(double* out) override {
        return OnBox(box_,
                     [&](Bench&, Box& box) { return Out(box.playing ? box.toneLevel : 0.0, out); });
    }
    HRESULT get_Frequency(double* out) override {
        return OnBox(box_, [&](Bench&, Box& box) {
            return Out(box.playing ? box.toneFrequency : 0.0, out);
        });
    }
    HRESULT Enable() override {
        return OnBox(box_, [&](Bench& bench, Box& box) -> HRESULT {
            if (!Enter(bench, box, kSourceEnable))
                return Failed("the source could not be enabled.");
            box.sourceEnabled = true;
            return S_OK;
        });
    }
    HRESULT Disable() override {
        return OnBox(box_, [&](Bench& bench, Box& box) -> HRESULT {
            if (!Enter(bench, box, kSourceDisable))
                return Failed("the source could not be disabled.");
            box.sourceEnabled = false;
            // The tone ends with the enabling, so enabling the source again stays silent until the
            // next Tone.
            box.playing = false;
            return S_OK;
        });
    }
    HRESULT Silence() override {
        return OnBox(box_, [&](Bench& bench, Box& box) -> HRESULT {
            // The call is logged, but the result is not used: Silence succeeds for as long as the
            // box is on the bench, whether or not the source is enabled.
            Enter(bench, box, "Source.Silence");
            box.playing = false;
            return S_OK;
        });
    }
    // Checks the fault first, then the enabling, then the values. A refused call changes nothing,
    // so an earlier tone goes on playing.
    HRESULT Tone(double level, double frequency) override {
        timing::Duration takes{};
        const HRESULT hr = OnBox(box_, [&](Bench& bench, Box& box) -> HRESULT {
            takes = bench.toneTime;
            if (!Enter(bench, box, kSourceTone, Number(level) + ", " + Number(frequency)))
                return Failed("the tone could not be played.");
            if (!box.sourceEnabled)
                return Failed("the source is not enabled.");
            // A level may be negative, as it is in decibels, but the frequency must be above zero.
            // NaN and infinities are refused for both.
            if (!std::isfinite(level) || !std::isfinite(frequency) || frequency <= 0)
                return com::ReportError(E_INVALIDARG, "Virtual test box: no such tone.");
            box.playing = true;
            box.toneLevel = level;
            box.toneFrequency = frequency;
            return S_OK;
        });
        // The settling time passes outside the lock, so other threads can use the bench meanwhile.
        // It also passes after a failure, except when the box is gone, where it is still zero.
        timing::sleep_for(takes);
        return hr;
    }
    HRESULT put_MagneticFieldMode(VARIANT_BOOL on) override {
        return OnBox(box_, [&](Bench& bench, Box& box) -> HRESULT {
            if (!Enter(bench, box, kSourceMagneticFieldMode, on ? "1" : "0"))
                return Failed("the magnetic field could not be switched.");
            // The mode is only remembered for MagneticFieldMode(); it has no influence on the
            // measured level, and setting it does not need an enabled source.
            box.magneticFieldMode = on != VARIANT_FALSE;
            return S_OK;
        });
    }

private:
    size_t box_;
};

// An entry of a listing. The name is a copy taken when the list was made, so it can still be read
// after the box has left the bench, while calls on the control then fail.
class Item : public com::ComObject<Item, ImBrovikItem> {
public:
    Item(std::string name, ComPtr<IDispatch> control)
        : name_(std::move(name)), control_(std::move(control)) {}
    HRESULT get_Name(BSTR* out) override { return OutText(name_, out); }
    HRESULT get_Serial(BSTR* out) override { return OutText("VTB-" + name_, out); }
    HRESULT get_Control(IDispatch** out) override {
        if (!out)
            return E_POINTER;
        // The caller gets a reference of its own; the item keeps its control.
        return control_.CopyTo(out);
    }

private:
    std::string name_;
    ComPtr<IDispatch> control_;
};

// A fixed list: boxes added later show up only when the core is asked for a new collection.
class Collection : public com::ComObject<Collection, ImBrovikCollection, ISupportErrorInfo> {
public:
    explicit Collection(std::vector<ComPtr<ImBrovikItem>> items) : items_(std::move(items)) {}
    HRESULT get_Count(LONG* out) override { return Out(static_cast<LONG>(items_.size()), out); }
    HRESULT get_Item(VARIANT index, ImBrovikItem** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Indexes start at 0, so with two entries 0 and 1 are valid. For -1, 2 or a value that
        // cannot be turned into a VT_I4 the call fails, with the result already set to null.
        com::Variant i(index);
        if (FAILED(i.ChangeType(VT_I4)) || i.lVal < 0 ||
            static_cast<size_t>(i.lVal) >= items_.size())
            return com::ReportError(DISP_E_BADINDEX, "Virtual test box: no such entry.");
        return items_[static_cast<size_t>(i.lVal)].CopyTo(out);
    }

private:
    std::vector<ComPtr<ImBrovikItem>> items_;
};

class Core : public com::ComObject<Core, ImBrovikCore, ISupportErrorInfo> {
public:
    // Creation fails here when the test asked for it. Whether this core was counted is noted in
    // counted_, so that releasing one that failed does not lower the number of live cores.
    HRESULT FinalConstruct() {
        Bench& b = TheBench();
        std::lock_guard lock(b.mu);
        if (b.coreFails)
            return com::ReportError(E_FAIL, "Virtual test box: the driver did not start.");
        ++liveCores;
        counted_ = true;
        return S_OK;
    }
    void FinalRelease() {
        if (counted_)
            --liveCores;
    }
    HRESULT get_Boxes(ImBrovikCollection** out) override { return List(out, true); }
    HRESULT get_Sources(ImBrovikCollection** out) override { return List(out, false); }

private:
    // The bench as it is now: the boxes with an analyser, or those with a source.
    HRESULT List(ImBrovikCollection** out, bool analyzers) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Names and indexes are copied under the lock and the objects are made after it is
        // released. The index is the place on the bench, not in the list: if box 0 has no source
        // and box 1 has one, entry 0 of the sources refers to box 1.
        std::vector<std::pair<std::string, size_t>> entries;
        {
            Bench& b = TheBench();
            std::lock_guard lock(b.mu);
            for (size_t i = 0; i < b.boxes.size(); ++i) {
                if (analyzers ? b.boxes[i].parts.analyzer : b.boxes[i].parts.source)
                    entries.emplace_back(b.boxes[i].name, i);
            }
        }
        return com::Guarded(ImBrovikCore::iid, [&] {
            std::vector<ComPtr<ImBrovikItem>> items;
            for (const auto& [name, index] : entries) {
                ComPtr<IDispatch> control;
                if (analyzers)
                    control =
                        ComPtr<IDispatch>(static_cast<IDispatch*>(Analyzer::Make(index).get()));
                else
                    control = ComPtr<IDispatch>(static_cast<IDispatch*>(Source::Make(index).get()));
                items.push_back(ComPtr<ImBrovikItem>(Item::Make(name, control).get()));
            }
            *out = Collection::Make(std::move(items)).Detach();
        });
    }

    bool counted_ = false;
};

// Finds a box for the public functions, which must hold the bench lock. An index out of range gets
// a spare box that is blanked each time, so writes to it have no effect on the bench and reads
// give the defaults.
Box& BoxAt(Bench& b, int index) {
    static Box none;
    if (index < 0 || static_cast<size_t>(index) >= b.boxes.size()) {
        none = Box{};
        return none;
    }
    return b.boxes[static_cast<size_t>(index)];
}

// Core is the one class that clients can create; the other objects are reached through it. The
// "Apartment" model ties a core to a single-threaded apartment, but the bench functions can be
// called from other threads, hence the lock.
const com::module::ClassTable classes{{{.clsid = CLSID_mBrovikCore,
                                        .create = &Core::CreateInstance,
                                        .progId = PROGID_mBrovikCore,
                                        .versionIndependentProgId = nullptr,
                                        .description = "mBrovik2 mBrovikCore (virtual test box)",
                                        .threadingModel = "Apartment",
                                        .categories = {},
                                        .typeLib = LIBID_mBrovik2}},
                                      {},
                                      nullptr,
                                      {},
                                      {LIBID_mBrovik2, "2.0", "mBrovik2"}};

} // namespace

GainInstrument::GainInstrument(std::map<double, double> gainByFrequency, double maxOutput)
    : gain_(std::move(gainByFrequency)), maxOutput_(maxOutput) {}

// Takes the gain from the table and limits the sum. With 500 Hz: 20 and 2000 Hz: 35, a tone of
// 1000 Hz gets 20 + 15 * 500 / 1500 = 25. The interpolation is linear in hertz. Below the first
// and above the last point the gain of that point applies, and an empty table means no gain.
double GainInstrument::OutputLevel(double frequency, double inputLevel) const {
    double gain = 0;
    if (!gain_.empty()) {
        auto hi = gain_.lower_bound(frequency);
        if (hi == gain_.begin())
            gain = hi->second;
        else if (hi == gain_.end())
            gain = std::prev(hi)->second;
        else {
            // Here both neighbours exist and their keys differ, as they come from a map, so the
            // division below cannot be by zero. A frequency equal to a key gives exactly that
            // point's share of the line, its own gain.
            auto lo = std::prev(hi);
            gain = lo->second +
                   (hi->second - lo->second) * (frequency - lo->first) / (hi->first - lo->first);
        }
    }
    return std::min(maxOutput_, inputLevel + gain);
}

// Empties the bench and restores the defaults; planned faults go with their boxes. The times
// repeat the initial values in Bench, so the two places have to be changed together. Cores still
// held by clients live on and stay counted.
void Reset() {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    b.boxes.clear();
    b.coreFails = false;
    b.toneTime = std::chrono::milliseconds(50);
    b.measureTime = std::chrono::milliseconds(200);
    b.calls.clear();
}

// Returns the index that the other functions take. Boxes are only appended, so an index stays good
// until Reset.
int AddBox(const std::string& name, BoxParts parts) {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    Box box;
    box.name = name;
    box.parts = parts;
    b.boxes.push_back(std::move(box));
    return static_cast<int>(b.boxes.size()) - 1;
}

// Replaces the instrument in the box. A null pointer takes it out, after which the analyser hears
// the noise floor.
void PlaceInstrument(int box, std::shared_ptr<const VirtualInstrument> instrument) {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    BoxAt(b, box).instrument = std::move(instrument);
}

// Looked at when a core is being created, so cores that already exist go on working.
void SetCoreFails(bool fails) {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    b.coreFails = fails;
}

// Plans failures for one member, replacing an earlier count: 2 fails the next two calls, -1 all of
// them, and 0 lifts the fault. The name has to match the one the method passes to Enter, or the
// fault is not met.
void Fail(int box, const std::string& member, int count) {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    BoxAt(b, box).faults[member] = count;
}

// A call copies its time while it holds the lock, so one that is already waiting keeps the old
// time.
void SetTimes(timing::Duration tone, timing::Duration measurement) {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    b.toneTime = tone;
    b.measureTime = measurement;
}

// Returns a copy, so the caller can read the log without the lock while further calls are added.
std::vector<std::string> Calls() {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    return b.calls;
}

// Like the two queries below, gives false for an index that is not on the bench.
bool AnalyzerEnabled(int box) {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    return BoxAt(b, box).analyzerEnabled;
}

bool SourceEnabled(int box) {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    return BoxAt(b, box).sourceEnabled;
}

bool MagneticFieldMode(int box) {
    Bench& b = TheBench();
    std::lock_guard lock(b.mu);
    return BoxAt(b, box).magneticFieldMode;
}

// Counts the cores that were created successfully and not yet released; a test can use it to find
// a client that keeps one too long.
int LiveCores() {
    return liveCores.load();
}

} // namespace sim::testbox

COM_MODULE_EXPORTS()
