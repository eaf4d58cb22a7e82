// The stand-in for the outside NOAHlink driver: libsim_noahlink.so, a component library that
// serves the driver's class id (telvex/boxes/noahlink_driver.h) once registered with regsvr,
// backed by virtual devices, one per side.
//
// The driver model (one object per ear; every object shares the state below):
// - Login takes the side of the object (E_INVALIDARG for another); a login handle of 0 in
//   gets a new handle, any other is kept. Logout needs the handle of the login
//   (E_INVALIDARG otherwise). OpenMailbox gives the side's channel (1 left, 2 right).
// - Exchange needs a logged-in object and its own channel (E_INVALIDARG otherwise) and reads
//   the messages Telvex sends: write (reply: 00 00 80 and the first 3 bytes the device
//   answered), read (reply: 00 00 81 and the bytes read), measure clock (a 24-bit count at
//   1/75 microsecond per count, or the counts a test scripted), check and attach. No device
//   on the side gives kNoInstrument; a device that does not answer kWriteFailed or
//   kReadFailed; a message of another form E_INVALIDARG.
// - GetErrorText knows kNoInstrument, kWriteFailed and kReadFailed; other codes have no text.
// Faults: FailNext makes the next call of one method fail with an HRESULT.
//
// SetUpResourceKey writes the value Telvex reads to find the firmware folder. The control
// functions are for the tests and demos that host the stand-in; they reach the same library
// the component runtime loads when both name the same file.
#pragma once

#include "com/types.h"
#include "pelagon/virtual_chip.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#define SIM_NOAHLINK_API __attribute__((visibility("default")))

namespace sim::noahlink {

// Forgets every state, call, script and fault.
SIM_NOAHLINK_API void Reset();
// The device on a side (not owned; null: none).
SIM_NOAHLINK_API void Attach(int side, simpelagon::SdaDevice* device);
// The next call of `method` ("Login", "Logout", "Exchange", "OpenMailbox", "SetOption",
// "SetSideOption") fails with hr; for "Exchange" only a message of that kind (its first
// number; 0: any).
SIM_NOAHLINK_API void FailNext(const std::string& method, HRESULT hr, int message = 0);
// The next reply of Exchange holds only its first `bytes` bytes (a driver that answers short).
SIM_NOAHLINK_API void CutNextReply(std::size_t bytes);
// The counts the next clock measurements of a side answer, in order (then the device's).
SIM_NOAHLINK_API void ScriptClockCounts(int side, std::deque<std::uint32_t> counts);
// Every call so far, as "Method(arguments)".
SIM_NOAHLINK_API std::vector<std::string> Calls();
// Driver objects alive now.
SIM_NOAHLINK_API int LiveObjects();
// HKLM\Software\HIMSA\NOAHlink "Resource File" = path.
SIM_NOAHLINK_API HRESULT SetUpResourceKey(const std::string& path);

} // namespace sim::noahlink
