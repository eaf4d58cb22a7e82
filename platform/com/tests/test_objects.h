// Small interfaces and objects that the component runtime tests share.
#pragma once

#include <atomic>

#include "com/object.h"

struct IProbe : IDispatch {
    static constexpr IID iid = MakeGuid("{6A0C2E10-3B8F-4C55-9D1E-0F1A2B3C4D01}");
    using base_interface = IDispatch;
    virtual HRESULT Ping(LONG* out) = 0;

protected:
    ~IProbe() = default;
};

struct IProbe2 : IProbe {
    static constexpr IID iid = MakeGuid("{6A0C2E10-3B8F-4C55-9D1E-0F1A2B3C4D02}");
    using base_interface = IProbe;
    virtual HRESULT Pong(LONG* out) = 0;

protected:
    ~IProbe2() = default;
};

// A custom interface (IUnknown only).
struct ICustom : IUnknown {
    static constexpr IID iid = MakeGuid("{6A0C2E10-3B8F-4C55-9D1E-0F1A2B3C4D03}");
    virtual HRESULT Value(LONG* out) = 0;

protected:
    ~ICustom() = default;
};

inline constexpr IID IID_Unrelated = MakeGuid("{6A0C2E10-3B8F-4C55-9D1E-0F1A2B3C4DFF}");

// The current count of an object, read without changing it.
inline ULONG RefCount(IUnknown* p) {
    p->AddRef();
    return p->Release();
}

// An object with only a custom interface, which therefore does not answer IDispatch.
class PlainObject : public com::ComObject<PlainObject, ICustom> {
public:
    HRESULT Value(LONG* out) override {
        *out = 7;
        return S_OK;
    }
};

// An object with a dual interface, whose life the tests can watch.
class ProbeObject : public com::ComObject<ProbeObject, IProbe> {
public:
    explicit ProbeObject(bool* destroyed = nullptr) : destroyed_(destroyed) {}
    ~ProbeObject() override {
        if (destroyed_)
            *destroyed_ = true;
    }
    HRESULT Ping(LONG* out) override {
        *out = 1;
        return S_OK;
    }

private:
    bool* destroyed_;
};
