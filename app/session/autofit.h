// Autofit of a side's product through the fitting-formula modules: the frequency grids, the
// target curves on them, and how the session creates a module object.
#pragma once

#include <array>
#include <functional>
#include <vector>

#include "audimor/autofit_interface.h"
#include "com/types.h"
#include "com/unknown.h"
#include "gain_targets.h"

namespace corvane {

// Frequency grids in Hz. The audiometric grid is that of the gain targets.
constexpr std::array<int, kTargetPoints> kAudiometricGrid = {125,  250,  500,  750,  1000, 1500,
                                                             2000, 3000, 4000, 6000, 8000};
constexpr int kExtendedPoints = 15;
constexpr std::array<int, kExtendedPoints> kExtendedGridA = {
    125, 250, 500, 750, 1000, 1500, 2000, 2500, 3000, 3500, 4000, 5000, 6000, 7500, 8000};
constexpr std::array<int, kExtendedPoints> kExtendedGridB = {
    125, 150, 250, 500, 750, 1000, 1500, 2000, 2500, 3000, 4000, 6000, 6500, 8000, 12000};
// The input level (dB) of each target row.
constexpr std::array<double, kTargetRows> kAutofitLevels = {40.0, 65.0, 90.0};

// A grid and one target curve per row on it.
struct AutofitCurves {
    std::vector<int> grid;
    std::array<std::vector<double>, kTargetRows> curves;
};

// The rows as they are, on the audiometric grid.
AutofitCurves AudiometricCurves(const TargetRows& targets);
// The rows on extended grid A or B: grid points between audiometric ones take the mean of
// their neighbours; on B the 150-Hz point is the mean of 125 and 250 Hz and 12000 Hz repeats
// 8000 Hz.
AutofitCurves ExtendedCurvesA(const TargetRows& targets);
AutofitCurves ExtendedCurvesB(const TargetRows& targets);
// What AudimorCrest fits a circuit on: with the extended grids switched on, grid A for the
// circuits 1, 2 and 66 and grid B for 9 to 22; the audiometric grid otherwise.
AutofitCurves CrestCurves(const TargetRows& targets, int circuit, bool extendedGrids);

// A module object: both modules' IAutoFit have these members.
using AutofitModule = ComPtr<audimor::IAutoFitMembers>;
// Creates a module object of class clsid, in process, answered for iid; a failure comes with
// its error object.
using AutofitModuleCreator =
    std::function<HRESULT(const CLSID& clsid, const IID& iid, AutofitModule& out)>;
HRESULT CreateAutofitModuleByClassId(const CLSID& clsid, const IID& iid, AutofitModule& out);

} // namespace corvane
