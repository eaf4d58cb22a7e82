// CPrgZapryx: the serial Zapryx box through zapdrv, which is loaded at the first Open and
// bound by 37 names (all must exist). zapdrv stays loaded until the box object goes (another
// selection, or Telvex unloaded); its one process-wide state is shared with the other clients
// of the process and freed when the last of them unloads it.
//
// Every failing zapdrv call keeps zapdrv's error byte as the last box error, writes Telvex's
// user ID back to the box and gives 1000. The box keeps six characters of the user ID; a box
// that carries another client's ID is not set up again but refused (1009) until the next Open.
#pragma once

#include "dynlib/dynlib.h"
#include "telvex/box.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>

namespace telvex {

inline constexpr const char* kTelvexUserId = "TELVEX100";

class CPrgZapryx final : public ITELVEXProgrammer, public IZapryxBox {
public:
    // `library` is the absolute path of zapdrv (default: beside Telvex).
    explicit CPrgZapryx(std::string library = {});
    ~CPrgZapryx() override;

    std::int32_t Open(std::int32_t window) override;
    std::int32_t Close() override;
    std::int32_t CheckConnection(std::int32_t side) override;
    std::int32_t Timing(std::int32_t side, double* clock_hz) override;
    std::int32_t ReadSDA(std::int32_t side, const std::uint8_t* command, std::uint8_t* reply,
                         std::int32_t command_bits, std::int32_t reply_bits) override;
    std::int32_t WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                          std::int32_t command_bits, std::int32_t data_bits) override;
    std::int32_t GetErrorString(std::int32_t code, char* text) override;
    std::int32_t MaxClock() override { return kMaxClockZapryx; }
    std::int32_t SetPin5Voltage(std::int16_t value) override;

    bool is_open() const { return open_; }
    std::uint16_t timing_value(int side) const { return timing_[side & 1]; }

private:
    // The bound entry points (zapdrv.h stays out of this header: Telvex exports names of
    // its own that zapdrv exports too).
    struct Api;

    std::int32_t LoadLibrary();
    // Keeps zapdrv's error byte, writes the user ID back, and gives 1000.
    std::int32_t Fail();
    std::int32_t SetUp(std::int32_t window);
    std::int32_t Exchange(std::int32_t side, const std::uint8_t* out, std::int32_t out_bits,
                          std::uint8_t* in, std::int32_t in_bits, bool read);

    std::string path_;
    dynlib::Library lib_;
    std::unique_ptr<Api> api_;
    bool bound_ = false;
    bool open_ = false;
    std::array<std::uint16_t, 2> timing_{212, 212};
};

} // namespace telvex
