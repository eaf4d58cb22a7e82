// The communication session of the Pelagon platform, library MarlixTelvexSession: coclass
// TelvexSession over the low-level interface library Telvex, which it loads from its own
// library's folder. Include as "session/telvex_session.h"; create it by class id.
//
// Usual order: put ApplicationHandle (the window handed to the box), pick a programmer of
// ProgrammerList with FindByName and assign it to Programmer (that opens the box), then
// Connect each side and exchange commands and data (core/model/comm_session.h).
// While more than one reference to the session exists, CloseComms does nothing.
#pragma once

#include "core/model/comm_session.h"

// The type library of the session.
inline constexpr GUID LIBID_MarlixTelvexSession =
    MakeGuid("{08C5ADC7-5019-42ED-89C1-D1885256FA2C}");

struct ITelvexSession : IBaseCommSession {
    static constexpr IID iid = MakeGuid("{798B42BC-693C-49E0-AC78-7D99EA6E9396}");
    using base_interface = IBaseCommSession;
    virtual HRESULT put_ApplicationHandle(LONG value) = 0; // 301
    // True when the side selected last is connected. False also closes the box unless
    // another client holds the session.
    virtual HRESULT get_IsConnected(VARIANT_BOOL* out) = 0; // 302

protected:
    ~ITelvexSession() = default;
};

// Direct access to the chip (not in the type library). Each member first prepares the side.
struct ITELVEXSessionDA : IDispatch {
    static constexpr IID iid = MakeGuid("{7555FAFB-9078-4A8E-AF98-B0D011184B03}");
    using base_interface = IDispatch;
    // One raw exchange: the bytes of command (its items by index) and commandBits bits go
    // out; reply is cleared and receives ceil(replyBits / 8) bytes (at least one).
    virtual HRESULT ReadSDA(LONG channelId, IByteList* command, IByteList* reply, LONG commandBits,
                            LONG replyBits) = 0;
    virtual HRESULT WriteSDA(LONG channelId, IByteList* command, IByteList* reply, LONG commandBits,
                             LONG replyBits) = 0;
    virtual HRESULT WhichChip(LONG channelId, LONG* chipId) = 0;
    // pages x 32 bytes from startPage, in a new byte list owned by the caller.
    virtual HRESULT ReadEEPROM(LONG channelId, LONG startPage, LONG pages, IByteList** out) = 0;

protected:
    ~ITELVEXSessionDA() = default;
};

inline constexpr CLSID CLSID_TelvexSession = MakeGuid("{5449B671-4566-4CD7-8FAD-A6C3412DFB87}");
inline constexpr const char* PROGID_TelvexSession = "MarlixTelvexSession.TelvexSession";
