/*
 * Converts between calendar parts, the layer's day-count doubles and their text form. Encoding
 * goes through EncodeDate, which checks the date and counts days from kEpoch, and EncodeDateTime
 * adds the time of day as a fraction. DecodeDateTime undoes this, rounding to whole milliseconds,
 * and both formatters take their parts from it. ParseDateTime fills the parts from text and leaves
 * the range checks to EncodeDateTime.
 */
#include "dataset/datetime.h"

#include <chrono>
#include <cmath>
#include <cstdio>

#include "dataset/errors.h"

namespace dataset {
namespace {

using namespace std::chrono;

constexpr sys_days kEpoch = sys_days{year{1899} / December / 30};

// The range tests come before the casts to unsigned, so zero and negative numbers never reach
// them. ok() then settles month lengths and leap years: 2024-02-29 passes, 2023-02-29 does not.
bool ValidDate(int y, int m, int d) {
    if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1)
        return false;
    return year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}
        .ok();
}

} // namespace

double EncodeDate(int y, int m, int d) {
    if (!ValidDate(y, m, d))
        throw FieldError("no such date: " + std::to_string(y) + "-" + std::to_string(m) + "-" +
                         std::to_string(d));
    const sys_days day{year{y} / month{static_cast<unsigned>(m)} / static_cast<unsigned>(d)};
    return static_cast<double>((day - kEpoch).count());
}

double EncodeDateTime(const DateTimeParts& p) {
    if (p.hour < 0 || p.hour > 23 || p.minute < 0 || p.minute > 59 || p.second < 0 ||
        p.second > 59 || p.millisecond < 0 || p.millisecond > 999)
        throw FieldError("no such time of day");
    const double days = EncodeDate(p.year, p.month, p.day);
    // 18:00 gives 64800 / 86400 = 0.75, so 1899-12-28 18:00 becomes -2 - 0.75 = -2.75.
    const double frac =
        ((p.hour * 60.0 + p.minute) * 60.0 + p.second + p.millisecond / 1000.0) / 86400.0;
    // Before the epoch the whole part counts back while the fraction still counts forward.
    return days < 0 ? days - frac : days + frac;
}

DateTimeParts DecodeDateTime(double value) {
    // 0001-01-01 is day -693593 and 9999-12-31 day 2958465, each to its last moment (before
    // the epoch the time of day makes the value more negative).
    constexpr double kFirstDay = -693593.0;
    constexpr double kLastDay = 2958465.0;
    if (!std::isfinite(value) || value <= kFirstDay - 1 || value >= kLastDay + 1)
        throw FieldError("not a date: " + std::to_string(value));
    // trunc cuts towards zero, so -2.75 splits into day -2 and 0.75, the time still counted
    // forward from midnight.
    double whole = std::trunc(value);
    double frac = std::fabs(value - whole);
    auto ms = static_cast<long long>(std::llround(frac * 86400000.0));
    if (ms >= 86400000) { // rounds up to the next midnight
        ms -= 86400000;
        whole += 1; // in calendar terms, also before the epoch
    }
    // Rounding can carry the last moment of 9999-12-31 into day 2958466, which the first range
    // test cannot foresee.
    if (whole > kLastDay)
        throw FieldError("not a date: " + std::to_string(value) + " is after 9999-12-31");
    const year_month_day ymd{kEpoch + days{static_cast<long long>(whole)}};
    DateTimeParts p;
    p.year = static_cast<int>(ymd.year());
    p.month = static_cast<int>(static_cast<unsigned>(ymd.month()));
    p.day = static_cast<int>(static_cast<unsigned>(ymd.day()));
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    return p;
}

std::string FormatDate(double value) {
    // Decoding rounds first, so 0.999999999 formats as 1899-12-31, the midnight it rounds to.
    const auto p = DecodeDateTime(value);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", p.year, p.month, p.day);
    return buf;
}

std::string FormatDateTime(double value) {
    const auto p = DecodeDateTime(value);
    char buf[48];
    if (p.millisecond)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", p.year, p.month, p.day,
                      p.hour, p.minute, p.second, p.millisecond);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", p.year, p.month, p.day,
                      p.hour, p.minute, p.second);
    return buf;
}

double ParseDateTime(std::string_view text) {
    DateTimeParts p;
    const std::string s(text);
    int used = 0;
    // The %n count must be 10 as well as three fields read: 2024-1-5 yields three fields but stops
    // after 8 characters.
    if (std::sscanf(s.c_str(), "%4d-%2d-%2d%n", &p.year, &p.month, &p.day, &used) == 3 &&
        used == 10) {
        // Date only: the time fields of p keep their zero defaults, which means midnight.
        if (s.size() == 10)
            return EncodeDateTime(p);
        int used2 = 0;
        if (s.size() >= 19 &&
            std::sscanf(s.c_str() + 10, " %2d:%2d:%2d%n", &p.hour, &p.minute, &p.second, &used2) ==
                3 &&
            used2 == 9) {
            if (s.size() == 19)
                return EncodeDateTime(p);
            int used3 = 0;
            if (s.size() == 23 &&
                std::sscanf(s.c_str() + 19, ".%3d%n", &p.millisecond, &used3) == 1 && used3 == 4)
                return EncodeDateTime(p);
        }
    }
    throw FieldError("not a date or datetime text: \"" + s + "\"");
}

} // namespace dataset
