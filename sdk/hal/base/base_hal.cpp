/*
 * Matches the PSL classes registered on this machine to the firmware modules an instrument
 * reports, and keeps the session state a platform HAL builds on. DoGetCompatibleGuids drives the
 * work: it reads the firmware table through the platform's DoGetFirmwareConfiguration, lists
 * candidates with GetSupportedPSLs, and questions each one through Ask. The matches go to the
 * caller as class ids and stay in fFirmwareConfig, where LocateModuleVersionInfo finds them later.
 * DoConnect empties that table, so lookups fail after a connect until the matching has run again.
 */
#include "hal/base/base_hal.h"

#include <algorithm>
#include <set>

#include "com/activation/activation.h"
#include "com/activation/categories.h"
#include "core/model/base_module.h"

namespace marlix {

ComPtr<IGuidList> GetSupportedPSLs(const CATID& category) {
    ComPtr<IGuidList> result = CreateList<IGuidList>();
    ComPtr<ICatInformation> manager;
    if (FAILED(CoCreateInstance(CLSID_StdComponentCategoriesMgr, nullptr, CLSCTX_INPROC_SERVER,
                                ICatInformation::iid, manager.put_void()))) {
        // A manager that cannot be created lists nothing; its error object is not ours.
        com::TakeErrorInfo();
        return result;
    }
    ComPtr<IEnumGUID> classes;
    CheckHr(manager->EnumClassesOfCategories(1, &category, static_cast<ULONG>(-1), nullptr,
                                             classes.put()));
    // Class ids are fetched one at a time. CheckHr lets S_FALSE through as a success code, so the
    // end of the enumeration has to be recognised by the test on hr and fetched below it.
    GUID clsid{};
    ULONG fetched = 0;
    while (true) {
        const HRESULT hr = classes->Next(1, &clsid, &fetched);
        CheckHr(hr);
        if (hr != S_OK || fetched != 1)
            break;
        CheckHr(result->Add(clsid));
    }
    return result;
}

BaseHal::~BaseHal() = default;

// Gives a reference, so a caller need not test for null; without a session the error is raised
// before the dereference.
IBaseCommSession& BaseHal::RequireSession() const {
    if (!fCommSession)
        RaiseCOMError(CC_BASE_HAL, OC_INVALID_SESSION);
    return *fCommSession;
}

void BaseHal::DoConnect() {
    RequireSession();
    fFirmwareConfig.clear();
}

bool BaseHal::IsCompatiblePSLGuid(const GUID& halGuid) const {
    return halGuid == fCreatedAs;
}

// ModuleId and SubtypeID are the key and must be set by the caller; the other fields are outputs.
// The first matching entry wins, and config stays untouched when the result is false.
bool BaseHal::LocateModuleVersionInfo(TFirmwareConfig& config) const {
    for (const TFirmwareConfig& e : fFirmwareConfig) {
        if (e.ModuleId == config.ModuleId && e.SubtypeID == config.SubtypeID) {
            config.Version = e.Version;
            config.Revision = e.Revision;
            config.Update = e.Update;
            config.GUID = e.GUID;
            return true;
        }
    }
    return false;
}

namespace {

// Calls one getter of the PSL through a member pointer and turns its out parameter into a return
// value, with the HRESULT checked on the way.
template <class T>
T Ask(IBasePSL& psl, HRESULT (IBasePSL::*member)(T*)) {
    T value{};
    CheckHr((psl.*member)(&value));
    return value;
}

} // namespace

ComPtr<IGuidList> BaseHal::DoGetCompatibleGuids() {
    // Cleared before the instrument is read, so a failed read leaves no matches from an earlier
    // call.
    fFirmwareConfig.clear();
    const std::vector<TFirmwareConfig> table = DoGetFirmwareConfiguration();
    if (table.empty())
        RaiseCOMError(CC_BASE_HAL, OC_INCOMPATIBLE_FRAME);

    ComPtr<IGuidList> psls = GetSupportedPSLs(CATID_MARLIX_PSL);
    LONG pslCount = 0;
    CheckHr(psls->get_Count(&pslCount));
    std::vector<GUID> candidates(static_cast<size_t>(pslCount));
    for (LONG i = 0; i < pslCount; ++i)
        CheckHr(psls->get_Items(i, &candidates[static_cast<size_t>(i)]));

    ComPtr<IGuidList> result = CreateList<IGuidList>();
    for (const TFirmwareConfig& module : table) {
        // Ordered sets: "the first" subtype of one is its lowest.
        std::set<LONG> found;
        std::set<LONG> missing;
        std::set<LONG> invalid;
        // The framework is served by no PSL: it is entered with a null class id and adds nothing
        // to the returned list.
        if (module.SubtypeID == PSL_SUBTYPE_FRAMEWORK) {
            found.insert(PSL_SUBTYPE_FRAMEWORK);
            TFirmwareConfig entry = module;
            entry.SubtypeID = PSL_SUBTYPE_FRAMEWORK;
            entry.GUID = GUID_NULL;
            fFirmwareConfig.push_back(entry);
        }
        for (const GUID& clsid : candidates) {
            ComPtr<IBasePSL> psl = CreateObject<IBasePSL>(clsid);
            // The cheap exclusions come first: a PSL for another HAL or another module is passed
            // over and cannot cause an error. A module that no candidate names gets no entry and
            // raises nothing.
            if (!IsCompatiblePSLGuid(Ask(*psl, &IBasePSL::GetHalGuid)))
                continue;
            const LONG firmwareId = Ask(*psl, &IBasePSL::GetFirmwareID);
            if (firmwareId != module.ModuleId)
                continue;
            const LONG subtype = Ask(*psl, &IBasePSL::GetFirmwareSubType);
            const LONG revisionMin = Ask(*psl, &IBasePSL::GetRevisionMin);
            const LONG updateMax = Ask(*psl, &IBasePSL::GetDLLUpdateMax);
            missing.insert(subtype);
            // The PSL must reach down to the module's revision and up to its update. With Revision
            // 260 and Update 3, a PSL with minimum 258 and maximum 5 fits, while one with minimum
            // 261 is recorded as invalid.
            if (module.Revision >= revisionMin && updateMax >= module.Update) {
                if (!found.contains(subtype)) {
                    found.insert(subtype);
                    invalid.erase(subtype);
                    missing.erase(subtype);
                    CheckHr(result->Add(clsid));
                    // The entry keeps the instrument's version numbers but takes subtype and class
                    // id from the PSL, which is what LocateModuleVersionInfo later searches by and
                    // returns.
                    TFirmwareConfig entry = module;
                    entry.SubtypeID = subtype;
                    entry.GUID = clsid;
                    fFirmwareConfig.push_back(entry);
                } else {
                    missing.erase(subtype);
                    auto entry =
                        std::find_if(fFirmwareConfig.begin(), fFirmwareConfig.end(),
                                     [&](const TFirmwareConfig& e) {
                                         return e.ModuleId == firmwareId && e.SubtypeID == subtype;
                                     });
                    if (entry == fFirmwareConfig.end())
                        continue;
                    if (revisionMin == entry->Revision)
                        RaiseCOMError(CC_BASE_HAL, OC_TOO_MANY_PSLS, {module.ModuleId, subtype});
                    if (revisionMin > entry->Revision) {
                        *entry = module;
                        entry->SubtypeID = subtype;
                        entry->GUID = clsid;
                    }
                }
            } else {
                invalid.insert(subtype);
            }
        }
        if (!invalid.empty())
            RaiseCOMError(CC_BASE_HAL, OC_INCOMPATIBLE_PSL, {module.ModuleId, *invalid.begin()});
        if (!missing.empty())
            RaiseCOMError(CC_BASE_HAL, OC_INCOMPATIBLE_PSL, {module.ModuleId, *missing.begin()});
    }
    return result;
}

} // namespace marlix
