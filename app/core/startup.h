// What the program entry fixes before the main window exists: the short date format, chosen
// by the order of the day, month and year letters of the system's own short date format.
#pragma once

#include <string>
#include <string_view>

namespace corvane {

// "MM/DD/YYYY" when the month comes first, "YYYY/MM/DD" when the year does, else
// "DD/MM/YYYY" (letters compared without case).
std::string ShortDateFormatFor(std::string_view systemFormat);

// The name of the single-instance mutex and of the message a second copy broadcasts.
constexpr const char* kInstanceName = "corvanefs_0";
// The name under which the main window can be reached by messages.
constexpr const char* kMainWindowName = "TMainFrm";

} // namespace corvane
