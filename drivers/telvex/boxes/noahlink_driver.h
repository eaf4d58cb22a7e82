// The outside NOAHlink driver as Telvex reaches it: one COM object per ear, created by class
// id, whose methods are called by their place in the interface. Only the slots Telvex uses
// carry names; the others keep their places so that the slot numbers stay right (slot
// numbers count the three IUnknown slots: Login is slot 7).
//
// Arguments, as Telvex passes them:
//   Login          (0, 0, 0, side 0 or 1, three paths, task name, two outputs Telvex ignores,
//                  the login handle byte in and out: 0 in asks the driver for a handle)
//   Logout         (login handle)
//   SetOption      (login handle, 67)
//   Exchange       (login handle, channel, message bytes, out reply bytes): the message is a
//                  one-dimensional array of VT_UI1; the reply a new one the caller destroys.
//                  kNoInstrument when no instrument answers.
//   GetErrorText   (HRESULT, out text): the driver's own text of one of its codes
//   OpenMailbox    (login handle, mailbox name, out channel byte)
//   SetSideOption  (login handle, 145, side 0 or 1)
// Every failure is an HRESULT below 0.
#pragma once

#include "com/bstr.h"
#include "com/safearray.h"
#include "com/types.h"
#include "com/unknown.h"

#include <cstdint>

namespace telvex::noahlink {

inline constexpr CLSID CLSID_NOAHlinkDriver = MakeGuid("{4654568D-63F4-11D5-9D21-00D0B76688DD}");

// Codes of the driver that Telvex knows.
inline constexpr HRESULT kNoInstrument = MakeHresult(0x80041880);
inline constexpr HRESULT kWriteFailed = MakeHresult(0x80041881);
inline constexpr HRESULT kReadFailed = MakeHresult(0x80041882);

// Message bytes.
inline constexpr std::uint8_t kMsgWrite = 128;
inline constexpr std::uint8_t kMsgRead = 129;
inline constexpr std::uint8_t kMsgMeasureClock = 146;
inline constexpr std::uint8_t kMsgCheck = 148;
inline constexpr std::uint8_t kMsgAttachSide = 149;

struct INOAHlinkDriver : IUnknown {
    static constexpr IID iid = MakeGuid("{4654568C-63F4-11D5-9D21-00D0B76688DD}");
    virtual HRESULT Reserved3() = 0;
    virtual HRESULT Reserved4() = 0;
    virtual HRESULT Reserved5() = 0;
    virtual HRESULT Reserved6() = 0;
    // slot 7
    virtual HRESULT Login(std::int32_t reserved1, std::int32_t reserved2, std::int32_t reserved3,
                          std::int32_t side, BSTR first_path, BSTR second_path, BSTR third_path,
                          BSTR task, std::int32_t* unused1, std::int32_t* unused2,
                          std::uint8_t* handle) = 0;
    // slot 8
    virtual HRESULT Logout(std::uint8_t handle) = 0;
    virtual HRESULT Reserved9() = 0;
    virtual HRESULT Reserved10() = 0;
    virtual HRESULT Reserved11() = 0;
    virtual HRESULT Reserved12() = 0;
    virtual HRESULT Reserved13() = 0;
    virtual HRESULT Reserved14() = 0;
    virtual HRESULT Reserved15() = 0;
    virtual HRESULT Reserved16() = 0;
    virtual HRESULT Reserved17() = 0;
    virtual HRESULT Reserved18() = 0;
    // slot 19
    virtual HRESULT SetOption(std::uint8_t handle, std::int32_t option) = 0;
    virtual HRESULT Reserved20() = 0;
    virtual HRESULT Reserved21() = 0;
    virtual HRESULT Reserved22() = 0;
    virtual HRESULT Reserved23() = 0;
    virtual HRESULT Reserved24() = 0;
    virtual HRESULT Reserved25() = 0;
    virtual HRESULT Reserved26() = 0;
    virtual HRESULT Reserved27() = 0;
    // slot 28
    virtual HRESULT Exchange(std::uint8_t handle, std::uint8_t channel, SAFEARRAY* message,
                             SAFEARRAY** reply) = 0;
    // slot 29
    virtual HRESULT GetErrorText(HRESULT code, BSTR* text) = 0;
    // slot 30
    virtual HRESULT OpenMailbox(std::uint8_t handle, BSTR name, std::uint8_t* channel) = 0;
    virtual HRESULT Reserved31() = 0;
    virtual HRESULT Reserved32() = 0;
    virtual HRESULT Reserved33() = 0;
    // slot 34
    virtual HRESULT SetSideOption(std::uint8_t handle, std::int32_t option, std::int32_t side) = 0;

protected:
    ~INOAHlinkDriver() = default;
};

} // namespace telvex::noahlink
