// The stand-in for the outside wireless-link driver under triline: libsim_wireless.so, a
// component library that serves the driver's class id (triline/wireless_driver.h) once
// registered with regsvr, backed by one bit-exchange instrument per channel.
//
// The driver model (every object shares the state below):
// - Login (index, index) gives the object its channel (index 0 or 1, E_INVALIDARG for
//   another) and a handle byte (10 + channel); every other call needs that handle
//   (E_INVALIDARG otherwise) and a logged-in object (E_UNEXPECTED before).
// - The configuration slots (11, 13..15, 18, 21..23, 29, 30) are recorded and answer S_OK;
//   slot 30 hands back a small array.
// - Send passes the frame to the channel's instrument; Receive hands back its answer as
//   bytes 0, 1 the bits (high byte first), byte 2 the status, then the bits. Receive without
//   a Send before it gives E_UNEXPECTED.
// - The connection point of IWirelessLinkEvents takes sinks that answer that interface and
//   IDispatch, and keeps the sinks of every object; events
//   raised with RaiseEvent are delivered to them on the driver's own event thread.
// Faults: FailNext makes the next call of a slot fail; SetNextReply replaces the next reply
// bytes as they stand (short, long, odd status, empty).
//
// The control functions are for the tests and demos that host the stand-in; they reach the
// same library the component runtime loads when both name the same file.
#pragma once

#include "com/types.h"

#include <cstdint>
#include <span>
#include <string>
#include <thread>
#include <vector>

#define SIM_WIRELESS_API __attribute__((visibility("default")))

namespace simwireless {

struct BitReply {
    std::vector<std::uint8_t> bytes; // the bits, MSB first
    int bits = 0;
    std::uint8_t status = 0; // 0 success, 1 and 2 link failures
};

// What sits on a channel of the link and answers frames. The virtual Qel instrument plugs
// in here. Called on the thread that calls the driver (triline's worker).
class BitInstrument {
public:
    virtual ~BitInstrument() = default;
    // One frame of `bits` bits, (bits + 7) / 8 bytes MSB first.
    virtual BitReply Exchange(std::span<const std::uint8_t> frame, int bits) = 0;
};

// Answers every frame with the frame itself.
class EchoInstrument final : public BitInstrument {
public:
    BitReply Exchange(std::span<const std::uint8_t> frame, int bits) override {
        return BitReply{{frame.begin(), frame.end()}, bits, 0};
    }
};

// Pseudo slots of FailNext besides the interface's own (7 Login ... 30).
inline constexpr int kSlotCreate = 0;   // creating an object (the class factory)
inline constexpr int kSlotAdvise = 100; // connecting a sink

struct CallRecord {
    int slot = 0;
    int channel = -1; // the object's channel, -1 before its login
    std::vector<std::int32_t> args;
    std::thread::id thread;
};

} // namespace simwireless

namespace sim::wireless {

// Forgets every call, fault, reply and sink; both channels get an echo instrument.
SIM_WIRELESS_API void Reset();
// The instrument on a channel (not owned; null: the echo instrument).
SIM_WIRELESS_API void SetInstrument(int channel, simwireless::BitInstrument* instrument);
// The next call of a slot fails with hr.
SIM_WIRELESS_API void FailNext(int slot, HRESULT hr);
// The next Receive answers exactly these bytes (an empty vector: an array of no elements).
SIM_WIRELESS_API void SetNextReply(std::vector<std::uint8_t> bytes);
SIM_WIRELESS_API std::vector<simwireless::CallRecord> Calls();
SIM_WIRELESS_API int LiveObjects();
SIM_WIRELESS_API int ConnectedSinks();
// Queues an event for the driver's event thread: id and its arguments as the event table
// of wireless_driver.h has them (the integers, then the text where the event has one).
SIM_WIRELESS_API void RaiseEvent(std::int32_t id, std::vector<std::int32_t> ints,
                                 const std::string& text);
// Waits until every raised event was delivered.
SIM_WIRELESS_API void DrainEvents();
// The event thread's id (default id before the first event).
SIM_WIRELESS_API std::thread::id EventThread();

} // namespace sim::wireless
