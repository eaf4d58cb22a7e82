// The per-ear controller of one chip model. The virtual functions below are its operation
// table, in table order; the chip families add their chip-command operations in their own
// classes. The descriptor operations are answered from the chip's ControllerDescriptor.
#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

#include "brovik/core.h"
#include "programmer/box_transport.h"
#include "programmer/descriptors.h"

namespace programmer {

class ProgrammerBase;

// What a controller is bound to. A controller made by GetEmpty for its descriptor only is
// bound to no ear (boundToEar false; ear then means nothing) and must not talk to the device.
struct ControllerContext {
    ProgrammerBase* programmer = nullptr; // non-owning
    BoxTransport* transport = nullptr;    // non-owning
    EarConstants ear = fLeft;
    bool boundToEar = false;
};

// The three options the DSP controllers read at each read, write and burn.
struct ProgrammerOptionValues {
    bool checkSerialId = true;
    bool enableQuietMode = true;
    bool enableBypassDuringRead = false;
};

class ChipController {
public:
    ChipController(const ControllerDescriptor& descriptor, const ControllerContext& context)
        : descriptor_(descriptor), context_(context) {}
    virtual ~ChipController() = default;
    ChipController(const ChipController&) = delete;
    ChipController& operator=(const ChipController&) = delete;

    // 1-4
    virtual std::u16string_view Name() const { return descriptor_.name; }
    virtual SHORT MemoryCount() const { return descriptor_.memoryCount; }
    virtual SHORT LayoutVariant() const { return descriptor_.layoutVariant; }
    virtual ControllerId ControllerIdOf() const { return descriptor_.id; }
    // 5: memoryno outside 0..MemoryCount-1: "out of range" with E_PROG_RANGE. A chip with a
    // single table ignores variant. *out points into static tables: it outlives the controller.
    virtual HRESULT GetMemoryDescriptor(SHORT memoryno, SHORT variant,
                                        const MemoryDescriptor** out);
    // 6: talks to the device, fills the control memory's parameters, sets the initialised flag.
    virtual HRESULT Init(IParameters* params, IRequests* requests, LONG requestCount,
                         LONG* result) = 0;
    // 7: the transport's MeasureTiming for the ear.
    virtual HRESULT Timing(LONG* result);
    // 8
    virtual HRESULT Read(SHORT memoryno, IParameters* params, IRequests* requests,
                         LONG requestCount) = 0;
    // 9
    virtual HRESULT WriteBurn(SHORT memoryno, IParameters* params, IRequests* requests,
                              LONG requestCount, bool burn, bool verify) = 0;
    // 10
    virtual HRESULT SwitchToMemory(SHORT memoryno, LONG reserved) = 0;
    // 11-12
    virtual int SameEarGapMs() const { return descriptor_.sameEarGapMs; }
    virtual int EarChangeDelayMs() const { return descriptor_.earChangeDelayMs; }

    // Identification hook of the KM7044 family: whether the chip on the ear is a KQ91. Never
    // fails the identification; other chips answer no.
    virtual bool ProbeKQ91() { return false; }

    const ControllerDescriptor& Descriptor() const { return descriptor_; }
    EarConstants Ear() const { return context_.ear; }
    bool BoundToEar() const { return context_.boundToEar; }
    bool Initialised() const { return initialised_; }

protected:
    BoxTransport& Transport() const { return *context_.transport; }
    ProgrammerBase& Programmer() const { return *context_.programmer; }
    // The programmer's options as they are now.
    ProgrammerOptionValues Options() const;
    // A component error with the component's source; returns hr.
    HRESULT Fail(HRESULT hr, std::string_view text) const noexcept;
    // Every pause of a controller goes through the clock.
    static void Sleep(int milliseconds);

    void SetInitialised(bool on) { initialised_ = on; }

private:
    const ControllerDescriptor& descriptor_;
    ControllerContext context_;
    bool initialised_ = false;
};

// Made by the component: the controller of a chip, or null when the component has no
// controller for that chip (WhichChip then fails with a coded error naming the chip). An
// exception it throws is turned into a failure of the operation that asked for it.
using ControllerFactory = std::unique_ptr<ChipController> (*)(const ControllerDescriptor& chip,
                                                              const ControllerContext& context);

} // namespace programmer
