// Every library of the SDK's list of deliverables: built, registered, and creatable by its
// ProgID as the class id the documents give it; a PSL library's class also under the PSL
// category. The class ids are written out here as the documents give them.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/model/tests/sdk_fixture.h"
#include "hal/base/base_hal.h"

namespace {

// Checks a fixed table of libraries against the built files and the COM registry. The first test
// loads or registers each entry, creates its class and then compares the PSL category with the
// table; the second registers one library at a time, unregisters it and looks for traces. The kind
// of an entry decides its path: a Flat library is only loaded, a Com library must also be
// creatable and stay out of the category, and a Psl library must be creatable and appear in it.
enum class Kind { Flat, Com, Psl };

// A Flat library has no class, so its entry leaves progId null and clsid zero. Code that uses
// either must skip that kind first.
struct Deliverable {
    const char* library;
    Kind kind;
    const char* progId = nullptr; // one creatable class of the library
    GUID clsid{};
};

// The library name and the first part of the ProgID are separate strings and can differ in case:
// MarlixPelagonAFSModulePsl holds MarlixPelagonAfsModulePsl.PelagonAfsModulePsl. The first must
// match the file name and the second the registered name, so neither can be derived from the
// other.
const Deliverable kDeliverables[] = {
    {"Marlix", Kind::Com, "MARLIX.Device", MakeGuid("{8B2CF683-6A05-4618-9911-2D5867E6E658}")},
    {"MarlixTelvexSession", Kind::Com, "MarlixTelvexSession.TelvexSession",
     MakeGuid("{5449B671-4566-4CD7-8FAD-A6C3412DFB87}")},
    {"MarlixPelagonHal", Kind::Com, "MarlixPelagonHal.PelagonHal",
     MakeGuid("{50B0A31A-728A-4C1E-96F4-33FA73C308A2}")},
    {"QuentaPredict", Kind::Flat},
    {"MarlixTestSystemControl", Kind::Com, "MarlixTestSystemControl.TestBoxList",
     MakeGuid("{C74D8B43-EEE0-42E3-91AE-86E73DD6FE24}")},
    {"MarlixFryeFonix_mBrovik", Kind::Com, "MarlixFryeFonix_mBrovik.FryeFonix",
     MakeGuid("{A38C095F-57E1-45C6-BF98-4CE637EDCFBE}")},
    {"MarlixMDK", Kind::Com, "MarlixMDK.GenericProfileModule",
     MakeGuid("{BD461F21-FE27-4D80-B717-84B6723BC758}")},
    {"MarlixPelagonStdPsl", Kind::Psl, "MarlixPelagonStdPsl.PelagonProfileConfigPsl",
     MakeGuid("{7ADD2766-C8EE-40D7-BDC8-CFD6C3270FE4}")},
    {"MarlixPelagonQuentaModulePsl", Kind::Psl,
     "MarlixPelagonQuentaModulePsl.PelagonQuentaModulePsl",
     MakeGuid("{D5D7C361-6F5C-494E-8124-C2E389C83C72}")},
    {"MarlixPelagonAdmModulePsl", Kind::Psl, "MarlixPelagonAdmModulePsl.PelagonAdmModulePsl",
     MakeGuid("{B17A97D8-02A1-4EF8-9D2A-55F68B02B760}")},
    {"MarlixPelagonMceModulePsl", Kind::Psl, "MarlixPelagonMceModulePsl.PelagonMceModulePsl",
     MakeGuid("{37612184-8D69-444E-9DD2-2DE3CD06D5AE}")},
    {"MarlixPelagonAFSModulePsl", Kind::Psl, "MarlixPelagonAfsModulePsl.PelagonAfsModulePsl",
     MakeGuid("{7DC00F63-3B73-4603-AAFC-C2EAD8A780EE}")},
    {"MarlixPelagonOcModulePsl", Kind::Psl, "MarlixPelagonOcModulePsl.PelagonOcModulePsl",
     MakeGuid("{930A7A5D-9239-497E-8636-55F4732C57A9}")},
    {"MarlixPelagonInrModulePsl", Kind::Psl, "MarlixPelagonInrModulePsl.PelagonInrModulePsl",
     MakeGuid("{151E9899-C47F-4BDB-B09A-82E7DA3D2FC4}")},
    {"MarlixPelagonFdmModulePsl", Kind::Psl, "MarlixPelagonFdmModulePsl.PelagonFdmModulePsl",
     MakeGuid("{D7CF57DD-5171-4B35-B538-DBE7C91A4FAF}")},
    {"MarlixPelagonMmModulePsl", Kind::Psl, "MarlixPelagonMmModulePsl.PelagonMmModulePsl",
     MakeGuid("{C8844F46-85E2-4BED-AF17-A99B8446BDBA}")},
    {"MarlixPelagonCalibrationPsl", Kind::Psl, "MarlixPelagonCalibrationPsl.PelagonCalibrationPsl",
     MakeGuid("{043F838C-1D6B-498F-85A5-19DDF5EFB9DD}")},
    {"MarlixPelagonStimulusModulePsl", Kind::Psl,
     "MarlixPelagonStimulusModulePsl.PelagonStimulusModulePsl",
     MakeGuid("{264675C1-5240-40D5-B30D-616890D90D08}")},
    {"MarlixPelagonFbcModulePsl", Kind::Psl, "MarlixPelagonFbcModulePsl.PelagonFbcModulePsl",
     MakeGuid("{1BA4AA83-8F9F-4352-AA39-DBE8360C485E}")},
    {"MarlixPelagonMDAModulePsl", Kind::Psl, "MarlixPelagonMDAModulePsl.PelagonMDAModulePsl",
     MakeGuid("{40090B20-32DA-4673-90F2-51779D4FA97F}")},
    {"MarlixPelagonBeepTestModulePsl", Kind::Psl,
     "MarlixPelagonBeepTestModulePsl.PelagonBeepTestModulePsl",
     MakeGuid("{BB575B8B-D1BD-49FF-BCBE-956784AE820F}")},
    {"MarlixPelagonStdModules", Kind::Com, "MarlixPelagonStdModules.PelagonDeviceConfig",
     MakeGuid("{80ACE4AF-FD3E-4DAA-A108-ED639B06F2D1}")},
    {"MarlixQuentaModules", Kind::Com, "MarlixQuentaModules.QuentaModule",
     MakeGuid("{DA083A37-E9EA-459F-96C6-87E49403BEC8}")},
    {"MarlixADMModule", Kind::Com, "MarlixADMModule.QuentaADMModule",
     MakeGuid("{34EF7BC0-0B4E-47A0-9B7C-2798DC6B3EF2}")},
    {"MarlixFDMModule", Kind::Com, "MarlixFDMModule.QuentaFDMModule",
     MakeGuid("{E01577F3-6FCE-476C-893C-AD09FA98D33F}")},
    {"MarlixMMModule", Kind::Com, "MarlixMMModule.QuentaMMModule",
     MakeGuid("{3A89AA33-D57C-4325-B519-FF9B0F2FE2F0}")},
    {"MarlixOCModule", Kind::Com, "MarlixOCModule.QuentaOCModule",
     MakeGuid("{36C60FD0-77C5-425E-9994-06A95F67F115}")},
    {"MarlixINRModule", Kind::Com, "MarlixINRModule.QuentaINRModule",
     MakeGuid("{58F11275-86C7-4899-8338-3B8B8FF6CCF6}")},
    {"MarlixAFSModule", Kind::Com, "MarlixAFSModule.QuentaAFSModule",
     MakeGuid("{5A76714A-0526-43B1-AC1D-7E08C9479B32}")},
    {"MarlixMCEModule", Kind::Com, "MarlixMCEModule.QuentaMCEModule",
     MakeGuid("{74D1A825-E433-4C41-A1DF-427A6F835F28}")},
    {"MarlixFBCModule", Kind::Com, "MarlixFBCModule.QuentaFBCModule",
     MakeGuid("{62D35D4D-7934-4F11-88CF-E8AF1DA9D760}")},
    {"MarlixMDAModule", Kind::Com, "MarlixMDAModule.MDAModule",
     MakeGuid("{D5A19190-0B2B-4A4F-969C-66EB6B2F9E9B}")},
    {"MarlixStimulusModule", Kind::Com, "MarlixStimulusModule.QuentaStimulusModule",
     MakeGuid("{739932C6-9EC7-48ED-945A-5CD3270DEA50}")},
    {"MarlixTriBandMCEModule", Kind::Com, "MarlixTriBandMCEModule.TriBandMCEModule",
     MakeGuid("{48018024-AEEF-4319-9983-3F30C04E1C13}")},
};

std::string PathOf(const Deliverable& d) {
    return testsupport::BinDir() + "/lib" + d.library + ".so";
}

// Takes its registry from the base fixture. The tests below do not register Marlix themselves, yet
// the first expects its ProgID to resolve, so that registration has to be in place before a test
// body runs.
class Deliverables : public sdktest::MarlixRegistry {};

TEST_F(Deliverables, EveryLibraryOfTheListIsBuiltRegisteredAndCreatableByItsProgId) {
    // One handle per table entry, under the same index. They live outside the loop so that the
    // libraries stay loaded while the category is read at the end.
    std::vector<dynlib::Library> libraries(std::size(kDeliverables));
    std::vector<const Deliverable*> psls, others;
    for (size_t i = 0; i < std::size(kDeliverables); ++i) {
        const Deliverable& d = kDeliverables[i];
        const bool built = std::filesystem::exists(PathOf(d));
        // A missing file ends the test here, before loading or registering it could fail with a
        // less direct message.
        ASSERT_TRUE(built) << PathOf(d);
        if (d.kind == Kind::Flat) {
            // Loading is the whole test for this kind: there is no ProgID to look up.
            ASSERT_EQ(libraries[i].Load(PathOf(d)), dynlib::Status::Ok) << libraries[i].error();
            continue;
        }
        if (std::string(d.library) != "Marlix") {
            // A fatal failure inside a helper only leaves the helper. The wrapper makes it end
            // this test too, which would otherwise go on with an unregistered library.
            ASSERT_NO_FATAL_FAILURE(RegisterInProcess(PathOf(d), libraries[i]));
        }
        CLSID clsid{};
        ASSERT_EQ(CLSIDFromProgID(d.progId, &clsid), S_OK) << d.progId;
        // Compares the class id that was registered with the one in the table. The object is then
        // created from the registered id, so a mismatch does not hide whether creation works.
        EXPECT_EQ(clsid, d.clsid) << d.progId;
        // Released at the end of each pass, while the library that implements it is still loaded.
        ComPtr<IUnknown> object;
        EXPECT_EQ(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IUnknown::iid,
                                   object.put_void()),
                  S_OK)
            << d.progId << ": " << com::TakeErrorDescription();
        (d.kind == Kind::Psl ? psls : others).push_back(&d);
    }
    // The PSL classes, found through the category as the HAL finds them, and no other.
    ComPtr<IGuidList> category = marlix::GetSupportedPSLs(CATID_MARLIX_PSL);
    // Read once, after the loop has registered the last library; read earlier, it could miss
    // entries.
    const std::vector<GUID> found = sdktest::GuidsOf(category.get());
    for (const Deliverable* psl : psls)
        EXPECT_NE(std::find(found.begin(), found.end(), psl->clsid), found.end()) << psl->library;
    // A module library registers no category.
    for (const Deliverable* other : others)
        EXPECT_EQ(std::find(found.begin(), found.end(), other->clsid), found.end())
            << other->library;
    // Lets go of the list while the libraries are still loaded.
    category.reset();
}

TEST_F(Deliverables, AnUnregisteredLibraryLeavesNeitherItsProgIdNorItsCategoryEntry) {
    for (const Deliverable& d : kDeliverables) {
        // Flat libraries have nothing to unregister. Marlix is left out because its registration
        // does not come from these tests.
        if (d.kind == Kind::Flat || std::string(d.library) == "Marlix")
            continue;
        // Local to the pass, so each library is registered and unregistered before the next one is
        // touched. It also has to outlive the function pointer taken from it below.
        dynlib::Library library;
        ASSERT_NO_FATAL_FAILURE(RegisterInProcess(PathOf(d), library));
        auto unregister = library.Function<HRESULT()>("DllUnregisterServer");
        // Stops before the call if the library does not export the function, as calling through a
        // null pointer would end the whole run.
        ASSERT_NE(unregister, nullptr) << d.library;
        ASSERT_EQ(unregister(), S_OK) << d.library << com::TakeErrorDescription();
        CLSID clsid{};
        // Accepts any failure code, since only the missing ProgID matters.
        EXPECT_TRUE(FAILED(CLSIDFromProgID(d.progId, &clsid))) << d.progId;
        // Read anew in each pass, after the unregistering. For a PSL library this shows that its
        // entry is gone; a Com library should have had none in the first place.
        ComPtr<IGuidList> category = marlix::GetSupportedPSLs(CATID_MARLIX_PSL);
        const std::vector<GUID> found = sdktest::GuidsOf(category.get());
        EXPECT_EQ(std::find(found.begin(), found.end(), d.clsid), found.end()) << d.library;
    }
}

} // namespace
