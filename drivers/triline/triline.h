// triline: the three-wire link driver. A small flat API over the outside wireless-link
// driver (wireless_driver.h): open the link for one instrument configuration, exchange bit
// strings with the instruments on the left (0) or right (1) channel, close it, and receive
// four kinds of driver events through callbacks.
//
// Every call into the outside driver runs on one worker thread of the library, which enters
// the multithreaded apartment; every exported call posts one message to it and waits,
// without limit, until the worker has answered its own request. Requests are served one at
// a time in posting order, whichever threads post them. The worker lives from a successful
// nl_init to nl_close.
//
// The callbacks run on the thread on which the driver delivers the event (not the caller's,
// not the worker's). A callback that is not set is skipped; a callback must not call the
// library while one of its own requests waits.
//
// Results (16-bit codes in a 32-bit int):
//   nl_init(side)          0 opened; 1 side not 0 or 1; 3 already open; 256 the driver cannot
//                          be created; 257 log-in failed; 258 log-in refused as in use
//                          (0x80041702, 0x80041821); 0xFFFF worker or configuration failure
//   nl_is_initialized()    0 open, 2 not
//   nl_close()             2 not open; 0, or 0xFFFF when a log-out failed
//   nl_readwrite(side, bits, data, result, result_bits)
//                          2 not open; 1 side not 0 or 1, or bits not above 0, or a null
//                          buffer; 0 success; 16 reply status 1; 17 reply status 2; 0xFFFF
//                          driver failure or bad reply. `data` holds ceil(bits / 8) bytes;
//                          `result` receives at most as many (the reply bits beyond the
//                          frame's length are dropped), `result_bits` (may be null) the bits
//                          received.
//   nl_set*Callback(cb)    stores the callback and returns it.
//
// Exported names are the plain forms of the stdcall names (_nl_init@4 is nl_init).
#pragma once

#include <cstdint>

#define TRILINE_API extern "C" __attribute__((visibility("default")))

using NlSystemErrorCallback = void (*)();
using NlBatteryStatusCallback = void (*)(std::int32_t, std::int32_t, std::int32_t);
using NlPowerOffCallback = void (*)(std::int32_t);
using NlChannelErrorCallback = void (*)();

TRILINE_API std::int32_t nl_init(std::int32_t side);
TRILINE_API std::int32_t nl_is_initialized();
TRILINE_API std::int32_t nl_close();
TRILINE_API std::int32_t nl_readwrite(std::int32_t side, std::int32_t bits,
                                      const std::uint8_t* data, std::uint8_t* result,
                                      std::int32_t* result_bits);
TRILINE_API NlSystemErrorCallback nl_setSystemErrorCallback(NlSystemErrorCallback cb);
TRILINE_API NlBatteryStatusCallback nl_setBatteryStatusCallback(NlBatteryStatusCallback cb);
TRILINE_API NlPowerOffCallback nl_setPowerOffCallback(NlPowerOffCallback cb);
TRILINE_API NlChannelErrorCallback nl_setChannelErrorCallback(NlChannelErrorCallback cb);
