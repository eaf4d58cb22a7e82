/*
 * Each push or undo asks the program state which list is current and works on that one alone. A
 * push drops whatever had been undone and puts a copy of the working parameters behind the list's
 * position; an undo moves the position back and copies that snapshot into the working parameters.
 * Only then do the callbacks run, so the device is brought in line with values already restored.
 * An index out of range leaves the lists as they are and gives an empty answer.
 */
#include "undo_history.h"

#include <algorithm>

#include "fitting_session.h"

namespace corvane {

namespace {

bool InRange(int side, int memory, int settingSet) {
    return side >= 0 && side < kSides && memory >= 0 && memory < kMemories && settingSet >= 0 &&
           settingSet < kSettingSets;
}

// Circuit 4 lies in the gap between the two ranges, so an undo there makes no product transfer.
bool IsProductStack(int circuit) {
    return (circuit >= 1 && circuit <= 3) || (circuit >= 5 && circuit <= 50);
}

} // namespace

UndoHistory::List* UndoHistory::Current(int& side, int& memory) {
    side = state_.CurrentSide;
    if (side < 0 || side >= kSides)
        return nullptr;
    // The side is checked before it indexes the state's arrays; InRange can only judge the memory
    // and set afterwards.
    memory = state_.ActiveMemory[side];
    const int set = state_.ActiveSettingSet[side];
    if (!InRange(side, memory, set))
        return nullptr;
    return &lists_[side][memory][set];
}

void UndoHistory::Push() {
    int side = 0;
    int memory = 0;
    List* list = Current(side, memory);
    if (!list)
        return;
    // A Qel screen loading its controls sends its block; that is no edit.
    if (state_.ScreenLoading && state_.Record.Selection[side][selCircuit] == kSonnikCircuit)
        return;
    const MemoryParameters& working = state_.WorkingParameters[side][memory];
    const int n = list->position;
    // With an empty list n is -1 and the test stops before indexing. Slots from 161 up are not
    // compared, so a change there alone records nothing.
    const bool equal = n >= 0 && std::equal(working.begin(), working.begin() + kUndoSlots,
                                            list->snapshots[static_cast<std::size_t>(n)].begin());
    SnapshotUnchanged = equal ? 1 : 0;
    if (!equal) {
        // What was undone is dropped: the new snapshot follows the position.
        list->snapshots.resize(static_cast<std::size_t>(n + 1));
        // With four snapshots and position 1, the resize keeps 0 and 1, this becomes number 2, and
        // 2 and 3 are gone.
        UndoSnapshot& s = list->snapshots.emplace_back();
        std::copy(working.begin(), working.begin() + kUndoSlots, s.begin());
        list->position = static_cast<std::int16_t>(n + 1);
    }
    if (UpdateUndoButtons)
        UpdateUndoButtons();
}

bool UndoHistory::Pop() {
    int side = 0;
    int memory = 0;
    List* list = Current(side, memory);
    if (!list || list->position < 0)
        return false;
    // At position 0 nothing moves, yet the oldest snapshot is restored again and the result is
    // still true.
    if (list->position > 0)
        --list->position;
    const UndoSnapshot& s = list->snapshots[static_cast<std::size_t>(list->position)];
    MemoryParameters& working = state_.WorkingParameters[side][memory];
    std::copy(s.begin(), s.end(), working.begin());
    if (SyncAutofitTargetLookup)
        SyncAutofitTargetLookup();
    const int circuit = state_.Record.Selection[side][selCircuit];
    if (IsProductStack(circuit)) {
        if (TransferToProduct)
            TransferToProduct(side, memory);
    } else if (circuit == kSonnikCircuit) {
        if (TransferSonnikBlock)
            TransferSonnikBlock(side);
    } else if (circuit == kSdkCircuit) {
        if (ParametersToPrediction)
            ParametersToPrediction(side);
    }
    return true;
}

std::int16_t UndoHistory::Position(int side, int memory, int settingSet) const {
    if (!InRange(side, memory, settingSet))
        return -1;
    return lists_[side][memory][settingSet].position;
}

void UndoHistory::SetPosition(int side, int memory, int settingSet, std::int16_t position) {
    if (!InRange(side, memory, settingSet))
        return;
    List& list = lists_[side][memory][settingSet];
    const auto count = static_cast<std::int16_t>(list.snapshots.size());
    // With three snapshots a position of 7 becomes 2; with none the upper bound is -1 too.
    list.position = std::clamp<std::int16_t>(position, -1, static_cast<std::int16_t>(count - 1));
    if (list.position < 0)
        list.snapshots.clear();
}

void UndoHistory::ClearSide(int side) {
    if (side < 0 || side >= kSides)
        return;
    for (auto& memory : lists_[side])
        for (List& list : memory)
            list = List{};
}

const std::vector<UndoSnapshot>& UndoHistory::Snapshots(int side, int memory,
                                                        int settingSet) const {
    // The result is a reference, so the empty answer needs a vector that outlives the call.
    static const std::vector<UndoSnapshot> kNone;
    if (!InRange(side, memory, settingSet))
        return kNone;
    return lists_[side][memory][settingSet].snapshots;
}

} // namespace corvane
