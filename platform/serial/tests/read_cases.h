// The read time-out cases that both the fake line and a pty pair must meet.
#pragma once

#include "serial/types.h"

#include <chrono>
#include <string>
#include <vector>

namespace serial_test {

struct Arrival {
    // Counted from the start of the read, not from the arrival before it.
    int at_ms; // 0: there before the read starts
    std::string bytes;
};

struct ReadCase {
    const char* what;
    serial::Timeouts timeouts;
    // Size of the caller's buffer; it is also the n that the multiplier works on.
    std::size_t request;
    std::vector<Arrival> arrivals;
    std::string expect;
    int expect_ms; // virtual time the read took
};

constexpr std::uint32_t M = serial::kMaxDword;

// The list is built on first use and shared by reference, so both kinds of line are held to the
// same rows.
inline const std::vector<ReadCase>& read_cases() {
    // Timeouts rows read interval, multiplier, constant, then the two write values. With interval
    // 20, "b" at 60 ends the read at 80, before "c" at 100; the 50 ms before the first byte do not
    // count as a gap. With 10 * 5 + 100 = 150, "b" at 140 is in and "c" at 200 is not. With both
    // set, 40 + 50 = 90 comes before the total of 1000.
    static const std::vector<ReadCase> cases = {
        {"MAXDWORD/0/0 returns what is there at once",
         {M, 0, 0, 0, 0},
         10,
         {{0, "ab"}, {10, "c"}},
         "ab",
         0},
        {"MAXDWORD/0/0 returns nothing at once", {M, 0, 0, 0, 0}, 10, {{10, "c"}}, "", 0},
        {"MAXDWORD/MAXDWORD/c returns the first bytes as they come",
         {M, M, 500, 0, 0},
         10,
         {{120, "xy"}, {130, "z"}},
         "xy",
         120},
        {"MAXDWORD/MAXDWORD/c returns what is there without waiting",
         {M, M, 500, 0, 0},
         10,
         {{0, "q"}, {30, "r"}},
         "q",
         0},
        {"MAXDWORD/MAXDWORD/c gives up after c", {M, M, 500, 0, 0}, 10, {{700, "late"}}, "", 500},
        {"interval starts with the first byte and ends the read at a gap",
         {20, 0, 0, 0, 0},
         10,
         {{50, "a"}, {60, "b"}, {100, "c"}},
         "ab",
         80},
        {"total time-out is multiplier * n + constant",
         {0, 10, 100, 0, 0},
         5,
         {{10, "a"}, {140, "b"}, {200, "c"}},
         "ab",
         150},
        {"a read ends as soon as every byte came",
         {0, 10, 100, 0, 0},
         3,
         {{30, "abc"}, {40, "d"}},
         "abc",
         30},
        {"no time-outs: waits for every byte however long",
         {0, 0, 0, 0, 0},
         4,
         {{100, "ab"}, {5000, "cd"}},
         "abcd",
         5000},
        {"interval and total: whichever comes first",
         {50, 0, 1000, 0, 0},
         10,
         {{10, "a"}, {40, "b"}, {95, "c"}},
         "ab",
         90},
        {"a total beyond any clock (MAXDWORD * 4096) still waits for the bytes",
         {0, M, 0, 0, 0},
         4096,
         {{10, std::string(4096, 'x')}},
         std::string(4096, 'x'),
         10},
    };
    return cases;
}

} // namespace serial_test
