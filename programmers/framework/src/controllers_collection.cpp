/*
 * Builds the list of supported chips as a COM collection in two steps: an empty object is created,
 * then Fill asks the core for one info per static descriptor and stores it under the chip's name.
 * Count, Item and the enumerator all read the same items_, which Fill alone adds to.
 */
#include "controllers_collection.h"

#include "com/collections.h"
#include "com/enum.h"
#include "com/object.h"
#include "programmer/descriptors.h"

namespace programmer {
namespace {

class Controllers : public com::ComObject<Controllers, IControllers, ISupportErrorInfo> {
public:
    HRESULT Fill(ICore* core) {
        return com::Guarded([&]() -> HRESULT {
            for (const ControllerDescriptor& d : ControllerDescriptors()) {
                com::Bstr name{std::u16string_view(d.name)};
                ComPtr<IControllerInfo> info;
                // The chip's memory count goes into the info, so the core learns it from the same
                // descriptor that later bounds the memory numbers.
                const HRESULT hr =
                    core->CreateControllerInfo(name.get(), d.memoryCount, info.put());
                if (FAILED(hr))
                    return hr;
                items_.Add(std::u16string(d.name), info);
            }
            return S_OK;
        });
    }

    HRESULT get_Count(LONG* out) override {
        if (!out)
            return E_POINTER;
        *out = static_cast<LONG>(items_.Count());
        return S_OK;
    }
    HRESULT get_Item(VARIANT* index, IControllerInfo** out) override {
        return com::Guarded([&] { return items_.Item(index, out); });
    }
    HRESULT get__NewEnum(IUnknown** out) override { return com::NewCollectionEnum(this, out); }

    ULONG EnumCount() const { return items_.Count(); }
    HRESULT EnumItem(ULONG i, VARIANT* v) const { return items_.EnumItem(i, v); }

private:
    com::KeyedItems<IControllerInfo> items_;
};

} // namespace

HRESULT CreateControllersCollection(ICore* core, IControllers** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (!core)
        return E_POINTER;
    ComPtr<Controllers> c;
    HRESULT hr = Controllers::Create(c);
    if (FAILED(hr))
        return hr;
    // When one info fails, c drops the half-filled object and *out stays null.
    hr = c->Fill(core);
    if (FAILED(hr))
        return hr;
    *out = c.Detach();
    return S_OK;
}

} // namespace programmer
