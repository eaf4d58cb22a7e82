// The outside wireless-link driver as triline reaches it: a COM object created by class id,
// whose methods are called by their place in the interface (slot numbers count the three
// IUnknown slots and the four of IDispatch: Login is slot 7). Only the slots triline uses
// carry methods; the others keep their places. What the configuration slots and their values
// mean belongs to the driver; they are named by their slot. Every failure is an HRESULT
// below 0. "h" is the login handle byte that Login hands out.
//
// The driver sends its events through a connection point for IWirelessLinkEvents, calling
// IDispatch::Invoke of each connected sink with these ids and arguments (in DISPPARAMS order,
// last argument first):
//   1  system error     (int32, int32, BSTR)
//   2  battery status   (int32, int32, int32, BSTR)
//   3  power off        (int32)
//   5  channel error    (int32, BSTR)
#pragma once

#include "com/connection.h"
#include "com/dispatch.h"
#include "com/safearray.h"
#include "com/types.h"
#include "com/unknown.h"

#include <cstdint>

namespace triline {

inline constexpr CLSID CLSID_WirelessLink = MakeGuid("{55F0EE87-7205-413F-990E-73A71359C9C0}");

// Log-in failures that mean the link is in use by another program.
inline constexpr HRESULT kLoginInUse = MakeHresult(0x80041702);
inline constexpr HRESULT kLoginTaken = MakeHresult(0x80041821);

enum WirelessEvent : DISPID {
    kEventSystemError = 1,
    kEventBatteryStatus = 2,
    kEventPowerOff = 3,
    kEventChannelError = 5,
};

struct IWirelessLink : IDispatch {
    static constexpr IID iid = MakeGuid("{2AE09AB7-D9A8-43DD-A6ED-48C97D6DB02B}");
    using base_interface = IDispatch;
    // slot 7: (0, 0, 0, object index, object index, two outputs, out h)
    virtual HRESULT Login(std::int32_t reserved1, std::int32_t reserved2, std::int32_t reserved3,
                          std::int32_t index, std::int32_t index_again, std::int32_t* out1,
                          std::int32_t* out2, std::uint8_t* handle) = 0;
    // slot 8
    virtual HRESULT Logout(std::uint8_t handle) = 0;
    // slot 9: the bits to send, ceil(bits / 8) bytes (a one-dimensional array of VT_UI1)
    virtual HRESULT Send(std::uint8_t handle, std::int32_t bits, SAFEARRAY* bytes,
                         std::int32_t reserved) = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Slot11(std::uint8_t handle, std::int32_t side) = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT Slot13(std::uint8_t handle, std::int32_t value) = 0;
    virtual HRESULT Slot14(std::uint8_t handle, std::int32_t value) = 0;
    virtual HRESULT Slot15(std::uint8_t handle, std::int32_t value) = 0;
    virtual HRESULT Reserved16() = 0;
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT Slot18(std::uint8_t handle, std::int32_t number, std::int32_t channel,
                           std::int32_t value) = 0;
    virtual HRESULT Reserved19() = 0;
    virtual HRESULT Reserved20() = 0;
    virtual HRESULT Slot21(std::uint8_t handle, std::int32_t side, std::int32_t value) = 0;
    virtual HRESULT Slot22(std::uint8_t handle, std::int32_t value) = 0;
    virtual HRESULT Slot23(std::uint8_t handle, std::int32_t value) = 0;
    // slot 24: the reply: bytes 0, 1 the valid bits (high byte first), byte 2 the status (0
    // success, 1 and 2 link failures), then the bits MSB first. A new array the caller
    // destroys.
    virtual HRESULT Receive(std::uint8_t handle, SAFEARRAY** bytes) = 0;
    virtual HRESULT Reserved25() = 0;
    virtual HRESULT Reserved26() = 0;
    virtual HRESULT Reserved27() = 0;
    virtual HRESULT Reserved28() = 0;
    virtual HRESULT Slot29(std::int32_t value) = 0;
    // slot 30: ends the configuration; the array is the caller's to destroy.
    virtual HRESULT Slot30(std::uint8_t handle, std::int32_t success, SAFEARRAY** out) = 0;

protected:
    ~IWirelessLink() = default;
};

// The driver's event interface (a dispatch interface: events arrive through Invoke).
struct IWirelessLinkEvents : IDispatch {
    static constexpr IID iid = MakeGuid("{3168E704-EF1F-4E58-9DFD-4EFADE1196AB}");
    using base_interface = IDispatch;

protected:
    ~IWirelessLinkEvents() = default;
};

} // namespace triline
