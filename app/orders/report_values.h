// The device values of one side of the session report: the memory headers, the row names and
// the value cells of the side's circuit family, read from the working parameter array and, for
// the products of the device-support core, from the side's product parameter descriptions.
#pragma once

#include "brovik/product.h"
#include "report_build.h"
#include "state.h"

namespace corvane {

// Fills side's headers, row labels and cells of `build`. `product` is the side's product (null
// when the side has none: rows that need it stay empty). Throws when a product call fails.
void FillSideValues(ReportBuild& build, int side, IProduct2* product,
                    ProgramState& state = Program());

} // namespace corvane
