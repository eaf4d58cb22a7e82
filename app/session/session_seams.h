// The seams of the fitting session: what it shows the user, how it reaches the device-support
// core's catalogs and the prediction library. The program uses the default of each; tests put
// in their own to script answers and record calls. Delays go through the timing clock
// (timing/clock.h), which tests replace with a virtual one.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "brovik/product.h"
#include "brovik/programmer.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace corvane {

class TCore2;

// The modal message dialog; the result is the modal result of the button pressed.
class DialogService {
public:
    virtual ~DialogService() = default;
    virtual int Show(const std::string& text, int dlgType, unsigned buttons) = 0;
};

// ShowMessageDlg of the program.
class ProgramDialogs final : public DialogService {
public:
    int Show(const std::string& text, int dlgType, unsigned buttons) override;
};

// The device-support core's catalogs, as the session uses them.
class BrovikFacade {
public:
    virtual ~BrovikFacade() = default;
    // The programmer component of that catalog name, created but not opened.
    virtual HRESULT CreateProgrammer(const std::string& catalogName, ComPtr<IProgrammer2>& out) = 0;
    // The product libraries of the catalog, in its order.
    virtual HRESULT LibraryCount(LONG& count) = 0;
    virtual HRESULT CreateLibrary(LONG index, ComPtr<ILibrary2>& out) = 0;
    // The library of that catalog entry name; an unknown name fails with the core's text.
    virtual HRESULT CreateLibraryByName(const std::string& name, ComPtr<ILibrary2>& out) {
        (void)name;
        out = nullptr;
        return E_NOTIMPL;
    }
};

// The catalogs of the core behind the main window's core wrapper (created at first use).
class CoreBrovikFacade final : public BrovikFacade {
public:
    // core gives the wrapper, creating it when there is none.
    explicit CoreBrovikFacade(std::function<TCore2*()> core) : core_(std::move(core)) {}
    HRESULT CreateProgrammer(const std::string& catalogName, ComPtr<IProgrammer2>& out) override;
    HRESULT LibraryCount(LONG& count) override;
    HRESULT CreateLibrary(LONG index, ComPtr<ILibrary2>& out) override;
    HRESULT CreateLibraryByName(const std::string& name, ComPtr<ILibrary2>& out) override;

private:
    // The core's Programmers or Libraries catalog.
    HRESULT Catalog(bool libraries, ComPtr<ICatalog>& out);
    // A new object of a catalog's entry.
    static HRESULT CreateEntry(ICatalog* catalog, com::Variant& index, ComPtr<IDispatch>& out);

    std::function<TCore2*()> core_;
};

// What the session needs of the fitting prediction of SDK sides.
class PredictionFacade {
public:
    virtual ~PredictionFacade() = default;
    virtual void PredictInsitu(int side) = 0;
    virtual void ApplyOpenVentToInsitu(int side) = 0;
    virtual void PredictFitting(int side) = 0;
    virtual void PredictionToParameters(int side) = 0;
    // The parameters of the side's active memory back into its prediction (after an undo).
    virtual void ParametersToPrediction(int) {}
    virtual void Free(int side) = 0;
    // Whether the side's library binding exists (a side's screens are set up once per binding).
    virtual bool HasPredictor(int) const { return false; }
    virtual void CreatePredictor(int) {}
    // The vent the library holds for the side.
    virtual std::int32_t VentSize(int) { return 0; }

    // Per side, in dB: the in-situ values (edited on the Quenta screens), and the ones the
    // library predicted last for that side, rounded.
    using InsituValues = std::array<float, 10>;
    std::array<InsituValues, 2> InsituPrediction{};
    std::array<std::array<std::uint16_t, 10>, 2> PredictedInsitu{};
};

// No prediction library bound: every call does nothing.
class NoPrediction final : public PredictionFacade {
public:
    void PredictInsitu(int) override {}
    void ApplyOpenVentToInsitu(int) override {}
    void PredictFitting(int) override {}
    void PredictionToParameters(int) override {}
    void Free(int) override {}
};

} // namespace corvane
