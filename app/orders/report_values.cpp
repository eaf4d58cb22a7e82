/*
 * Fills one side's part of the session report (row captions, memory headers and cell texts) from
 * the parameter values in the program state and, for product families, from the product's COM
 * parameter objects. The side's circuit number picks the way: a table-driven family, or a layout
 * of its own for circuits 4 and 99; with another circuit just the headers are written. A value row
 * first builds its list of texts, and the stored value of a memory then picks the entry. Row
 * numbers start at 1 and tie the tables, the special-row constants and the field names together. A
 * failing COM call throws ParameterTextError and leaves the build partly filled.
 */
#include "report_values.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <utility>

#include "com/errorinfo.h"
#include "com/variant.h"
#include "datamodule.h"
#include "localise.h"
#include "parameter_texts.h"

namespace corvane {
namespace {

// One report row: the text number of its caption and a parameter number. For ordinary product rows
// that number serves twice, as the product's parameter index and as the slot in each memory; in a
// family's extended rows it indexes the separate extended parameter list instead.
struct RowEntry {
    std::uint16_t label;
    int param;
};

// A row that has a meaning in one input mode only. In a memory stored with another mode its cell
// reads "n/a".
struct ModeBound {
    int row;
    int mode;
};

// Translates a stored input-mode value to the code of its model-feature name; the two numberings
// differ, so a value must not be used as a code directly.
struct ModeItem {
    int value;
    int item; // of item type 5
};

// Everything that distinguishes one product family's report. The row fields are positions in
// `rows`, so inserting or removing a row shifts the on/off, mode, bound, extended and switch rows
// behind it, and they must be changed together. The spans only refer to the arrays below and own
// nothing.
struct ProductFamily {
    std::span<const RowEntry> rows; // row r is rows[r - 1]
    std::span<const int> onOffRows;
    int modeRow;
    std::span<const ModeItem> modeItems;
    std::span<const ModeBound> modeBound;
    int firstExtendedRow; // 0: none
    int switchRow;        // 0: none
};

// The text after this one is "on": OnOff adds the stored 0 or 1, giving text 200 or 201.
constexpr std::uint16_t kOff = 200;
constexpr std::uint16_t kNotApplicable = 397;
constexpr int kModelFeatureType = 5;
constexpr int kAutofitToType = 60;
// Read in each memory in use; its value is the code, within item type 60, of the name printed
// under the memory's header.
constexpr int kAutofitToSlot = 160;
// Read from memory A alone, for the whole side. It holds a zero-based index, so 2 means that three
// memories get cells.
constexpr int kHighestActiveSlot = 223;
// Extended values lie from here on in memory A, in the order of the extended map and not by
// parameter number.
constexpr int kExtendedFirstSlot = 120;
// Marks a map entry without a parameter, so 255 can't be used as a parameter number.
constexpr std::uint8_t kNoExtended = 255;

// clang-format off
constexpr RowEntry kOrsenaRows[] = {
    {106, 89}, {107, 4}, {108, 67}, {109, 68}, {110, 87}, {109, 88}, {111, 104}, {112, 105},
    {114, 92}, {115, 94}, {116, 95}, {308, 52}, {309, 53}, {310, 54}, {311, 55}, {312, 56},
    {313, 57}, {314, 58}, {315, 59}, {316, 60}, {317, 61}, {318, 62}, {319, 63}, {121, 64},
    {122, 65}, {123, 66}, {320, 9}, {321, 10}, {322, 11}, {323, 12}, {324, 13}, {325, 14},
    {326, 15}, {327, 16}, {328, 5}, {329, 6}, {330, 7}, {331, 8}, {332, 0}, {333, 1},
    {334, 2}, {335, 3}, {336, 17}, {337, 18}, {338, 19}, {339, 20}, {340, 21}, {341, 22},
    {342, 23}, {343, 24}, {344, 69}, {345, 70}, {346, 71}, {347, 72}, {348, 73}, {349, 74},
    {350, 75}, {351, 76}, {352, 77}, {353, 78}, {354, 79}, {355, 80}, {356, 81}, {357, 82},
    {358, 83}, {359, 84}, {360, 85}, {361, 86}, {362, 25}, {363, 26}, {364, 27}, {365, 28},
    {366, 30}, {367, 31}, {368, 32}, {369, 33}, {370, 35}, {371, 36}, {372, 37}, {373, 38},
    {374, 40}, {375, 41}, {376, 42}, {377, 43}, {378, 44}, {379, 45}, {380, 46}, {381, 47},
    {382, 48}, {383, 49}, {384, 50}, {385, 51}, {386, 29}, {387, 34}, {388, 39}, {389, 101},
    {390, 102}, {391, 7}, {392, 8}, {393, 9}, {394, 10}, {395, 11}, {396, 14},
};
// Same captions as the table above in many rows, but with other parameter numbers: text 114, the
// input mode, reads parameter 68 here and 92 there.
constexpr RowEntry kOrsenaDemoRows[] = {
    {106, 65}, {107, 4}, {108, 63}, {110, 64}, {111, 76}, {112, 77}, {114, 68}, {115, 71},
    {398, 52}, {309, 53}, {310, 54}, {311, 55}, {313, 56}, {316, 57}, {399, 58}, {400, 59},
    {121, 60}, {122, 61}, {123, 62}, {320, 9}, {321, 10}, {322, 11}, {323, 12}, {324, 13},
    {325, 14}, {326, 15}, {327, 16}, {328, 5}, {329, 6}, {330, 7}, {331, 8}, {332, 0},
    {333, 1}, {334, 2}, {335, 3}, {336, 17}, {337, 18}, {338, 19}, {339, 20}, {340, 21},
    {341, 22}, {342, 23}, {343, 24}, {362, 25}, {363, 26}, {364, 27}, {365, 28}, {366, 30},
    {367, 31}, {368, 32}, {369, 33}, {370, 35}, {371, 36}, {372, 37}, {373, 38}, {374, 40},
    {375, 41}, {376, 42}, {377, 43}, {378, 44}, {379, 45}, {380, 46}, {381, 47}, {382, 48},
    {383, 49}, {384, 50}, {385, 51}, {386, 29}, {387, 34}, {388, 39}, {389, 73}, {390, 74},
    {391, 7}, {392, 8}, {393, 9}, {394, 10}, {395, 11},
};
constexpr RowEntry kKx2104Rows[] = {
    {106, 31}, {107, 7}, {108, 9}, {283, 10}, {110, 11}, {109, 12}, {121, 0}, {114, 30},
    {324, 3}, {325, 4}, {332, 2}, {336, 5}, {337, 6}, {344, 18}, {345, 19}, {346, 20},
    {347, 21}, {348, 22}, {349, 23}, {350, 24}, {351, 25}, {352, 26}, {353, 27}, {354, 28},
    {355, 29}, {356, 32}, {357, 33}, {358, 34}, {389, 16}, {390, 17}, {391, 14}, {392, 15},
};
constexpr RowEntry kKx2117Rows[] = {
    {106, 20}, {107, 7}, {108, 10}, {283, 11}, {110, 12}, {109, 13}, {121, 0}, {114, 19},
    {324, 3}, {325, 4}, {332, 2}, {336, 5}, {337, 6}, {404, 21}, {405, 22}, {386, 23},
    {387, 24}, {406, 25}, {407, 26}, {408, 27}, {409, 28}, {389, 17}, {390, 18}, {391, 15},
    {392, 16},
};
// Rows 28-31 read the configuration field their texts describe: tone frequency (slot 30),
// tone level (29), power-on delay (32) and power-on level (31).
constexpr RowEntry kSonnikRows[] = {
    {106, 1}, {107, 4}, {111, 3}, {112, 5}, {114, 0}, {308, 14}, {309, 15}, {310, 16},
    {311, 17}, {312, 18}, {313, 19}, {314, 20}, {315, 21}, {316, 22}, {317, 23}, {318, 24},
    {410, 25}, {324, 6}, {325, 7}, {326, 8}, {327, 9}, {411, 10}, {412, 11}, {413, 12},
    {414, 13}, {415, 27}, {416, 28}, {161, 30}, {431, 29}, {396, 32}, {417, 31},
};
// clang-format on

constexpr int kOrsenaOnOff[] = {4, 6, 8, 95};
// Row 6 is parameter 77 and row 70 is parameter 39; both are positions in the demo table, not
// parameter numbers.
constexpr int kOrsenaDemoOnOff[] = {6, 70};
constexpr int kTalvorOnOff[] = {6};
// The product's input modes, as the screens choose them: 0 omni, 2 directional, 3 telecoil,
// 4 microphone plus telecoil, 5 rear only, 8 adaptive directional.
constexpr ModeItem kOrsenaModes[] = {{0, 1}, {2, 3}, {3, 2}, {4, 5}, {5, 6}, {8, 4}};
constexpr ModeItem kOrsenaDemoModes[] = {{0, 1}, {2, 3}, {3, 2}};
// 0 omni, 1 telecoil.
constexpr ModeItem kTalvorModes[] = {{0, 1}, {1, 2}};
// Row 10 holds a value in directional mode (2) and row 11 in microphone plus telecoil mode (4).
constexpr ModeBound kOrsenaBound[] = {{10, 2}, {11, 4}};
constexpr ModeBound kOrsenaDemoBound[] = {{8, 2}};

// The numbers are mode row 9, first extended row 98 and switch row 101. From row 98 the parameter
// numbers start again at 7, because they index the extended list.
constexpr ProductFamily kOrsena{kOrsenaRows, kOrsenaOnOff, 9, kOrsenaModes, kOrsenaBound, 98, 101};
constexpr ProductFamily kOrsenaDemo{
    kOrsenaDemoRows, kOrsenaDemoOnOff, 7, kOrsenaDemoModes, kOrsenaDemoBound, 73, 76};
// No mode-bound and no extended rows: the zeros switch both off, since rows are counted from 1.
constexpr ProductFamily kKx2104{kKx2104Rows, kTalvorOnOff, 8, kTalvorModes, {}, 0, 0};
constexpr ProductFamily kKx2117{kKx2117Rows, kTalvorOnOff, 8, kTalvorModes, {}, 0, 0};

// Ties the table lengths to the row numbers used above. The longest table fills all 103 report
// rows; a longer one would write past the label array. A failure here means that the positional
// constants need another look too.
static_assert(std::size(kOrsenaRows) == 103 && std::size(kOrsenaDemoRows) == 77 &&
              std::size(kKx2104Rows) == 32 && std::size(kKx2117Rows) == 25 &&
              std::size(kSonnikRows) == 31);

constexpr int kSonnikLastRow = 31;
constexpr int kSonnikInputRow = 5;
// These rows hold a plain 0 or 1 and are handled before the text lists, which have no entries for
// them.
constexpr int kSonnikOnOff[] = {4, 26, 27};
// Configuration rows: their slots live in memory A only.
constexpr int kSonnikFirstConfigRow = 26;
constexpr int kMarlixLastRow = 36;
// The device's input modes 1-5 are the model features of the same codes; 0 is "none found".
constexpr int kMarlixLastInput = 5;

// Circuits 4 and 99 have no family and give null; Run handles them itself. The pointer also
// identifies the family, as ProductRows compares its address with kOrsena, so return these objects
// and never copies.
const ProductFamily* FamilyOf(int circuit) {
    if (circuit == 1 || circuit == 2)
        return &kOrsena;
    if (circuit >= 9 && circuit <= 22)
        return &kOrsenaDemo;
    if (circuit == 7 || circuit == 8)
        return &kKx2104;
    if (circuit == 5 || circuit == 6)
        return &kKx2117;
    return nullptr;
}

bool Contains(std::span<const int> rows, int row) {
    return std::find(rows.begin(), rows.end(), row) != rows.end();
}

// Turns a failed COM call into an exception. The error description is fetched first, before
// another call can replace it; without one the text is the code itself, such as 0x80004005.
void Check(HRESULT hr) {
    if (FAILED(hr)) {
        std::string text = com::TakeErrorDescription();
        if (text.empty()) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            text = code;
        }
        throw ParameterTextError(text);
    }
}

// Fetches one parameter from the ordinary or the extended list. A call can succeed and still hand
// back null, so both pointers are tested as well as the result. A missing parameter throws; report
// rows ask HasParameter first to leave the row blank instead.
ComPtr<IParameter> ParameterAt(IProduct2* product, bool extended, int index) {
    ComPtr<IParameters> list;
    Check(extended ? product->get_ExtParameters(list.put())
                   : product->get_IntParameters(list.put()));
    if (!list)
        throw ParameterTextError("The product has no parameter list.");
    com::Variant key(static_cast<std::int32_t>(index));
    ComPtr<IParameter> p;
    Check(list->get_Item(&key, p.put()));
    if (!p)
        throw ParameterTextError("The product has no parameter " + std::to_string(index) + ".");
    return p;
}

// Whether the product has parameter `index`: the products of one circuit family differ in
// their last parameters (the demo product of circuit 2 has neither noise reduction nor the
// feedback canceller), and a row of a parameter the product lacks prints nothing.
bool HasParameter(IProduct2* product, bool extended, int index) {
    ComPtr<IParameters> list;
    Check(extended ? product->get_ExtParameters(list.put())
                   : product->get_IntParameters(list.put()));
    // Stays 0 when the product has no list, so every index then counts as missing.
    LONG count = 0;
    if (list)
        Check(list->get_Count(&count));
    return index >= 0 && index < count;
}

// The parameter's range, kept to what a report row holds (-128..127).
std::pair<int, int> RangeOf(IParameter* p) {
    // Both ends are clamped: a range of 0..200 becomes 0..127, and a stored 150 then prints an
    // empty cell.
    LONG min = 0;
    LONG max = 0;
    Check(p->get_Min(&min));
    Check(p->get_Max(&max));
    constexpr LONG kLow = std::numeric_limits<std::int8_t>::min();
    constexpr LONG kHigh = std::numeric_limits<std::int8_t>::max();
    return {static_cast<int>(std::clamp(min, kLow, kHigh)),
            static_cast<int>(std::clamp(max, kLow, kHigh))};
}

// Gives 0 for a circuit without a family or a family without a switch row; 0 is no valid row, so
// callers that may pass row 0 must test for it.
int SwitchRowOf(int circuit) {
    const ProductFamily* family = FamilyOf(circuit);
    return family ? family->switchRow : 0;
}

// Without a data module the name is empty rather than an error, so the report can still be built.
std::string ItemName(int type, int code) {
    Tdm* dm = Tdm::Instance();
    return dm ? dm->ItemName(type, code) : std::string();
}

std::string Number(long v) {
    return std::to_string(v);
}

// Does one fill of one side. It keeps references to the build, the state and the side's memories
// and a view of the map, so all of them must outlive Run. `highest_` is read through `memories_`
// and must stay declared after it, because members are initialised in declaration order.
class SideFill {
public:
    SideFill(ReportBuild& build, int side, IProduct2* product, ProgramState& state,
             std::span<const std::uint8_t> extendedMap)
        : build_(build), side_(side), product_(product), state_(state), extendedMap_(extendedMap),
          memories_(state.WorkingParameters.at(side)), highest_(memories_[0][kHighestActiveSlot]) {}

    void Run() {
        Headers();
        // The circuit comes from the selection in the current record. The passed product is not
        // checked against it, so the caller has to hand over the product of the same side.
        const int circuit = state_.Record.Selection.at(side_)[selCircuit];
        if (const ProductFamily* family = FamilyOf(circuit))
            ProductRows(*family, circuit);
        else if (circuit == 4)
            SonnikRows();
        else if (circuit == 99)
            MarlixRows();
    }

private:
    // Memory m uses entry 1 + m for page 1 and 5 + m for page 2; entries 0 and 9, the corners, are
    // left alone. This goes by HighestMemoryIndex, while the cells go by slot 223, so the two must
    // agree for headers and columns to match.
    void Headers() {
        auto& headers = build_.MemoryHeaders[static_cast<std::size_t>(side_)];
        for (int m = 0; m < kMemories; ++m) {
            ReportLabel& page1 = headers[static_cast<std::size_t>(1 + m)];
            ReportLabel& page2 = headers[static_cast<std::size_t>(5 + m)];
            // A memory not in use has both headers disabled and gets neither caption nor colour.
            if (m > state_.HighestMemoryIndex.at(side_)) {
                page1.Enabled = page2.Enabled = false;
                continue;
            }
            // The page 1 header has two parts, the memory's text (167 for the first memory, 168
            // for the second) and its item name. Page 2 gets just the colour here.
            page1.Caption = LabelText(static_cast<std::uint16_t>(167 + m)) + "\n\r" +
                            ItemName(kAutofitToType, memories_[m][kAutofitToSlot]);
            page1.Colour = page2.Colour = state_.SideColour.at(side_);
        }
    }

    void Name(int row, std::string caption) {
        build_.RowLabels[static_cast<std::size_t>(side_)][static_cast<std::size_t>(row)].Caption =
            std::move(caption);
    }
    // Hides the labels a shorter table doesn't reach, 33 to 103 for a table of 32 rows. Nothing
    // here shows a label again, so each fill needs a fresh build.
    void DisableRowsAfter(int last) {
        for (int r = last + 1; r <= kReportRows; ++r) {
            ReportLabel& label =
                build_.RowLabels[static_cast<std::size_t>(side_)][static_cast<std::size_t>(r)];
            label.Enabled = label.Visible = false;
        }
    }
    // Writing an empty text is not the same as writing nothing: the field then exists in the
    // build, while a skipped cell leaves it absent.
    void Cell(int memory, int row, std::string text) {
        build_.Fields[ReportBuild::CellName(memory, row, side_)] = std::move(text);
    }
    int Stored(int memory, int slot) const {
        return memories_[static_cast<std::size_t>(memory)][static_cast<std::size_t>(slot)];
    }
    // The memories that hold settings (0..H).
    int LastMemory() const { return std::min(highest_, kMemories - 1); }

    static std::string TextOf(const std::vector<std::string>& texts, int v) {
        return TextAt(texts, v);
    }
    // A stored value other than 0 or 1 gives an empty text instead of a wrong "on".
    static std::string OnOff(int v) {
        return v == 0 || v == 1 ? LabelText(static_cast<std::uint16_t>(kOff + v)) : std::string();
    }

    // Fills the rows of a family from its table. The special cases are tried in a fixed order:
    // extended, missing parameter, on/off, input mode, then plain value with or without a mode
    // condition.
    void ProductRows(const ProductFamily& family, int circuit) {
        const int last = static_cast<int>(family.rows.size());
        DisableRowsAfter(last);
        // The rows of circuits 1 and 2 are the KX2160's; a demo product holds them two fewer.
        long count = kKx2160Parameters;
        // Takes the parameter count from the actual product, as it decides how the table's numbers
        // map to its parameters. Without a product the full KX2160 count stands.
        if (&family == &kOrsena && product_) {
            ComPtr<IParameters> list;
            Check(product_->get_IntParameters(list.put()));
            LONG n = 0;
            if (list)
                Check(list->get_Count(&n));
            count = n;
        }
        // Only the kOrsena table is renumbered; the others already hold the product's own numbers.
        // A negative result means that the product lacks the parameter.
        const auto index = [&](int param) {
            return &family == &kOrsena ? Kx2160RowIndex(param, count) : param;
        };
        // Found once before the loop, because rows bound to a mode need it for every memory. It
        // passes through the same renumbering as the mode row itself.
        const int modeParam =
            index(family.rows[static_cast<std::size_t>(family.modeRow - 1)].param);
        for (int r = 1; r <= last; ++r) {
            RowEntry e = family.rows[static_cast<std::size_t>(r - 1)];
            // The caption is set before the row can be skipped, so a row without values still
            // shows its name.
            Name(r, LabelText(e.label));
            // Must come before the renumbering below, which applies to the ordinary list and would
            // turn an extended number into a wrong one.
            if (family.firstExtendedRow != 0 && r >= family.firstExtendedRow) {
                ExtendedRow(circuit, r, e.param);
                continue;
            }
            e.param = index(e.param);
            if (e.param < 0)
                continue; // the product has no such parameter
            if (Contains(family.onOffRows, r)) {
                for (int m = 0; m <= LastMemory(); ++m)
                    Cell(m, r, OnOff(Stored(m, e.param)));
                continue;
            }
            if (r == family.modeRow) {
                for (int m = 0; m <= LastMemory(); ++m) {
                    // A value missing from the family's mode table prints an empty cell.
                    const int v = Stored(m, e.param);
                    const auto it = std::find_if(family.modeItems.begin(), family.modeItems.end(),
                                                 [v](const ModeItem& i) { return i.value == v; });
                    Cell(m, r,
                         it == family.modeItems.end() ? std::string()
                                                      : ItemName(kModelFeatureType, it->item));
                }
                continue;
            }
            const auto bound = std::find_if(family.modeBound.begin(), family.modeBound.end(),
                                            [r](const ModeBound& b) { return b.row == r; });
            // An unbound row passes for every memory. For row 10 of kOrsena, a memory stored with
            // mode 2 shows its value and one with mode 0 shows "n/a".
            PlainRow(r, e.param, [&](int m) {
                return bound == family.modeBound.end() || Stored(m, modeParam) == bound->mode;
            });
        }
    }

    template <class InMode>
    void PlainRow(int row, int param, InMode inMode) {
        // Without a product, or without this parameter, no cell is written at all, not even "n/a".
        // On/off and mode rows don't come here and are filled from the stored values alone.
        if (!product_ || !HasParameter(product_, false, param))
            return;
        const ComPtr<IParameter> p = ParameterAt(product_, false, param);
        const auto [min, max] = RangeOf(p.get());
        // Built once per row, not per memory, since the texts depend on the parameter and not on
        // the stored value.
        const std::vector<std::string> texts =
            IntValueTexts(p.get(), min, max, false, state_.SavedDecimalSeparator);
        for (int m = 0; m <= LastMemory(); ++m) {
            // Tested before the value is read: outside its mode a memory still stores a number,
            // which would look like a valid setting.
            if (!inMode(m)) {
                Cell(m, row, LabelText(kNotApplicable));
                continue;
            }
            const int v = Stored(m, param);
            // The list covers min to max only, so a value outside it is caught before the lookup.
            Cell(m, row, v < min || v > max ? std::string() : TextOf(texts, v));
        }
    }

    // Side-wide values kept in memory A: memory 1 shows the value, the others "n/a", whatever
    // memories are in use.
    void ExtendedRow(int circuit, int row, int param) {
        for (int m = 1; m < kMemories; ++m)
            Cell(m, row, LabelText(kNotApplicable));
        if (!product_ || !HasParameter(product_, true, param))
            return;
        const ComPtr<IParameter> p = ParameterAt(product_, true, param);
        const auto [min, max] = RangeOf(p.get());
        const std::vector<std::string> texts =
            ExtValueTexts(p.get(), min, max, row == SwitchRowOf(circuit));
        // The position in the map, not the parameter number, gives the slot: parameter 10 at
        // position 3 is read from slot 123.
        const auto at =
            std::find(extendedMap_.begin(), extendedMap_.end(), static_cast<std::uint8_t>(param));
        // Tests the number before it was narrowed to a byte; 263 would otherwise be found as 7,
        // and 255 would match an unused entry. A parameter not in the map prints empty.
        if (param < 0 || param >= kNoExtended || at == extendedMap_.end()) {
            Cell(0, row, std::string());
            return;
        }
        const int v = Stored(0, kExtendedFirstSlot + static_cast<int>(at - extendedMap_.begin()));
        Cell(0, row, v < min || v > max ? std::string() : TextOf(texts, v));
    }

    // Works without the product: slots come from the table and texts from fixed formulas, so these
    // rows are filled even when the product is null.
    void SonnikRows() {
        DisableRowsAfter(kSonnikLastRow);
        for (int r = 1; r <= kSonnikLastRow; ++r) {
            const RowEntry& e = kSonnikRows[r - 1];
            Name(r, LabelText(e.label));
            // Configuration values are the side's, not a memory's: printed once.
            const int last = r >= kSonnikFirstConfigRow ? std::min(LastMemory(), 0) : LastMemory();
            if (Contains(kSonnikOnOff, r)) {
                for (int m = 0; m <= last; ++m)
                    Cell(m, r, OnOff(Stored(m, e.param)));
                continue;
            }
            if (r == kSonnikInputRow) {
                for (int m = 0; m <= last; ++m)
                    Cell(m, r, SonnikInput(Stored(m, e.param)));
                continue;
            }
            // Reached only by rows that are neither on/off nor the input row; for those the list
            // would be empty.
            const std::vector<std::string> texts =
                BuildSonnikRowTexts(r, state_.SavedDecimalSeparator);
            for (int m = 0; m <= last; ++m)
                Cell(m, r, TextOf(texts, Stored(m, e.param)));
        }
    }

    // The instrument's input as its screen reads it: 0 telecoil, 1 omni, 4-12 a directional
    // input with its pattern, 13 omni plus telecoil.
    static std::string SonnikInput(int v) {
        if (v == 0)
            return ItemName(kModelFeatureType, 2);
        if (v == 1)
            return ItemName(kModelFeatureType, 1);
        // The pattern names are consecutive texts: value 4 reads text 422 and value 12 reads text
        // 430. Values 2 and 3 have no name and end in the empty text below.
        if (v >= 4 && v <= 12)
            return LabelText(static_cast<std::uint16_t>(418 + v));
        if (v == 13)
            return ItemName(kModelFeatureType, 5);
        return {};
    }

    // This layout has no row table. Rows 1 to 33 are four blocks of numbers per frequency, and
    // rows 34 to 36 are read from slots 1 to 3. The product is not used.
    void MarlixRows() {
        DisableRowsAfter(kMarlixLastRow);
        static constexpr const char* kFrequencies[] = {"250", "500", "750", "1k", "1.5k",
                                                       "2k",  "3k",  "4k",  "6k"};
        // Works on a copy of the table's text. Only "1.5k" holds a point, so with a comma as
        // separator it becomes "1,5k" and the rest stay as they are.
        auto frequency = [&](int k) {
            std::string f = kFrequencies[k];
            if (state_.SavedDecimalSeparator != '.')
                std::replace(f.begin(), f.end(), '.', state_.SavedDecimalSeparator);
            return f;
        };
        // A run of rows with one caption. Row r shows frequency firstFrequency + r - first and
        // reads slot slotOffset + r, so the offset is counted from row 0, not from the block's
        // start.
        struct Block {
            int first, last;
            std::uint16_t label;
            int firstFrequency;
            int slotOffset;
        };
        // Row 1 is "750" from slot 23 and row 6 is "4k" from slot 28; the first block thus skips
        // "250", "500" and "6k". Row 7 starts again at "250" and reads slot 31.
        static constexpr Block kBlocks[] = {
            {1, 6, 459, 2, 22}, {7, 15, 460, 0, 24}, {16, 24, 461, 0, 25}, {25, 33, 462, 0, 36}};
        for (const Block& b : kBlocks)
            for (int r = b.first; r <= b.last; ++r) {
                Name(r, LabelText(b.label) + " " + frequency(b.firstFrequency + r - b.first));
                for (int m = 0; m <= LastMemory(); ++m)
                    Cell(m, r, Number(Stored(m, b.slotOffset + r)));
            }
        Name(34, LabelText(112));
        Name(35, LabelText(458));
        Name(36, LabelText(114));
        for (int m = 0; m <= LastMemory(); ++m) {
            // Any value but 0 reads "on" here, unlike OnOff, which leaves unknown values empty.
            Cell(m, 34, LabelText(Stored(m, 1) == 0 ? kOff : kOff + 1));
            // 0 is "off" and 1 to 3 read texts 463 to 465; anything else prints empty.
            const int nr = Stored(m, 2);
            Cell(m, 35,
                 nr == 0              ? LabelText(kOff)
                 : nr >= 1 && nr <= 3 ? LabelText(static_cast<std::uint16_t>(462 + nr))
                                      : std::string());
            const int input = Stored(m, 3);
            Cell(m, 36,
                 input >= 1 && input <= kMarlixLastInput ? ItemName(kModelFeatureType, input)
                                                         : std::string());
        }
    }

    ReportBuild& build_;
    int side_;
    IProduct2* product_;
    ProgramState& state_;
    std::span<const std::uint8_t> extendedMap_;
    const SideParameters& memories_;
    int highest_;
};

std::string WithSeparator(std::string text, char separator) {
    if (separator != '.')
        std::replace(text.begin(), text.end(), '.', separator);
    return text;
}

} // namespace

// Gives the texts of one ordinary parameter without filling a report. Unlike the report rows it
// does not ask first whether the parameter exists, so a missing one throws ParameterTextError. The
// product must not be null.
std::vector<std::string> BuildIntValueTexts(IProduct2* product, int parameter,
                                            char decimalSeparator) {
    const ComPtr<IParameter> p = ParameterAt(product, false, parameter);
    const auto [min, max] = RangeOf(p.get());
    return IntValueTexts(p.get(), min, max, false, decimalSeparator);
}

std::vector<std::string> BuildExtValueTexts(IProduct2* product, int circuit, int row,
                                            int parameter) {
    const ComPtr<IParameter> p = ParameterAt(product, true, parameter);
    const auto [min, max] = RangeOf(p.get());
    // The test for row 0 is needed because SwitchRowOf also returns 0 when a circuit has no switch
    // row, and the two would otherwise match.
    return ExtValueTexts(p.get(), min, max, row != 0 && row == SwitchRowOf(circuit));
}

// Builds the texts of a circuit 4 row, indexed by stored value. Value 1 gives "0" in row 2 and "7"
// in row 3, "-38" in rows 6 to 17, "45" in rows 22 to 25 and "1000" in row 28. In rows 2 and 3
// value 0 means off and stands outside the formula.
std::vector<std::string> BuildSonnikRowTexts(int row, char decimalSeparator) {
    std::vector<std::string> t;
    // `last` is the highest stored value and is included, so the list gets last + 1 entries.
    auto fill = [&](int last, auto text) {
        t.resize(static_cast<std::size_t>(last + 1));
        for (int v = 0; v <= last; ++v)
            t[static_cast<std::size_t>(v)] = text(v);
    };
    // Sixteen entries for the values 0 to 15; the fill for rows 18 to 21 indexes this table
    // directly, so its upper value and the table's length must change together.
    static constexpr const char* kRatios[] = {"1.00", "1.05", "1.11", "1.18", "1.25", "1.33",
                                              "1.43", "1.54", "1.67", "1.82", "2.00", "2.22",
                                              "2.50", "2.84", "3.33", "4.00"};
    const std::string off = LabelText(kOff);
    if (row == 1)
        fill(47, [](int v) { return Number(-v); });
    else if (row == 2)
        fill(11, [&](int v) { return v == 0 ? off : Number(2 - 2 * v); });
    else if (row == 3)
        fill(3, [&](int v) { return v == 0 ? off : Number(3 * v + 4); });
    else if (row >= 6 && row <= 17)
        fill(20, [](int v) { return Number(2 * v - 40); });
    else if (row >= 18 && row <= 21)
        fill(15, [&](int v) { return WithSeparator(kRatios[v], decimalSeparator); });
    else if (row >= 22 && row <= 25)
        // The stored threshold as the screen shows it: 40 dB and up in 5 dB steps.
        fill(6, [](int v) { return Number(40 + 5 * v); });
    else if (row == 28)
        fill(3, [](int v) { return Number(500 * v + 500); });
    else if (row == 29)
        fill(3, [](int v) { return Number(6 * v + 60); });
    else if (row == 30)
        fill(3, [](int v) { return v == 0 ? std::string("3") : Number(5 * v + 5); });
    else if (row == 31)
        fill(3, [](int v) { return v == 0 ? LabelText(418) : Number(10 * v - 30); });
    // Empty for the on/off rows 4, 26 and 27, the input row 5 and any row number outside the
    // table.
    return t;
}

// Passes an empty extended map, so no extended parameter is found: memory 1 prints nothing in
// those rows while the other memories still read "n/a". Use the variant below when the map is
// known.
void FillSideValues(ReportBuild& build, int side, IProduct2* product, ProgramState& state) {
    SideFill(build, side, product, state, {}).Run();
}

// The map lists extended parameter numbers in the order in which their values are stored from slot
// 120 on. It is only viewed during the call, so the caller keeps ownership.
void FillSideValuesWithExtendedMap(ReportBuild& build, int side, IProduct2* product,
                                   ProgramState& state, std::span<const std::uint8_t> extendedMap) {
    SideFill(build, side, product, state, extendedMap).Run();
}

} // namespace corvane
