// The HAL of the Pelagon DSP platform, library MarlixPelagonHal: coclasses PelagonHal and
// PelagonHal2. Include as "hal/pelagon/pelagon_hal.h"; create by class id.
//
// It speaks the numbered DSP protocol (hal/pelagon/pelagon_protocol.h) through its session, a
// TelvexSession it creates at construction. One HAL serves both ears: SetEar selects the ear
// of every later call (1, right, after construction). While QueueMode is on, protocol data is
// queued (one entry per command, later data replacing earlier); Activate and Write send the
// queue, leaving out every command whose data equals what was last sent to that ear, and then
// switch queue mode off, also on error; switching queue mode off by hand drops the queue
// unsent. The history of sent data is kept per ear and is cleared whenever that ear is
// connected again and whenever a stored profile is loaded into the instrument (Read), and a
// command sent outside the queue is forgotten in it, so the instrument is never left without
// data the HAL believes it holds.
#pragma once

#include "core/model/hal.h"
#include "hal/base/base_hal.h"
#include "hal/pelagon/pelagon_protocol.h"
#include "session/telvex_session.h"

struct IPelagonHal : IBaseHAL {
    static constexpr IID iid = MakeGuid("{014780F8-B027-46B6-9305-E4BFB2D8AE31}");
    using base_interface = IBaseHAL;
    // The instrument takes the device configuration written last.
    virtual HRESULT LoadDeviceConfig() = 0;
    virtual HRESULT WhichChipID(LONG* out) = 0;
    // The 8-bit hybrid id from EEPROM page 10 (not judged here).
    virtual HRESULT WhichHybridID(LONG* out) = 0;
    // The MDA preview: each word's high byte, then its low byte; a new list.
    virtual HRESULT PreviewMDA(IByteList** out) = 0;

protected:
    ~IPelagonHal() = default;
};

struct IPelagonHal2 : IPelagonHal {
    static constexpr IID iid = MakeGuid("{C0BFF508-5A89-488C-9282-E531D960100B}");
    using base_interface = IPelagonHal;
    // Word 0 of the firmware table read last (0x10101 before).
    virtual HRESULT get_FirmwareVersion(LONG* out) = 0;

protected:
    ~IPelagonHal2() = default;
};

// Internal (no type library), for the Pelagon PSLs.
struct IPelagonHalHelper : IUnknown {
    static constexpr IID iid = MakeGuid("{90AEDB19-FB83-4D40-8E8C-842B94010DED}");
    using base_interface = IUnknown;
    // As IBaseHalHelper::GetFirmwareConfiguration.
    virtual HRESULT GetFirmwareConfiguration(ULONG capacity, marlix::TFirmwareConfig* entries,
                                             ULONG* count) = 0;
    // CAL_TABLE_ORIGINAL or CAL_TABLE_NEW_0.
    virtual HRESULT SetCalTableVersion(LONG value) = 0;
    // Sends the queue now (see above) and switches queue mode off.
    virtual HRESULT SubmitQueue() = 0;
    // The session as ITelvexSession; fails for a session of another kind.
    virtual HRESULT GetSession(ITelvexSession** out) = 0;
    virtual HRESULT GetFirmwareVersion(LONG* out) = 0;

protected:
    ~IPelagonHalHelper() = default;
};

inline constexpr CLSID CLSID_PelagonHal2 = MakeGuid("{171D152C-1577-468B-BD5A-41645C85286F}");
inline constexpr const char* PROGID_PelagonHal = "MarlixPelagonHal.PelagonHal";
inline constexpr const char* PROGID_PelagonHal2 = "MarlixPelagonHal.PelagonHal2";
