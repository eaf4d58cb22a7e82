// Rows of the advisor's parameter-shift table for the setting-set tests, added to the shipped
// table in memory only, and the range the fitting window sets on it before the shifts.
#pragma once

#include <cstdint>

#include "datamodule.h"
#include "state.h"

namespace corvane::test {

struct AdvisorRow {
    std::int32_t index;
    std::int32_t value;
    bool isDelta;
};

constexpr std::int32_t kAdvisorCategory = 60;
constexpr std::int32_t kAdvisorDetail = -11;

// Without a value the row's `val` stays null.
inline void AddAdvisorRow(Tdm& dm, std::int32_t item, std::int32_t circuit, const AdvisorRow& r,
                          bool withValue = true) {
    dataset::Dataset& ds = dm.fwbrovikparams_;
    ds.SetReadOnly(false);
    ds.Append();
    ds.FieldByName("clientidno").SetAsInteger(Program().DataSetNumber);
    ds.FieldByName("catcode").SetAsInteger(kAdvisorCategory);
    ds.FieldByName("itemcode").SetAsInteger(item);
    ds.FieldByName("detailcode").SetAsInteger(kAdvisorDetail);
    ds.FieldByName("circcode").SetAsInteger(circuit);
    ds.FieldByName("paramindex").SetAsInteger(r.index);
    ds.FieldByName("paramname").SetAsString("shift");
    if (withValue)
        ds.FieldByName("val").SetAsInteger(r.value);
    ds.FieldByName("isDelta").SetAsBoolean(r.isDelta);
    ds.Post();
    ds.SetReadOnly(true);
}

// The rows of one item and circuit, as the fitting window ranges the table.
inline void SelectAdvisorItem(Tdm& dm, std::int32_t item, std::int32_t circuit) {
    dataset::Dataset& ds = dm.fwbrovikparams_;
    ds.SetIndexFieldNames("clientidno;catcode;itemcode;detailcode;circcode;paramindex");
    const std::vector<dataset::Value> key{Program().DataSetNumber, kAdvisorCategory, item,
                                          kAdvisorDetail, circuit};
    ds.SetRange(key, key);
}

} // namespace corvane::test
