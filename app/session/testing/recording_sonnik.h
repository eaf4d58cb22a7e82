// A Sonnik table for tests that records every call, as "Name(arg,...)", and passes it on to
// the table it wraps, unless a result was queued for that function: then the call returns the
// queued result without reaching the library. With no table to wrap, every call returns
// `Missing` (no programming interface).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "sonnik_functions.h"

namespace corvane::test {

// The entries of a table made by Wrap hold a pointer to this object, so it must outlive every copy
// of that table and stay at its address.
class RecordingSonnik {
public:
    std::vector<std::string> Calls;
    // Queued results by function name ("Initialize", "Load", ...).
    std::map<std::string, std::deque<std::int16_t>> Results;
    // Used per entry: a wrapped table with only some functions set still passes those calls on,
    // and the rest return this value.
    std::int16_t Missing = jvNoProgrammer;

    // The calls made since the last Clear, of these names only (all when empty).
    std::vector<std::string> Of(const std::vector<std::string>& names) const {
        std::vector<std::string> out;
        for (const std::string& c : Calls) {
            // The whole name before the parenthesis is compared, so "Set" does not match
            // "SetParams(1)".
            const std::string name = c.substr(0, c.find('('));
            for (const std::string& n : names)
                if (n == name)
                    out.push_back(c);
        }
        return out;
    }
    // Queued results and the wrapped table stay as they are.
    void Clear() { Calls.clear(); }

    SonnikFunctions Wrap(const SonnikFunctions& inner = {}) {
        // The lambdas read inner_ when they are called, so a second Wrap also redirects the tables
        // handed out by the first.
        inner_ = inner;
        SonnikFunctions f;
        f.Initialize = [this] { return Call("Initialize", {}, inner_.Initialize); };
        f.Close = [this] { return Call("Close", {}, inner_.Close); };
        f.SetInterfaceType = [this](std::int16_t t) {
            return Call("SetInterfaceType", {t}, inner_.SetInterfaceType, t);
        };
        f.SetRLChannel = [this](std::int16_t c) {
            return Call("SetRLChannel", {c}, inner_.SetRLChannel, c);
        };
        f.SetPlatformId = [this](std::int16_t id) {
            return Call("SetPlatformId", {id}, inner_.SetPlatformId, id);
        };
        // Pointer arguments are passed on but not shown, so the entry reads "Detect()". When a
        // queued result or Missing is returned, the caller's structure is left untouched.
        f.Detect = [this](Sonnik_Detect_data* d) { return Call("Detect", {}, inner_.Detect, d); };
        f.Read = [this](std::int16_t p) { return Call("Read", {p}, inner_.Read, p); };
        f.Load = [this](std::int16_t p) { return Call("Load", {p}, inner_.Load, p); };
        f.GetParams = [this](std::int16_t v, Sonnik_Params* p) {
            return Call("GetParams", {v}, inner_.GetParams, v, p);
        };
        f.SetParams = [this](std::int16_t v, const Sonnik_Params* p) {
            return Call("SetParams", {v}, inner_.SetParams, v, p);
        };
        f.GetConfig = [this](std::int16_t v, Sonnik_Config* c) {
            return Call("GetConfig", {v}, inner_.GetConfig, v, c);
        };
        f.SetConfig = [this](std::int16_t v, const Sonnik_Config* c) {
            return Call("SetConfig", {v}, inner_.SetConfig, v, c);
        };
        f.SetActiveProgram = [this](std::int16_t p) {
            return Call("SetActiveProgram", {p}, inner_.SetActiveProgram, p);
        };
        f.Mute = [this] { return Call("Mute", {}, inner_.Mute); };
        f.AudioOn = [this] { return Call("AudioOn", {}, inner_.AudioOn); };
        f.SetMicResponse = [this](const Sonnik_Response* r) {
            return Call("SetMicResponse", {}, inner_.SetMicResponse, r);
        };
        f.SetRecResponse = [this](const Sonnik_Response* r) {
            return Call("SetRecResponse", {}, inner_.SetRecResponse, r);
        };
        f.GetFRArray = [this](std::int16_t level, Sonnik_Response* r) {
            return Call("GetFRArray", {level}, inner_.GetFRArray, level, r);
        };
        // Both numbers are recorded: version 2 with maker 7 gives "AutoFit(2,7)".
        f.AutoFit = [this](std::int16_t v, std::int16_t maker, const Sonnik_Target* t) {
            return Call("AutoFit", {v, maker}, inner_.AutoFit, v, maker, t);
        };
        return f;
    }

private:
    // The values to record come in shown, apart from args, which go to the wrapped function; this
    // lets a lambda leave pointers out of the text.
    template <class F, class... A>
    std::int16_t Call(const std::string& name, std::vector<int> shown, const F& inner, A... args) {
        std::string text = name + "(";
        for (std::size_t i = 0; i < shown.size(); ++i)
            text += (i ? "," : "") + std::to_string(shown[i]);
        // Recorded before the result is chosen, so a call answered from the queue appears in Calls
        // too.
        Calls.push_back(text + ")");
        // Looked up with find, as operator[] would add an empty queue for every function called.
        auto queued = Results.find(name);
        // Each queued result serves one call. With 5 and 0 queued for "Load", the first call
        // returns 5, the second 0, and the third goes on to the wrapped table.
        if (queued != Results.end() && !queued->second.empty()) {
            const std::int16_t r = queued->second.front();
            queued->second.pop_front();
            return r;
        }
        // The test is needed because calling an empty std::function throws std::bad_function_call.
        return inner ? inner(args...) : Missing;
    }

    // A copy, so the table given to Wrap need not live on.
    SonnikFunctions inner_;
};

} // namespace corvane::test
