// Autofit of a side's product through the fitting-formula modules.
#include "autofit.h"

#include <cstdio>
#include <span>
#include <string>

#include "audimorbase/audimorbase.h"
#include "audimorcrest/audimorcrest.h"
#include "brovik_product.h"
#include "com/activation/activation.h"
#include "com/errorinfo.h"
#include "com/safearray.h"
#include "device_session.h"

namespace corvane {

namespace {

using Row = std::array<double, kTargetPoints>;

double Mean(double a, double b) {
    return (a + b) / 2;
}

// The row function passed as `points` has to return exactly N values in grid order: nothing here
// compares the two lengths, and RunModule passes the grid's length for the curves as well.
template <std::size_t N, class Points>
AutofitCurves OnGrid(const std::array<int, N>& grid, const TargetRows& targets, Points points) {
    AutofitCurves out;
    out.grid.assign(grid.begin(), grid.end());
    for (int r = 0; r < kTargetRows; ++r)
        out.curves[r] = points(targets[r]);
    return out;
}

// A failed module call: the module's error text, or the code when it gave none.
void Check(HRESULT hr, const char* call) {
    if (SUCCEEDED(hr))
        return;
    std::string text = com::TakeErrorDescription();
    if (text.empty()) {
        // Ten characters and the terminator fit easily: E_FAIL is written as 0x80004005.
        char code[16];
        std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
        text = std::string("The fitting module's ") + call + " failed (" + code + ").";
    }
    throw DeviceFailure(hr, text);
}

// The returned object holds the array, so a caller keeps it in a local variable until the module
// call that borrows its raw pointer has returned.
com::SafeArray Doubles(std::span<const double> values) {
    com::SafeArray sa;
    Check(com::WriteArrayOut(values, sa.put()), "array");
    return sa;
}

// One module object for one autofit, the calls in their order; the first failure stops it.
void RunModule(const AutofitModuleCreator& create, const CLSID& clsid, const IID& iid,
               IProduct2* product, const AutofitCurves& c) {
    AutofitModule module;
    Check(create(clsid, iid, module), "creation");
    // A creator may report success and still hand back nothing; this keeps the calls below off a
    // null pointer.
    if (!module)
        throw DeviceFailure(E_POINTER, "The fitting module could not be created.");
    // One count goes with the frequencies and with each target row: 11 on the audiometric grid, 15
    // on an extended one.
    const LONG n = static_cast<LONG>(c.grid.size());
    const std::vector<double> grid(c.grid.begin(), c.grid.end());
    com::SafeArray frequencies = Doubles(grid);
    // The call wants the address of a SAFEARRAY pointer, so a copy of the pointer is passed and
    // `frequencies` keeps holding the array.
    SAFEARRAY* f = frequencies.get();
    Check(module->SetFrequenciesSafe(&f, n), "SetFrequenciesSafe");
    Check(module->put_Product(product), "Product");
    Check(module->ClearTargets(), "ClearTargets");
    // Row and level share the index: row 0 goes in as the 40 dB curve, row 1 as 65 dB and row 2 as
    // 90 dB.
    for (int r = 0; r < kTargetRows; ++r) {
        com::SafeArray points = Doubles(c.curves[r]);
        SAFEARRAY* p = points.get();
        Check(module->AddTargetSafe(kAutofitLevels[r], &p, n), "AddTargetSafe");
    }
    Check(module->AutoFit(), "AutoFit");
    // S_FALSE leaves a note of the parameters that ended at a limit: the fit still stands.
    com::ClearErrorInfo();
}

} // namespace

AutofitCurves AudiometricCurves(const TargetRows& targets) {
    return OnGrid(kAudiometricGrid, targets,
                  [](const Row& t) { return std::vector<double>(t.begin(), t.end()); });
}

AutofitCurves ExtendedCurvesA(const TargetRows& targets) {
    return OnGrid(kExtendedGridA, targets, [](const Row& t) {
        // Index 6 is 2000 Hz and index 7 is 3000 Hz, so targets of 20 and 30 there give 25 at 2500
        // Hz. The mean is not weighted by frequency: 7500 Hz lies nearer to 8000 than to 6000, yet
        // takes half of each.
        return std::vector<double>{t[0], t[1],
                                   t[2], t[3],
                                   t[4], t[5],
                                   t[6], Mean(t[6], t[7]),
                                   t[7], Mean(t[7], t[8]),
                                   t[8], Mean(t[8], t[9]),
                                   t[9], Mean(t[9], t[10]),
                                   t[10]};
    });
}

AutofitCurves ExtendedCurvesB(const TargetRows& targets) {
    return OnGrid(kExtendedGridB, targets, [](const Row& t) {
        // The order follows grid B, not grid A: the means fall on 150, 2500 and 6500 Hz, and there
        // is no point between 3000 and 4000 or between 4000 and 6000 Hz.
        return std::vector<double>{t[0],
                                   Mean(t[0], t[1]),
                                   t[1],
                                   t[2],
                                   t[3],
                                   t[4],
                                   t[5],
                                   t[6],
                                   Mean(t[6], t[7]),
                                   t[7],
                                   t[8],
                                   t[9],
                                   Mean(t[9], t[10]),
                                   t[10],
                                   t[10]};
    });
}

AutofitCurves CrestCurves(const TargetRows& targets, int circuit, bool extendedGrids) {
    if (extendedGrids && (circuit == 1 || circuit == 2 || circuit == 66))
        return ExtendedCurvesA(targets);
    // Both bounds belong to the range: circuits 9 and 22 get grid B, while 8 and 23 fall through
    // to the audiometric grid.
    if (extendedGrids && circuit >= 9 && circuit <= 22)
        return ExtendedCurvesB(targets);
    return AudiometricCurves(targets);
}

HRESULT CreateAutofitModuleByClassId(const CLSID& clsid, const IID& iid, AutofitModule& out) {
    // An object that `out` still held is let go first, so a failed creation cannot leave the
    // caller with the previous one.
    out.reset();
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, out.put_void());
}

void DeviceSession::AutofitCrest(int side) {
    if (!devices_.FitRequested)
        return;
    // The switch at index 2 allows the extended grids. The curves are worked out before the module
    // is created, so a side outside the target array throws before the module is involved.
    const AutofitCurves curves =
        CrestCurves(targets_.GainTargets.at(side), Circuit(side), state_.FeatureSwitches[3 - 1]);
    RunModule(CreateAutofitModule, audimorcrest::CLSID_AutoFit, audimorcrest::IAutoFit::iid,
              Side(side).Product.get(), curves);
}

// Fits on the audiometric grid whatever the circuit is, and unlike AutofitCrest does not look at
// FitRequested.
void DeviceSession::AutofitBase(int side) {
    RunModule(CreateAutofitModule, audimorbase::CLSID_AutoFit, audimorbase::IAutoFit::iid,
              Side(side).Product.get(), AudiometricCurves(targets_.GainTargets.at(side)));
}

// Supplies the session's own targets and request flag to the overload that takes them as
// arguments.
void DeviceSession::SonnikAutofit(int side) {
    SonnikAutofit(side, targets_.GainTargets.at(side), devices_.FitRequested);
}

} // namespace corvane
