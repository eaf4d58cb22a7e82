// The communication session as the core library's type library declares it: the SDK's one
// path to an instrument. A session owns the choice of programming box (its ProgrammerList),
// opens the box when a programmer is assigned, prepares a side (ear) before each exchange and
// moves protocol commands and data blocks. ChannelID arguments are side numbers: 0 left,
// 1 right; any other side fails with OC_INVALID_PARAM_VALUE.
//
// SendData: item 0 of Data is the protocol command, items 1.. its data words.
// ReceiveData: InData is [command, page count]; the words read come back in a new list owned
// by the caller.
//
// The session of the Pelagon platform (coclass TelvexSession, its ITelvexSession and the
// direct-access interface) is declared in session/telvex_session.h.
#pragma once

#include "core/model/interfaces.h"

struct IBaseCommSession : IDispatch {
    static constexpr IID iid = MakeGuid("{F90DC4CD-524D-4282-8943-2580741302C7}");
    using base_interface = IDispatch;
    virtual HRESULT InitComms(IBaseProgrammer* programmer) = 0;                 // 201
    virtual HRESULT Connect(LONG channelId) = 0;                                // 202
    virtual HRESULT CloseComms() = 0;                                           // 203
    virtual HRESULT SendCommand(LONG channelId, LONG commandId, LONG* out) = 0; // 204
    virtual HRESULT SendData(LONG channelId, IIntegerList* data) = 0;           // 205
    virtual HRESULT ReceiveData(LONG channelId, IIntegerList* inData,
                                IIntegerList** out) = 0;        // 206
    virtual HRESULT get_HasInitialised(VARIANT_BOOL* out) = 0;  // 207
    virtual HRESULT put_HasInitialised(VARIANT_BOOL value) = 0; // 207
    virtual HRESULT get_Programmer(IBaseProgrammer** out) = 0;  // 209
    // Assigning a programmer of the list (compared with EqualTo) opens its box.
    virtual HRESULT put_Programmer(IBaseProgrammer* value) = 0;           // 209
    virtual HRESULT get_ProgrammerList(IProgrammerList** out) = 0;        // 208
    virtual HRESULT put_ProgrammerList(IProgrammerList* value) = 0;       // 208
    virtual HRESULT IsImplemented(const IID& iid, VARIANT_BOOL* out) = 0; // 210
    virtual HRESULT GetGuid(GUID* out) = 0;                               // 211

protected:
    ~IBaseCommSession() = default;
};

// Declared in the type library; no library registers it.
inline constexpr CLSID CLSID_BaseCommSession = MakeGuid("{4C593563-8021-4B98-AE8B-B1DDF2B0D98D}");
