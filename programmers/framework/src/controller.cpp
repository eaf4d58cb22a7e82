/*
 * Gives the chip controllers their common base behaviour: finding the static layout of a memory,
 * timing an ear through the transport, and reporting errors. Options and error texts go through
 * the owning programmer when the context has one; without it, default options and an empty error
 * source are used.
 */
#include "programmer/controller.h"

#include <chrono>

#include "programmer/programmer_base.h"
#include "timing/clock.h"

namespace programmer {

HRESULT ChipController::GetMemoryDescriptor(SHORT memoryno, SHORT variant,
                                            const MemoryDescriptor** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (memoryno < 0 || memoryno >= MemoryCount())
        return Fail(E_PROG_RANGE, text::kOutOfRange);
    // Chips with a single table ignore the variant.
    const int v = descriptor_.layoutVariants == 1 ? 0 : variant;
    // Memory returns null for a variant the chip has no table for, and that ends in the same range
    // error as a bad memory number.
    const MemoryDescriptor* d = descriptor_.Memory(memoryno, v);
    if (!d)
        return Fail(E_PROG_RANGE, text::kOutOfRange);
    *out = d;
    return S_OK;
}

HRESULT ChipController::Timing(LONG* result) {
    if (!result)
        return E_POINTER;
    return Transport().MeasureTiming(Ear(), result);
}

ProgrammerOptionValues ChipController::Options() const {
    return context_.programmer ? context_.programmer->Options() : ProgrammerOptionValues{};
}

HRESULT ChipController::Fail(HRESULT hr, std::string_view text) const noexcept {
    if (context_.programmer)
        return context_.programmer->ReportComponentError(hr, text);
    return ReportComponentError(hr, text, {});
}

void ChipController::Sleep(int milliseconds) {
    if (milliseconds > 0)
        timing::sleep_for(std::chrono::milliseconds(milliseconds));
}

} // namespace programmer
