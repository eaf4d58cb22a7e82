// Dates as the fitting program stores them: a double counting days from 1899-12-30, the time
// of day as the fraction (0.5 is noon). Before 1899-12-30 the whole part counts back and the
// fraction still runs forward from midnight (-1.25 is 1899-12-29 06:00).
#pragma once

#include <string>
#include <string_view>

#include "platform_export.h"

namespace dataset {

struct DateTimeParts {
    DateTimeParts() = default;
    DateTimeParts(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
        : year(y), month(mo), day(d), hour(h), minute(mi), second(s), millisecond(ms) {}

    int year = 1899;
    int month = 12;
    int day = 30;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

// Throws dataset::FieldError for a day or time that does not exist.
PLATFORM_API double EncodeDate(int year, int month, int day);
PLATFORM_API double EncodeDateTime(const DateTimeParts& parts);
// Throws dataset::FieldError for NaN, infinities and values outside years 1 to 9999.
PLATFORM_API DateTimeParts DecodeDateTime(double value);

// "YYYY-MM-DD" and "YYYY-MM-DD HH:MM:SS" (".mmm" added when there are milliseconds): the
// layer's own text form, which AsString gives and SetAsString reads. Display formats belong to
// the caller.
PLATFORM_API std::string FormatDate(double value);
PLATFORM_API std::string FormatDateTime(double value);
// Reads either form; throws dataset::FieldError when the text is neither.
PLATFORM_API double ParseDateTime(std::string_view text);

} // namespace dataset
