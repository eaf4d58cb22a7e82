// The PSL library MarlixPelagonStdPsl: the PSLs of the framework module (0x100) of a Pelagon
// device, told apart by their subtype. Include as "psl/std/std_psl.h"; create by class id.
//
//   PelagonFrontMicInputPsl, PelagonRearMicInputPsl, PelagonDAIInputPsl  input records 3, 4, 6
//   PelagonTCoilInputPsl        record 5; adds the telecoil sensitivity to the gain adjust
//   PelagonProfileConfigPsl     command 140 (beep, volume range, input), record 7
//   PelagonGlobalProfileDataPsl          commands 108 / 124, firmware revision 259 and later
//   PelagonGlobalProfileDataOriginalPsl  command 124 only, older firmware
//   PelagonDeviceConfigPsl      commands 46 / 62, then the HAL's LoadDeviceConfig
#pragma once

#include "core/model/interfaces.h"

// Each use defines an interface that adds no methods to its base, only an id of its own to query
// for. The destructor is protected and not virtual, so a caller cannot delete through the
// interface pointer and has to release its reference instead.
#define MARLIX_STD_PSL_INTERFACE(name, base, id)                                                   \
    struct name : base {                                                                           \
        static constexpr IID iid = MakeGuid(id);                                                   \
        using base_interface = base;                                                               \
                                                                                                   \
    protected:                                                                                     \
        ~name() = default;                                                                         \
    };

// The inputs and the profile configuration derive from IProfilePsl, which carries the record data
// of the profile table. The global profile data and device configuration PSLs derive from
// IBasePSL, as they belong to the device and not to a profile.
MARLIX_STD_PSL_INTERFACE(IPelagonFrontMicInputPsl, IProfilePsl,
                         "{AB2A9E56-9C55-4283-A1F0-7849129ACFE9}")
MARLIX_STD_PSL_INTERFACE(IPelagonRearMicInputPsl, IProfilePsl,
                         "{D668AC2B-156B-4031-82A9-6679DE908155}")
MARLIX_STD_PSL_INTERFACE(IPelagonDAIInputPsl, IProfilePsl, "{9A7E3F96-C883-40A0-A176-55586C004169}")
MARLIX_STD_PSL_INTERFACE(IPelagonTCoilInputPsl, IProfilePsl,
                         "{C2937C50-DBF7-465E-93CE-6DFA1C34A40E}")
MARLIX_STD_PSL_INTERFACE(IPelagonProfileConfigPsl, IProfilePsl,
                         "{F7FCE846-4397-47CB-883A-24B2FA1FF1C1}")
MARLIX_STD_PSL_INTERFACE(IPelagonGlobalProfileDataPsl, IBasePSL,
                         "{DE5E6E56-FBFE-48CA-B9E6-1F31B21CB263}")
MARLIX_STD_PSL_INTERFACE(IPelagonGlobalProfileDataOriginalPsl, IBasePSL,
                         "{61D2AF20-BE47-49F5-9592-DD6EAC399E1D}")
MARLIX_STD_PSL_INTERFACE(IPelagonDeviceConfigPsl, IBasePSL,
                         "{31B3F3FA-8372-440C-8AF3-63966E0317A4}")

#undef MARLIX_STD_PSL_INTERFACE

inline constexpr CLSID CLSID_PelagonFrontMicInputPsl =
    MakeGuid("{4F5F8982-043D-4DBE-8AC2-A7FF00A005A5}");
// A class id names what to create and differs from the interface id of the same PSL above. Being
// inline constexpr, the ids can be included in many sources and still have one definition.
inline constexpr CLSID CLSID_PelagonRearMicInputPsl =
    MakeGuid("{778AD229-6FC6-446B-8B2C-D1E0DC5FDADF}");
inline constexpr CLSID CLSID_PelagonDAIInputPsl =
    MakeGuid("{0046F33F-3E24-4A8E-A178-E74F52DA3F32}");
inline constexpr CLSID CLSID_PelagonTCoilInputPsl =
    MakeGuid("{9BFC2740-04E3-4C7C-8044-6934E322AEAF}");
inline constexpr CLSID CLSID_PelagonProfileConfigPsl =
    MakeGuid("{7ADD2766-C8EE-40D7-BDC8-CFD6C3270FE4}");
// Two separate classes serve the global profile data, one for each firmware generation. They are
// paired with different parent modules, so their ids cannot stand in for each other.
inline constexpr CLSID CLSID_PelagonGlobalProfileDataPsl =
    MakeGuid("{1EC9046D-A6AD-4648-BDAE-09030E710F15}");
inline constexpr CLSID CLSID_PelagonGlobalProfileDataOriginalPsl =
    MakeGuid("{548DDADF-BA13-4881-9A8C-AAA54E0CC8E4}");
inline constexpr CLSID CLSID_PelagonDeviceConfigPsl =
    MakeGuid("{B94C27C4-2A0C-4B6F-B525-A9F77BDFB599}");
// Identifies the library as a whole; all eight classes are registered under it.
inline constexpr GUID LIBID_MarlixPelagonStdPsl =
    MakeGuid("{3CADF787-4EB0-412E-A2D5-B067B97BF4FB}");

// A program id is the library name, a dot and the class name. CLSIDFromProgID turns it into the
// class id above, so the text and the id must go on naming the same class.
inline constexpr const char* PROGID_PelagonFrontMicInputPsl =
    "MarlixPelagonStdPsl.PelagonFrontMicInputPsl";
inline constexpr const char* PROGID_PelagonRearMicInputPsl =
    "MarlixPelagonStdPsl.PelagonRearMicInputPsl";
inline constexpr const char* PROGID_PelagonDAIInputPsl = "MarlixPelagonStdPsl.PelagonDAIInputPsl";
inline constexpr const char* PROGID_PelagonTCoilInputPsl =
    "MarlixPelagonStdPsl.PelagonTCoilInputPsl";
inline constexpr const char* PROGID_PelagonProfileConfigPsl =
    "MarlixPelagonStdPsl.PelagonProfileConfigPsl";
inline constexpr const char* PROGID_PelagonGlobalProfileDataPsl =
    "MarlixPelagonStdPsl.PelagonGlobalProfileDataPsl";
// Keeps the word Original of its class, which is all that separates it from the program id of the
// newer PSL.
inline constexpr const char* PROGID_PelagonGlobalProfileDataOriginalPsl =
    "MarlixPelagonStdPsl.PelagonGlobalProfileDataOriginalPsl";
inline constexpr const char* PROGID_PelagonDeviceConfigPsl =
    "MarlixPelagonStdPsl.PelagonDeviceConfigPsl";

// The lowest framework revision the newer global-profile-data PSL accepts.
inline constexpr LONG PELAGON_GLOBAL_DATA_REVISION = 259;
