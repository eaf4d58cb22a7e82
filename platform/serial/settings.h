// serial: line settings from mode texts ("COM1:9600,n,8,1"), as BuildCommDCB reads them.
//
// Two forms are read, each optionally after a port name ("COM1:" or "COM1 "):
//  - the mode form "baud,parity,data,stop[,flow]": baud as a number (50..4000000) or one of
//    the two-digit short forms 11 15 30 60 12 24 48 96 19 (110 .. 19200); parity n, e, o, m or
//    s; data 5..8; stop 1, 1.5 or 2; flow x (XON/XOFF) or p (hardware: CTS flow and RTS
//    handshake). The mode form sets every field it names and clears the flow control that
//    its last field does not ask for.
//  - the key form "baud=9600 parity=n data=8 stop=1 [xon=on|off] [octs=on|off] [odsr=on|off]
//    [dtr=on|off|hs] [rts=on|off|hs|tg] [to=on|off] [idsr=on|off]": sets only the keys given.
// Letters and keys match without regard to case. A bad text changes nothing and fails with
// kInvalidParameter and a message that quotes the text.
#pragma once

#include "platform_export.h"
#include "serial/types.h"

#include <string>
#include <string_view>

namespace serial {

PLATFORM_API Result build_settings(std::string_view text, Settings& settings);

// Checks a settings value as a port would before applying it.
PLATFORM_API Result validate_settings(const Settings& settings);

// "9600,n,8,1" (the mode form, without flow letter).
PLATFORM_API std::string format_settings(const Settings& settings);

} // namespace serial
