// Test double of a product for the AutoFit modules: fitting parameters by ParamID with value
// lists, and a system graph whose gain a test function gives. Every call the modules make on
// it (a value put, Prepare, CalcPoint) goes into one log, in order, so a test can read back the
// searches a fit ran. The product answers the family interface it is made for (Orsena or
// Talvor) through a separate stub object: the modules only ask whether it is there.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "brovik/product.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "com/variant.h"

namespace audimor_test {

// Lets a fit run against a product made of plain test data and then shows which searches it made.
// FakeProduct builds its parameters and one graph from rows and a gain function, and gives them
// the address of its own log. Prepare takes a snapshot of the parameter values and CalcPoint
// passes that snapshot to the gain function, so a value put has no effect on the gain before the
// next successful Prepare. Searches reads the logged sequence back as a list of searches. The
// product has to outlive the use of its parameters and graph, which do not own the log.
struct Event {
    // The kind decides which of the other fields mean something; for a Prepare none of them does,
    // and they stay empty or zero.
    enum Kind { Put, Prepare, Point } kind;
    std::string name;                // Put: the parameter
    LONG value = 0;                  // Put
    double level = 0, frequency = 0; // Point
};

struct Log {
    // Events are appended and not removed by the fakes, so a test that wants the second of two
    // fits alone has to clear them in between.
    std::vector<Event> events;
};

// The current values by ParamID, as the graph saw them at its last Prepare.
using Values = std::map<LONG, LONG>;
// Gain (dB) at an input level and frequency.
using GainModel = std::function<double(const Values&, double level, double frequency)>;

class FakeValueList : public com::ComObject<FakeValueList, IValueList, ISupportErrorInfo> {
public:
    explicit FakeValueList(std::vector<double> v) : v_(std::move(v)) {}
    HRESULT Add(double value) override {
        v_.push_back(value);
        return S_OK;
    }
    HRESULT Clear() override {
        v_.clear();
        return S_OK;
    }
    HRESULT get_Count(LONG* out) override {
        *out = static_cast<LONG>(v_.size());
        return S_OK;
    }
    HRESULT get_Item(LONG index, double* out) override {
        // A bad index leaves *out untouched and sets an error text, so the caller must look at the
        // result before the value. A list of three accepts 0 to 2, an empty one nothing.
        if (index < 0 || static_cast<std::size_t>(index) >= v_.size())
            return com::ReportError(E_FAIL, "Index out of bounds.");
        *out = v_[static_cast<std::size_t>(index)];
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }

private:
    std::vector<double> v_;
};

struct ParameterRow {
    std::string name;
    // initial serves as both the starting and the default value. It is not checked against min and
    // max.
    LONG id = 0, min = 0, max = 0, initial = 0;
    std::vector<double> list; // empty: no value list
};

class FakeParameter : public com::ComObject<FakeParameter, IParameter3, ISupportErrorInfo> {
public:
    FakeParameter(ParameterRow row, Log* log)
        : row_(std::move(row)), value_(row_.initial), log_(log) {
        // Without numbers list_ stays null; get_List then returns a null pointer and get_Type
        // reports fTextList.
        if (!row_.list.empty())
            FakeValueList::Create(list_, row_.list);
    }

    const ParameterRow& Row() const { return row_; }
    LONG CurrentValue() const { return value_; }
    // Sets the value without an event, so a test can prepare a state that does not appear in the
    // log and cannot be taken for part of a search.
    void SetDirect(LONG v) { value_ = v; }

    HRESULT get_Name(BSTR* out) override { return com::Bstr(row_.name).CopyTo(out); }
    HRESULT get_Type(ParameterConstants* out) override {
        *out = row_.list.empty() ? fTextList : fList;
        return S_OK;
    }
    HRESULT get_Value(LONG* out) override {
        *out = value_;
        return S_OK;
    }
    HRESULT put_Value(LONG value) override {
        // Logged even when the value does not change: Searches recognises the start of a search by
        // the same value put twice. The range is not checked, so a put outside min and max is
        // stored and can be seen in the log.
        log_->events.push_back({Event::Put, row_.name, value, 0, 0});
        value_ = value;
        return S_OK;
    }
    HRESULT get_Min(LONG* out) override {
        *out = row_.min;
        return S_OK;
    }
    HRESULT get_Max(LONG* out) override {
        *out = row_.max;
        return S_OK;
    }
    HRESULT get_List(IValueList** out) override {
        *out = nullptr;
        // Having no list is not an error: the call succeeds, and the caller has to test the
        // pointer as well as the result.
        if (!list_)
            return S_OK;
        return ComPtr<IValueList>(list_.get()).CopyTo(out);
    }
    HRESULT get_Units(BSTR* out) override { return com::Bstr("").CopyTo(out); }
    HRESULT get_DefaultValue(LONG* out) override {
        *out = row_.initial;
        return S_OK;
    }
    HRESULT get_Channel(LONG* out) override { return Zero(out); }
    HRESULT get_Group(LONG* out) override { return Zero(out); }
    HRESULT get_Subgroup(LONG* out) override { return Zero(out); }
    HRESULT get_TextList(ITextList** out) override {
        *out = nullptr;
        return S_OK;
    }
    HRESULT Copy(IParameter2**) override { return E_NOTIMPL; }
    HRESULT SetList(IValueList*) override { return E_NOTIMPL; }
    HRESULT SetTextList(ITextList*) override { return E_NOTIMPL; }
    HRESULT get_ParamID(LONG* out) override {
        *out = row_.id;
        return S_OK;
    }
    HRESULT get_TrimmerCompatible(VARIANT_BOOL* out) override {
        *out = VARIANT_FALSE;
        return S_OK;
    }
    HRESULT get_AssignedToTrimmer(LONG* out) override {
        *out = -1;
        return S_OK;
    }
    // Accepted but dropped; get_AssignedToTrimmer goes on returning -1.
    HRESULT put_AssignedToTrimmer(LONG) override { return S_OK; }

private:
    static HRESULT Zero(LONG* out) {
        *out = 0;
        return S_OK;
    }
    ParameterRow row_;
    LONG value_;
    // Not owned: it points at the log inside the FakeProduct, which the graph writes to as well,
    // and this is what puts puts, Prepares and points in one order.
    Log* log_;
    ComPtr<FakeValueList> list_;
};

class FakeParameters : public com::ComObject<FakeParameters, IParameters, ISupportErrorInfo> {
public:
    std::vector<ComPtr<FakeParameter>> items;

    HRESULT get_Count(LONG* out) override {
        *out = static_cast<LONG>(items.size());
        return S_OK;
    }
    HRESULT get_Item(VARIANT* index, IParameter** out) override {
        *out = nullptr;
        // Items are found by position only. A variant of another type, such as a name, gets the
        // same error as an index past the end, and *out is already null by then.
        if (index->vt != VT_I4 || index->lVal < 0 ||
            static_cast<std::size_t>(index->lVal) >= items.size())
            return com::ReportError(E_FAIL, "Index out of bounds.");
        *out = items[static_cast<std::size_t>(index->lVal)].get();
        (*out)->AddRef();
        return S_OK;
    }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
};

class FakeGraph : public com::ComObject<FakeGraph, IGraph, ISupportErrorInfo> {
public:
    // params and log are plain pointers into the product that creates the graph. The parameters
    // are read again at each Prepare, so the graph sees the values current at that moment.
    FakeGraph(FakeParameters* params, GainModel model, Log* log)
        : params_(params), model_(std::move(model)), log_(log) {}

    // Prepare fails, with this text, whenever the predicate holds for the current values.
    std::function<bool(const Values&)> prepare_fails;

    HRESULT get_Name(BSTR* out) override { return com::Bstr("System").CopyTo(out); }
    HRESULT get_Title(BSTR* out) override { return com::Bstr("System Graph").CopyTo(out); }
    HRESULT get_ChannelCount(SHORT* out) override {
        *out = 1;
        return S_OK;
    }
    HRESULT get_KeyFrequencies(IValueList**) override { return E_NOTIMPL; }
    HRESULT get_KeyInputLevels(IValueList**) override { return E_NOTIMPL; }
    HRESULT Prepare() override {
        // Logged before the outcome is known, so a value whose Prepare fails still counts as tried
        // in Searches.
        log_->events.push_back({Event::Prepare, {}, 0, 0, 0});
        // The snapshot is keyed by ParamID; if two rows share an id, the later one wins.
        Values now;
        for (const auto& p : params_->items)
            now[p->Row().id] = p->CurrentValue();
        // An unset predicate counts as false and Prepare succeeds. On failure prepared_ keeps the
        // last good snapshot, which a later CalcPoint would still use.
        if (prepare_fails && prepare_fails(now))
            return com::ReportError(E_FAIL, "These settings cannot be computed.");
        prepared_ = std::move(now);
        return S_OK;
    }
    // The result is an output level, not a gain: 65 dB in with a model gain of 20 dB gives 85. The
    // third argument is ignored. Before the first successful Prepare the model receives an empty
    // map, so it must cope with missing ids if a test calls this early.
    HRESULT CalcPoint(double inputlevel, double freq, INT, double* out) override {
        log_->events.push_back({Event::Point, {}, 0, inputlevel, freq});
        *out = inputlevel + model_(prepared_, inputlevel, freq);
        return S_OK;
    }

private:
    FakeParameters* params_;
    GainModel model_;
    Log* log_;
    Values prepared_;
};

class FakeGraphs : public com::ComObject<FakeGraphs, IGraphs, ISupportErrorInfo> {
public:
    // Open to the test through GraphList, which can empty the list or add graphs to see how a
    // module deals with that.
    std::vector<ComPtr<IGraph>> items;
    HRESULT get_Count(LONG* out) override {
        *out = static_cast<LONG>(items.size());
        return S_OK;
    }
    HRESULT get_Item(VARIANT* index, IGraph** out) override {
        *out = nullptr;
        if (index->vt != VT_I4 || index->lVal < 0 ||
            static_cast<std::size_t>(index->lVal) >= items.size())
            return com::ReportError(E_FAIL, "Index out of bounds.");
        return items[static_cast<std::size_t>(index->lVal)].CopyTo(out);
    }
    HRESULT get__NewEnum(IUnknown**) override { return E_NOTIMPL; }
};

// Each method returns E_NOTIMPL, so a module that did more than ask for the interface would get a
// failure.
class OrsenaStub : public com::ComObject<OrsenaStub, IOrsenaProduct> {
public:
    HRESULT Mute(IProgrammer2*, EarConstants, VARIANT_BOOL) override { return E_NOTIMPL; }
    HRESULT ReadAlgVersion(IProgrammer2*, EarConstants, INT*, INT*) override { return E_NOTIMPL; }
    HRESULT get_HybridVal(INT*) override { return E_NOTIMPL; }
    HRESULT get_SampFreqIndex(INT*) override { return E_NOTIMPL; }
    HRESULT get_ReadMemNo(IProgrammer2*, EarConstants, INT*) override { return E_NOTIMPL; }
};

// A class apart from OrsenaStub, each listing a single family interface, so a product of one
// family cannot be reached through the other's.
class TalvorStub : public com::ComObject<TalvorStub, ITalvorProduct> {
public:
    HRESULT InTrimmerMode(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT GetLUTValues(LONG, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetLUTValuesSafe(LONG, LONG, SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT GetLUTDims(LONG, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
    HRESULT GetLUTDimsSafe(LONG, LONG, SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT ProgramBaseConfig(IProgrammer2*, EarConstants, VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT ProgramTrimmerAssignments(IProgrammer2*, EarConstants, VARIANT_BOOL) override {
        return E_NOTIMPL;
    }
    HRESULT IsFieldProduct(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT OtherLibraryID(SHORT*) override { return E_NOTIMPL; }
    HRESULT OtherProductID(SHORT*) override { return E_NOTIMPL; }
    HRESULT IsLocked(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT SetKey(IProgrammer2*, EarConstants, BSTR) override { return E_NOTIMPL; }
    HRESULT UnlockDevice(IProgrammer2*, EarConstants, BSTR) override { return E_NOTIMPL; }
    HRESULT ResetDevice(IProgrammer2*, EarConstants) override { return E_NOTIMPL; }
    HRESULT HasKey(VARIANT_BOOL*) override { return E_NOTIMPL; }
};

// With None the product refuses both family interfaces.
enum class Family { Orsena, Talvor, None };

class FakeProduct : public com::ComObject<FakeProduct, IProduct2, ISupportErrorInfo> {
public:
    FakeProduct(Family family, const std::vector<ParameterRow>& rows, GainModel model)
        : family_(family) {
        // The parameters come first because the graph is handed their address; log_ is a member
        // and already exists when this body runs.
        FakeParameters::Create(params_);
        for (const ParameterRow& row : rows) {
            ComPtr<FakeParameter> p;
            FakeParameter::Create(p, row, &log_);
            params_->items.push_back(p);
        }
        FakeGraph::Create(graph_, params_.get(), std::move(model), &log_);
        FakeGraphs::Create(graphs_);
        graphs_->items.push_back(ComPtr<IGraph>(graph_.get()));
    }

    Log& CallLog() { return log_; }
    FakeGraph& Graph() { return *graph_; }
    FakeGraphs& GraphList() { return *graphs_; }
    // Returns a borrowed pointer, or null for an unknown name. If two rows share a name, the first
    // is found.
    FakeParameter* Param(const std::string& name) {
        for (const auto& p : params_->items)
            if (p->Row().name == name)
                return p.get();
        return nullptr;
    }
    // Reads the value without adding an event. The name must be that of a row, as the result of
    // Param is used unchecked.
    LONG ValueOf(const std::string& name) { return Param(name)->CurrentValue(); }

    // Each successful query creates a new stub with a lifetime of its own. It holds no link to
    // this product, so two queries give different objects and the stub cannot be used to get back
    // to the parameters.
    HRESULT QueryOtherInterface(const IID& riid, void** ppv) {
        *ppv = nullptr;
        if (riid == IOrsenaProduct::iid && family_ == Family::Orsena)
            return OrsenaStub::CreateInstance(nullptr, riid, ppv);
        if (riid == ITalvorProduct::iid && family_ == Family::Talvor)
            return TalvorStub::CreateInstance(nullptr, riid, ppv);
        return E_NOINTERFACE;
    }

    HRESULT get_Name(BSTR* out) override { return com::Bstr("FAKE").CopyTo(out); }
    HRESULT get_Title(BSTR* out) override { return com::Bstr("Fake product").CopyTo(out); }
    HRESULT get_IntParameters(IParameters** out) override {
        return ComPtr<IParameters>(params_.get()).CopyTo(out);
    }
    HRESULT get_ExtParameters(IParameters**) override { return E_NOTIMPL; }
    HRESULT get_ControllerMemory(IMemory**) override { return E_NOTIMPL; }
    HRESULT put_ControllerMemory(IMemory*) override { return E_NOTIMPL; }
    HRESULT get_ControllerInfo(IControllerInfo**) override { return E_NOTIMPL; }
    HRESULT get_Graphs(IGraphs** out) override {
        return ComPtr<IGraphs>(graphs_.get()).CopyTo(out);
    }
    HRESULT get_Hybrid(BSTR*) override { return E_NOTIMPL; }
    HRESULT get_IsAcoustic(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_HasWDRC(VARIANT_BOOL*) override { return E_NOTIMPL; }
    HRESULT get_MaxOutput(double*) override { return E_NOTIMPL; }
    HRESULT GetFull(MemoryConstants, IMemory**) override { return E_NOTIMPL; }
    HRESULT GetControllerMemoryEx(LocationConstants, MemoryConstants, IMemory**,
                                  IMemory**) override {
        return E_NOTIMPL;
    }
    HRESULT SetControllerMemoryEx(IMemory*) override { return E_NOTIMPL; }
    HRESULT get_MaxGain(double*) override { return E_NOTIMPL; }
    HRESULT get_ParamGroups(IParamGroups**) override { return E_NOTIMPL; }
    HRESULT get_ChannelHeadings(ITextList**) override { return E_NOTIMPL; }
    HRESULT get_NumChannels(LONG*) override { return E_NOTIMPL; }
    HRESULT get_ParameterMap(BSTR*) override { return E_NOTIMPL; }

private:
    Family family_;
    // Declared ahead of the parameters and the graph so that it is destroyed after these members,
    // which hold its address.
    Log log_;
    ComPtr<FakeParameters> params_;
    ComPtr<FakeGraph> graph_;
    ComPtr<FakeGraphs> graphs_;
};

// One search a fit ran, read back from the log: the parameter, the target's input level, and
// the frequency compared at (0 when the RMS over all frequencies was compared).
struct Search {
    std::string name;
    double level = 0;
    double frequency = 0;
    int values = 0; // the values tried
    // Levels and frequencies are compared exactly. That works because they are copied from the log
    // as the module passed them, without arithmetic.
    friend bool operator==(const Search&, const Search&) = default;
};

// Makes a failed comparison readable in the test output: a search over 26 values of G prints as "G
// @65 dB 1000 Hz x26", or as "G @65 dB RMS x26" when frequency is 0. The frequency is cut to whole
// Hz.
inline std::ostream& operator<<(std::ostream& os, const Search& s) {
    return os << s.name << " @" << s.level << " dB " << (s.frequency ? "" : "RMS")
              << (s.frequency ? std::to_string(static_cast<int>(s.frequency)) + " Hz" : "") << " x"
              << s.values;
}

// A search starts with the parameter set to its minimum twice in a row (once before the
// loop, once as the loop's first value); each value tried is a put, a Prepare and its points.
inline std::vector<Search> Searches(const Log& log) {
    std::vector<Search> out;
    const auto& e = log.events;
    for (std::size_t i = 0; i + 1 < e.size(); ++i) {
        // Name and value must both repeat. Two puts in a row with different values, or for
        // different parameters, do not open a search.
        if (e[i].kind != Event::Put || e[i + 1].kind != Event::Put || e[i].name != e[i + 1].name ||
            e[i].value != e[i + 1].value)
            continue;
        Search s;
        s.name = e[i].name;
        std::size_t k = i + 1;
        bool first = true;
        // Starts at the second put of the pair, so the doubled minimum counts once. The events put
        // G=0, put G=0, Prepare, point, put G=1, Prepare, point give one search with 2 values. A
        // put of G not directly followed by a Prepare, such as storing the value found, ends it.
        while (k < e.size() && e[k].kind == Event::Put && e[k].name == s.name && k + 1 < e.size() &&
               e[k + 1].kind == Event::Prepare) {
            ++s.values;
            std::size_t points = 0;
            std::size_t m = k + 2;
            // Level and frequency come from the first value that has points. Each point overwrites
            // the one before, so the level is right only if the points of one value share it.
            for (; m < e.size() && e[m].kind == Event::Point; ++m, ++points)
                if (first) {
                    s.level = e[m].level;
                    s.frequency = e[m].frequency;
                }
            // More than one point means that several frequencies were compared. An RMS search over
            // a single frequency would look like a search at that frequency.
            if (first && points > 1)
                s.frequency = 0;
            // A failed Prepare leaves no points; first then stays set and the next value supplies
            // level and frequency.
            if (points > 0)
                first = false;
            k = m;
        }
        out.push_back(s);
        // The loop's increment moves on to k, the first event not used, so a put there can open
        // the next search. If no Prepare followed the pair, k is still i + 1 and the search is
        // listed with 0 values.
        i = k - 1;
    }
    return out;
}

} // namespace audimor_test
