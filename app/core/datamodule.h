// The data module `Tdm`: owns every dataset of the fitting program, opens them from the
// patient folder ("Data0") and the shared folder ("Data"), hands out numbers from `counter_`
// and offers the lookups into the item and relation tables.
//
// Files: the shipped reference tables are loaded read-only. Every table the program writes
// (patients, sessions, work orders, accounts) is kept open in write-back-on-save mode: posts
// change memory, SaveDataSet writes the records changed since the last save as one durable
// transaction, and ReloadDataSet (cancel) drops what was not saved. Session records stay in
// the file until they are read. `counter_` is written at every post: every number drawn is one
// durable transaction before NextCounter returns, so a crash never hands the same number out
// twice.
//
// Errors: the dataset layer's exceptions (a missing or damaged file, a bad value) pass to the
// caller; lookups return their neutral value (0, -1 or empty) for a missing key, and those that
// store into a side's selection throw std::range_error for a code outside 0 to 65535.
//
// GUI thread only. Lookups change the index and current row of `tsitem_` and
// `tsitemrelation_`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dataset/dataset.h"
#include "schemas.h"
#include "state.h"

namespace corvane {

// Item types of `tsitem_` and of the relation type codes.
constexpr std::int32_t itModel = 1;
constexpr std::int32_t itTechnology = 2;
constexpr std::int32_t itCircuit = 3;
constexpr std::int32_t itMemories = 4;
constexpr std::int32_t itModelFeature = 5;
constexpr std::int32_t itColour = 9;
constexpr std::int32_t itOutputGain = 24;
constexpr std::int32_t itProductNumber = 30;
constexpr std::int32_t itSortValue = 33;
constexpr std::int32_t itAutofitTo = 60;
constexpr std::int32_t itLibraryName = 61;
constexpr std::int32_t itApplicationTitle = 62;
constexpr std::int32_t itConfigured = 71;
constexpr std::int32_t itFeatureSwitch = 99;

// Counter types of NextCounter besides the work-order pages (PageState 2, 4, 5, 6).
constexpr std::int32_t kCounterPatient = 0;
constexpr std::int32_t kCounterAccount = 99;

class Tdm {
public:
    // dmCreate: every dataset exists but is closed; OpenDataSet opens each one.
    explicit Tdm(ProgramState& state = Program());
    ~Tdm();
    Tdm(const Tdm&) = delete;
    Tdm& operator=(const Tdm&) = delete;

    // The data module of the program (the last one created and not yet destroyed).
    static Tdm* Instance();

    // ProgramFolder + "Data" + DataSetNumber + "/", and SharedDataFolder.
    std::string PatientFolder() const;
    std::string SharedFolder() const;
    std::string FilePath(const dataset::Dataset& ds) const;

    // Start-up: creates the patient folder when it is missing (for its owner only, as are the
    // three templates it copies into it from the program folder) and names both data folders in
    // "uninstall.ini" (section "SUBFOLDERS"). Returns whether the folder was created. A template
    // that cannot be copied is not reported here; opening its dataset fails instead.
    bool PrepareDataFolders();
    // Opens the 25 start-up datasets in order, makes the clone cursors and moves `clientdata_`
    // to its first row.
    void OpenAll();
    // Palette, feature switches, application title and DeviceMatchCode from the reference
    // tables.
    void ReadReferenceSettings();

    void OpenDataSet(dataset::Dataset& ds);
    // Writes what changed in a dataset since its last save to its file (a no-op for `counter_`);
    // a failed save (full disk, I/O error) throws dataset::FileError and leaves both the file
    // and the records in memory as they were, for another try.
    void SaveDataSet(dataset::Dataset& ds);
    // Drops what was not saved (cancel): the records become the file's again, the dataset stays
    // on its record when that is still there, and the clone cursors follow.
    void ReloadDataSet(dataset::Dataset& ds);

    dataset::Dataset& Table(std::string_view name); // std::out_of_range for an unknown name

    // The patients in case-insensitive order of one search field of the find page (0 last
    // name, 1 first name, 2 home phone, 3 account number): cursors on `newclient_`, each made
    // when first asked for and then kept, so that its index follows each post rather than
    // being sorted again. Callers may move them; std::out_of_range for another field.
    dataset::Dataset& PatientSearch(int field);
    static constexpr std::array<const char*, 4> kSearchFields{"lastname", "firstname",
                                                              "phonenumber", "accountno"};

    std::int32_t NextCounter(std::int32_t counterType);

    std::int32_t ItemCodeByName(std::int32_t itemType, std::string_view name);
    std::string ItemName(std::int32_t itemType, std::int32_t itemCode);
    std::string ProductInfoValue(int side, std::string_view nameTag);
    void LoadMaxMemory(int side);
    std::string RelationName(std::int32_t t1, std::int32_t i1, std::int32_t t2, std::int32_t i2,
                             std::int32_t t3, std::int32_t i3, std::int32_t t4, std::int32_t i4,
                             std::int32_t detailType);
    std::int32_t RelationDetailCode(std::int32_t t1, std::int32_t i1, std::int32_t t2,
                                    std::int32_t i2, std::int32_t t3, std::int32_t i3,
                                    std::int32_t t4, std::int32_t i4, std::int32_t detailType);
    std::int32_t RelationMasterCode(std::int32_t t1, std::int32_t detailType,
                                    std::int32_t detailItem);
    bool ModelHasDetail(int side, std::int32_t featureItem);
    void SelectByProductNumber(std::int32_t productNumber, int side);
    std::int32_t ModelByProductCode(std::int32_t technology, std::int32_t circuit,
                                    std::int32_t productCode);

    // The rows of one work order in `twoitem_`, `twochange_` or `twoserno_`: those of its
    // number and kind (the PageState of its page), and those of its number that files written
    // before the rows kept their kind hold without one. Every kind numbers from 1, so the
    // number alone would give one kind's rows to another.
    void RestrictToWorkOrder(dataset::Dataset& rows, const std::string& number, int kind);
    // Moves to the row of the current work order (number and the kind of the page shown) whose
    // further fields hold values: a row of its kind, else one without a kind.
    bool LocateOrderRow(dataset::Dataset& rows, std::string_view fields,
                        const std::vector<dataset::Value>& values);
    // The current work order's number and kind into the edit buffer of a new row; a row found
    // without a kind takes it too.
    void StampOrderRow(dataset::Dataset& rows);
    // Gives the rows without a kind the kind of the one work order their number and content can
    // belong to (`tworkorder_` must be open); rows that fit several stay without one. Returns
    // the rows changed.
    int AssignLegacyKinds(dataset::Dataset& rows);

    // Work-order options of the current work order.
    void SetWorkOrderChoice(std::int32_t itemType, std::int32_t itemCode, int side);
    void SetWorkOrderItem(std::int32_t itemType, std::int32_t itemCode, int side);
    std::int32_t WorkOrderChoice(std::int32_t itemType, int side);
    void ClearSideChecks(dataset::Dataset& checkList, std::string_view sides);
    // The Tag of a check list (54 to 59), 0 for any other dataset.
    int CheckListTag(const dataset::Dataset& ds) const;

    // Calls out to the pages and the main window; any may be empty.
    std::function<void(bool enabled)> EnableControls;                // ClearSideChecks
    std::function<void(const std::string& field)> RepairSideChanged; // TRepairFrm.CheckSideSerial
    std::function<void(const std::string& field)> ReturnSideChanged; // TRFCFrm.CheckSideSerial
    std::function<double()> Now; // the wall-clock date and time (day count); tests set it

    // The datasets kept in files.
    dataset::Dataset clientdata_{"clientdata_", SchemaOf("clientdata_")};
    dataset::Dataset counter_{"counter_", SchemaOf("counter_")};
    dataset::Dataset errorhin_{"errorhin_", SchemaOf("errorhin_")};
    dataset::Dataset fitwizcat_{"fitwizcat_", SchemaOf("fitwizcat_")};
    dataset::Dataset fwbrovikparams_{"fwbrovikparams_", SchemaOf("fwbrovikparams_")};
    dataset::Dataset fwitem_{"fwitem_", SchemaOf("fwitem_")};
    dataset::Dataset fwitmdetail_{"fwitmdetail_", SchemaOf("fwitmdetail_")};
    dataset::Dataset fwtargmod_{"fwtargmod_", SchemaOf("fwtargmod_")};
    dataset::Dataset label_{"label_", SchemaOf("label_")};
    dataset::Dataset newclient_{"newclient_", SchemaOf("newclient_")};
    dataset::Dataset taccount_{"taccount_", SchemaOf("taccount_")};
    dataset::Dataset tcds_{"tcds_", SchemaOf("tcds_")};
    dataset::Dataset tprofessional_{"tprofessional_", SchemaOf("tprofessional_")};
    dataset::Dataset tscircdesc_{"tscircdesc_", SchemaOf("tscircdesc_")};
    dataset::Dataset tscolor_{"tscolor_", SchemaOf("tscolor_")};
    dataset::Dataset tsitem_{"tsitem_", SchemaOf("tsitem_")};
    dataset::Dataset tsitemrelation_{"tsitemrelation_", SchemaOf("tsitemrelation_")};
    dataset::Dataset tsmodimg_{"tsmodimg_", SchemaOf("tsmodimg_")};
    dataset::Dataset tsmicrec_{"tsmicrec_", SchemaOf("tsmicrec_")};
    dataset::Dataset tsmr_{"tsmr_", SchemaOf("tsmr_")};
    dataset::Dataset tsrange_{"tsrange_", SchemaOf("tsrange_")};
    dataset::Dataset twochange_{"twochange_", SchemaOf("twochange_")};
    dataset::Dataset twoitem_{"twoitem_", SchemaOf("twoitem_")};
    dataset::Dataset tworkorder_{"tworkorder_", SchemaOf("tworkorder_")};
    dataset::Dataset twoserno_{"twoserno_", SchemaOf("twoserno_")};
    dataset::Dataset tad_info_{"tad_info_", SchemaOf("tad_info_")};

    // In-memory check lists of the service pages.
    dataset::Dataset repairitem_;
    dataset::Dataset recase_;
    dataset::Dataset response_;
    dataset::Dataset fit_;
    dataset::Dataset adjust_;
    dataset::Dataset other_;

    // Clone cursors, made by OpenAll.
    dataset::Dataset cloneclient_{"cloneclient_"};
    dataset::Dataset clonedata_{"clonedata_"};
    dataset::Dataset cln_item_{"cln_item_"};
    dataset::Dataset cln_m1_{"cln_m1_"};
    dataset::Dataset clntwoitem_{"clntwoitem_"};

private:
    void Wire();
    void MakePatientCursors();
    std::string SessionLabel(const dataset::RecordView& session);
    void newclient_AfterInsert(dataset::Dataset& ds);
    void clientdata_AfterInsert(dataset::Dataset& ds);
    void tworkorder_AfterInsert(dataset::Dataset& ds);
    void tsitemrelation_CalcFields(dataset::Dataset& ds);
    void WireEnglish(dataset::Dataset& ds, std::string keys, std::string textField);
    void repairitem_AfterPost(dataset::Dataset& ds);
    // A multi-choice option row of the current work order.
    void AppendWorkOrderItem(int side, std::int32_t itemType, std::int32_t itemCode);
    std::uint16_t SelectionCode(std::int32_t code, const char* what) const;

    ProgramState& state_;
    std::map<std::string, dataset::Dataset*, std::less<>> byName_;
    // Private cursors for calculated fields, so that a calculation never moves a caller's row.
    dataset::Dataset itemNames_{"itemNames_"};
    dataset::Dataset patientById_{"patientById_"}; // names the patient of a damaged session
    std::array<dataset::Dataset, 4> search_{
        dataset::Dataset("search_lastname_"), dataset::Dataset("search_firstname_"),
        dataset::Dataset("search_phonenumber_"), dataset::Dataset("search_accountno_")};
    std::map<std::string, std::unique_ptr<dataset::Dataset>, std::less<>> english_;
    Tdm* previous_ = nullptr;
};

} // namespace corvane
