// Program-wide state of the fitting program: one instance, owned by the program, read and set
// by every page, the fitting session, the screens and the order pages.
//
// The flag names here are the only ones: `Dirty` (the shown page holds unsaved edits),
// `SessionChanged` (a session row was started for the current patient since it was loaded)
// and `Busy` (the program itself fills controls; change handlers do nothing while it is set).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "session_record.h"

namespace corvane {

// Pages of the main window; also the work-order type and the counter type of work-order
// numbers.
enum PageStates : std::uint8_t {
    pagePatient = 0,
    pageCounsel = 1,
    pageOrder = 2,
    pageFitting = 3,
    pageRepair = 4,
    pageReturnForCredit = 5,
    pageLossAndDamage = 6,
    pageNone = 255,
};

constexpr int kSideLeft = 0;
constexpr int kSideRight = 1;
constexpr std::uint8_t kNoSide = 3;

constexpr int kFeatureSwitchCount = 19;
constexpr std::int32_t kWhite = 0xFFFFFF;

struct ProgramState {
    // Pages and sides.
    std::uint8_t PageState = pageNone;
    std::uint8_t PreviousPage = pageNone;
    std::uint8_t CurrentSide = kNoSide;
    bool MonauralView = false;

    // Reference keys: the patient folder is "Data" + DataSetNumber, every reference row is
    // keyed by DataSetNumber and every localised row by LanguageCode.
    std::int32_t DataSetNumber = 0;
    std::int8_t LanguageCode = 1;

    // Set by the program entry: the short date format ("MM/DD/YYYY", "YYYY/MM/DD" or
    // "DD/MM/YYYY") and the user's decimal separator, saved before the program sets '.'.
    std::string ShortDateFormat = "DD/MM/YYYY";
    char SavedDecimalSeparator = '.';

    // Folders, each with a trailing '/'.
    std::string ProgramFolder;
    std::string SharedDataFolder;

    // Index k-1 is switch k.
    std::array<bool, kFeatureSwitchCount> FeatureSwitches{};
    std::array<std::int32_t, 6> Palette{kWhite, kWhite, kWhite, kWhite, kWhite, kWhite};
    std::array<std::int32_t, 2> SideMainColour{kWhite, kWhite};
    std::array<std::int32_t, 2> SideSecondColour{kWhite, kWhite};
    // The per-side text colour ($00BBGGRR), not from the palette: left blue, right maroon.
    std::array<std::int32_t, 2> SideColour{0xFF0000, 0x000080};
    std::int32_t DeviceMatchCode = 0;
    std::int32_t ProgrammerChoice = 6;
    std::int32_t ProgramAll = 0;

    // Flags.
    bool Dirty = false;
    bool SessionChanged = false;
    bool Busy = false;
    bool Leaving = false;
    bool NewPatientPending = false;
    bool Previewing = false;
    bool StartupFind = false;
    bool ScreenLoading = false; // set by the main window before it shows the fitting page

    // Captions and the rows to return to.
    std::string ApplicationTitle = "Corvane Demo Fitting System";
    std::string FileVersion;
    std::string PatientNameText;
    std::string SessionDateText;
    double RememberedSessionDate = 0;
    std::int32_t RememberedPatientId = 0;
    std::string SerialLeft;
    std::string SerialRight;
    std::string CurrentWorkOrderNumber;

    // The session in memory.
    SessionRecord Record;
    ParameterArray WorkingParameters{};
    ParameterArray LastSavedParameters{};
    ParameterArray SnapshotParameters{};
    SideSelectionArray SnapshotSelection{};
    Audiogram WorkingAudiogram{};
    std::array<std::int32_t, 2> WorkingUcl{};
    // 0 none, 1 Sonnik, 2 Brovik, 3 Marlix; 99 a side refused while detection runs.
    std::array<std::int32_t, 2> DeviceKind{};
    // The memory (0-3, A-D) shown and edited on each side; for a Qel instrument its program.
    std::array<std::int16_t, 2> ActiveMemory{};
    // The setting set each side shows and edits: 0 set 1, 1 set 2.
    std::array<std::uint8_t, 2> ActiveSettingSet{};
    // Counts the sessions put in place by a reset or a load: what was kept of one session in
    // memory (the second setting sets) is not carried into the next.
    std::uint32_t SessionLoads = 0;
    std::array<std::int16_t, 2> HighestMemoryIndex{3, 3};
    std::int32_t PatientAgeMonths = 0;
};

// The one instance.
ProgramState& Program();

} // namespace corvane
