// The core object: the factory of every data object of the family and the holder of the
// two catalogs. Core reads its catalogs through the component categories, Core2 (the
// quick-start form) straight from its own registry lists.
//
// The core keeps only the catalog records, never catalog objects: each catalog and entry
// holds a counted reference to the core, so none of them can outlive it and the two never
// hold each other.
#include "catalog.h"
#include "com/module.h"
#include "com/object.h"
#include "objects.h"

namespace brovik {

namespace {

// Implements the core component: one class template, instantiated twice, that makes the family's
// data objects and hands out two catalogs. Creation reads both record lists once, through
// FinalConstruct and Build, and they are not changed afterwards, so a component installed later
// shows up only in a newly created core. Each request for a catalog builds a fresh object from
// those records through CatalogOf. The Create methods keep nothing in the core: they pass their
// arguments to factory functions, with Fields gathering what the three parameter makers share. The
// class table at the end ties both forms to their class ids and registration data.
constexpr const char* kVersion = "4.2.1 [08/20/2007]";

// Quick is settled at compile time and changes just the source of the records in FinalConstruct;
// everything else is common to both forms.
template <bool Quick>
class CoreObject
    : public com::ComObject<CoreObject<Quick>, ICore, ICore2, ICore3, ISupportErrorInfo> {
public:
    HRESULT FinalConstruct() {
        // Building a catalog never fails the creation: what cannot be read is left out, and
        // a failure part way keeps the entries found before it.
        if constexpr (Quick) {
            programmers_ = Build([](CatalogRecords& r) { ReadList(kProgrammersList, r); });
            libraries_ = Build([](CatalogRecords& r) { ReadList(kLibrariesList, r); });
        } else {
            programmers_ =
                Build([](CatalogRecords& r) { ReadCategory(CATID_BrovikProgrammers, r); });
            libraries_ = Build([](CatalogRecords& r) { ReadCategory(CATID_BrovikLibraries, r); });
        }
        // Reading the registry or the category manager may leave an error object on the thread.
        // Creation succeeds anyway, so it is cleared here, or a caller could later take it for the
        // explanation of some other failure.
        com::ClearErrorInfo();
        return S_OK;
    }

    HRESULT get_Programmers(ICatalog** out) override { return CatalogOf(programmers_, out); }
    HRESULT get_Libraries(ICatalog** out) override { return CatalogOf(libraries_, out); }
    HRESULT get_Version(BSTR* out) override {
        if (!out)
            return E_POINTER;
        *out = com::AllocBstr(kVersion);
        // A null string here means the allocation failed. On success the caller owns the BSTR and
        // frees it.
        return *out ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT CreateMemory(IControllerInfo* info, IParameters* parameters, MemoryConstants memtype,
                         IMemory** out) override {
        return NewMemory(info, parameters, memtype, out);
    }
    HRESULT CreateControllerInfo(BSTR name, INT nmemories, IControllerInfo** out) override {
        return NewControllerInfo(name, nmemories, out);
    }
    // Channel, group, subgroup and the later additions keep the defaults of ParameterFields,
    // because this form has no arguments for them. It is also the one maker that passes true as
    // NewParameter's second argument.
    HRESULT CreateParameter(BSTR name, LONG min, LONG max, LONG initial, ParameterConstants type,
                            BSTR units, ICreateParameter** out) override {
        ParameterFields f;
        const HRESULT hr = Fields(f, name, min, max, initial, type, units);
        if (FAILED(hr))
            return hr;
        // The result travels through a void pointer, so the compiler cannot check it: the iid and
        // the type of out must name the same interface. The same holds for the two makers below.
        return NewParameter(f, true, ICreateParameter::iid, reinterpret_cast<void**>(out));
    }
    HRESULT CreateParameterList(ICreateParameters** out) override { return NewParameters(out); }
    HRESULT CreateValueList(IValueList** out) override { return NewValueList(out); }

    HRESULT CreateParameter2(BSTR name, LONG min, LONG max, LONG initial, ParameterConstants type,
                             BSTR units, LONG chan, LONG group, LONG subgroup,
                             IParameter2** out) override {
        ParameterFields f;
        const HRESULT hr = Fields(f, name, min, max, initial, type, units);
        if (FAILED(hr))
            return hr;
        // Fields fills only the values common to all three makers, so these are set separately,
        // once it has succeeded.
        f.channel = chan;
        f.group = group;
        f.subgroup = subgroup;
        return NewParameter(f, false, IParameter2::iid, reinterpret_cast<void**>(out));
    }
    HRESULT CreateParamGroupList(IParamGroups** out) override { return NewParamGroups(out); }
    HRESULT CreateTextList(ITextList** out) override { return NewTextList(out); }
    // The list keeps the pointer and does not copy the table. The caller must keep data valid
    // until the last reference to the list is released.
    HRESULT CreateFastValueList(LONG n, double* data, IValueList** out) override {
        return NewFastValueList(n, data, out);
    }
    // As with the fast value list, both the table and the texts it points to must outlive the
    // list.
    HRESULT CreateFastTextList(LONG n, BSTR* data, ITextList** out) override {
        return NewFastTextList(n, data, out);
    }

    HRESULT CreateParameter3(BSTR name, LONG min, LONG max, LONG initial, ParameterConstants type,
                             BSTR units, LONG chan, LONG group, LONG subgroup, LONG pid,
                             VARIANT_BOOL trimmercomp, LONG assignedToTrimmer,
                             IParameter3** out) override {
        ParameterFields f;
        const HRESULT hr = Fields(f, name, min, max, initial, type, units);
        if (FAILED(hr))
            return hr;
        f.channel = chan;
        f.group = group;
        f.subgroup = subgroup;
        f.paramId = pid;
        f.trimmerCompatible = trimmercomp;
        f.assignedToTrimmer = assignedToTrimmer;
        return NewParameter(f, false, IParameter3::iid, reinterpret_cast<void**>(out));
    }

private:
    template <class Read>
    static std::shared_ptr<const CatalogRecords> Build(Read&& read) noexcept {
        // Declared outside the try block so that a throw from read leaves the records found before
        // it. If make_shared itself throws, the result is null, which NewCatalog takes as an empty
        // catalog. The function is noexcept, so nothing may escape the catch.
        std::shared_ptr<CatalogRecords> records;
        try {
            records = std::make_shared<CatalogRecords>();
            read(*records);
        } catch (...) {
        }
        return records;
    }

    // Returns S_OK even when no catalog could be made, so a caller has to test the pointer and not
    // just the result. The cast to ICore3 picks one definite path to the ICore base that
    // NewCatalog wants.
    HRESULT CatalogOf(const std::shared_ptr<const CatalogRecords>& records, ICatalog** out) {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        // Without a catalog object the property reads as null.
        if (FAILED(NewCatalog(static_cast<ICore3*>(this), records, out)))
            *out = nullptr;
        return S_OK;
    }

    // Copies both texts, so the caller's strings are not needed after the call. The range is taken
    // as given: min, max and initial are not compared with each other here.
    static HRESULT Fields(ParameterFields& f, BSTR name, LONG min, LONG max, LONG initial,
                          ParameterConstants type, BSTR units) {
        f.name = com::Bstr::Copy(name);
        f.units = com::Bstr::Copy(units);
        // A null name or unit is accepted and stays null. A null copy of a text that was not null
        // means memory ran out, hence the test on both.
        if ((name && f.name.IsNull()) || (units && f.units.IsNull()))
            return E_OUTOFMEMORY;
        f.min = min;
        f.max = max;
        f.initial = initial;
        f.type = type;
        return S_OK;
    }

    // Shared and const: catalogs are built from these lists without changing them, and either
    // pointer may be null after a failed Build.
    std::shared_ptr<const CatalogRecords> programmers_;
    std::shared_ptr<const CatalogRecords> libraries_;
};

using Core = CoreObject<false>;
using Core2 = CoreObject<true>;

// The library's own key beyond the classes and the type library: the AppID.
HRESULT AppIdStep(bool registering) {
    // The same script serves both directions, chosen by registering. NoRemove keeps the AppID key
    // itself on removal, since other servers have their entries under it; the two keys inside
    // belong to this library.
    return com::module::RunScript(R"(
        HKCR
        {
            NoRemove AppID
            {
                {1BC285B0-A10E-11D3-B796-00104B6EFA25} = s 'BROVIK Core'
                Brovik.DLL
                {
                    val AppID = s '{1BC285B0-A10E-11d3-B796-00104B6EFA25}'
                }
            }
        })",
                                  registering);
}

// No code here uses this object by name, and the unnamed namespace hides it from other files, so
// it takes effect through its construction when the library loads. Do not remove it as unused. The
// core classes list no categories of their own and so do not show up in the catalogs; the two
// categories described after them are the ones ReadCategory searches.
const com::module::ClassTable classes{{
                                          {.clsid = CLSID_Core,
                                           .create = &Core::CreateInstance,
                                           .progId = "Brovik.Core.1",
                                           .versionIndependentProgId = "Brovik.Core",
                                           .description = "BROVIK Core Class",
                                           .categories = {},
                                           .typeLib = LIBID_BROVIK,
                                           .programmable = true,
                                           .extra = nullptr},
                                          {.clsid = CLSID_Core2,
                                           .create = &Core2::CreateInstance,
                                           .progId = "Brovik.Core2.1",
                                           .versionIndependentProgId = "Brovik.Core2",
                                           .description = "BROVIK Core Class",
                                           .categories = {},
                                           .typeLib = LIBID_BROVIK,
                                           .programmable = true,
                                           .extra = nullptr},
                                      },
                                      {{CATID_BrovikProgrammers, kProgrammersCategoryText},
                                       {CATID_BrovikLibraries, kLibrariesCategoryText}},
                                      &AppIdStep,
                                      {},
                                      {LIBID_BROVIK, "1.0", "BROVIK 1.0 Type Library"}};

} // namespace

} // namespace brovik
