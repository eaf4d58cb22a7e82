// The object base of every component class: reference counting, QueryInterface over a
// list of interfaces, thin IDispatch, ISupportErrorInfo, aggregation, counting in the
// library's module, creation helpers, and class factories.
//
//   class Widget : public com::ComObject<Widget, IWidget, IWidget2, ISupportErrorInfo> {
//   public:
//       HRESULT get_Name(BSTR* out) override;   // members of the interfaces
//   };
//   ComPtr<Widget> w = Widget::Make();           // inside the library (throws on failure)
//   Widget::CreateInstance(outer, iid, &pv);     // the class table's creator
//
// Semantics callers rely on:
// - The count is atomic; Release deletes the object when it reaches 0, after calling
//   Derived::FinalRelease() (FinalRelease runs only for objects whose FinalConstruct
//   succeeded). Construction through the helpers calls Derived::FinalConstruct() (an
//   HRESULT; a failure or exception destroys the object and is returned) with the object
//   held once, so references taken and dropped inside it do not destroy it.
// - QueryInterface answers IUnknown (the object's identity, the same pointer from every
//   interface), every listed interface, the bases it declares through
//   `using base_interface = X;` (so listing IWidget2 : IWidget also answers IWidget), and
//   IDispatch when a listed interface derives from it. Another id goes to
//   Derived::QueryOtherInterface (E_NOINTERFACE unless the class defines it, as an outer
//   object does to expose the interfaces of an object it aggregates).
//   Interfaces may be listed with their bases (IWidget, IWidget2): only the most derived
//   ones become C++ bases, so the class implements one vtable per chain.
// - Listing ISupportErrorInfo makes the class answer it with S_OK for exactly the listed
//   interfaces other than IUnknown, IDispatch and ISupportErrorInfo itself, S_FALSE else.
// - IDispatch is thin: no type information, no names, nothing to invoke (com/dispatch.h).
// - Every live object counts in its library's module (com::module::ObjectCreated /
//   ObjectDestroyed), so the library is not unloaded under it.
// - Aggregation: a class opts in with `static constexpr bool kAggregatable = true;`.
//   Created with an outer object (only for IUnknown; another id gives
//   CLASS_E_NOAGGREGATION), its interfaces delegate QueryInterface, AddRef and Release to
//   the outer object, and the creator receives the inner, non-delegating IUnknown that
//   owns the object's own count: the outer keeps it and releases it when it goes. A class
//   that does not opt in refuses an outer object with CLASS_E_NOAGGREGATION.
// - A class that itself implements IClassFactory cannot use this base (its static
//   CreateInstance would clash with IClassFactory::CreateInstance); com::ClassFactory<T>
//   serves every class.
// - Exceptions never cross a library border: a method body that may throw runs inside
//   com::Guarded, which turns the exception into an HRESULT with an error object.
// - The base constructs the class and calls its hooks, so its constructors and hooks are
//   public (or the class declares the base a friend).
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "com/dispatch.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "com/types.h"
#include "com/unknown.h"

namespace com {

namespace detail {

template <class... T>
struct TypeList {};

template <class I>
concept DeclaresBase = requires {
    typename I::base_interface;
};

// The pointer for riid when I (or a base it declares) is that interface, else null.
template <class I>
void* FindInterface(I* p, const IID& riid) {
    if (riid == I::iid)
        return p;
    if constexpr (std::is_base_of_v<IDispatch, I>) {
        if (riid == IDispatch::iid)
            return static_cast<IDispatch*>(p);
    }
    if constexpr (DeclaresBase<I>) {
        using B = typename I::base_interface;
        if constexpr (!std::is_same_v<B, IUnknown> && !std::is_same_v<B, I>)
            return FindInterface<B>(static_cast<B*>(p), riid);
    }
    return nullptr;
}

template <class I, class... All>
inline constexpr bool kBaseOfAnother = (... ||
                                        (std::is_base_of_v<I, All> && !std::is_same_v<I, All>));

template <class I, class... All>
inline constexpr int kTimesListed = (0 + ... + (std::is_same_v<I, All> ? 1 : 0));

// The listed interfaces that are not a base of another listed one.
template <class Kept, class Rest, class All>
struct MostDerived;
template <class... Kept, class... All>
struct MostDerived<TypeList<Kept...>, TypeList<>, TypeList<All...>> {
    using type = TypeList<Kept...>;
};
template <class... Kept, class H, class... Rest, class... All>
struct MostDerived<TypeList<Kept...>, TypeList<H, Rest...>, TypeList<All...>> {
    using type = typename std::conditional_t<
        kBaseOfAnother<H, All...>,
        MostDerived<TypeList<Kept...>, TypeList<Rest...>, TypeList<All...>>,
        MostDerived<TypeList<Kept..., H>, TypeList<Rest...>, TypeList<All...>>>::type;
};

template <class L>
struct InheritAll;
template <class... T>
struct InheritAll<TypeList<T...>> : T... {};

// The first of Ts that is I or derives from it.
template <class I, class L>
struct FirstDerived;
template <class I, class T, class... Ts>
struct FirstDerived<I, TypeList<T, Ts...>> {
    using type = std::conditional_t<std::is_base_of_v<I, T>, T,
                                    typename FirstDerived<I, TypeList<Ts...>>::type>;
};
template <class I>
struct FirstDerived<I, TypeList<>> {
    using type = void;
};

template <class... Interfaces>
using MostDerivedOf =
    typename MostDerived<TypeList<>, TypeList<Interfaces...>, TypeList<Interfaces...>>::type;

} // namespace detail

template <class Derived, class... Interfaces>
class ComObject : public detail::InheritAll<detail::MostDerivedOf<Interfaces...>> {
    static_assert(sizeof...(Interfaces) > 0, "a class implements at least one interface");
    static_assert(((detail::kTimesListed<Interfaces, Interfaces...> == 1) && ...),
                  "an interface is listed twice");
    static_assert((std::is_base_of_v<IUnknown, Interfaces> && ...),
                  "every listed interface derives from IUnknown");

    using Bases = detail::MostDerivedOf<Interfaces...>;

public:
    // IUnknown of every listed interface; delegates to the outer object when aggregated.
    HRESULT QueryInterface(const IID& riid, void** ppv) {
        return outer_ ? outer_->QueryInterface(riid, ppv) : InternalQueryInterface(riid, ppv);
    }
    ULONG AddRef() { return outer_ ? outer_->AddRef() : InternalAddRef(); }
    ULONG Release() { return outer_ ? outer_->Release() : InternalRelease(); }

    // ISupportErrorInfo (effective when listed).
    HRESULT InterfaceSupportsErrorInfo(const IID& riid) {
        const bool listed = (... || (riid == Interfaces::iid && !IsPlumbing<Interfaces>()));
        return listed ? S_OK : S_FALSE;
    }

    // IDispatch, thin (effective when a listed interface derives from IDispatch).
    HRESULT GetTypeInfoCount(UINT* count) {
        if (!count)
            return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) {
        if (!info)
            return E_POINTER;
        *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(const IID&, LPOLESTR*, UINT count, LCID, DISPID* ids) {
        if (!ids)
            return E_POINTER;
        for (UINT i = 0; i < count; ++i)
            ids[i] = DISPID_UNKNOWN;
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) {
        return DISP_E_MEMBERNOTFOUND;
    }

    // The object's identity: the outer object when aggregated, else its own IUnknown.
    // Not a new reference.
    IUnknown* GetControllingUnknown() { return outer_ ? outer_ : &inner_; }
    bool IsAggregated() const { return outer_ != nullptr; }

    // Hooks a class may hide with its own.
    HRESULT FinalConstruct() { return S_OK; }
    void FinalRelease() {}
    HRESULT QueryOtherInterface(const IID&, void** ppv) {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }

    // The creator of the class table and the class factory: a new default-constructed
    // object for riid, aggregated when outer is given (riid must then be IUnknown and
    // *ppv receives the inner IUnknown).
    static HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (outer && (!Aggregatable() || riid != IUnknown::iid))
            return CLASS_E_NOAGGREGATION;
        Derived* p = nullptr;
        const HRESULT hr = Construct(outer, &p);
        if (FAILED(hr))
            return hr;
        ComObject* base = p; // members reached through the base: Derived may reuse names
        if (outer) {
            *ppv = static_cast<IUnknown*>(&base->inner_);
            return S_OK;
        }
        const HRESULT qi = base->InternalQueryInterface(riid, ppv);
        base->InternalRelease();
        return qi;
    }

    // A new object built from args, owned by out.
    template <class... Args>
    static HRESULT Create(ComPtr<Derived>& out, Args&&... args) {
        out.reset();
        Derived* p = nullptr;
        const HRESULT hr = Construct(nullptr, &p, std::forward<Args>(args)...);
        if (SUCCEEDED(hr))
            out = ComPtr<Derived>::Attach(p);
        return hr;
    }

    // A new object built from args, aggregated by outer; *inner receives the inner
    // IUnknown that the outer object keeps.
    template <class... Args>
    static HRESULT CreateAggregated(IUnknown* outer, IUnknown** inner, Args&&... args) {
        static_assert(Aggregatable(), "the class does not declare kAggregatable = true");
        if (!inner)
            return E_POINTER;
        *inner = nullptr;
        if (!outer)
            return E_INVALIDARG;
        Derived* p = nullptr;
        const HRESULT hr = Construct(outer, &p, std::forward<Args>(args)...);
        if (SUCCEEDED(hr))
            *inner = &static_cast<ComObject*>(p)->inner_;
        return hr;
    }

    // As Create, for code inside a library: throws com::Error (or std::bad_alloc) on
    // failure, to be turned into an HRESULT at the border by com::Guarded.
    template <class... Args>
    static ComPtr<Derived> Make(Args&&... args) {
        ComPtr<Derived> out;
        const HRESULT hr = Create(out, std::forward<Args>(args)...);
        if (hr == E_OUTOFMEMORY)
            throw std::bad_alloc();
        ThrowIfFailed(hr);
        return out;
    }

    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

protected:
    ComObject() { module::ObjectCreated(); }
    virtual ~ComObject() { module::ObjectDestroyed(); }

    // The non-delegating side, also for a class that reimplements QueryInterface.
    HRESULT InternalQueryInterface(const IID& riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (riid == IUnknown::iid) {
            *ppv = static_cast<IUnknown*>(&inner_);
            InternalAddRef();
            return S_OK;
        }
        void* found = nullptr;
        ((found = found ? found : detail::FindInterface<Interfaces>(As<Interfaces>(), riid)), ...);
        if (!found)
            return static_cast<Derived*>(this)->QueryOtherInterface(riid, ppv);
        *ppv = found;
        // The delegating AddRef: an aggregated object's interfaces count in the outer one.
        AddRef();
        return S_OK;
    }
    ULONG InternalAddRef() { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG InternalRelease() {
        const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) {
            // References taken and dropped during FinalRelease must not delete again.
            refs_.store(kDestroying, std::memory_order_relaxed);
            static_cast<Derived*>(this)->FinalRelease();
            delete static_cast<Derived*>(this);
        }
        return n;
    }

private:
    static constexpr ULONG kDestroying = 0x40000000;

    // The inner, non-delegating IUnknown: the identity of an object that is not
    // aggregated, and the handle an outer object holds.
    struct Inner final : IUnknown {
        explicit Inner(ComObject* o) : owner(o) {}
        HRESULT QueryInterface(const IID& riid, void** ppv) override {
            return owner->InternalQueryInterface(riid, ppv);
        }
        ULONG AddRef() override { return owner->InternalAddRef(); }
        ULONG Release() override { return owner->InternalRelease(); }
        ComObject* owner;
    };

    static constexpr bool Aggregatable() {
        if constexpr (requires { Derived::kAggregatable; })
            return Derived::kAggregatable;
        else
            return false;
    }

    template <class I>
    static constexpr bool IsPlumbing() {
        return std::is_same_v<I, IUnknown> || std::is_same_v<I, IDispatch> ||
               std::is_same_v<I, ISupportErrorInfo>;
    }

    template <class I>
    I* As() {
        using Via = typename detail::FirstDerived<I, Bases>::type;
        return static_cast<I*>(static_cast<Via*>(this));
    }

    // Builds the object with a count of 1 (the inner reference) and runs FinalConstruct.
    template <class... Args>
    static HRESULT Construct(IUnknown* outer, Derived** out, Args&&... args) {
        *out = nullptr;
        Derived* p = nullptr;
        try {
            p = new Derived(std::forward<Args>(args)...);
        } catch (...) {
            return HresultFromCurrentException();
        }
        ComObject* base = p;
        base->outer_ = outer;
        base->refs_.store(1, std::memory_order_relaxed);
        HRESULT hr;
        try {
            hr = p->FinalConstruct();
        } catch (...) {
            hr = HresultFromCurrentException();
        }
        if (FAILED(hr)) {
            delete p;
            return hr;
        }
        *out = p;
        return S_OK;
    }

    std::atomic<ULONG> refs_{0};
    IUnknown* outer_ = nullptr;
    Inner inner_{this};
};

// Runs body (returning HRESULT, or void for S_OK) and turns an exception it throws into an
// HRESULT with an error object, so that no exception leaves a method. iid names the
// interface for error objects that do not name one themselves.
template <class F>
HRESULT Guarded(const IID& iid, F&& body) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
            body();
            return S_OK;
        } else {
            return body();
        }
    } catch (...) {
        return HresultFromCurrentException(iid);
    }
}
template <class F>
HRESULT Guarded(F&& body) noexcept {
    return Guarded(GUID_NULL, std::forward<F>(body));
}

// The class object of a creator function: CreateInstance forwards to the creator,
// LockServer counts in the module's lock count, and the factory itself counts as a live
// object of the library.
class CreatorClassFactory final : public IClassFactory {
public:
    // A new factory for create, answered for riid (IUnknown or IClassFactory).
    static HRESULT Create(module::Creator create, const IID& riid, void** ppv) {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        if (!create)
            return E_INVALIDARG;
        auto* f = new (std::nothrow) CreatorClassFactory(create);
        if (!f)
            return E_OUTOFMEMORY;
        const HRESULT hr = f->QueryInterface(riid, ppv);
        f->Release();
        return hr;
    }

    HRESULT QueryInterface(const IID& riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        if (riid == IUnknown::iid || riid == IClassFactory::iid) {
            *ppv = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override {
        const ULONG n = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0)
            delete this;
        return n;
    }
    HRESULT CreateInstance(IUnknown* outer, const IID& riid, void** ppv) override {
        if (!ppv)
            return E_POINTER;
        *ppv = nullptr;
        return create_(outer, riid, ppv);
    }
    HRESULT LockServer(BOOL lock) override {
        if (lock)
            module::Lock();
        else
            module::Unlock();
        return S_OK;
    }

private:
    explicit CreatorClassFactory(module::Creator create) : create_(create) {
        module::ObjectCreated();
    }
    ~CreatorClassFactory() { module::ObjectDestroyed(); }

    std::atomic<ULONG> refs_{1};
    module::Creator create_;
};

// The class factory of class T (which offers the creator T::CreateInstance, as every
// ComObject does).
template <class T>
struct ClassFactory {
    static HRESULT Create(const IID& riid, void** ppv) {
        return CreatorClassFactory::Create(&T::CreateInstance, riid, ppv);
    }
    static ComPtr<IClassFactory> Make() {
        ComPtr<IClassFactory> f;
        Create(IClassFactory::iid, f.put_void());
        return f;
    }
};

} // namespace com
