#include "report_values.h"

namespace corvane {

void FillSideValues(ReportBuild&, int, IProduct2*, ProgramState&) {}

} // namespace corvane
