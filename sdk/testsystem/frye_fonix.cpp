// MarlixFryeFonix_mBrovik: the automated measurement for Frye Fonix test boxes on the outside
// test-box API (mBrovik2), and the library's class table.
#include <chrono>
#include <cmath>
#include <limits>
#include <string>

#include "com/activation/activation.h"
#include "com/bstr.h"
#include "com/module.h"
#include "testsystem/mbrovik2.h"
#include "testsystem/measurement.h"
#include "timing/clock.h"

namespace marlix {
namespace {

// How long one step of a tone (play, measure) may keep failing before the measurement ends.
constexpr auto kStepTimeout = std::chrono::seconds(10);

[[noreturn]] void Raise(LONG occurrence) {
    RaiseCOMError(CC_TEST_BOX, occurrence);
}

// Half away from zero, limited to the 32-bit range (the value is known to be finite).
LONG RoundToLong(double v) {
    // Ties go outward: 88.5 gives 89 and -88.5 gives -89. The limits are tested before the cast
    // because converting an out-of-range double to LONG is undefined; 3e9 gives 2147483647.
    const double r = std::round(v);
    if (r <= static_cast<double>(std::numeric_limits<LONG>::min()))
        return std::numeric_limits<LONG>::min();
    if (r >= static_cast<double>(std::numeric_limits<LONG>::max()))
        return std::numeric_limits<LONG>::max();
    return static_cast<LONG>(r);
}

com::Bstr NameOf(ImBrovikItem* item) {
    com::Bstr name;
    CheckHr(item->get_Name(name.put()));
    return name;
}

// Drives one outside analyser and source pair as an automated measurement. The order for callers
// is to choose a box, enable, then acquire: DoSetTestBox binds fAnalyzer and fSource, DoSetEnabled
// needs both, and DoAcquireMeasurements refuses to run until fEnabled is set. The default choice
// in the base's DoGetTestBox fills fTestBox only and binds neither interface.
class TFryeFonix : public TAutomatedTestBoxMeasurement<TFryeFonix, IFryeFonix> {
    using Base = TAutomatedTestBoxMeasurement<TFryeFonix, IFryeFonix>;

public:
    static constexpr const char* kProgId = PROGID_FryeFonix;

    HRESULT FinalConstruct() {
        // The base goes first because it creates the empty fAvailable list. ConnectCore replaces
        // that list only when it succeeds, so fAvailable is never null afterwards.
        if (const HRESULT hr = Base::FinalConstruct(); FAILED(hr))
            return hr;
        ConnectCore();
        return S_OK;
    }

protected:
    // Answers from the stored flag; the outside box is not asked.
    bool DoGetEnabled() override { return fEnabled; }

    // Both ends of the box switch together; without both nothing is switched.
    void DoSetEnabled(bool value) override {
        // A silent return, so put_Enabled succeeds while the flag keeps its value; callers read
        // get_Enabled to learn whether the switch took place.
        if (!fAnalyzer || !fSource)
            return;
        if (value) {
            CheckHr(fAnalyzer->Enable());
            CheckHr(fSource->Enable());
        } else {
            CheckHr(fAnalyzer->Disable());
            CheckHr(fSource->Disable());
        }
        // Written last: a failing call above throws first and leaves the flag as it was.
        fEnabled = value;
    }

    void DoSetMagneticFieldMode(bool enabled) override {
        // A missing source is folded into a failed HRESULT, so it ends in the same unspecified
        // error as a failing call.
        const HRESULT hr =
            fSource ? fSource->put_MagneticFieldMode(ToVariantBool(enabled)) : E_POINTER;
        if (FAILED(hr)) {
            com::ClearErrorInfo();
            Raise(OC_UNSPECIFIED);
        }
    }

    ComPtr<IHearingData> DoAcquireMeasurements(IHearingData* toneData) override {
        // The order of these checks decides which error is reported: a missing box comes before a
        // box that is not enabled, and a missing tone list comes last.
        if (!fTestBox)
            Raise(OC_UNASSIGNED_PARAM);
        if (!fEnabled || !fAnalyzer || !fSource)
            Raise(OC_INVALID_PARAM_VALUE);
        if (!toneData)
            Raise(OC_UNASSIGNED_PARAM);
        ComPtr<IHearingData> result = CreateList<IHearingData>();
        CheckHr(toneData->GoBOL());
        for (;;) {
            // Starts as true so that the loop ends if the call succeeds without writing a value.
            VARIANT_BOOL eol = VARIANT_TRUE;
            CheckHr(toneData->get_EOL(&eol));
            if (IsTrue(eol))
                break;
            // GoBOL puts the cursor before the first entry, so each pass steps forward before
            // reading. An empty list is at its end at once and gives an empty result.
            CheckHr(toneData->GoNext());
            LONG frequency = 0;
            LONG level = 0;
            CheckHr(toneData->Frequency(&frequency));
            CheckHr(toneData->get_Item(&level));

            Retried([&] { return fSource->Tone(level, frequency); });
            double measuredFrequency = 0;
            double measuredLevel = 0;
            // The whole reading is one attempt: the first failure skips the remaining calls, and
            // the next attempt asks for a new measurement instead of rereading the old one.
            Retried([&] {
                ComPtr<ImBrovikMeasurement> m;
                HRESULT hr = fAnalyzer->Measure(frequency, m.put());
                if (SUCCEEDED(hr) && !m)
                    hr = E_POINTER;
                if (SUCCEEDED(hr))
                    hr = m->get_Frequency(&measuredFrequency);
                if (SUCCEEDED(hr))
                    hr = m->get_Level(&measuredLevel);
                // A reading that is no number is no measurement.
                if (SUCCEEDED(hr) &&
                    (!std::isfinite(measuredFrequency) || !std::isfinite(measuredLevel)))
                    hr = E_FAIL;
                return hr;
            });
            // The frequency stored is the one the analyser reports, not the one requested, so
            // 1000.4 Hz is stored as 1000.
            CheckHr(result->Add(RoundToLong(measuredFrequency), RoundToLong(measuredLevel)));
        }
        return result;
    }

    // The box's analyser and source are the entries of that exact name (the last one wins);
    // without a match the interfaces chosen before stay.
    void DoSetTestBox(ITestBox* box) override {
        if (!fCore)
            Raise(OC_UNASSIGNED_PARAM);
        if (!box)
            Raise(OC_INVALID_PARAM_VALUE);
        com::Bstr name;
        CheckHr(box->get_Name(name.put()));
        // Both lookups work on local copies that start from the current pair. If either throws,
        // the members and the chosen box stay unchanged; if nothing matches, the same pointers are
        // written back.
        ComPtr<ImBrovikAnalyzer> analyzer = fAnalyzer;
        ComPtr<ImBrovikSource> source = fSource;
        ComPtr<ImBrovikCollection> boxes;
        CheckHr(fCore->get_Boxes(boxes.put()));
        Match(boxes.get(), name, analyzer);
        ComPtr<ImBrovikCollection> sources;
        CheckHr(fCore->get_Sources(sources.put()));
        Match(sources.get(), name, source);
        fAnalyzer = analyzer;
        fSource = source;
        Base::DoSetTestBox(box);
    }

private:
    // The outside core and its boxes; without them the object stays usable with no boxes.
    void ConnectCore() {
        ComPtr<ImBrovikCore> core;
        // Success with a null pointer counts as failure too. The error object is cleared because
        // construction still succeeds.
        if (FAILED(CoCreateInstance(CLSID_mBrovikCore, nullptr, CLSCTX_INPROC_SERVER,
                                    ImBrovikCore::iid, core.put_void())) ||
            !core) {
            com::ClearErrorInfo();
            return;
        }
        // The list is filled locally and stored together with the core, so a failure halfway
        // leaves fCore null and the base's empty list in place. The exception has to stop here,
        // since FinalConstruct makes this call outside any guard.
        try {
            ComPtr<ITestBoxList> list = CreateObject<ITestBoxList>(CLSID_TestBoxList);
            ComPtr<ImBrovikCollection> boxes;
            CheckHr(core->get_Boxes(boxes.put()));
            ForEach(boxes.get(), [&](ImBrovikItem* item) {
                const com::Bstr name = NameOf(item);
                ComPtr<ITestBox> testBox = CreateObject<ITestBox>(CLSID_TestBox);
                CheckHr(testBox->put_Name(name.get()));
                CheckHr(list->Add(testBox.get()));
            });
            fCore = core;
            fAvailable = list;
        } catch (...) {
            com::ClearErrorInfo();
        }
    }

    template <class F>
    static void ForEach(ImBrovikCollection* collection, F&& visit) {
        if (!collection)
            Raise(OC_UNASSIGNED_PARAM);
        LONG count = 0;
        CheckHr(collection->get_Count(&count));
        for (LONG i = 0; i < count; ++i) {
            // get_Item takes a VARIANT, so the zero-based index is wrapped before the call.
            com::Variant index(static_cast<int32_t>(i));
            ComPtr<ImBrovikItem> item;
            CheckHr(collection->get_Item(index, item.put()));
            if (!item)
                Raise(OC_UNASSIGNED_PARAM);
            visit(item.get());
        }
    }

    template <class I>
    static void Match(ImBrovikCollection* collection, const com::Bstr& name, ComPtr<I>& found) {
        ForEach(collection, [&](ImBrovikItem* item) {
            // Exact comparison, unlike the list's FindByName: "fonix b" does not match "FONIX B".
            // Returning only skips this entry; the walk goes on, which lets a later match replace
            // an earlier one.
            if (NameOf(item).view() != name.view())
                return;
            ComPtr<IDispatch> control;
            CheckHr(item->get_Control(control.put()));
            // An entry of the right name whose control lacks the wanted interface is an error, not
            // a missing match.
            ComPtr<I> wanted = QueryAs<I>(control.get());
            if (!wanted)
                Raise(OC_INCOMPATIBLE_PARAM);
            found = wanted;
        });
    }

    // One step of a tone: repeated at once while it fails, until it has run for longer than
    // the time-out (checked after every attempt, so a late success fails too).
    template <class Attempt>
    static void Retried(Attempt&& attempt) {
        // Each call has its own time allowance, so the tone and the measurement of one entry are
        // timed separately.
        const timing::TimePoint start = timing::now();
        for (;;) {
            HRESULT hr = E_FAIL;
            try {
                hr = attempt();
            } catch (...) {
                // An exception counts as a failed attempt, so it is retried like a failed HRESULT.
                hr = E_FAIL;
            }
            // Strictly longer: exactly 10 s still passes. With failing attempts of 200 ms, the
            // 50th ends at 10.0 s and is retried, and the 51st ends at 10.2 s and raises the
            // time-out.
            if (timing::now() - start > kStepTimeout) {
                com::ClearErrorInfo();
                Raise(OC_TIMEOUT_ERROR);
            }
            if (SUCCEEDED(hr))
                return;
            // Drops the failed attempt's error object so that it does not outlive a later success.
            com::ClearErrorInfo();
        }
    }

    // Null when ConnectCore failed; DoSetTestBox then refuses every box.
    ComPtr<ImBrovikCore> fCore;
    ComPtr<ImBrovikAnalyzer> fAnalyzer;
    ComPtr<ImBrovikSource> fSource;
    bool fEnabled = false;
};

// Only IFryeFonix is named here; the measurement interfaces beneath it are in the test-system
// library's table.
const com::module::ClassTable classes{
    {com::module::ApartmentClass(CLSID_FryeFonix, &TFryeFonix::CreateInstance, PROGID_FryeFonix,
                                 LIBID_MarlixFryeFonix_mBrovik)},
    {},
    nullptr,
    {{IFryeFonix::iid, "IFryeFonix"}},
    {LIBID_MarlixFryeFonix_mBrovik, "1.0", "MarlixFryeFonix_mBrovik"}};

} // namespace
} // namespace marlix

COM_MODULE_EXPORTS()
