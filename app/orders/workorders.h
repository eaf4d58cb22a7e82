// The work order as the main window saves and deletes it, and the checks of what is typed
// into it. No Qt: the crash test runs these in a process of its own.
//
// A work order is one `tworkorder_` row with its option rows (`twoitem_`), change requests
// (`twochange_`, repairs) and serial numbers (`twoserno_`, all kinds but new device orders),
// all found by number and kind (Tdm::RestrictToWorkOrder).
//
// Files are written child tables first and `tworkorder_` last when saving, and `tworkorder_`
// first when deleting: a work order that shows after a crash has all its rows written.
#pragma once

#include <string>
#include <string_view>

#include "state.h"

namespace corvane {

class Tdm;

// Option item types (`ItemTypeCode`) of the work-order pages.
constexpr int itWoModelFeature = 5;
constexpr int itWoVolumeControl = 6;
constexpr int itWoVenting = 7;
constexpr int itWoFlexTip = 8;
constexpr int itWoFaceplate = 10;
constexpr int itWoWax = 12;
constexpr int itWoWarrantyOrder = 14;
constexpr int itWoRemoval = 15;
constexpr int itWoWind = 17;
constexpr int itWoVolumeOption = 18;
constexpr int itWoShellLocks = 20;
constexpr int itWoShellOption = 21;
constexpr int itWoBattery = 23;
constexpr int itWoRushOrder = 25;
constexpr int itWoSupplies = 26;
constexpr int itWoRushRepair = 27;
constexpr int itWoReduceBattery = 28;
constexpr int itWoWarrantyRepair = 51;
constexpr int itWoProgram = 52;
constexpr int itWoContact = 53;

// Side of options that belong to the whole work order.
constexpr int kWholeOrder = 2;

struct SerialNumbers {
    std::string Left;
    std::string Right;
};

// Writes the change request of a code ("RR", "AR", "RL", "AL") of the current work order, or
// removes it when the text is empty; the text is cut to what `whattodo` holds.
void SetChangeRequest(Tdm& dm, const ProgramState& state, const std::string& text,
                      const std::string& code);

// The work-order part of the main window's save for the page shown: posts what is being
// edited, writes the serial numbers (all pages but the order page) and the files.
void SaveWorkOrder(Tdm& dm, ProgramState& state, const SerialNumbers& serials);

// Deletes the current work order of the page shown with its rows, and writes the files.
void DeleteWorkOrder(Tdm& dm, ProgramState& state);

// Whether text is an e-mail address in form: one "@" between a local part and a domain of
// dot-separated labels, no spaces or control characters. The empty text is none.
bool IsEmailAddress(std::string_view text);

// The first count characters (UTF-8 code points) of text.
std::string CutToSize(const std::string& text, int count);

} // namespace corvane
