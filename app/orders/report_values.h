// The device values of one side of the session report: the memory headers, the row names and
// the value cells of the side's circuit family, read from the working parameter array and, for
// the products of the device-support core, from the side's product parameter descriptions.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "brovik/product.h"
#include "report_build.h"
#include "state.h"

namespace corvane {

// Fills side's headers, row labels and cells of `build`. `product` is the side's product (null
// when the side has none: rows that need it stay empty). The extended rows show no stored value
// (see FillSideValuesWithExtendedMap). Throws ParameterTextError when a product call fails.
void FillSideValues(ReportBuild& build, int side, IProduct2* product,
                    ProgramState& state = Program());

// The same with the side's map of extended parameters (entry j: the extended parameter kept in
// slot 120 + j of memory A, 255 none), from which the extended rows take their stored values.
void FillSideValuesWithExtendedMap(ReportBuild& build, int side, IProduct2* product,
                                   ProgramState& state, std::span<const std::uint8_t> extendedMap);

// The texts of report row `row` of a product family, indexed by stored value (0..max; values
// below the parameter's minimum empty), from internal or extended parameter `parameter` of
// `product`. `circuit` chooses the family (its switch row for the extended texts).
std::vector<std::string> BuildIntValueTexts(IProduct2* product, int parameter,
                                            char decimalSeparator);
std::vector<std::string> BuildExtValueTexts(IProduct2* product, int circuit, int row,
                                            int parameter);

// The texts of row `row` (1..31) of a Qel side, indexed by stored value; empty for a row that
// has no fixed list.
std::vector<std::string> BuildSonnikRowTexts(int row, char decimalSeparator);

} // namespace corvane
