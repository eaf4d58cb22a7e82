// TBaseCalibrationPsl: the calibration table of a device, a record table of (id, values)
// wrapped in 16-word blocks, moved between the instrument and the device's calibration store.
// A platform's class names its commands, its largest table and which items hold one byte per
// channel (packed two to a word); everything else is one 16-bit word a value.
//
//   word 0          0x8000 | number of 16-word blocks
//   words 1..H      header bytes, low byte first: H, then (id, length in words) per item, 251
//   words H+1..     the items' data in header order, then zeros to the end of the last block
//
// Every value is checked before anything is sent: one that would not read back as itself is
// refused, and so is a per-channel item of another count than the instrument's channels. A table
// read from the instrument is checked whole before the store changes.
#pragma once

#include <utility>
#include <vector>

#include "core/model/hal.h"
#include "psl/framework/base_psl.h"

namespace marlix {

inline constexpr LONG CAL_EOH_CODE = 251;
inline constexpr LONG CAL_BLOCK_WORDS = 16;

inline constexpr const char* kCalibrationOutOfRange =
    "A calibration value is out of range for the target DSP platform.";

template <class Derived, class... Interfaces>
class TBaseCalibrationPsl : public TBasePSL<Derived, Interfaces...> {
    using Base = TBasePSL<Derived, Interfaces...>;

public:
    using Item = std::pair<LONG, std::vector<LONG>>;

    LONG GetClassCode() override { return CC_CALIBRATION; }

    // The table of items, as the instrument holds it (whole blocks), for an instrument of
    // channels channels.
    std::vector<LONG> PackTable(const std::vector<Item>& items, LONG channels) {
        std::vector<LONG> header; // bytes
        std::vector<LONG> data;
        for (const auto& [id, values] : items) {
            const bool bytes = calItemIsCompressible(id);
            // One value per channel: another count would be read back padded, or refused.
            if (bytes && static_cast<LONG>(values.size()) != channels)
                RaiseOutOfRange();
            for (LONG v : values)
                if (bytes ? (v < -128 || v > 127) : (v < -32768 || v > 32767))
                    RaiseOutOfRange();
            header.push_back(id);
            LONG words = 0;
            if (bytes) {
                for (size_t i = 0; i < values.size(); i += 2) {
                    const LONG high = i + 1 < values.size() ? values[i + 1] : 0;
                    data.push_back((values[i] & 0xFF) + (high & 0xFF) * 256);
                    ++words;
                }
            } else {
                for (LONG v : values)
                    data.push_back(v & 0xFFFF);
                words = static_cast<LONG>(values.size());
            }
            header.push_back(words);
        }
        header.insert(header.begin(), 0); // H, set below
        header.push_back(CAL_EOH_CODE);
        const LONG h = static_cast<LONG>(header.size() / 2);
        // An id, a length or the header beyond one byte cannot be described.
        for (LONG b : header)
            if (b < 0 || b > 255)
                RaiseOutOfRange();
        if (h > 255)
            RaiseOutOfRange();
        header[0] = h;
        std::vector<LONG> table{0};
        for (size_t i = 0; i < header.size(); i += 2)
            table.push_back(header[i] + header[i + 1] * 256);
        table.insert(table.end(), data.begin(), data.end());
        table.resize(table.size() + (CAL_BLOCK_WORDS - table.size() % CAL_BLOCK_WORDS), 0);
        if (static_cast<LONG>(table.size()) > getMaximumCalibrationBlockLength())
            RaiseOutOfRange();
        table[0] = 0x8000 | static_cast<LONG>(table.size() / CAL_BLOCK_WORDS);
        return table;
    }

    // The items of a table read from the instrument; a table that fails a check is refused.
    std::vector<Item> UnpackTable(const std::vector<LONG>& table, LONG channels) {
        if (table.size() < 2)
            RaiseInvalid();
        const size_t h = static_cast<size_t>(table[1] & 0xFF);
        if (h == 0 || h >= table.size() || ((table[h] >> 8) & 0xFF) != CAL_EOH_CODE)
            RaiseInvalid();
        std::vector<LONG> bytes;
        for (size_t i = 1; i <= h; ++i) {
            bytes.push_back(table[i] & 0xFF);
            bytes.push_back((table[i] >> 8) & 0xFF);
        }
        bytes.erase(bytes.begin());
        bytes.pop_back();
        std::vector<Item> items;
        size_t p = h + 1;
        for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
            const LONG id = bytes[i];
            const size_t length = static_cast<size_t>(bytes[i + 1]);
            if (p + length > table.size())
                RaiseInvalid();
            std::vector<LONG> values;
            for (size_t k = p; k < p + length; ++k) {
                const LONG w = table[k];
                if (calItemIsCompressible(id)) {
                    values.push_back(static_cast<int8_t>(w & 0xFF));
                    values.push_back(static_cast<int8_t>((w >> 8) & 0xFF));
                } else {
                    values.push_back(static_cast<int16_t>(w & 0xFFFF));
                }
            }
            if (calItemIsCompressible(id) && static_cast<LONG>(values.size()) != channels)
                RaiseInvalid();
            items.emplace_back(id, std::move(values));
            p += length;
        }
        return items;
    }

protected:
    TBaseCalibrationPsl() = default;

    virtual bool calItemIsCompressible(LONG id) = 0;
    virtual LONG getWriteCalCommandId() = 0;
    virtual LONG getReadCalCommandId() = 0;
    virtual LONG getMaximumCalibrationBlockLength() = 0;

    GUID DoGetParentGuid() override { return CLSID_Calibration; }

    void Set_Parent(IBaseModule* value) override {
        GUID g{};
        if (!value || FAILED(value->GetGuid(&g)) || g != DoGetParentGuid()) {
            com::ClearErrorInfo();
            RaiseCOMError(CC_CALIBRATION, OC_INCOMPATIBLE_PARAM);
        }
        Base::Set_Parent(value);
    }

    void DoSubmitData() override {
        Base::DoSubmitData();
        ComPtr<ICalibration> store = Store();
        std::vector<Item> items;
        CheckHr(store->GoBOL());
        while (!GetBool([&](VARIANT_BOOL* b) { return store->get_EOL(b); })) {
            LONG id = 0;
            ComPtr<IIntegerList> list;
            CheckHr(store->NextItem(&id, list.put()));
            items.emplace_back(id, Values(list.get()));
        }
        LONG channels = 0;
        CheckHr(this->fDevice->get_NumChannels(&channels));
        ComPtr<IIntegerList> table = CreateList<IIntegerList>();
        for (LONG w : PackTable(items, channels))
            CheckHr(table->Add(w));
        CheckHr(this->fDevice->SubmitProtocolData(getWriteCalCommandId(), table.get()));
    }

    void DoAcquireData() override {
        Base::DoAcquireData();
        ComPtr<ICalibration> store = Store();
        ComPtr<IBaseHAL> hal;
        CheckHr(this->fDevice->get_HAL(hal.put()));
        if (!hal)
            RaiseCOMError(CC_CALIBRATION, OC_MISSING_HAL);
        LONG count = 0;
        CheckHr(hal->AcquireCalibrationBlockCount(&count));
        const LONG blocks = count & 0xF;
        if (blocks == 0 || blocks * CAL_BLOCK_WORDS > getMaximumCalibrationBlockLength())
            RaiseInvalid();
        ComPtr<IIntegerList> list = CreateList<IIntegerList>();
        for (LONG i = 0; i < blocks * CAL_BLOCK_WORDS; ++i)
            CheckHr(list->Add(0));
        CheckHr(this->fDevice->AcquireProtocolData(getReadCalCommandId(), list.get()));
        LONG channels = 0;
        CheckHr(this->fDevice->get_NumChannels(&channels));
        const std::vector<Item> items = UnpackTable(Values(list.get()), channels);
        // Checked whole: only now does the store change.
        CheckHr(store->Clear());
        for (const auto& [id, values] : items) {
            ComPtr<IIntegerList> block = CreateList<IIntegerList>();
            for (LONG v : values)
                CheckHr(block->Add(v));
            CheckHr(store->Add(id, block.get()));
        }
    }

private:
    ComPtr<ICalibration> Store() {
        ComPtr<ICalibration> store = QueryAs<ICalibration>(this->fParent.get());
        if (!store)
            RaiseCOMError(CC_CALIBRATION, OC_INCOMPATIBLE_PARAM);
        return store;
    }
    static std::vector<LONG> Values(IIntegerList* list) {
        std::vector<LONG> out;
        LONG n = 0;
        if (list)
            CheckHr(list->get_Count(&n));
        for (LONG i = 0; i < n; ++i) {
            LONG v = 0;
            CheckHr(list->get_Items(i, &v));
            out.push_back(v);
        }
        return out;
    }
    [[noreturn]] static void RaiseOutOfRange() {
        RaiseCOMError(CC_CALIBRATION, OC_INVALID_CALIBRATION, kCalibrationOutOfRange);
    }
    [[noreturn]] static void RaiseInvalid() {
        RaiseCOMError(CC_CALIBRATION, OC_INVALID_CALIBRATION);
    }
};

} // namespace marlix
