/*
 * Keeps the selected programming box together with the chip-protocol object that works on it, and
 * swaps both when another type is chosen. SelectProgrammer asks the current factory for a box,
 * builds a CPelagon on its bare pointer, and only then closes and drops the old pair. Within a
 * pair the CPelagon goes first, because the box is owned here and not by it. The factory sits in a
 * mutex-guarded slot; a change through SetBoxFactory takes effect at the next selection and leaves
 * the present box alone.
 */
#include "telvex/telvex_main.h"

#include "telvex/boxes/microcard_box.h"
#include "telvex/boxes/noahlink_box.h"
#include "telvex/boxes/zapryx_box.h"
#include "telvex/protocol/errors.h"
#ifdef TELVEX_WITH_USB
#include "telvex/usb/usb_box.h"
#endif

#include <mutex>
#include <new>

namespace telvex {

namespace {

#ifndef TELVEX_WITH_USB
// Stands in for the USB box while this build does not carry its driver: it can be selected
// (so a box object always exists) but never opened.
class UnavailableBox final : public ITELVEXProgrammer {
public:
    explicit UnavailableBox(std::int32_t max_clock) : max_clock_(max_clock) {}
    std::int32_t Open(std::int32_t) override { return errCommProgrammerNotFound; }
    std::int32_t Close() override { return kOk; }
    std::int32_t CheckConnection(std::int32_t) override { return errCommProgrammerNotFound; }
    std::int32_t Timing(std::int32_t, double*) override { return errCommProgrammerNotFound; }
    std::int32_t ReadSDA(std::int32_t, const std::uint8_t*, std::uint8_t*, std::int32_t,
                         std::int32_t) override {
        return errCommProgrammerNotFound;
    }
    std::int32_t WriteSDA(std::int32_t, const std::uint8_t*, std::uint8_t*, std::int32_t,
                          std::int32_t) override {
        return errCommProgrammerNotFound;
    }
    std::int32_t GetErrorString(std::int32_t code, char* text) override {
        CopyText(ErrorText(code), text, kTextBufferSize);
        return kOk;
    }
    std::int32_t MaxClock() override { return max_clock_; }

private:
    std::int32_t max_clock_;
};
#endif

std::unique_ptr<ITELVEXProgrammer> BuiltInBox(std::int32_t type) {
    switch (type) {
    case kBoxZapryx:
        return std::make_unique<CPrgZapryx>();
    case kBoxMicrocard:
        return std::make_unique<CPrgMicrocard>();
    case kBoxUsb:
#ifdef TELVEX_WITH_USB
        return telvex_usb::MakeUsbBox();
#else
        return std::make_unique<UnavailableBox>(kMaxClockUsb);
#endif
    case kBoxNoahlink:
        return std::make_unique<CPrgNOAHlink>();
    default:
        return nullptr;
    }
}

struct FactorySlot {
    std::mutex m;
    BoxFactory factory;
};

// A local static is built on first use, so the slot exists when the constructor of g_main reaches
// it during static initialisation, and it outlives g_main.
FactorySlot& Slot() {
    static FactorySlot slot;
    return slot;
}

// Hands out a copy so that the lock is released before the factory runs; a factory that itself
// called SetBoxFactory would otherwise block on the mutex.
BoxFactory CurrentFactory() {
    FactorySlot& s = Slot();
    std::lock_guard lk(s.m);
    return s.factory ? s.factory : BoxFactory(BuiltInBox);
}

} // namespace

void CTELVEXMain::SetBoxFactory(BoxFactory factory) {
    FactorySlot& s = Slot();
    std::lock_guard lk(s.m);
    s.factory = std::move(factory);
}

// The virtual call reaches this class's own SelectProgrammer during construction. There is no old
// box yet, which is why SelectProgrammer tests box_ before closing it.
CTELVEXMain::CTELVEXMain() {
    // A box object always exists; making it touches no hardware.
    SelectProgrammer(kBoxZapryx);
}

CTELVEXMain::~CTELVEXMain() {
    pelagon_.reset();
    box_.reset();
}

std::int32_t CTELVEXMain::SelectProgrammer(std::int32_t type) {
    if (type < kBoxZapryx || type > kBoxNoahlink)
        return errCommInvalidArgument;
    // The new objects are made before the old box goes, so that a failure leaves the
    // previous selection working instead of no box at all.
    std::unique_ptr<ITELVEXProgrammer> box;
    std::unique_ptr<CPelagon> pelagon;
    // The exports must not throw, so an exception from the factory or an allocation becomes a
    // return code here.
    try {
        box = CurrentFactory()(type);
        if (!box)
            return errCommOutOfMemory;
        pelagon = std::make_unique<CPelagon>(box.get());
    } catch (...) {
        return errCommOutOfMemory;
    }
    if (box_) {
        box_->set_state(kStateClosed);
        box_->Close();
    }
    // This assignment destroys the old protocol object while the box it points at is still alive;
    // the other order would leave it with a dangling pointer.
    pelagon_ = std::move(pelagon);
    box_ = std::move(box);
    box_->set_state(kStateClosed);
    type_ = type;
    return kOk;
}

std::int32_t CTELVEXMain::GetDLLVersion(std::int32_t* major, std::int32_t* minor,
                                        std::int32_t* build) {
    if (major == nullptr || minor == nullptr || build == nullptr)
        return errCommInvalidArgument;
    *major = 1;
    *minor = 2;
    *build = 7;
    return kOk;
}

std::int32_t CTELVEXMain::GetDLLVersionString(char* text) {
    if (text == nullptr)
        return errCommInvalidArgument;
    CopyText("1.2.7 [02/28/2007]", text, kTextBufferSize);
    return kOk;
}

namespace {
CTELVEXMain g_main;
} // namespace

CTELVEXMain& TelvexMain() {
    return g_main;
}

} // namespace telvex
