// CPrgMicrocard: the Microcard PC-card programmer through the outside library MCARD32
// (library_paths.h says where it is found), loaded at Open and bound by 11 names (all must
// exist), unloaded at Close. A library call that returns a code other than 0 makes that
// code the last box error and the call 1000. The box does not detect an instrument.
#pragma once

#include "dynlib/dynlib.h"
#include "telvex/box.h"
#include "telvex/boxes/mcard32.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace telvex {

// The text of one of MCARD32's codes ("Unknown Error" for another).
std::string_view MicrocardErrorText(std::int32_t code);

class CPrgMicrocard final : public ITELVEXProgrammer {
public:
    // `library` is the absolute path of MCARD32 (default: the setting, see library_paths.h).
    explicit CPrgMicrocard(std::string library = {});
    ~CPrgMicrocard() override;

    std::int32_t Open(std::int32_t window) override;
    std::int32_t Close() override;
    std::int32_t CheckConnection(std::int32_t side) override;
    std::int32_t Timing(std::int32_t side, double* clock_hz) override;
    std::int32_t ReadSDA(std::int32_t side, const std::uint8_t* command, std::uint8_t* reply,
                         std::int32_t command_bits, std::int32_t reply_bits) override;
    std::int32_t WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                          std::int32_t command_bits, std::int32_t data_bits) override;
    std::int32_t GetErrorString(std::int32_t code, char* text) override;
    std::int32_t MaxClock() override { return kMaxClockMicrocard; }

    bool initialised() const { return initialised_; }

private:
    struct Api {
        mcard32::GetVersionFn microcardGetVersion = nullptr;
        mcard32::InitFn microcardInit = nullptr;
        mcard32::CloseFn microcardClose = nullptr;
        mcard32::SetComPortFn microcardSetComPort = nullptr;
        mcard32::SearchComPortFn microcardSearchComPort = nullptr;
        mcard32::ReadWriteRawFn microcardReadWriteRaw = nullptr;
        mcard32::GetParamsExFn microcardGetParamsEx = nullptr;
        mcard32::SetParamsExFn microcardSetParamsEx = nullptr;
        mcard32::GetTimingFn microcardGetTiming = nullptr;
        mcard32::SetSideFn microcardSetSide = nullptr;
        mcard32::DSDSetIDFn microcardDSDSetID = nullptr;
    };

    std::int32_t LoadLibrary();
    std::int32_t Check(std::int32_t code) { return code == 0 ? 0 : BoxFailure(code); }
    // One transfer of `cells_count` cells; the result cells packed MSB first into `out`.
    std::int32_t Transfer(const std::uint8_t* cells, std::int32_t count, std::uint8_t* out);

    std::string path_;
    dynlib::Library lib_;
    Api api_{};
    bool initialised_ = false;
};

} // namespace telvex
