// The Sonnik library's exports that the fitting session calls, as a table: the program binds
// it to the library it links; tests wrap or replace entries to record calls or inject codes.
#pragma once

#include <cstdint>
#include <functional>

#include "Sonnik/sonnik.h"

namespace corvane {

struct SonnikFunctions {
    std::function<std::int16_t()> Initialize;
    std::function<std::int16_t()> Close;
    std::function<std::int16_t(std::int16_t type)> SetInterfaceType;
    std::function<std::int16_t(std::int16_t channel)> SetRLChannel;
    std::function<std::int16_t(std::int16_t id)> SetPlatformId;
    std::function<std::int16_t(Sonnik_Detect_data* detect)> Detect;
    std::function<std::int16_t(std::int16_t page)> Read;
    std::function<std::int16_t(std::int16_t page)> Load;
    std::function<std::int16_t(std::int16_t version, Sonnik_Params* params)> GetParams;
    std::function<std::int16_t(std::int16_t version, const Sonnik_Params* params)> SetParams;
    std::function<std::int16_t(std::int16_t version, Sonnik_Config* config)> GetConfig;
    std::function<std::int16_t(std::int16_t version, const Sonnik_Config* config)> SetConfig;
    std::function<std::int16_t(std::int16_t program)> SetActiveProgram;
    std::function<std::int16_t()> Mute;
    std::function<std::int16_t()> AudioOn;
    std::function<std::int16_t(const Sonnik_Response* response)> SetMicResponse;
    std::function<std::int16_t(const Sonnik_Response* response)> SetRecResponse;
    std::function<std::int16_t(std::int16_t inputLevel, Sonnik_Response* response)> GetFRArray;
    std::function<std::int16_t(std::int16_t version, std::int16_t makerId,
                               const Sonnik_Target* target)>
        AutoFit;
};

// The table bound to the linked library.
const SonnikFunctions& LinkedSonnik();

} // namespace corvane
