// The base of the feature modules of a Pelagon profile (ADM, FDM, MM, OC, INR, AFS, FBC): each
// holds a few range-checked parameters of one firmware feature and copies and compares them in
// its own fixed order; it knows nothing of the protocol, which is its PSL's.
//
// A member names its base (TProfileModule, or TInputModule for the modules that are inputs),
// its own interface I and, as constants, its class id, ProgID and component code, whether the
// type check of EqualTo runs also when the inherited answer is already false, and its
// properties in copy order (kProps).
#pragma once

#include <span>

#include "core/model/base_module.h"
#include "core/model/input_module.h"
#include "modules/feature_base/property_access.h"

namespace marlix {

// One property of a feature module's interface I: a LONG or a float, as getter and setter.
template <class I>
struct FeatureProp {
    HRESULT (I::*getLong)(LONG*) = nullptr;
    HRESULT (I::*putLong)(LONG) = nullptr;
    HRESULT (I::*getFloat)(float*) = nullptr;
    HRESULT (I::*putFloat)(float) = nullptr;

    static constexpr FeatureProp Long(HRESULT (I::*get)(LONG*), HRESULT (I::*put)(LONG)) {
        return {get, put, nullptr, nullptr};
    }
    static constexpr FeatureProp Float(HRESULT (I::*get)(float*), HRESULT (I::*put)(float)) {
        return {nullptr, nullptr, get, put};
    }

    void Copy(I* from, I* to) const {
        if (getLong) {
            LONG v = 0;
            CheckHr((from->*getLong)(&v));
            CheckHr((to->*putLong)(v));
        } else {
            float v = 0;
            CheckHr((from->*getFloat)(&v));
            CheckHr((to->*putFloat)(v));
        }
    }
    bool Same(I* a, I* b) const {
        if (getLong) {
            LONG x = 0, y = 0;
            CheckHr((a->*getLong)(&x));
            CheckHr((b->*getLong)(&y));
            return x == y;
        }
        float x = 0, y = 0;
        CheckHr((a->*getFloat)(&x));
        CheckHr((b->*getFloat)(&y));
        return x == y;
    }
};

template <template <class, class...> class Base, class Derived, class I>
class TFeatureModule : public Base<Derived, I> {
    using Super = Base<Derived, I>;

protected:
    TFeatureModule() = default;

    // Stores value when it lies in [lo, hi]; otherwise raises the occurrence with the two
    // bounds and keeps the field.
    template <class T>
    HRESULT PutChecked(T value, T& field, T lo, T hi, LONG occurrence) {
        return this->Guard(I::iid, [&] {
            if (!(value >= lo && value <= hi)) {
                if constexpr (std::is_floating_point_v<T>)
                    RaiseCOMError(Derived::kComponentCode, occurrence,
                                  {static_cast<double>(lo), static_cast<double>(hi)});
                else
                    RaiseCOMError(Derived::kComponentCode, occurrence, {lo, hi});
            }
            field = value;
        });
    }
    template <class T>
    static HRESULT GetField(T* out, T field) {
        return CopyOut(out, field);
    }

    GUID DoGetGuid() override { return Derived::kClsid; }
    bool DoIsImplemented(const IID& iid) override {
        return Super::DoIsImplemented(iid) || iid == I::iid;
    }
    void DoAssignTo(IBaseModule* dest) override {
        Super::DoAssignTo(dest);
        ComPtr<I> d = QueryAs<I>(dest);
        if (!d)
            RaiseCOMError(Derived::kComponentCode, OC_INCOMPATIBLE_PARAM);
        if (SameObject(d.get(), this->GetControllingUnknown()))
            return;
        for (const FeatureProp<I>& p : std::span(Derived::kProps))
            p.Copy(Self(), d.get());
    }
    bool DoEqualTo(IBaseModule* source) override {
        bool result = Super::DoEqualTo(source);
        if (!result && !Derived::kTypeCheckAlways)
            return false;
        ComPtr<I> s = QueryAs<I>(source);
        if (!s)
            RaiseCOMError(Derived::kComponentCode, OC_INCOMPATIBLE_PARAM);
        for (const FeatureProp<I>& p : std::span(Derived::kProps)) {
            if (!result)
                break;
            result = p.Same(Self(), s.get());
        }
        return result;
    }

private:
    I* Self() { return static_cast<I*>(static_cast<Derived*>(this)); }
};

// The bounds of the feature modules' properties (inclusive) and their defaults.
inline constexpr LONG MIN_OMNITHRESH = 40;
inline constexpr LONG MAX_OMNITHRESH = 100;
inline constexpr LONG DEFAULT_ADM_OT = 65;
inline constexpr LONG MIN_POLPAT = 1;
inline constexpr LONG MAX_POLPAT = 4;
inline constexpr LONG DEFAULT_FDM_POLAR = 4;
inline constexpr LONG MIN_MMSCALE = -20;
inline constexpr LONG MAX_MMSCALE = 20;
inline constexpr LONG DEFAULT_MM_SCALE = -6;
inline constexpr LONG MIN_ATTACK = 2;
inline constexpr LONG MAX_ATTACK = 500;
inline constexpr LONG MIN_RELEASE = 2;
inline constexpr LONG MAX_RELEASE = 125;
inline constexpr LONG MIN_KNEEPOINT = 20;
inline constexpr LONG MAX_KNEEPOINT = 80;
inline constexpr float MIN_COMPRATIO = 1.0f;
inline constexpr float MAX_COMPRATIO = 20.0f;
inline constexpr float MIN_EXPRATIO = 0.2f;
inline constexpr float MAX_EXPRATIO = 1.0f;
inline constexpr LONG DEFAULT_ATT = 200;
inline constexpr LONG DEFAULT_REL = 20;
inline constexpr LONG DEFAULT_KNEE = 45;
inline constexpr LONG MIN_HIGHFREQ = 125;
inline constexpr LONG MAX_HIGHFREQ = 7874;
inline constexpr LONG MIN_LOWFREQ = 125;
inline constexpr LONG MAX_LOWFREQ = 7874;
inline constexpr LONG MIN_TIME = 1;
inline constexpr LONG MAX_TIME = 255;
inline constexpr LONG MIN_MODESEL = 1;
inline constexpr LONG MAX_MODESEL = 2;

} // namespace marlix

namespace marlix {

// The OC and INR modules, alike but for their ranges: attack and release times in ms, a
// kneepoint in dB and a ratio (compression for OC, expansion for INR).
template <class Derived, class I>
class TAttackReleaseModule : public TFeatureModule<TProfileModule, Derived, I> {
public:
    HRESULT get_Attack(LONG* out) override { return this->GetField(out, fAttack); }
    HRESULT put_Attack(LONG v) override {
        return this->PutChecked(v, fAttack, MIN_ATTACK, MAX_ATTACK, Derived::kAttackOccurrence);
    }
    HRESULT get_Release(LONG* out) override { return this->GetField(out, fRelease); }
    HRESULT put_Release(LONG v) override {
        return this->PutChecked(v, fRelease, MIN_RELEASE, MAX_RELEASE, Derived::kReleaseOccurrence);
    }
    HRESULT get_KneePoint(LONG* out) override { return this->GetField(out, fKneePoint); }
    HRESULT put_KneePoint(LONG v) override {
        return this->PutChecked(v, fKneePoint, MIN_KNEEPOINT, MAX_KNEEPOINT,
                                Derived::kKneePointOccurrence);
    }
    HRESULT get_CompRatio(float* out) override { return this->GetField(out, fCompRatio); }
    HRESULT put_CompRatio(float v) override {
        return this->PutChecked(v, fCompRatio, Derived::kMinRatio, Derived::kMaxRatio,
                                Derived::kCompRatioOccurrence);
    }

    static constexpr bool kTypeCheckAlways = true;
    static constexpr FeatureProp<I> kProps[] = {
        FeatureProp<I>::Long(&I::get_Attack, &I::put_Attack),
        FeatureProp<I>::Float(&I::get_CompRatio, &I::put_CompRatio),
        FeatureProp<I>::Long(&I::get_KneePoint, &I::put_KneePoint),
        FeatureProp<I>::Long(&I::get_Release, &I::put_Release),
    };

protected:
    TAttackReleaseModule(LONG attack, LONG release, LONG kneePoint, float ratio)
        : fAttack(attack), fRelease(release), fKneePoint(kneePoint), fCompRatio(ratio) {}

    LONG fAttack;
    LONG fRelease;
    LONG fKneePoint;
    float fCompRatio;
};

} // namespace marlix
