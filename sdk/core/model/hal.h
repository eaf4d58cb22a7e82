// The hardware abstraction layer as the core type library MARLIX declares it: IBaseHAL, the one
// object through which the SDK talks to the instruments of a DSP platform. The fitting program
// creates one HAL for both ears and hands it to each device; every device call selects its ear
// on the HAL first (SetEar). The platform HALs (MarlixPelagonHal) implement it.
//
// Every member returns an HRESULT and delivers a result through a trailing out parameter;
// failures are SDK errors (common/marlix_common_const.h) with an error object. Booleans are
// VARIANT_BOOL; a put takes any non-zero value as true. Lists handed out are new objects owned
// by the caller.
#pragma once

#include "core/lists/lists.h"
#include "core/model/interfaces.h"

struct IBaseCommSession; // the communication session (core/model/comm_session.h)

struct IBaseHAL : IProtocolDataSupport {
    static constexpr IID iid = MakeGuid("{331E4FBE-1D19-4D26-8A45-5D7DEC95F683}");
    using base_interface = IProtocolDataSupport;
    // While true, protocol data is queued instead of sent; Activate and Write send the queue.
    virtual HRESULT get_QueueMode(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_QueueMode(VARIANT_BOOL value) = 0;
    // EAR_LEFT 0 or EAR_RIGHT 1; every later call works on that ear.
    virtual HRESULT SetEar(LONG ear) = 0;
    // The highest framework version this HAL speaks.
    virtual HRESULT GetFrameworkVersion(LONG* out) = 0;
    // Reads the instrument's firmware-module table and returns the class ids of the PSLs
    // matched to its modules (firmware-table order, then category order).
    virtual HRESULT GetCompatibleGuids(IGuidList** out) = 0;
    // Sends the queue, then stores (or, with clear, clears) stored profile index.
    virtual HRESULT Write(LONG index, VARIANT_BOOL isAuto, VARIANT_BOOL clear) = 0;
    virtual HRESULT get_NumChannels(LONG* out) = 0;
    virtual HRESULT WriteProfileTable(IIntegerList* records) = 0;
    // Loads stored profile index into the instrument's working table.
    virtual HRESULT Read(LONG index) = 0;
    virtual HRESULT ReadProfileTable(IIntegerList** out) = 0;
    virtual HRESULT get_Keylock(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_Keylock(VARIANT_BOOL value) = 0;
    virtual HRESULT get_CommSession(IBaseCommSession** out) = 0;
    virtual HRESULT put_CommSession(IBaseCommSession* value) = 0;
    virtual HRESULT AcquireCalibrationBlockCount(LONG* out) = 0;
    virtual HRESULT AcquireProfileTableBlockCount(LONG* out) = 0;
    // The 16-bit device access code from the product data; set before Connect.
    virtual HRESULT get_CommsUnlockCode(LONG* out) = 0;
    virtual HRESULT put_CommsUnlockCode(LONG value) = 0;
    virtual HRESULT UnlockComms() = 0;

protected:
    ~IBaseHAL() = default;
};

// Declared by the type library; no library registers a class object for it.
inline constexpr CLSID CLSID_BaseHAL = MakeGuid("{FDCA8CFE-6F46-42EC-ACD1-4E1718AB3F22}");
