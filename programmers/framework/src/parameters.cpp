/*
 * Turns static definition rows into live parameter lists made by the core, and reads, sets or
 * checks parameters by name. Get, Set and Check share Lookup, which asks the list for one item;
 * the two builders share one loop that creates each parameter, fills its value list and appends
 * it. The first failing call ends a build and the partial list is released.
 */
#include "programmer/parameters.h"

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/unknown.h"
#include "com/variant.h"

namespace programmer {
namespace {

// The name travels as a variant, so the list looks it up as a key and not as a position.
HRESULT Lookup(IParameters* params, std::u16string_view name, ComPtr<IParameter>& out) {
    if (!params)
        return E_POINTER;
    com::Variant index{name};
    return params->get_Item(&index, out.put());
}

} // namespace

HRESULT GetParameterValue(IParameters* params, std::u16string_view name, LONG* value) {
    if (!value)
        return E_POINTER;
    *value = 0;
    ComPtr<IParameter> p;
    HRESULT hr = Lookup(params, name, p);
    if (FAILED(hr))
        return hr;
    return p->get_Value(value);
}

HRESULT SetParameterValue(IParameters* params, std::u16string_view name, LONG value) {
    ComPtr<IParameter> p;
    HRESULT hr = Lookup(params, name, p);
    if (FAILED(hr))
        return hr;
    return p->put_Value(value);
}

HRESULT BuildMemoryParameters(ICore* core, const MemoryParameterDefinition* rows, int32_t n,
                              IParameters** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    // Null rows are fine when n is 0; that is how an empty list is made.
    if (!core || (n > 0 && !rows))
        return E_POINTER;
    ComPtr<ICreateParameters> list;
    HRESULT hr = core->CreateParameterList(list.put());
    if (FAILED(hr))
        return hr;
    for (int32_t i = 0; i < n; ++i) {
        const MemoryParameterDefinition& row = rows[i];
        com::Bstr name{std::u16string_view(row.name ? row.name : u"")};
        com::Bstr units{std::u16string_view(row.units ? row.units : u"")};
        ComPtr<ICreateParameter> created;
        hr = core->CreateParameter(name.get(), row.minimum, row.maximum, row.initial, row.type,
                                   units.get(), created.put());
        if (FAILED(hr))
            return hr;
        ComPtr<IParameter> param;
        hr = created.As(param);
        if (FAILED(hr))
            return hr;
        // The parameter's range refers to these values by index, so they are added in table order.
        if (row.type == fList && row.count > 0) {
            ComPtr<IValueList> values;
            hr = param->get_List(values.put());
            if (FAILED(hr))
                return hr;
            if (!values)
                return E_POINTER;
            for (int32_t k = 0; k < row.count; ++k) {
                hr = values->Add(row.values[k]);
                if (FAILED(hr))
                    return hr;
            }
        }
        hr = list->Add(param.get());
        if (FAILED(hr))
            return hr;
    }
    // The caller gets a reference of its own; the one in `list` ends with this function.
    return list->QueryInterface(IParameters::iid, reinterpret_cast<void**>(out));
}

HRESULT BuildMemoryParametersOfKind(ICore* core, Chip chip, MemoryConstants kind,
                                    IParameters** out) {
    const ControllerDescriptor& c = DescriptorOf(chip);
    for (int m = 0; m < c.memoryCount; ++m) {
        // The default variant matters: for fResistor on the KM7031 it gives memory 0 with eight
        // rows, where variant 0 has none.
        const MemoryDescriptor* d = c.Memory(m, c.layoutVariant);
        if (d && d->type == kind)
            return BuildMemoryParameters(core, d->rows, d->rowCount, out);
    }
    return BuildMemoryParameters(core, nullptr, 0, out);
}

HRESULT CheckMemoryParameters(const MemoryParameterDefinition* rows, IParameters* params,
                              int32_t n) {
    if (!params || (n > 0 && !rows))
        return E_POINTER;
    for (int32_t i = 0; i < n; ++i) {
        ComPtr<IParameter> p;
        if (FAILED(Lookup(params, rows[i].name ? rows[i].name : u"", p)) || !p) {
            // The failed lookup may have left an error object, and callers are to get E_FAIL
            // without text.
            com::ClearErrorInfo();
            return E_FAIL;
        }
    }
    return S_OK;
}

} // namespace programmer
