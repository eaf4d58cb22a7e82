// CTELVEXMain: the one process-wide state behind the exports: the selected box, its chip
// protocol object and the box type (1 Zapryx, 2 Microcard, 3 USB, 4 NOAHlink).
#pragma once

#include "telvex/box.h"
#include "telvex/pelagon.h"

#include <functional>
#include <memory>

namespace telvex {

inline constexpr std::int32_t kBoxZapryx = 1;
inline constexpr std::int32_t kBoxMicrocard = 2;
inline constexpr std::int32_t kBoxUsb = 3;
inline constexpr std::int32_t kBoxNoahlink = 4;

// Makes the box object of a type (no hardware is touched); null when it cannot.
using BoxFactory = std::function<std::unique_ptr<ITELVEXProgrammer>(std::int32_t type)>;

class CTELVEXMain {
public:
    CTELVEXMain();
    // Destroys the box and the chip-protocol object without closing the box.
    virtual ~CTELVEXMain();
    CTELVEXMain(const CTELVEXMain&) = delete;
    CTELVEXMain& operator=(const CTELVEXMain&) = delete;

    virtual std::int32_t SelectProgrammer(std::int32_t type);
    virtual std::int32_t GetDLLVersion(std::int32_t* major, std::int32_t* minor,
                                       std::int32_t* build);
    virtual std::int32_t GetDLLVersionString(char* text);

    ITELVEXProgrammer* box() const { return box_.get(); }
    CPelagon* pelagon() const { return pelagon_.get(); }
    std::int32_t type() const { return type_; }

    // The factory SelectProgrammer makes boxes with. Programs that host a box of their own
    // (tests, the bench) install theirs; null restores the built-in one.
    static void SetBoxFactory(BoxFactory factory);

private:
    std::unique_ptr<ITELVEXProgrammer> box_;
    std::unique_ptr<CPelagon> pelagon_;
    std::int32_t type_ = 0;
};

// The process-wide instance.
CTELVEXMain& TelvexMain();

} // namespace telvex
