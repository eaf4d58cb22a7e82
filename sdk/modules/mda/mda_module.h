// The MDA module of a Pelagon device, library MarlixMDAModule: the raw data block the device
// framework keeps (192 or 256 bytes), held as one byte buffer and offered as bytes, 16-bit
// words and 32-bit integers, all big-endian. Include as "modules/mda/mda_module.h"; create by
// class id.
//
// Every get hands out a new list; a put copies the caller's list into the buffer. Paired with
// a PSL that has a device, the buffer is padded with zeros to the device's block length.
#pragma once

#include "core/model/interfaces.h"

struct IMDAModule : IBaseModule {
    static constexpr IID iid = MakeGuid("{7E90CF4F-8147-438D-BF80-A07AD6FB6B5B}");
    using base_interface = IBaseModule;
    virtual HRESULT get_IntegerData(IIntegerList** out) = 0;  // 0x191
    virtual HRESULT put_IntegerData(IIntegerList* value) = 0; // 0x191
    virtual HRESULT get_WordData(IWordList** out) = 0;        // 0x192
    virtual HRESULT put_WordData(IWordList* value) = 0;       // 0x192
    virtual HRESULT get_ByteData(IByteList** out) = 0;        // 0x193
    virtual HRESULT put_ByteData(IByteList* value) = 0;       // 0x193

protected:
    ~IMDAModule() = default;
};

// What the MDA PSL tells its module (no type library): the block length of its device.
struct IMDAHelper : IUnknown {
    static constexpr IID iid = MakeGuid("{59E156E2-30D2-40B6-B083-3DF15888298B}");
    using base_interface = IUnknown;
    virtual HRESULT GetMDAByteLength(LONG* out) = 0;

protected:
    ~IMDAHelper() = default;
};

inline constexpr CLSID CLSID_MDAModule = MakeGuid("{D5A19190-0B2B-4A4F-969C-66EB6B2F9E9B}");
inline constexpr GUID LIBID_MarlixMDAModule = MakeGuid("{ABE3F3A2-D88A-4E9C-B141-D704FFBF61A2}");
inline constexpr const char* PROGID_MDAModule = "MarlixMDAModule.MDAModule";
