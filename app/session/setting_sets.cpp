// The advisor's parameter shifts and the switch between a side's two setting sets.
#include <algorithm>
#include <array>
#include <cstdint>
#include <exception>
#include <vector>

#include "brovik_product.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "datamodule.h"
#include "device_session.h"
#include "localise.h"

namespace corvane {

namespace {

bool ValidSide(int side) {
    return side >= 0 && side < kSides;
}

bool ValidMemory(int memory) {
    return memory >= 0 && memory < kMemories;
}

struct ParameterShift {
    std::int32_t index;
    std::int32_t value;
    bool isDelta;
};

// The rows of the advisor's table in its current range, in the table's order. A row that names
// no parameter or no value is not a shift.
std::vector<ParameterShift> AdvisorRows() {
    std::vector<ParameterShift> rows;
    Tdm* dm = Tdm::Instance();
    if (!dm || !dm->fwbrovikparams_.Active())
        return rows;
    dataset::Dataset& ds = dm->fwbrovikparams_;
    for (ds.First(); !ds.Eof(); ds.Next()) {
        const dataset::Field& index = ds.FieldByName("paramindex");
        const dataset::Field& value = ds.FieldByName("val");
        if (index.IsNull() || value.IsNull())
            continue;
        rows.push_back(
            {index.AsInteger(), value.AsInteger(), ds.FieldByName("isDelta").AsBoolean()});
    }
    return rows;
}

// A delta of 0 counts as a decrease: it lifts a value below the lower bound to that bound.
// Widened so that no sum of two stored values overflows; every result lies between the two
// values or the bound, so it fits 32 bits again.
std::int32_t Shifted(std::int32_t current, const ParameterShift& row, std::int32_t lowest,
                     std::int32_t highest) {
    if (!row.isDelta)
        return row.value;
    const std::int64_t sum = std::int64_t{current} + row.value;
    if (row.value <= 0)
        return sum > lowest ? static_cast<std::int32_t>(sum) : lowest;
    return sum < highest ? static_cast<std::int32_t>(sum) : highest;
}

// Leaves out the screen reload that follows a sent Sonnik block, for as long as it lives.
class ReloadSuppressed {
public:
    explicit ReloadSuppressed(bool& flag) : flag_(flag), before_(flag) { flag_ = true; }
    ~ReloadSuppressed() { flag_ = before_; }
    ReloadSuppressed(const ReloadSuppressed&) = delete;
    ReloadSuppressed& operator=(const ReloadSuppressed&) = delete;

private:
    bool& flag_;
    bool before_;
};

ComPtr<IParameter> ProductParameter(IParameters* params, LONG index) {
    com::Variant key(index);
    ComPtr<IParameter> p;
    CheckHr(params->get_Item(&key, p.put()));
    if (!p)
        throw DeviceFailure(E_POINTER, "The product returned no parameter.");
    return p;
}

} // namespace

void DeviceSession::ApplyAdvisorParameterShifts(int side) {
    if (!ValidSide(side))
        return;
    const std::vector<ParameterShift> rows = AdvisorRows();
    SideDeviceState& d = Side(side);
    if (Circuit(side) == kSonnikCircuit) {
        const int m = state_.ActiveMemory[side];
        if (ValidMemory(m)) {
            MemoryParameters& slots = state_.WorkingParameters[side][m];
            for (const ParameterShift& row : rows) {
                // Only the slots with bounds are Qel parameters.
                if (row.index < 0 || row.index >= kSonnikBoundSlots)
                    continue;
                const auto i = static_cast<std::size_t>(row.index);
                // The band sliders give their ends the other way round: their slots count
                // steps of attenuation.
                const std::int32_t a = d.SonnikLowest[i];
                const std::int32_t b = d.SonnikHighest[i];
                slots[i] = Shifted(slots[i], row, std::min(a, b), std::max(a, b));
            }
        }
    } else if (d.Product) {
        try {
            ComPtr<IParameters> params;
            CheckHr(d.Product->get_IntParameters(params.put()));
            if (!params)
                throw DeviceFailure(E_POINTER, "The product returned no parameters.");
            LONG count = 0;
            CheckHr(params->get_Count(&count));
            for (const ParameterShift& row : rows) {
                if (row.index < 0 || row.index >= count)
                    continue;
                const ComPtr<IParameter> p = ProductParameter(params.get(), row.index);
                LONG value = 0;
                LONG lowest = 0;
                LONG highest = 0;
                CheckHr(p->get_Value(&value));
                CheckHr(p->get_Min(&lowest));
                CheckHr(p->get_Max(&highest));
                // The core keeps any value it is given: a replacement the parameter cannot
                // take would reach the instrument as it stands.
                if (!row.isDelta && (row.value < lowest || row.value > highest))
                    continue;
                CheckHr(p->put_Value(Shifted(value, row, lowest, highest)));
            }
        } catch (const std::exception& e) {
            // The rows applied so far stay in the product, as after a failed autofit.
            com::ClearErrorInfo();
            dialogs_->Show(e.what(), mtWarning, mbSetOK);
        }
    }
    // The caller reloads the screen: the reload that follows a sent block is left out.
    const ReloadSuppressed suppressed(devices_.SuppressSonnikReload);
    TransferSonnikBlock(side);
}

SettingSets& DeviceSession::Sets() {
    // Another patient's (or session's) set 2 must never reach this one's instruments.
    if (sets_.Session != state_.SessionLoads) {
        sets_ = SettingSets{};
        sets_.Session = state_.SessionLoads;
    }
    return sets_;
}

void DeviceSession::SwitchSettingSet(int side, int set) {
    if (!ValidSide(side))
        return;
    if (SetSessionChangedHook)
        SetSessionChangedHook();
    const int m = state_.ActiveMemory[side];
    if (!ValidMemory(m))
        return;
    std::uint8_t& shown = state_.ActiveSettingSet[side];
    SideParameters& working = state_.WorkingParameters[side];
    SideParameters& setOne = state_.Record.Parameters[side];
    SettingSets& sets = Sets();
    MemoryParameters& copy = sets.Copies[side][m];
    std::uint8_t& copied = sets.Copied[side][m];
    // The memories not shown whose settings set 1 brings back.
    std::array<bool, kMemories> restored{};
    if (set == 2) {
        if (shown == 1)
            return;
        shown = 1;
        // Set 1 comes back for all four memories: all four are kept, or the edits of the
        // memories not shown would be lost on the way back.
        setOne = working;
        if (copied) {
            working[m] = copy;
        } else {
            copied = 1;
            copy = working[m];
        }
    } else {
        if (shown != 1)
            return;
        shown = 0;
        if (copied) {
            copy = working[m];
            for (int k = 0; k < kMemories; ++k)
                restored[k] = k != m && working[k] != setOne[k];
            working = setOne;
        }
    }
    if (IsProductCircuit(Circuit(side))) {
        TransferProductParameters(side, m, kToProduct);
        // The sets are compared by ear: the instrument plays the set shown.
        if (state_.DeviceKind.at(side) == dkBrovik && Side(side).Product)
            WriteProductMemory(kWriteLive, side, m, false);
        if (ReloadBinauralScreenHook)
            ReloadBinauralScreenHook(side);
    } else {
        if (Circuit(side) == kSonnikCircuit) {
            // The instrument holds every program: a memory left while set 2 was shown still
            // carries set 2 there.
            struct Shown {
                std::int16_t& memory;
                std::int16_t before;
                ~Shown() { memory = before; }
            } shownMemory{state_.ActiveMemory[side], state_.ActiveMemory[side]};
            const ReloadSuppressed suppressed(devices_.SuppressSonnikReload);
            for (int k = 0; k < kMemories; ++k) {
                if (!restored[k])
                    continue;
                state_.ActiveMemory[side] = static_cast<std::int16_t>(k);
                TransferSonnikBlock(side);
            }
        }
        TransferSonnikBlock(side);
    }
}

} // namespace corvane
