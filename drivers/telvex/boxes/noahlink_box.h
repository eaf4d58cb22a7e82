// CPrgNOAHlink: the NOAHlink wireless programming device through its outside COM driver
// (noahlink_driver.h), one driver object per ear. The driver's failure HRESULT becomes the
// last box error and the call 1000.
//
// The driver's firmware paths come from the folder of the file that the value "Resource
// File" of HKLM\Software\HIMSA\NOAHlink names (read only), with the image name (default
// "VrlNOAHlink", NL_SetFirmwareImage) and "P.bin" / "X.bin" after it.
//
// A caller that logged in to the driver itself hands its login handle over with
// ExternalLogin; the box then stays attached across Close until ExternalLogout.
#pragma once

#include "com/unknown.h"
#include "telvex/box.h"
#include "telvex/boxes/noahlink_driver.h"
#include "telvex/protocol/sda.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace telvex {

inline constexpr const char* kNoahlinkKey = "Software\\HIMSA\\NOAHlink";
inline constexpr const char* kNoahlinkResourceValue = "Resource File";
inline constexpr const char* kDefaultNoahlinkImage = "VrlNOAHlink";

class CPrgNOAHlink final : public ITELVEXProgrammer, public INoahlinkBox {
public:
    CPrgNOAHlink();
    ~CPrgNOAHlink() override;

    std::int32_t Open(std::int32_t window) override;
    std::int32_t Close() override;
    std::int32_t CheckConnection(std::int32_t side) override;
    std::int32_t Timing(std::int32_t side, double* clock_hz) override;
    std::int32_t ReadSDA(std::int32_t side, const std::uint8_t* command, std::uint8_t* reply,
                         std::int32_t command_bits, std::int32_t reply_bits) override;
    std::int32_t WriteSDA(std::int32_t side, const std::uint8_t* data, std::uint8_t* reply,
                          std::int32_t command_bits, std::int32_t data_bits) override;
    std::int32_t GetErrorString(std::int32_t code, char* text) override;
    std::int32_t MaxClock() override { return kMaxClockNoahlink; }

    std::int32_t ExternalLogin(std::uint8_t handle) override;
    std::int32_t ExternalLogout(std::uint8_t handle) override;
    // A plain name (no folder part); null or a name with a folder separator gives 1001.
    std::int32_t SetFirmwareImage(const char* name) override;

    bool is_open() const { return open_; }
    bool external() const { return external_; }
    std::uint8_t login_handle() const { return handle_; }
    const std::array<std::string, 3>& paths() const { return paths_; }

private:
    std::int32_t DriverOpen();
    std::int32_t LoginSide(int side);
    void ShutDown();
    // One message to the driver object of a side; the driver's HRESULT.
    HRESULT Send(int side, const std::vector<std::uint8_t>& message,
                 std::vector<std::uint8_t>& reply);
    std::int32_t Failure(HRESULT hr);

    ComPtr<noahlink::INOAHlinkDriver> driver_[2];
    std::string image_ = kDefaultNoahlinkImage;
    std::array<std::string, 3> paths_;
    std::uint8_t handle_ = 0;
    std::array<std::uint8_t, 2> channel_{};
    bool open_ = false;
    bool external_ = false;
    pelagon::Crc8 crc_{0x07, 8, 0x80};
};

} // namespace telvex
