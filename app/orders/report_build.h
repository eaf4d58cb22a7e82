// What one build of the session report holds before it is drawn: the single row of the print
// dataset (field name to text), and per side the row-name labels of the memory table and its
// ten header labels. The report's build fills the patient and audiogram fields; the device
// values of each side come from FillSideValues (report_values.h).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace corvane {

constexpr int kReportRows = 103;
constexpr int kReportFirstPageRows = 41;
constexpr int kReportHeaders = 10;

// A label of the report as the build leaves it.
struct ReportLabel {
    std::string Caption;
    bool Visible = true;
    bool Enabled = true;
    // The side's colour when the build gives it one, in the program's own form (0x00BBGGRR,
    // as the side colours are kept).
    std::optional<std::int32_t> Colour;
};

struct ReportBuild {
    // printcds: "Aud<k><L|R>", "AudB<k><L|R>", "C<m><r><L|R>"; a field the build does not
    // assign is absent and prints nothing.
    std::map<std::string, std::string> Fields;
    // [side][row], rows 1..103 (entry 0 unused).
    std::array<std::array<ReportLabel, kReportRows + 1>, 2> RowLabels{};
    // [side]: page-1 corner, memory 1-4 headers of page 1, memory 1-4 headers of page 2,
    // page-2 corner.
    std::array<std::array<ReportLabel, kReportHeaders>, 2> MemoryHeaders{};

    // The field name of memory m (0-based), row r and side.
    static std::string CellName(int memory, int row, int side) {
        return "C" + std::to_string(memory + 1) + std::to_string(row) + (side == 0 ? "L" : "R");
    }
};

} // namespace corvane
