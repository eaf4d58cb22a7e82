// The COM object of a programmer component, over its values and its transport:
//
//   class UsbProgrammer : public programmer::ProgrammerObject<UsbProgrammer, UsbTransport, IVrlUSB>
//   { public:
//       static const programmer::ComponentValues& Values();
//       HRESULT get_ConnectedProgrammers(IValueList** out) override;   // own members
//       ...
//   };
//   const com::module::ClassTable classes{{UsbProgrammer::ClassEntry()}, {},
//                                         &UsbProgrammer::ModuleStep};
//   COM_MODULE_EXPORTS()
//
// QueryInterface answers the own interface(s), ISupportsCatalog, IProgrammer, IProgrammer2,
// IProgrammerOptions, IDispatch (through the first own interface) and ISupportErrorInfo.
// The device operations run under one recursive lock per object; names, options, GetEmpty,
// Controllers, SetCoreConnection and the own members take none (an own member that needs
// it takes it with Lock()).
#pragma once

#include <mutex>
#include <new>

#include "brovik/catalog_registration.h"
#include "brovik/programmer.h"
#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/module.h"
#include "com/object.h"
#include "programmer/box_transport.h"
#include "programmer/programmer_base.h"

namespace programmer {

// Registration pieces of a component (the catalog entry, the AppID script).
HRESULT RegisterProgrammerCatalog(const ComponentValues& values, bool registering) noexcept;
HRESULT RegisterAppId(const ComponentValues& values, bool registering) noexcept;
// Copies text into *out: E_POINTER for a null out, E_OUTOFMEMORY when the copy fails.
HRESULT CopyString(BSTR text, BSTR* out) noexcept;

template <class Derived, class TransportT, class... Own>
class ProgrammerObject
    : public com::ComObject<Derived, Own..., ISupportsCatalog, IProgrammer, IProgrammer2,
                            IProgrammerOptions, ISupportErrorInfo> {
public:
    using Transport = TransportT;

    ProgrammerObject() : base_(Derived::Values(), transport_) {
        transport_.SetErrorSource(Derived::Values().progId);
    }

    HRESULT FinalConstruct() {
        const ComponentValues& v = Derived::Values();
        name_ = com::Bstr(v.name);
        version_ = com::Bstr(v.version);
        title_ = com::Bstr(v.title);
        return S_OK;
    }
    void FinalRelease() {
        std::lock_guard<std::recursive_mutex> hold(lock_);
        base_.Shutdown();
    }

    // The class table entry: ThreadingModel Both, the programmers' category, the catalog
    // entry as the class step.
    static com::module::ClassEntry ClassEntry() {
        const ComponentValues& v = Derived::Values();
        com::module::ClassEntry e;
        e.clsid = v.clsid;
        e.create = &Derived::CreateInstance;
        e.progId = v.progId;
        e.versionIndependentProgId = v.versionIndependentProgId;
        e.description = "Programmer Class";
        e.threadingModel = "Both";
        e.categories = {brovik::CATID_BrovikProgrammers};
        e.typeLib = v.typeLib;
        e.programmable = true;
        e.extra = &CatalogStep;
        return e;
    }
    static HRESULT CatalogStep(const com::module::ClassEntry&, bool registering) {
        return RegisterProgrammerCatalog(Derived::Values(), registering);
    }
    // The library-wide step: the AppID script.
    static HRESULT ModuleStep(bool registering) {
        return RegisterAppId(Derived::Values(), registering);
    }

    // ISupportsCatalog
    HRESULT SetCoreConnection(ICore* core) override {
        return Guard([&] { return base_.SetCoreConnection(core); });
    }

    // IProgrammer
    HRESULT get_Name(BSTR* out) override { return CopyString(name_.get(), out); }
    HRESULT get_Version(BSTR* out) override { return CopyString(version_.get(), out); }
    HRESULT get_Title(BSTR* out) override { return CopyString(title_.get(), out); }
    HRESULT Open(LONG hWnd) override {
        return Locked([&] { return base_.Open(hWnd); });
    }
    HRESULT Close() override {
        return Locked([&] { return base_.Close(); });
    }
    HRESULT WhichChip(EarConstants ear, BSTR forcecontroller, IControllerInfo** out) override {
        return Locked([&] { return base_.WhichChip(ear, forcecontroller, out); });
    }
    HRESULT GetEmpty(EarConstants ear, SHORT memoryno, BSTR controllername,
                     IMemory** out) override {
        return Guard([&] { return base_.GetEmpty(ear, memoryno, controllername, out); });
    }
    HRESULT Init(EarConstants ear, IMemory** control, LONG* out) override {
        return Locked([&] { return base_.Init(ear, control, out); });
    }
    HRESULT Timing(EarConstants ear, LONG* out) override {
        return Locked([&] { return base_.Timing(ear, out); });
    }
    HRESULT Read(EarConstants ear, SHORT memoryno, IMemory** out) override {
        return Locked([&] { return base_.Read(ear, memoryno, out); });
    }
    HRESULT Write(EarConstants ear, SHORT memoryno, IMemory* values) override {
        return Locked([&] { return base_.Write(ear, memoryno, values); });
    }
    HRESULT Burn(EarConstants ear, SHORT memoryno, IMemory* values, VARIANT_BOOL verify) override {
        return Locked([&] { return base_.Burn(ear, memoryno, values, verify); });
    }
    HRESULT get_Controllers(IControllers** out) override { return base_.get_Controllers(out); }

    // IProgrammer2
    HRESULT InitEx(EarConstants ear, IMemory** control, LONG* out) override {
        return Locked([&] { return base_.InitEx(ear, control, out); });
    }
    HRESULT ReadEx(EarConstants ear, SHORT memoryno, IMemory** mem) override {
        return Locked([&] { return base_.ReadEx(ear, memoryno, mem); });
    }
    HRESULT SwitchToMemory(EarConstants ear, SHORT memoryno) override {
        return Locked([&] { return base_.SwitchToMemory(ear, memoryno); });
    }

    // IProgrammerOptions
    HRESULT get_CheckSerialID(VARIANT_BOOL* out) override { return base_.get_CheckSerialID(out); }
    HRESULT put_CheckSerialID(VARIANT_BOOL v) override { return base_.put_CheckSerialID(v); }
    HRESULT get_EnableQuietMode(VARIANT_BOOL* out) override {
        return base_.get_EnableQuietMode(out);
    }
    HRESULT put_EnableQuietMode(VARIANT_BOOL v) override { return base_.put_EnableQuietMode(v); }
    HRESULT get_EnableBypassDuringRead(VARIANT_BOOL* out) override {
        return base_.get_EnableBypassDuringRead(out);
    }
    HRESULT put_EnableBypassDuringRead(VARIANT_BOOL v) override {
        return base_.put_EnableBypassDuringRead(v);
    }

protected:
    // The object's lock, for own members that talk to the device.
    std::unique_lock<std::recursive_mutex> Lock() {
        return std::unique_lock<std::recursive_mutex>(lock_);
    }
    ProgrammerBase& Base() { return base_; }
    Transport& Box() { return transport_; }

    // Runs body and turns an exception into a component error.
    template <class F>
    HRESULT Guard(F&& body) noexcept {
        try {
            return body();
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        } catch (const com::Error& e) {
            return base_.ReportComponentError(e.hr(), e.description());
        } catch (...) {
            return base_.ReportComponentError(E_PROGRAMMER, "Unexpected failure.");
        }
    }
    template <class F>
    HRESULT Locked(F&& body) noexcept {
        return Guard([&] {
            std::lock_guard<std::recursive_mutex> hold(lock_);
            return body();
        });
    }

private:
    std::recursive_mutex lock_;
    Transport transport_; // before base_: the base keeps a pointer to it
    ProgrammerBase base_;
    com::Bstr name_;
    com::Bstr version_;
    com::Bstr title_;
};

} // namespace programmer
