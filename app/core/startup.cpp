/*
 * Returns at the first day, month or year letter, skipping other characters: "yyyy-MM-dd" gives
 * "YYYY/MM/DD", and empty text falls through to day first.
 */
#include "startup.h"

namespace corvane {

std::string ShortDateFormatFor(std::string_view systemFormat) {
    for (char c : systemFormat) {
        switch (c) {
        case 'm':
        case 'M':
            return "MM/DD/YYYY";
        case 'y':
        case 'Y':
            return "YYYY/MM/DD";
        case 'd':
        case 'D':
            return "DD/MM/YYYY";
        default:
            break;
        }
    }
    return "DD/MM/YYYY";
}

} // namespace corvane
