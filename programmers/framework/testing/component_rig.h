// The part of the programmer components' test rigs that does not depend on the box: the core
// and one component registered as regsvr does, the component taken from the core's programmer
// catalog as the fitting program takes it, chip identification as a text, and the memory and
// request helpers. Each component's rig adds its own box (the Store it builds on).
//
// Header only and reached by its folder, so that every test that includes a component's rig
// (the chip-family tests too) gets it without linking anything more.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "brovik/programmer.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/variant.h"
#include "registry/registry.h"
#include "testing/errors.h"
#include "testing/folders.h"
#include "testing/process.h"
#include "testing/registry_store.h"

namespace programmer_testing {

// What Fails gives for a call that succeeds.
inline const testsupport::Failure kOk{S_OK, "(succeeded)"};
// What Fails gives for a call that fails with hr and text.
inline testsupport::Failure Coded(HRESULT hr, std::string_view text) {
    return testsupport::Failure(hr, std::string(text));
}

// A registry string as text; "(missing)" where the key or the value is not there.
inline std::string RegistryText(registry::Root root, const std::string& path, const char* value) {
    registry::Key key;
    std::string out = "(missing)";
    if (registry::Key::Open(root, path, key, registry::Access::Read) == registry::ERROR_SUCCESS)
        key.GetString(value, out);
    return out;
}

// The object the core's programmer catalog creates for the entry `name`.
inline ComPtr<IDispatch> FromCatalog(ICore* core, const char* name) {
    ComPtr<ICatalog> catalog;
    EXPECT_EQ(core->get_Programmers(catalog.put()), S_OK);
    com::Variant key(name);
    ComPtr<ICatalogEntry> entry;
    EXPECT_EQ(catalog->get_Item(&key, entry.put()), S_OK) << com::TakeErrorDescription();
    ComPtr<IDispatch> object;
    if (entry) {
        EXPECT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
    }
    return object;
}

// What the catalog shows of a component: its name, title and version, in that order.
inline std::vector<std::string> Shown(IProgrammer* programmer) {
    std::vector<std::string> out;
    for (HRESULT (IProgrammer::*get)(BSTR*) :
         {&IProgrammer::get_Name, &IProgrammer::get_Title, &IProgrammer::get_Version}) {
        BSTR text = nullptr;
        EXPECT_EQ((programmer->*get)(&text), S_OK);
        out.push_back(com::Bstr::Attach(text).Utf8());
    }
    return out;
}

// The core and the component library `library` (in the program folder) registered on Store's
// registry store; `catalogName` is the component's entry in the core's programmer catalog.
template <class Store, class Component>
class ComponentRig : public Store {
protected:
    ComponentRig(const char* library, const char* catalogName)
        : library_(library), catalogName_(catalogName) {}

    void SetUp() override {
        Store::SetUp();
        for (const char* lib : {"libBrovik.so", library_}) {
            const testsupport::ToolResult r =
                this->RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << lib << ": " << r.err;
        }
    }

    // The component and the core go before the store's box.
    void TearDown() override {
        programmer_.reset();
        core_.reset();
        Store::TearDown();
    }

    // The component as the fitting program gets it, on a new core.
    ComPtr<Component> Create() {
        core_ = testsupport::TempRegistry::New<ICore>("Brovik.Core2");
        programmer_ = FromCatalog(core_.get(), catalogName_).template As<Component>();
        return programmer_;
    }

    // The name of the chip on the ear, or "failed: " and the failure's text.
    static std::string WhichChip(IProgrammer* programmer, EarConstants ear) {
        ComPtr<IControllerInfo> info;
        com::Bstr none("");
        if (HRESULT hr = programmer->WhichChip(ear, none.get(), info.put()); FAILED(hr))
            return "failed: " + com::TakeErrorDescription();
        BSTR name = nullptr;
        info->get_Name(&name);
        return com::Bstr::Attach(name).Utf8();
    }
    std::string WhichChip(EarConstants ear) { return WhichChip(programmer_.get(), ear); }

    // A new memory of the ear's controller, and its requests.
    ComPtr<IMemory2> Empty(EarConstants ear, SHORT memoryno) {
        ComPtr<IMemory> mem;
        com::Bstr none("");
        EXPECT_EQ(programmer_->GetEmpty(ear, memoryno, none.get(), mem.put()), S_OK)
            << com::TakeErrorDescription();
        return mem.template As<IMemory2>();
    }
    static ComPtr<IRequests> Requests(IMemory2* mem) {
        ComPtr<IRequests> r;
        EXPECT_EQ(mem->get_Requests(r.put()), S_OK);
        return r;
    }
    static void Add(IMemory2* mem, LONG code, LONG address, bool absolute,
                    std::vector<std::uint8_t> data = {}) {
        EXPECT_EQ(Requests(mem)->AddRequest(code, address, absolute ? VARIANT_TRUE : VARIANT_FALSE,
                                            static_cast<LONG>(data.size()),
                                            data.empty() ? nullptr : data.data()),
                  S_OK);
    }
    static std::vector<std::uint8_t> Data(IMemory2* mem, LONG index) {
        ComPtr<IRequest> req;
        EXPECT_EQ(Requests(mem)->get_Item(index, req.put()), S_OK);
        std::vector<std::uint8_t> data(64);
        LONG actual = 0;
        EXPECT_EQ(req->GetData(64, data.data(), &actual), S_OK);
        data.resize(static_cast<std::size_t>(actual));
        return data;
    }

    static constexpr LONG kWindow = 0x1234;
    ComPtr<ICore> core_;
    ComPtr<Component> programmer_;

private:
    const char* library_;
    const char* catalogName_;
};

} // namespace programmer_testing
