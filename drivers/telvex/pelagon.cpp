/*
 * Runs the chip's command protocol over the box. An operation becomes one or more ReadSDA or
 * WriteSDA exchanges, whose replies open with two signature bytes and a flag byte. ReadExchange
 * and WriteExchange build the buffers and let Judge decide; StatusExchange decides for itself,
 * sets status_done_ and takes crc_on_ from the chip, so a status must succeed before the guarded
 * operations. grace_ excuses one missing command flag after a new clock measurement.
 * DownloadFirmware chains these steps: file, identity, configuration page, downloader program,
 * image, final status.
 */
#include "telvex/pelagon.h"

#include "bits/bitvector.h"
#include "telvex/protocol/errors.h"
#include "timing/clock.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace telvex {

using namespace pelagon;

namespace {

// The first wait follows each status exchange and chip probe, the second each successful start
// command.
constexpr auto kStatusWait = timing::Milliseconds(50);
constexpr auto kStartWait = timing::Milliseconds(2000);
// Both expected in and written to the 14-bit field at bits 42 to 55 of the configuration page, so
// it may not exceed 16383.
constexpr int kConfigMagic = 3328;

// Tells WriteRecords which pages can be cleared in a run instead of being sent.
bool AllZero(const Page& p) {
    return std::all_of(p.begin(), p.end(), [](std::uint8_t b) { return b == 0; });
}

// Resets the grace flag when an exchange ends, however it ends.
struct GraceEnd {
    bool& grace;
    // Being a destructor, this also covers the early returns, so grace never reaches a second
    // exchange.
    ~GraceEnd() { grace = false; }
};

} // namespace

CPelagon::CPelagon(ITELVEXProgrammer* box) : box_(box), crc_(0x07, 8, 0x80) {}

// The order of the tests decides the code: a foreign signature makes the flags meaningless, so it
// comes first, then the command flag, the mode and the CRC. n counts the reply bytes without the
// CRC.
std::int32_t CPelagon::Judge(std::uint8_t* buffer, const std::uint8_t* reply, int n,
                             bool allow_mode) {
    if (reply[0] != kSignature0 || reply[1] != kSignature1)
        return errCommUnexpectedController;
    const SdaFlags flags = SdaFlags::FromByte(reply[2]);
    // Grace excuses this flag alone; signature, mode and CRC are still judged.
    if (!flags.command_valid && !grace_)
        return errCommPelgBadCommand;
    if (flags.mode_error && !allow_mode)
        return errCommPelgModeError;
    // Needs both sides to agree: crc_on_ means that CRC bits were asked for, and the flag that
    // this reply carries them. The reply span is n + 2 long to take in the two CRC bytes behind
    // the n others.
    if (crc_on_ && flags.crc_follows &&
        !ReplyCrcMatches(crc_, std::span(buffer, kBufferBytes), std::span(reply, n + 2), n))
        return errCommPelgCRCError;
    return kOk;
}

std::int32_t CPelagon::ReadExchange(int side, const SdaCommand& cmd, ExchangeOptions opt,
                                    std::uint8_t* page_out) {
    GraceEnd end{grace_};
    std::array<std::uint8_t, kBufferBytes> buffer{};
    std::copy(cmd.bytes.begin(), cmd.bytes.end(), buffer.begin());
    std::array<std::uint8_t, kBufferBytes> reply{};
    const int n = opt.page ? kCommandBytes + kDataBytes : kCommandBytes;
    // The CRC bits must be asked for while crc_on_ is set; without them Judge would compare
    // against the zeros the reply buffer started with.
    const int reply_bits = 8 * n + (crc_on_ ? kCrcBits : 0);
    if (const std::int32_t rc =
            box_->ReadSDA(side, buffer.data(), reply.data(), kCommandBits, reply_bits))
        return rc;
    // Puts the received page behind the command, where a write has its data, so that Judge finds
    // buffer laid out alike for both directions.
    if (opt.page)
        std::copy(reply.begin() + kCommandBytes, reply.begin() + n, buffer.begin() + kCommandBytes);
    if (const std::int32_t rc = Judge(buffer.data(), reply.data(), n, opt.allow_mode))
        return rc;
    // Copied only after the verdict, so a refused reply never reaches the caller's buffer.
    if (opt.page && page_out != nullptr)
        std::copy(reply.begin() + kCommandBytes, reply.begin() + n, page_out);
    return kOk;
}

std::int32_t CPelagon::WriteExchange(int side, const SdaCommand& cmd, const std::uint8_t* data,
                                     ExchangeOptions opt) {
    GraceEnd end{grace_};
    std::array<std::uint8_t, kBufferBytes> buffer{};
    std::copy(cmd.bytes.begin(), cmd.bytes.end(), buffer.begin());
    // data must hold a whole page when given. Without it the area stays zero, and with opt.page
    // unset it is not counted in n.
    if (data != nullptr)
        std::memcpy(buffer.data() + kCommandBytes, data, kDataBytes);
    std::array<std::uint8_t, kBufferBytes> reply{};
    const int n = opt.page ? kCommandBytes + kDataBytes : kCommandBytes;
    // The count covers the command too, not just the data behind it.
    const int bits = 8 * n + (crc_on_ ? kCrcBits : 0);
    if (const std::int32_t rc =
            box_->WriteSDA(side, buffer.data(), reply.data(), kCommandBits, bits))
        return rc;
    return Judge(buffer.data(), reply.data(), n, opt.allow_mode);
}

std::int32_t CPelagon::StatusExchange(int side, SdaFlags& flags) {
    // Withdrawn first, so a status that fails blocks the guarded operations until another one
    // succeeds.
    status_done_ = false;
    GraceEnd end{grace_};
    // A whole command buffer, as for every exchange: some boxes take more of it than the
    // command bits they send.
    std::array<std::uint8_t, kBufferBytes> buffer{};
    const SdaCommand cmd = StatusCommand();
    std::copy(cmd.bytes.begin(), cmd.bytes.end(), buffer.begin());
    std::array<std::uint8_t, kBufferBytes> reply{};
    const std::int32_t rc =
        box_->ReadSDA(side, buffer.data(), reply.data(), kCommandBits, kCommandBits);
    // Waits before rc is looked at, so the chip gets its pause after a failed exchange as well.
    timing::sleep_for(kStatusWait);
    if (rc)
        return rc;
    if (reply[0] != kSignature0 || reply[1] != kSignature1)
        return errCommUnexpectedController;
    // Neither command_valid nor mode_error is judged here. Callers get the flags and decide, which
    // lets a download start on a chip that reports a mode error.
    flags = SdaFlags::FromByte(reply[2]);
    // From here on this sets the length of each exchange, so it must follow what the chip last
    // reported.
    crc_on_ = flags.crc_follows;
    status_done_ = true;
    return kOk;
}

std::int32_t CPelagon::Status(int side, int* mode_error, int* command_valid, int* crc_on,
                              int* flag4, int* status) {
    SdaFlags flags;
    // The five outputs must not be null; they are left alone on failure.
    if (const std::int32_t rc = StatusExchange(side, flags))
        return rc;
    *mode_error = flags.mode_error;
    *command_valid = flags.command_valid;
    *crc_on = flags.crc_follows;
    *flag4 = flags.flag4;
    *status = flags.status;
    return kOk;
}

std::int32_t CPelagon::WhichChip(int side, int* kind) {
    const std::array<std::uint8_t, kBufferBytes> probe{};
    std::array<std::uint8_t, kBufferBytes> reply{};
    // Leaves status_done_, crc_on_ and grace_ as they are, so it can be called before any status.
    // It asks for the command bits only, never for a CRC.
    const std::int32_t rc =
        box_->ReadSDA(side, probe.data(), reply.data(), kCommandBits, kCommandBits);
    timing::sleep_for(kStatusWait);
    if (rc)
        return rc;
    *kind = 0;
    // An unknown answer is not an error: the second byte 0x82 gives kind 3, while 0x80 or another
    // first byte leaves 0.
    if (reply[0] == kSignature0) {
        switch (reply[1]) {
        case 0x22:
            *kind = 1;
            break;
        case 0x02:
            *kind = 2;
            break;
        case 0x82:
            *kind = 3;
            break;
        case 0x42:
            *kind = 4;
            break;
        default:
            break;
        }
    }
    return kOk;
}

std::int32_t CPelagon::ReadSDAPage(int side, std::uint8_t* page) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    return ReadExchange(side, ReadSdaPageCommand(), {.page = true}, page);
}

std::int32_t CPelagon::ReadEEPROM(int side, std::uint8_t* buffer, int first_page, int page_count) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    for (int i = 0; i < page_count; ++i) {
        // The mask keeps a range that runs past the last page within the page field of the
        // command.
        const int page = (first_page + i) & kPageFieldMask;
        // Reading takes two exchanges: this one names the page, the next one fetches it. Nothing
        // may come between them.
        if (const std::int32_t rc = ReadExchange(side, EepromReadCommand(page), {}, nullptr))
            return rc;
        if (const std::int32_t rc = ReadExchange(side, ReadSdaPageCommand(), {.page = true},
                                                 buffer + static_cast<std::size_t>(i) * kDataBytes))
            return rc;
    }
    return kOk;
}

std::int32_t CPelagon::WriteEEPROM(int side, const std::uint8_t* buffer, int first_page,
                                   int page_count) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    for (int i = 0; i < page_count; ++i) {
        const int page = (first_page + i) & kPageFieldMask;
        if (const std::int32_t rc =
                WriteExchange(side, EepromWriteCommand(page),
                              buffer + static_cast<std::size_t>(i) * kDataBytes, {.page = true}))
            return rc;
    }
    return kOk;
}

std::int32_t CPelagon::ReadMem(int side, std::int32_t* words, std::int32_t address, int count,
                               int selector) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    for (int done = 0; done < count;) {
        // Words are 20 bits wide and the address takes the last 2 of the 32 data bytes. The 30
        // bytes left hold 240 bits, so a chunk may not exceed 12 words.
        const int chunk = std::min(kMemoryChunkWords, count - done);
        std::array<std::uint8_t, kDataBytes> data{};
        // The address goes high byte first: 0x1234 gives 0x12 in byte 30 and 0x34 in byte 31.
        data[30] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
        data[31] = static_cast<std::uint8_t>(address & 0xFF);
        if (const std::int32_t rc = WriteExchange(side, MemoryReadCommand(selector, chunk),
                                                  data.data(), {.page = true}))
            return rc;
        Page page{};
        if (const std::int32_t rc =
                ReadExchange(side, ReadSdaPageCommand(), {.page = true}, page.data()))
            return rc;
        bits::BitVector v;
        bits::UnpackBits(v, page.data(), kDataBytes);
        // Word k lies in bits 20k to 20k + 19, so word 1 is in bits 20 to 39. The value is not
        // sign-extended here.
        for (int k = 0; k < chunk; ++k)
            words[done + k] =
                static_cast<std::int32_t>(bits::ReadField(bits::BitField(v, 20 * k, 20 * k + 19)));
        done += chunk;
        // Goes on from 0 past the end of the 16-bit range: 0x10002 becomes 2.
        address = (address + chunk) & 0xFFFF;
    }
    return kOk;
}

std::int32_t CPelagon::WriteMem(int side, const std::int32_t* words, std::int32_t address,
                                int count, int selector) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    for (int done = 0; done < count;) {
        const int chunk = std::min(kMemoryChunkWords, count - done);
        bits::BitVector v;
        // The same layout as in ReadMem. The mask drops everything above bit 19, so a negative
        // element cannot spill into the next word.
        for (int k = 0; k < chunk; ++k)
            bits::WriteField(bits::BitField(v, 20 * k, 20 * k + 19),
                             static_cast<std::uint32_t>(words[done + k]) & 0xFFFFF);
        std::array<std::uint8_t, kDataBytes> data{};
        // Packs 30 bytes only, which leaves bytes 30 and 31 for the address.
        bits::PackBits(v, data.data(), 30);
        data[30] = static_cast<std::uint8_t>((address >> 8) & 0xFF);
        data[31] = static_cast<std::uint8_t>(address & 0xFF);
        if (const std::int32_t rc = WriteExchange(side, MemoryWriteCommand(selector, chunk),
                                                  data.data(), {.page = true}))
            return rc;
        done += chunk;
        address = (address + chunk) & 0xFFFF;
    }
    return kOk;
}

std::int32_t CPelagon::ShortUserCommand(int side, int command, int argument) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    // The qualification is needed: inside the class the bare name would find this member function,
    // not the command builder.
    return WriteExchange(side, pelagon::ShortUserCommand(command, argument), nullptr, {});
}

std::int32_t CPelagon::LongUserCommand(int side, int command, const std::uint8_t* data) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    return WriteExchange(side, pelagon::LongUserCommand(command), data, {.page = true});
}

std::int32_t CPelagon::OpenMasterLock(int side, const std::uint8_t* key) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    SdaFlags flags;
    // Saved because the status exchange clears grace_ when it ends, and the test of command_valid
    // below still has to honour it.
    const bool grace = grace_;
    if (const std::int32_t rc = StatusExchange(side, flags))
        return rc;
    if (!flags.command_valid && !grace)
        return errCommPelgBadCommand;
    if (flags.mode_error)
        return errCommPelgModeError;
    std::array<std::uint8_t, kDataBytes> data{};
    // The key fills the first 5 bytes, and the rest of the page is sent as zeros.
    std::memcpy(data.data(), key, 5);
    if (const std::int32_t rc =
            WriteExchange(side, MasterLockCommand(), data.data(), {.page = true}))
        return rc;
    SdaFlags first;
    if (const std::int32_t rc = StatusExchange(side, first))
        return rc;
    SdaFlags second;
    const std::int32_t rc = StatusExchange(side, second);
    // The lock counts as open only if both statuses show a valid command. A bad flag in the first
    // outweighs a failed second exchange; if the first was good, the error of the second is
    // returned as it is.
    if (!first.command_valid || (rc == kOk && !second.command_valid))
        return errCommPelgUnlockFailed;
    return rc;
}

// Download ----------------------------------------------------------------------------

std::int32_t CPelagon::ReadIdentity(int side, int& identity) {
    identity = -1;
    SdaFlags flags;
    if (const std::int32_t rc = StatusExchange(side, flags))
        return rc;
    // A chip that reports a mode error can still be identified: mode goes into the command and
    // makes Judge accept the flag.
    const bool mode = flags.mode_error;
    if (const std::int32_t rc = ReadExchange(side, EepromReadCommand(kIdentityPage, mode),
                                             {.allow_mode = mode}, nullptr))
        return rc;
    Page page{};
    if (const std::int32_t rc = ReadExchange(side, ReadSdaPageCommand(),
                                             {.page = true, .allow_mode = mode}, page.data()))
        return rc;
    identity = ChipIdentityOf(page);
    return kOk;
}

// Open, request, fetch, close, in that order. The result stays in config_page_, which
// DownloadFirmware edits and WriteConfigPage sends.
std::int32_t CPelagon::ReadConfigPage(int side, bool mode) {
    const ExchangeOptions opt{.allow_mode = mode};
    if (const std::int32_t rc =
            WriteExchange(side, ControlWriteCommand(kControlConfigOpen, mode), nullptr, opt))
        return rc;
    if (const std::int32_t rc =
            ReadExchange(side, ControlReadCommand(kControlConfigRead, mode), opt, nullptr))
        return rc;
    if (const std::int32_t rc = ReadExchange(
            side, ReadSdaPageCommand(), {.page = true, .allow_mode = mode}, config_page_.data()))
        return rc;
    return WriteExchange(side, ControlWriteCommand(kControlConfigClose, mode), nullptr, opt);
}

// The measured frequency is dropped; the call is made so that the box adapts to the chip's present
// clock.
std::int32_t CPelagon::Retime(int side) {
    double clock_hz = 0;
    return box_->Timing(side, &clock_hz);
}

std::int32_t CPelagon::WriteConfigPage(int side, bool mode) {
    const ExchangeOptions opt{.allow_mode = mode};
    if (const std::int32_t rc =
            WriteExchange(side, ControlWriteCommand(kControlConfigOpen, mode), nullptr, opt))
        return rc;
    if (const std::int32_t rc =
            WriteExchange(side, ConfigPageWriteCommand(mode), config_page_.data(),
                          {.page = true, .allow_mode = mode}))
        return rc;
    // The chip runs at the new clock from here on; the box measures it again, and the
    // chip's answer to the measurement is no command.
    if (const std::int32_t rc = Retime(side))
        return rc;
    // Covers the close command just below, whose exchange uses it up. That is why it is set again
    // after the second measurement, this time for the caller's next exchange.
    grace_ = true;
    if (const std::int32_t rc =
            WriteExchange(side, ControlWriteCommand(kControlConfigClose, mode), nullptr, opt))
        return rc;
    if (const std::int32_t rc = Retime(side))
        return rc;
    grace_ = true;
    return kOk;
}

std::int32_t CPelagon::WritePage(int side, const ImageRecord& rec, bool mode) {
    const std::int32_t rc = WriteExchange(side, EepromWriteCommand(rec.page, mode), rec.data.data(),
                                          {.page = true, .allow_mode = mode});
    // A page counts as progress only once it has been written.
    if (rc == kOk)
        StepsDone(1);
    return rc;
}

// Sends the records in order but leaves the held_back pages to the end. With zero_runs,
// neighbouring all-zero pages are gathered and cleared by one command: zero pages 10, 11 and 12
// before a filled page 13 give one clear of 3 pages from 10, then the write of 13.
std::int32_t CPelagon::WriteRecords(int side, const std::vector<ImageRecord>& records,
                                    const std::vector<int>& held_back, bool mode, bool zero_runs) {
    int run_first = -1;
    int run_count = 0;
    auto clear_run = [&]() -> std::int32_t {
        // An empty run sends nothing, so this may be called at any point.
        if (run_count == 0)
            return kOk;
        const std::int32_t rc = WriteExchange(side, ClearPagesCommand(run_first, run_count),
                                              nullptr, {.allow_mode = mode});
        if (rc == kOk)
            StepsDone(run_count);
        run_first = -1;
        run_count = 0;
        return rc;
    };
    auto held = [&](int page) {
        return std::find(held_back.begin(), held_back.end(), page) != held_back.end();
    };
    for (const ImageRecord& rec : records) {
        if (held(rec.page))
            continue;
        // Such a record has no page to write, but it still counts as a step so that progress
        // reaches its total.
        if (rec.page == -1) {
            StepsDone(1);
            continue;
        }
        if (zero_runs && AllZero(rec.data)) {
            // Only the directly following page extends a run. After 10 and 11, page 20 first sends
            // the clear for those two and then opens a run of its own.
            if (run_count > 0 && rec.page == run_first + run_count) {
                ++run_count;
            } else {
                if (const std::int32_t rc = clear_run())
                    return rc;
                run_first = rec.page;
                run_count = 1;
            }
            // Sent as soon as the limit is reached, so no command asks for more than kMaxClearRun
            // pages.
            if (run_count == kMaxClearRun)
                if (const std::int32_t rc = clear_run())
                    return rc;
            continue;
        }
        // The pending run goes out first, which keeps the writes in the order of the records.
        if (const std::int32_t rc = clear_run())
            return rc;
        if (const std::int32_t rc = WritePage(side, rec, mode))
            return rc;
    }
    // A run that reaches the end of the records has not been sent yet.
    if (const std::int32_t rc = clear_run())
        return rc;
    // Written singly, even when all zero, in the order of held_back. Pages the image does not
    // contain are skipped.
    for (int page : held_back) {
        const auto it = std::find_if(records.begin(), records.end(),
                                     [page](const ImageRecord& r) { return r.page == page; });
        if (it == records.end())
            continue;
        if (const std::int32_t rc = WritePage(side, *it, mode))
            return rc;
    }
    return kOk;
}

std::int32_t CPelagon::Start(int side, bool mode) {
    const std::int32_t rc = WriteExchange(side, ControlWriteCommand(kControlStart, mode), nullptr,
                                          {.allow_mode = mode});
    // A refused start needs no wait, since nothing was started.
    if (rc == kOk)
        timing::sleep_for(kStartWait);
    return rc;
}

std::int32_t CPelagon::DownloadFirmware(int side, const char* path) {
    if (!status_done_)
        return errCommInvalidFunctionCall;
    // 1. The whole file is checked before anything reaches the chip.
    FirmwareImage image;
    if (path == nullptr)
        return errCommPelgDLFileOpenError;
    if (const std::int32_t rc = LoadFirmwareImage(path, image))
        return rc;

    // 2. Identity.
    int identity = -1;
    if (const std::int32_t rc = ReadIdentity(side, identity))
        return rc;
    // A negative identity names no chip, so there is nothing to compare the image with and the
    // tests are skipped.
    if (identity >= 0) {
        const bool platform_ok = image.platform == 1 || image.platform == 2;
        const bool known = identity == 1 || identity == 15 || identity == 16 || identity == 19;
        // Identities 16 and 19 take an image of any length; 1 and 15 need fewer than
        // kMaxImageLines lines.
        const bool fits = identity == 16 || identity == 19 || image.lines() < kMaxImageLines;
        if (!platform_ok || !known || !fits)
            return errCommPelgDLIncompatibleDevice;
    }

    // 3.-5. Progress, mode, configuration page.
    StepsToCome(image.lines() + static_cast<int>(DownloaderProgram().size()));
    SdaFlags flags;
    if (const std::int32_t rc = StatusExchange(side, flags))
        return rc;
    // Holds for each step up to the start of the downloader; after that, false is passed instead.
    const bool mode = flags.mode_error;
    if (const std::int32_t rc = ReadConfigPage(side, mode))
        return rc;
    bits::BitVector cfg;
    bits::UnpackBits(cfg, config_page_.data(), kPageBytes);
    const int code = ClockCodeFor(box_->MaxClock());
    // Must be worked out before the fields are overwritten below. Bit 33 is not compared, so a
    // page that differs only there is not written now, but it does go out with the second,
    // unconditional write.
    const bool same = flags.crc_follows &&
                      bits::ReadField(bits::BitField(cfg, 15, 18)) == static_cast<unsigned>(code) &&
                      bits::ReadField(bits::BitField(cfg, 42, 55)) == kConfigMagic;
    bits::WriteField(bits::BitField(cfg, 15, 18), static_cast<unsigned>(code));
    bits::WriteField(bits::BitField(cfg, 33, 33), 1);
    bits::WriteField(bits::BitField(cfg, 42, 55), kConfigMagic);
    bits::PackBits(cfg, config_page_.data(), kPageBytes);
    if (!same) {
        if (const std::int32_t rc = WriteConfigPage(side, mode))
            return rc;
        // The new configuration applies before any status confirms it, so the exchanges that
        // follow must already ask for the CRC.
        crc_on_ = true;
    }

    // 6.-8. The downloader program.
    const auto& program = DownloaderProgram();
    const std::vector<ImageRecord> downloader(program.begin(), program.end());
    // Nothing is held back and zero pages are written like the rest; clearing in runs is used only
    // for the image.
    if (const std::int32_t rc = WriteRecords(side, downloader, {}, mode, false))
        return rc;
    if (const std::int32_t rc = Start(side, mode))
        return rc;
    if (const std::int32_t rc = Retime(side))
        return rc;
    grace_ = true;
    SdaFlags running;
    // A failed exchange, a mode error and a missing CRC all give the same code. From here on the
    // downloader answers instead of the former program.
    if (StatusExchange(side, running) != kOk || running.mode_error || !running.crc_follows)
        return errCommPelgDLDownloaderProgramFailure;

    // 9. The configuration page again, now through the downloader.
    if (const std::int32_t rc = WriteConfigPage(side, false))
        return rc;

    // 10. What the chip keeps of its own.
    Page page8{};
    // Has to be read before the image is written, because the image is adjusted with this page
    // first.
    if (const std::int32_t rc =
            ReadExchange(side, EepromReadCommand(kPreservedBitsPage), {}, nullptr))
        return rc;
    if (const std::int32_t rc =
            ReadExchange(side, ReadSdaPageCommand(), {.page = true}, page8.data()))
        return rc;
    ApplyPreserveTable(image, page8);

    // 11.-12. The image, the downloader's own pages last, then the firmware.
    std::vector<int> held_back;
    // Pages used by the downloader were written once already and are written again with the image,
    // so the step total counts both passes.
    for (const ImageRecord& r : program)
        held_back.push_back(r.page);
    if (const std::int32_t rc = WriteRecords(side, image.records, held_back, false, true))
        return rc;
    if (const std::int32_t rc = Start(side, false))
        return rc;

    // 13. Final check.
    if (const std::int32_t rc = Retime(side))
        return rc;
    grace_ = true;
    SdaFlags final_flags;
    // On success this status also leaves status_done_ set and crc_on_ as the new firmware reports
    // it, so other chip functions can follow directly.
    if (StatusExchange(side, final_flags) != kOk || final_flags.mode_error)
        return errCommPelgDLFinalCheckFailure;
    return kOk;
}

} // namespace telvex
