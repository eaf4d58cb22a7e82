// The Talvor members that load the base configuration, read the trimmers and work the device
// lock and the low-battery tones, on the product's algorithm layer.
#include <algorithm>
#include <vector>

#include "com/errorinfo.h"
#include "com/safearray.h"
#include "product.h"
#include "rundle/config_load.h"

namespace talvor {
namespace {

// Taken from the configuration load's own constant, so both sides look for the same parameter.
constexpr LONG kFrontEndModeParamId = rundle::kFrontEndModeParamId;

// The product's IntParameters as the configuration load needs them. Runs under the
// product's lock.
class ProductParameters final : public rundle::ConfigurationParameters {
public:
    // Everything is borrowed: the parameter list is a raw pointer without a reference of its own.
    // An instance is therefore made inside one OnLayer call and must not outlive it.
    ProductParameters(const LibraryDefinition& def, IParameters* params, Pal& pal)
        : def_(def), params_(params), pal_(pal) {}

    // Collects a description of each trimmer-compatible parameter in list order. A failure part
    // way leaves the entries gathered so far in out, so the list counts only when the call
    // succeeds.
    HRESULT TrimmerCompatible(std::vector<rundle::RememberedParameter>* out) override {
        out->clear();
        return Each([&](IParameter3* p, LONG) {
            VARIANT_BOOL compatible = VARIANT_FALSE;
            if (HRESULT hr = p->get_TrimmerCompatible(&compatible); FAILED(hr))
                return hr;
            if (compatible == VARIANT_FALSE)
                return S_OK;
            rundle::RememberedParameter r;
            if (HRESULT hr = Describe(p, &r); FAILED(hr))
                return hr;
            out->push_back(r);
            return S_OK;
        });
    }
    // A missing parameter is not an error here: the call succeeds with found false, whereas
    // SetValue refuses an unknown id.
    HRESULT FrontEndMode(rundle::RememberedParameter* out, bool* found) override {
        *found = false;
        ComPtr<IParameter3> p;
        // When nothing matched, p is null and hr is S_OK, so this one return covers both the
        // failure and the absent parameter.
        if (HRESULT hr = Find(kFrontEndModeParamId, &p); FAILED(hr) || !p)
            return hr;
        *found = true;
        return Describe(p.get(), out);
    }
    // The value goes to the parameter as given, without a range check here. An id that is not in
    // the list gives E_INVALIDARG.
    HRESULT SetValue(LONG paramId, LONG value) override {
        ComPtr<IParameter3> p;
        if (HRESULT hr = Find(paramId, &p); FAILED(hr))
            return hr;
        return p ? p->put_Value(value) : E_INVALIDARG;
    }
    // Runs the parameters through the same conversion as the memory images, then has the platform
    // layer complete the device record. out is reset only after the conversion succeeds, so a
    // failure there leaves the caller's record alone.
    HRESULT CurrentState(rundle::ParameterState* out) override {
        PlatformConfiguration cfg;
        if (HRESULT hr = ParametersToPhysical(def_, params_, cfg); FAILED(hr))
            return hr;
        *out = {};
        if (HRESULT hr = pal_.CompleteConfiguration(cfg, out->device); FAILED(hr))
            return hr;
        // The field name counts channels from 1 and the array from 0, so channel 1 is Channel[0].
        out->channel1IoMode = cfg.Channel[0].IoMode;
        for (std::size_t c = 0; c < 2; ++c) {
            out->compressionRatio[c] = cfg.Channel[c].CompressionRatio;
            out->lowerThreshold[c] = cfg.Channel[c].LowerThreshold;
        }
        return S_OK;
    }

private:
    // Walks the list and calls body with each parameter and its id. The body's result steers the
    // walk: S_OK goes on, S_FALSE stops early and a failure aborts. S_FALSE is passed on to the
    // caller, and FAILED does not catch it, so a caller that stops early has to turn it into S_OK
    // as Find does.
    template <class F>
    HRESULT Each(F&& body) {
        if (!params_)
            return E_UNEXPECTED;
        LONG n = 0;
        if (HRESULT hr = params_->get_Count(&n); FAILED(hr))
            return hr;
        for (LONG i = 0; i < n; ++i) {
            // The key is the position in the list, counted from 0, not the parameter id. A VT_I4
            // variant owns nothing, so it needs no clearing.
            VARIANT key{};
            key.vt = VT_I4;
            key.lVal = i;
            ComPtr<IParameter> p;
            if (HRESULT hr = params_->get_Item(&key, p.put()); FAILED(hr))
                return hr;
            ComPtr<IParameter3> p3;
            // An entry without IParameter3 is passed over and does not fail the walk, so it can be
            // neither found nor listed.
            if (FAILED(p.As(p3)))
                continue;
            LONG id = 0;
            if (HRESULT hr = p3->get_ParamID(&id); FAILED(hr))
                return hr;
            if (HRESULT hr = body(p3.get(), id); FAILED(hr) || hr == S_FALSE)
                return hr;
        }
        return S_OK;
    }
    // Gives the first parameter with the id and ignores later duplicates. If the third entry
    // matches, the body runs three times and the rest of the list is not read. No match leaves out
    // null with S_OK, so callers must test the pointer as well as the result.
    HRESULT Find(LONG paramId, ComPtr<IParameter3>* out) {
        *out = {};
        const HRESULT hr = Each([&](IParameter3* p, LONG id) {
            if (id != paramId)
                return S_OK;
            *out = ComPtr<IParameter3>(p);
            return S_FALSE;
        });
        // Turns the S_FALSE of an early stop into S_OK, because FrontEndMode returns this result
        // to its own caller.
        return FAILED(hr) ? hr : S_OK;
    }
    // Each read runs only if the one before it succeeded, so the first failure is the one returned
    // and the later fields keep what they held. The default value goes into rest and the current
    // one into value.
    static HRESULT Describe(IParameter3* p, rundle::RememberedParameter* r) {
        HRESULT hr = p->get_ParamID(&r->paramId);
        if (SUCCEEDED(hr))
            hr = p->get_Min(&r->min);
        if (SUCCEEDED(hr))
            hr = p->get_Max(&r->max);
        if (SUCCEEDED(hr))
            hr = p->get_DefaultValue(&r->rest);
        if (SUCCEEDED(hr))
            hr = p->get_Value(&r->value);
        return hr;
    }

    const LibraryDefinition& def_;
    IParameters* params_;
    Pal& pal_;
};

} // namespace

// The lock is held for the whole load, so other locked members wait until the device work ends.
HRESULT TalvorProduct::ProgramBaseConfig(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL verify) {
    return OnLayer([&](rundle::Rundle& layer) {
        // pal_ can be dereferenced because OnLayer has already found a layer, which is reached
        // through it.
        ProductParameters params(def_, intParameters_.get(), *pal_);
        // Comparing with VARIANT_FALSE makes any nonzero verify count as true.
        return rundle::LoadConfiguration(layer, prg, ear, def_.configuration, params,
                                         verify != VARIANT_FALSE);
    });
}

// Takes the same route as ProgramBaseConfig for the tables of one memory. memno is passed on
// unchanged, so its range is left to the callee.
HRESULT TalvorProduct::BurnMemSpecificLUT(IProgrammer2* prg, EarConstants ear, SHORT memno,
                                          VARIANT_BOOL verify) {
    return OnLayer([&](rundle::Rundle& layer) {
        ProductParameters params(def_, intParameters_.get(), *pal_);
        return rundle::BurnMemoryLuts(layer, prg, ear, def_.configuration, params, memno,
                                      verify != VARIANT_FALSE);
    });
}

HRESULT TalvorProduct::IsLocked(VARIANT_BOOL* out) {
    // Tested before OnLayer, so a null pointer gives E_POINTER even when the layer has not
    // started.
    if (!out)
        return E_POINTER;
    return OnLayer([&](rundle::Rundle& layer) {
        *out = layer.IsLocked() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}

// The key is a configuration flag, not access control: its text is not checked, and nothing
// is written.
HRESULT TalvorProduct::SetKey(IProgrammer2*, EarConstants, BSTR) {
    return OnLayer([&](rundle::Rundle& layer) {
        layer.SetKey();
        return S_OK;
    });
}
HRESULT TalvorProduct::UnlockDevice(IProgrammer2* prg, EarConstants ear, BSTR) {
    // Unlike SetKey this is given the programmer and the ear, so the result of the layer's call is
    // returned.
    return OnLayer([&](rundle::Rundle& layer) { return layer.UnlockDevice(prg, ear); });
}
HRESULT TalvorProduct::HasKey(VARIANT_BOOL* out) {
    if (!out)
        return E_POINTER;
    return OnLayer([&](rundle::Rundle& layer) {
        *out = layer.HasKey() ? VARIANT_TRUE : VARIANT_FALSE;
        return S_OK;
    });
}
HRESULT TalvorProduct::ReadTrimmerLevels(IProgrammer2* prg, EarConstants ear, LONG max, INT* data,
                                         LONG* actual) {
    return OnLayer([&](rundle::Rundle& layer) {
        return layer.ReadTrimmerLevels(prg, ear, max, data, actual);
    });
}
HRESULT TalvorProduct::ReadTrimmerLevelsSafe(IProgrammer2* prg, EarConstants ear, LONG max,
                                             SAFEARRAY** data) {
    if (max < 0)
        return com::ReportError(orsena::DISP_E_BADINDEX_VALUE,
                                "The array must be as large as specified.");
    // At most six levels are read, however large the caller's max: 10 gives room for six and 2
    // gives room for two.
    std::vector<INT> levels(static_cast<std::size_t>(std::min<LONG>(max, 6)));
    LONG actual = 0;
    // The size passed is that of the vector, not the caller's max, so the layer is told of no more
    // room than there is. The plain member takes the lock.
    if (HRESULT hr =
            ReadTrimmerLevels(prg, ear, static_cast<LONG>(levels.size()), levels.data(), &actual);
        FAILED(hr))
        return hr;
    std::vector<LONG> values(levels.begin(), levels.begin() + std::clamp<LONG>(actual, 0, max));
    return com::WriteArrayOut(std::span<const LONG>(values), data);
}

HRESULT TalvorProduct::VBatEnable(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL enablevbat) {
    return OnLayer([&](rundle::Rundle& layer) {
        return layer.VBatEnable(prg, ear, enablevbat != VARIANT_FALSE, def_.configuration);
    });
}
HRESULT TalvorProduct::IsVBatEnabled(IProgrammer2* prg, EarConstants ear, VARIANT_BOOL* out) {
    if (!out)
        return E_POINTER;
    return OnLayer([&](rundle::Rundle& layer) {
        // Starts as false, so a call that fails without setting it reports VARIANT_FALSE beside
        // the failing result.
        bool on = false;
        const HRESULT hr = layer.IsVBatEnabled(prg, ear, &on);
        *out = on ? VARIANT_TRUE : VARIANT_FALSE;
        return hr;
    });
}
HRESULT TalvorProduct::VBatIDExists(VARIANT_BOOL* out) {
    // Answered from the library's configuration alone, so it works without a started layer and
    // takes no lock.
    return Number(rundle::Rundle::VBatIDExists(def_.configuration) ? VARIANT_TRUE : VARIANT_FALSE,
                  out);
}
HRESULT TalvorProduct::ConfiguredWithLibID(LONG* out) {
    return OnLayer([&](rundle::Rundle& layer) { return Number(layer.ConfiguredLibrary(), out); });
}
HRESULT TalvorProduct::ConfiguredWithProdID(LONG* out) {
    return OnLayer([&](rundle::Rundle& layer) { return Number(layer.ConfiguredProduct(), out); });
}
HRESULT TalvorProduct::ConfiguredWithManID(LONG* out) {
    return OnLayer([&](rundle::Rundle& layer) { return Number(layer.ConfiguredMaker(), out); });
}
HRESULT TalvorProduct::SetConfiguredWithParams(LONG libid, LONG prodid, LONG mid) {
    // The three ids are kept by the layer and not by the product, so setting them before the layer
    // has started is refused.
    return OnLayer([&](rundle::Rundle& layer) {
        layer.SetConfiguredWith(libid, prodid, mid);
        return S_OK;
    });
}

} // namespace talvor
