// The type library BROVIK: the interfaces the programmer components implement.
#pragma once

#include "brovik/core.h"

// Declares the abstract COM interfaces through which a caller opens a programmer component, reads
// and writes ear memories and lists controllers. IProgrammer extends ISupportsCatalog, the
// interface on which a catalog entry sets the core connection, and IProgrammer2 extends
// IProgrammer; IProgrammerOptions stands apart on IUnknown and has to be queried for. The order of
// the virtual methods is the binary layout callers are compiled against, so inserting, removing or
// reordering one breaks them.
struct IControllers;

struct IProgrammer : ISupportsCatalog {
    static constexpr IID iid = MakeGuid("{1BC285B4-A10E-11D3-B796-00104B6EFA25}");
    using base_interface = ISupportsCatalog;
    virtual HRESULT get_Name(BSTR* out) = 0;
    virtual HRESULT get_Version(BSTR* out) = 0;
    virtual HRESULT get_Title(BSTR* out) = 0;
    virtual HRESULT Open(LONG hWnd) = 0;
    virtual HRESULT Close() = 0;
    // Default: forcecontroller empty.
    virtual HRESULT WhichChip(EarConstants ear, BSTR forcecontroller, IControllerInfo** out) = 0;
    // Default: controllername empty.
    virtual HRESULT GetEmpty(EarConstants ear, SHORT memoryno, BSTR controllername,
                             IMemory** out) = 0;
    virtual HRESULT Init(EarConstants ear, IMemory** control, LONG* out) = 0;
    virtual HRESULT Timing(EarConstants ear, LONG* out) = 0;
    virtual HRESULT Read(EarConstants ear, SHORT memoryno, IMemory** out) = 0;
    virtual HRESULT Write(EarConstants ear, SHORT memoryno, IMemory* values) = 0;
    // Default: verify VARIANT_FALSE.
    virtual HRESULT Burn(EarConstants ear, SHORT memoryno, IMemory* values,
                         VARIANT_BOOL verify) = 0;
    virtual HRESULT get_Controllers(IControllers** out) = 0;

protected:
    // Protected and not virtual: an object cannot be deleted through this interface, and the
    // destructor adds no slot to the method table. Lifetime is governed by AddRef and Release.
    ~IProgrammer() = default;
};

// Its three methods follow the inherited ones in the method table, so an IProgrammer2 pointer also
// serves as an IProgrammer.
struct IProgrammer2 : IProgrammer {
    static constexpr IID iid = MakeGuid("{CBE6DD81-06E6-4B9D-B7A2-B14FC86A45D6}");
    using base_interface = IProgrammer;
    virtual HRESULT InitEx(EarConstants ear, IMemory** control, LONG* out) = 0;
    virtual HRESULT ReadEx(EarConstants ear, SHORT memoryno, IMemory** mem) = 0;
    virtual HRESULT SwitchToMemory(EarConstants ear, SHORT memoryno) = 0;

protected:
    ~IProgrammer2() = default;
};

struct IControllers : IDispatch {
    static constexpr IID iid = MakeGuid("{64409627-A36A-11D3-B796-00104B6EFA25}");
    using base_interface = IDispatch;
    virtual HRESULT get_Count(LONG* out) = 0;
    virtual HRESULT get_Item(VARIANT* index, IControllerInfo** out) = 0;
    virtual HRESULT get__NewEnum(IUnknown** out) = 0;

protected:
    ~IControllers() = default;
};

// The flags are VARIANT_BOOL, where true is -1 and not 1, so compare them with VARIANT_FALSE.
struct IProgrammerOptions : IUnknown {
    static constexpr IID iid = MakeGuid("{EC049F29-96C8-470F-9444-A27D9DCC13D2}");
    using base_interface = IUnknown;
    virtual HRESULT get_CheckSerialID(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_CheckSerialID(VARIANT_BOOL value) = 0;
    virtual HRESULT get_EnableQuietMode(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_EnableQuietMode(VARIANT_BOOL value) = 0;
    virtual HRESULT get_EnableBypassDuringRead(VARIANT_BOOL* out) = 0;
    virtual HRESULT put_EnableBypassDuringRead(VARIANT_BOOL value) = 0;

protected:
    ~IProgrammerOptions() = default;
};
