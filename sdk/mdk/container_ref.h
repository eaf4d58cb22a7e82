// The generic object's reference to its container.
//
// The container is normally the generic object's controlling outer object, which owns the
// generic object and so outlives it; that reference is not counted, as aggregation requires
// (a counted one would keep the pair alive for ever). A container that is some other object is
// counted, since nothing else ties its life to the generic object's.
#pragma once

#include "core/model/base_module.h"

namespace marlix::mdk {

template <class I>
class ContainerRef {
public:
    ContainerRef() = default;
    ContainerRef(const ContainerRef&) = delete;
    ContainerRef& operator=(const ContainerRef&) = delete;
    ~ContainerRef() { Reset(nullptr, false); }

    // Holds container (null clears); owner is the generic object's controlling outer object,
    // null when it is not aggregated.
    void Set(I* container, IUnknown* owner) {
        const bool counted = container && !(owner && SameObject(container, owner));
        Reset(container, counted);
    }

    // A counted reference for the length of one call, so a container that clears itself
    // while it runs stays valid; null when none is set.
    ComPtr<I> Get() const { return ComPtr<I>(ptr_); }
    bool Counted() const { return counted_; }

private:
    // The new reference is taken before the old one goes, in case releasing the old one
    // releases the last hold on the new one.
    void Reset(I* container, bool counted) {
        if (container && counted)
            container->AddRef();
        I* old = ptr_;
        const bool oldCounted = counted_;
        ptr_ = container;
        counted_ = counted;
        if (old && oldCounted)
            old->Release();
    }

    I* ptr_ = nullptr;
    bool counted_ = false;
};

} // namespace marlix::mdk
