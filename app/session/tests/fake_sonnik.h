// A small stand-in of the Sonnik library for the session's unit tests: which interface types
// open, which ears answer, each ear's records, and what was stored and loaded. The recording
// table (testing/recording_sonnik.h) goes around it.
#pragma once

#include <array>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "sonnik_functions.h"

namespace corvane::test {

// Imitates the library in memory, with a function table whose entries read and change the fields
// of this object. A caller picks an interface type, initializes, then selects an ear, and later
// calls act on that ear. Parameters travel in two stages: SetParams fills Stored, and only a
// successful Load copies that into Params, where GetParams finds it. Tests steer the outcome by
// changing the public fields at any time, before or after taking the table.
struct FakeSonnikLibrary {
    std::set<int> OpeningTypes{0};
    std::array<bool, 2> Present{true, true};
    std::array<Sonnik_Params, 2> Params{};
    std::array<Sonnik_Config, 2> Config{};
    // What Sonnik_Set_params stored and Sonnik_Load sent, per ear.
    std::array<Sonnik_Params, 2> Stored{};
    std::vector<std::pair<int, int>> Loads; // (ear, page)
    std::array<int, 2> ActiveProgram{};
    // No default opening type matches -1, so Initialize fails until an interface type has been
    // set.
    int Type = -1;
    int Ear = 0;
    bool Open = false;
    // Any nonzero value makes Load return it, with nothing recorded or copied.
    std::int16_t LoadResult = 0;

    FakeSonnikLibrary() {
        for (Sonnik_Config& c : Config) {
            c.MANF_ID = 17;
            c.number_of_programs = 3;
            c.MANF_reserve_2 = 100;
        }
    }

    // Every stateful entry captures this object, so it must outlive the table and stay at the same
    // address. A copy of the object would not be the one the table changes.
    SonnikFunctions Table() {
        SonnikFunctions f;
        f.Initialize = [this]() -> std::int16_t {
            // Recomputed on each call, so a failed Initialize also closes a library that was open.
            Open = OpeningTypes.count(Type) > 0;
            return Open ? 0 : jvNoProgrammer;
        };
        f.Close = [this]() -> std::int16_t {
            Open = false;
            return 0;
        };
        f.SetInterfaceType = [this](std::int16_t t) -> std::int16_t {
            // Choosing another type closes the library, and Initialize is needed again; repeating
            // the current type keeps it open. This comes before the range check, so with type 0
            // open, a call with 9 is refused and leaves type 0 selected but closed.
            if (t != Type)
                Open = false;
            if (t < 0 || t > 5)
                return jvBadArgument;
            Type = t;
            return 0;
        };
        f.SetRLChannel = [this](std::int16_t c) -> std::int16_t {
            if (c < 0 || c > 1)
                return jvBadArgument;
            Ear = c;
            return 0;
        };
        f.SetPlatformId = [](std::int16_t id) -> std::int16_t { return id == 7 ? 0 : 3; };
        f.Detect = [this](Sonnik_Detect_data* d) -> std::int16_t {
            if (!Open || !Present[Ear])
                return jvNoInstrument;
            // The same number SetPlatformId accepts; the other fields of the record are left as
            // the caller had them.
            d->Platform_ID = 7;
            return 0;
        };
        f.Read = [this](std::int16_t) -> std::int16_t {
            return Open && Present[Ear] ? 0 : jvNoInstrument;
        };
        f.Load = [this](std::int16_t page) -> std::int16_t {
            if (!Open || !Present[Ear])
                return jvNoInstrument;
            if (LoadResult != 0)
                return LoadResult;
            Loads.emplace_back(Ear, page);
            // Until this copy GetParams still returns the old record, so a test can tell storing
            // from sending.
            Params[Ear] = Stored[Ear];
            return 0;
        };
        f.GetParams = [this](std::int16_t, Sonnik_Params* p) -> std::int16_t {
            *p = Params[Ear];
            return 0;
        };
        f.SetParams = [this](std::int16_t, const Sonnik_Params* p) -> std::int16_t {
            Stored[Ear] = *p;
            return 0;
        };
        f.GetConfig = [this](std::int16_t, Sonnik_Config* c) -> std::int16_t {
            *c = Config[Ear];
            return 0;
        };
        // Unlike the parameters, a configuration has no second stage and GetConfig returns it at
        // once.
        f.SetConfig = [this](std::int16_t, const Sonnik_Config* c) -> std::int16_t {
            Config[Ear] = *c;
            return 0;
        };
        f.SetActiveProgram = [this](std::int16_t p) -> std::int16_t {
            // The range is fixed at 0 to 4 and does not depend on number_of_programs.
            if (p < 0 || p > 4)
                return jvBadArgument;
            ActiveProgram[Ear] = p;
            return 0;
        };
        f.Mute = [this]() -> std::int16_t { return Open && Present[Ear] ? 0 : jvNoInstrument; };
        f.AudioOn = [this]() -> std::int16_t { return Open && Present[Ear] ? 0 : jvNoInstrument; };
        f.SetMicResponse = [](const Sonnik_Response*) -> std::int16_t { return 0; };
        f.SetRecResponse = [](const Sonnik_Response*) -> std::int16_t { return 0; };
        f.GetFRArray = [](std::int16_t level, Sonnik_Response* r) -> std::int16_t {
            // A rising line that differs by level: level 50 gives 50, 51, 52 and so on.
            for (int k = 0; k < SONNIK_POINTS; ++k)
                r->element[k] = static_cast<float>(level + k);
            return 0;
        };
        // Reports success but leaves Params and Stored unchanged.
        f.AutoFit = [](std::int16_t, std::int16_t, const Sonnik_Target*) -> std::int16_t {
            return 0;
        };
        return f;
    }
};

} // namespace corvane::test
