/*
 * Builds the command blocks sent to the box and decodes the box ID from an identity reply. Each
 * builder starts from an all-zero block and sets the bytes its command uses. Nothing here touches
 * the transport.
 */
#include "telvex/usb/usb_block.h"

#include <algorithm>

namespace telvex_usb {

UsbCommandBlock UsbCommandBlock::MeasureClock(int side, std::uint8_t parameter) {
    UsbCommandBlock b;
    b[kOffsetCommand] = SideCode(kCmdMeasureClock, side);
    // The fill also covers byte 70, which an SDA exchange sends as zero.
    for (int i = 1; i <= 71; ++i)
        b[i] = kMeasureFill;
    b[kOffsetTurnaround] = parameter;
    b[kOffsetBoxNumber] = kMeasureFill;
    return b;
}

UsbCommandBlock UsbCommandBlock::SdaExchange(int side, const std::uint8_t* command,
                                             int command_bytes, std::uint8_t reply_bytes,
                                             std::uint8_t turnaround) {
    UsbCommandBlock b;
    b[kOffsetCommand] = SideCode(kCmdSdaExchange, side);
    // The clamp keeps the copy inside bytes 1..69, clear of the control bytes from 70 on. A longer
    // command is cut without notice; a null or negative one sends no data.
    const int n = std::clamp(command_bytes, 0, kMaxSdaBytes);
    if (command != nullptr && n > 0)
        std::copy_n(command, n, b.data() + kOffsetData);
    b[kOffsetZero] = 0;
    b[kOffsetReplyBytes] = reply_bytes;
    b[kOffsetTurnaround] = turnaround;
    return b;
}

UsbCommandBlock UsbCommandBlock::CheckInstrument(int side) {
    UsbCommandBlock b;
    b[kOffsetCommand] = SideCode(kCmdCheckInstrument, side);
    return b;
}

UsbCommandBlock UsbCommandBlock::SetTiming(int side, std::uint16_t h, std::uint16_t l) {
    UsbCommandBlock b;
    b[kOffsetCommand] = SideCode(kCmdSetTiming, side);
    // High byte first: h = 150 goes out as 0x00 0x96, l = 350 as 0x01 0x5E.
    b[1] = static_cast<std::uint8_t>(h >> 8);
    b[2] = static_cast<std::uint8_t>(h);
    b[3] = static_cast<std::uint8_t>(l >> 8);
    b[4] = static_cast<std::uint8_t>(l);
    return b;
}

UsbCommandBlock UsbCommandBlock::SetBoxNumber(std::uint8_t number) {
    UsbCommandBlock b;
    b[kOffsetCommand] = kCmdSetBoxNumber;
    b[1] = number;
    b[2] = 0;
    return b;
}

UsbCommandBlock UsbCommandBlock::ReadIdentity() {
    UsbCommandBlock b;
    b[kOffsetCommand] = kCmdReadIdentity;
    b[1] = 9;
    b[2] = 1;
    return b;
}

std::int32_t UsbCommandBlock::box_id() const {
    if ((bytes_[0] & 1) == 0)
        return -1;
    // Each byte is widened before its shift, so a first byte of 0x80 or more does not overflow an
    // int. Bytes 00 00 01 02 give 258.
    const std::uint32_t id = std::uint32_t{bytes_[2]} << 24 | std::uint32_t{bytes_[3]} << 16 |
                             std::uint32_t{bytes_[4]} << 8 | std::uint32_t{bytes_[5]};
    return static_cast<std::int32_t>(id);
}

} // namespace telvex_usb
