// The undo history of the fitting session: per side, memory and setting set a list of
// snapshots of slots 0-160 of a parameter memory, in memory only for the time the program runs.
// Every push and undo works on the current side, its active memory and its setting set; an
// undo brings the side's device in line through the stack of its circuit.
//
// GUI thread only.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

#include "session_record.h"
#include "state.h"

namespace corvane {

constexpr int kUndoSlots = 161; // slots 0-160: 160 holds the autofit target
constexpr int kSettingSets = 2;

// 32-bit like the parameter memory it copies, so no value is cut short.
using UndoSnapshot = std::array<std::int32_t, kUndoSlots>;

class UndoHistory {
public:
    explicit UndoHistory(ProgramState& state) : state_(state) {}

    // What an undo calls to bring the device in line, and the fitting window's buttons; each
    // may stay empty.
    std::function<void(int side, int memory)> TransferToProduct;
    std::function<void(int side)> TransferSonnikBlock;
    std::function<void(int side)> ParametersToPrediction;
    std::function<void()> SyncAutofitTargetLookup;
    std::function<void()> UpdateUndoButtons;

    // Records the current side's active memory when it differs from the newest snapshot.
    void Push();
    // Steps back one snapshot (the oldest is the floor) and restores it into the current
    // side's active memory and its device. False when there is nothing to restore.
    bool Pop();

    // 1 when the last push found the settings equal to the newest snapshot.
    std::uint8_t SnapshotUnchanged = 0;

    // The index of the newest snapshot, -1 without one; out-of-range arguments give -1.
    std::int16_t Position(int side, int memory, int settingSet) const;
    // Sets a position the way the advisor's cancel and the screens' rebuild do: -1 empties
    // the list, a lower position drops nothing until the next push.
    void SetPosition(int side, int memory, int settingSet, std::int16_t position);
    // Every list of the side emptied.
    void ClearSide(int side);
    const std::vector<UndoSnapshot>& Snapshots(int side, int memory, int settingSet) const;

private:
    struct List {
        std::vector<UndoSnapshot> snapshots;
        std::int16_t position = -1;
    };
    // The list of the current side, its active memory and setting set; null when no side is
    // current or the memory or set is out of range.
    List* Current(int& side, int& memory);

    ProgramState& state_;
    std::array<std::array<std::array<List, kSettingSets>, kMemories>, kSides> lists_{};
};

} // namespace corvane
