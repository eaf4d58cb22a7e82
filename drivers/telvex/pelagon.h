// CPelagon: the Pelagon chip protocol over one box: status, the SDA page, EEPROM pages,
// memory words, user commands, the master lock and the firmware download.
//
// Every operation takes the side first (checked by the caller) and returns 0 or a Telvex
// code. A good status exchange must come first: until then, and again after a status
// exchange that does not see the Pelagon signature, the others give 1011.
#pragma once

#include "telvex/box.h"
#include "telvex/protocol/firmware_image.h"
#include "telvex/protocol/sda.h"

#include <cstdint>

namespace telvex {

class CPelagon {
public:
    explicit CPelagon(ITELVEXProgrammer* box);
    virtual ~CPelagon() = default;
    // Progress of a firmware download; nothing is shown here.
    virtual void StepsToCome(int /*total*/) {}
    virtual void StepsDone(int /*count*/) {}

    std::int32_t Status(int side, int* mode_error, int* command_valid, int* crc_on, int* flag4,
                        int* status);
    std::int32_t ReadSDAPage(int side, std::uint8_t* page);
    std::int32_t ReadEEPROM(int side, std::uint8_t* buffer, int first_page, int page_count);
    std::int32_t WriteEEPROM(int side, const std::uint8_t* buffer, int first_page, int page_count);
    std::int32_t ReadMem(int side, std::int32_t* words, std::int32_t address, int count,
                         int selector);
    std::int32_t WriteMem(int side, const std::int32_t* words, std::int32_t address, int count,
                          int selector);
    std::int32_t ShortUserCommand(int side, int command, int argument);
    std::int32_t LongUserCommand(int side, int command, const std::uint8_t* data);
    std::int32_t OpenMasterLock(int side, const std::uint8_t* key);
    std::int32_t DownloadFirmware(int side, const char* path);
    // The chip-family probe: needs no prior status.
    std::int32_t WhichChip(int side, int* kind);

    bool status_done() const { return status_done_; }
    bool crc_on() const { return crc_on_; }

private:
    struct ExchangeOptions {
        bool page = false;       // reads or writes a 32-byte data field
        bool allow_mode = false; // the mode bit is no failure
    };
    std::int32_t ReadExchange(int side, const pelagon::SdaCommand& cmd, ExchangeOptions opt,
                              std::uint8_t* page_out);
    std::int32_t WriteExchange(int side, const pelagon::SdaCommand& cmd, const std::uint8_t* data,
                               ExchangeOptions opt);
    std::int32_t Judge(std::uint8_t* buffer, const std::uint8_t* reply, int n, bool allow_mode);
    std::int32_t StatusExchange(int side, pelagon::SdaFlags& flags);

    std::int32_t ReadIdentity(int side, int& identity);
    std::int32_t ReadConfigPage(int side, bool mode);
    std::int32_t WriteConfigPage(int side, bool mode);
    std::int32_t WriteRecords(int side, const std::vector<pelagon::ImageRecord>& records,
                              const std::vector<int>& held_back, bool mode, bool zero_runs);
    std::int32_t WritePage(int side, const pelagon::ImageRecord& rec, bool mode);
    std::int32_t Start(int side, bool mode);
    std::int32_t Retime(int side);

    ITELVEXProgrammer* box_;
    bool status_done_ = false;
    bool crc_on_ = false;
    bool grace_ = false;
    pelagon::Crc8 crc_;
    pelagon::Page config_page_{};
};

} // namespace telvex
