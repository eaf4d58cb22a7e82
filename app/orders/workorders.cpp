/*
 * Saves and deletes a work order across its datasets, picking the child tables by the page shown,
 * and checks or shortens typed text. SetChangeRequest edits and posts one change-request row but
 * leaves the file unwritten; SaveWorkOrder writes that file when the repair page is shown.
 * SaveWorkOrder posts a dataset's pending edit before it saves that dataset. Finding a row of the
 * current order and stamping its key are left to Tdm, so both must go through LocateOrderRow and
 * StampOrderRow.
 */
#include "workorders.h"

#include "datamodule.h"
#include "schemas.h"

namespace corvane {

namespace {

void PostIfEditing(dataset::Dataset& ds) {
    if (ds.Active() && ds.GetState() != dataset::State::Browse &&
        ds.GetState() != dataset::State::Inactive)
        ds.Post();
}

bool IsContinuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

} // namespace

// Counts lead bytes and cuts just before the one that would exceed count, so a multi-byte
// character is never split. "aéb" with count 2 has bytes a, C3, A9, b: the cut comes at index 3
// and keeps three bytes. A count of 0 gives an empty string.
std::string CutToSize(const std::string& text, int count) {
    int seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (IsContinuation(static_cast<unsigned char>(text[i])))
            continue;
        if (seen == count)
            return text.substr(0, i);
        ++seen;
    }
    return text;
}

void SetChangeRequest(Tdm& dm, const ProgramState& state, const std::string& text,
                      const std::string& code) {
    if (state.CurrentWorkOrderNumber.empty() || !dm.twochange_.Active())
        return;
    dataset::Dataset& change = dm.twochange_;
    // There is one row per code. Empty text with no such row changes nothing, so clearing a
    // request twice does no harm.
    const bool found = dm.LocateOrderRow(change, "sidetodo", {code});
    if (text.empty()) {
        if (found)
            change.Delete();
        return;
    }
    if (found) {
        change.Edit();
    } else {
        change.Append();
        change.FieldByName("sidetodo").SetAsString(code);
    }
    dm.StampOrderRow(change);
    change.FieldByName("whattodo")
        .SetAsString(CutToSize(text, TextFieldSize("twochange_", "whattodo")));
    change.Post();
}

void SaveWorkOrder(Tdm& dm, ProgramState& s, const SerialNumbers& serials) {
    const int page = s.PageState;
    const std::string& number = s.CurrentWorkOrderNumber;
    PostIfEditing(dm.tworkorder_);
    if (page == pageRepair) {
        for (dataset::Dataset* ds : {&dm.repairitem_, &dm.recase_, &dm.twochange_})
            PostIfEditing(*ds);
        dm.SaveDataSet(dm.twochange_);
    } else if (page == pageReturnForCredit) {
        for (dataset::Dataset* ds : {&dm.response_, &dm.fit_, &dm.adjust_, &dm.other_})
            PostIfEditing(*ds);
    }
    // A serial-number row belongs to a work order: none is written without one.
    if (page != pageOrder && !number.empty() && dm.twoserno_.Active()) {
        dataset::Dataset& serno = dm.twoserno_;
        if (dm.LocateOrderRow(serno, "", {}))
            serno.Edit();
        else
            serno.Append();
        dm.StampOrderRow(serno);
        const int size = TextFieldSize("twoserno_", "sernoL");
        serno.FieldByName("sernoL").SetAsString(CutToSize(serials.Left, size));
        serno.FieldByName("sernoR").SetAsString(CutToSize(serials.Right, size));
        serno.Post();
        dm.SaveDataSet(serno);
    }
    PostIfEditing(dm.twoitem_);
    dm.SaveDataSet(dm.twoitem_);
    dm.SaveDataSet(dm.tworkorder_);
}

void DeleteWorkOrder(Tdm& dm, ProgramState& s) {
    const int page = s.PageState;
    // A copy taken before the main row goes, so the empty test in deleteRows judges the number the
    // order had on entry.
    const std::string number = s.CurrentWorkOrderNumber;
    if (!dm.tworkorder_.IsEmpty()) {
        dm.tworkorder_.Delete();
        dm.SaveDataSet(dm.tworkorder_);
    }
    auto deleteRows = [&](dataset::Dataset& ds) {
        if (number.empty() || !ds.Active())
            return;
        // The row is located afresh after each deletion, so the loop ends when no row of this
        // order is left.
        while (dm.LocateOrderRow(ds, "", {}))
            ds.Delete();
        dm.SaveDataSet(ds);
    };
    deleteRows(dm.twoitem_);
    if (page == pageRepair)
        deleteRows(dm.twochange_);
    if (page != pageOrder)
        deleteRows(dm.twoserno_);
}

bool IsEmailAddress(std::string_view text) {
    const std::size_t at = text.find('@');
    if (at == std::string_view::npos || at == 0 || text.find('@', at + 1) != std::string_view::npos)
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 0x7F || c == ',' || c == ';' || c == '<' ||
            c == '>' || c == '(' || c == ')' || c == '[' || c == ']' || c == '\\' || c == '"')
            return false;
    const std::string_view local = text.substr(0, at);
    const std::string_view domain = text.substr(at + 1);
    // front() and back() need a non-empty local part, which the test for a leading "@" above has
    // ensured.
    if (local.front() == '.' || local.back() == '.' || local.find("..") != std::string_view::npos ||
        local.size() > 64)
        return false;
    // A domain of at least two labels, none empty, none starting or ending with a hyphen.
    if (domain.size() < 3 || domain.find('.') == std::string_view::npos)
        return false;
    std::size_t start = 0;
    while (start <= domain.size()) {
        const std::size_t dot = domain.find('.', start);
        // For the last label dot is npos, and substr then takes the rest of the domain. "b.c"
        // gives "b", then "c", and the loop stops.
        const std::string_view label =
            domain.substr(start, dot == std::string_view::npos ? dot : dot - start);
        if (label.empty() || label.front() == '-' || label.back() == '-' || label.size() > 63)
            return false;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    return true;
}

} // namespace corvane
