// The programmer logic every component shares: IProgrammer, IProgrammer2 and
// IProgrammerOptions over the component's BoxTransport. The COM object (component.h) takes
// its lock around the device operations and forwards here; nothing here locks.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "brovik/programmer.h"
#include "com/unknown.h"
#include "programmer/box_transport.h"
#include "programmer/controller.h"
#include "programmer/descriptors.h"

namespace programmer {

// The values that tell the three components apart.
struct ComponentValues {
    CLSID clsid{};
    const char* progId = "";                   // versioned: "VrlUSB.Programmer.1"
    const char* versionIndependentProgId = ""; // "VrlUSB.Programmer"
    GUID typeLib{};
    GUID appId{};
    const char* name = "";           // catalog name, "VrlUSB"
    const char* title = "";          // "Standard USB Component"
    const char* version = "";        // "3.0.6 [01/31/2006]"
    const char* moduleFileName = ""; // "VRLUSB.DLL": the AppID value's name
    ControllerFactory factory = nullptr;
};

class ProgrammerBase {
public:
    ProgrammerBase(const ComponentValues& values, BoxTransport& transport);
    ~ProgrammerBase();
    ProgrammerBase(const ProgrammerBase&) = delete;
    ProgrammerBase& operator=(const ProgrammerBase&) = delete;

    // ISupportsCatalog
    HRESULT SetCoreConnection(ICore* core);

    // IProgrammer / IProgrammer2 (the object locks around the device operations)
    HRESULT Open(LONG hWnd);
    HRESULT Close();
    HRESULT WhichChip(EarConstants ear, BSTR forcecontroller, IControllerInfo** out);
    HRESULT GetEmpty(EarConstants ear, SHORT memoryno, BSTR controllername, IMemory** out);
    HRESULT Init(EarConstants ear, IMemory** control, LONG* out);
    HRESULT InitEx(EarConstants ear, IMemory** control, LONG* out);
    HRESULT Timing(EarConstants ear, LONG* out);
    HRESULT Read(EarConstants ear, SHORT memoryno, IMemory** out);
    HRESULT ReadEx(EarConstants ear, SHORT memoryno, IMemory** mem);
    HRESULT Write(EarConstants ear, SHORT memoryno, IMemory* values);
    HRESULT Burn(EarConstants ear, SHORT memoryno, IMemory* values, VARIANT_BOOL verify);
    HRESULT SwitchToMemory(EarConstants ear, SHORT memoryno);
    HRESULT get_Controllers(IControllers** out);

    // IProgrammerOptions
    HRESULT get_CheckSerialID(VARIANT_BOOL* out);
    HRESULT put_CheckSerialID(VARIANT_BOOL value);
    HRESULT get_EnableQuietMode(VARIANT_BOOL* out);
    HRESULT put_EnableQuietMode(VARIANT_BOOL value);
    HRESULT get_EnableBypassDuringRead(VARIANT_BOOL* out);
    HRESULT put_EnableBypassDuringRead(VARIANT_BOOL value);

    // Operations inside the component.
    HRESULT CreateMemoryFromDescriptor(std::u16string_view controllerName,
                                       const MemoryDescriptor& descriptor, IMemory** out);
    HRESULT CheckWriteMemory(EarConstants ear, SHORT memoryno, IMemory* memory);
    HRESULT PrepareEar(EarConstants ear, bool identifying);
    // A component error with this component's versioned ProgID as source.
    HRESULT ReportComponentError(HRESULT hr, std::string_view text) const noexcept;

    // Closes the box when it is open and drops the controllers, the collection and the core
    // (the last release of the object).
    void Shutdown();

    // The options as they are now (they may be set from any thread).
    ProgrammerOptionValues Options() const {
        return {checkSerialId_.load(), enableQuietMode_.load(), enableBypassDuringRead_.load()};
    }
    ICore* Core() const { return core_.get(); }
    BoxTransport& Transport() const { return *transport_; }
    const ComponentValues& Values() const { return values_; }
    bool BoxOpen() const { return boxOpen_; }
    // The ear's controller (null before WhichChip succeeds for it).
    ChipController* Controller(EarConstants ear) const;

private:
    // Ends a device operation: EndOperation, then the time of the last communication.
    void EndDeviceOperation();
    void EndTransportOperation();
    void RecordCommunication();
    // Replaces the ear's controller (GetEmpty reads it from any thread).
    void SetEar(EarConstants ear, std::unique_ptr<ChipController> controller);
    bool ValidEar(EarConstants ear) const { return ear == fLeft || ear == fRight; }
    HRESULT ControllerFor(EarConstants ear, ChipController** out);
    HRESULT InitCommon(EarConstants ear, IMemory** control, bool useGiven, LONG* out);
    HRESULT ReadCommon(EarConstants ear, SHORT memoryno, IMemory** mem, bool useGiven);
    HRESULT WriteCommon(EarConstants ear, SHORT memoryno, IMemory* values, bool burn,
                        VARIANT_BOOL verify);
    // Reads the burned memory back into a copy and compares every value, by index.
    HRESULT VerifyBurn(ChipController& controller, SHORT memoryno, IMemory* burned,
                       IParameters* written);
    HRESULT Identify(EarConstants ear, const ControllerDescriptor** chip);
    std::unique_ptr<ChipController> MakeController(const ControllerDescriptor& chip,
                                                   const ControllerContext& context) const;

    const ComponentValues& values_;
    ComPtr<ICore> core_;
    std::array<std::unique_ptr<ChipController>, 2> ears_;
    mutable std::mutex earsLock_; // ears_ against GetEmpty, which takes no object lock
    ComPtr<IControllers> controllers_;
    BoxTransport* transport_;
    bool boxOpen_ = false;
    uint32_t lastCommunication_ = 0;
    std::optional<EarConstants> lastEar_;
    std::atomic<bool> checkSerialId_{true};
    std::atomic<bool> enableQuietMode_{true};
    std::atomic<bool> enableBypassDuringRead_{false};
};

} // namespace programmer
