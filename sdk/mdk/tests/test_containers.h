// The kit tests' container library (libmarlixmdk_testlib.so): a developer's amplification
// module, profile module and their PSLs, each made by aggregating a generic object of the kit.
// They copy two classes of the device tests' PSL library one for one, so a device built with
// them must send exactly what it sends with those:
//
// - MdkAmpPsl (firmware 0x200, subtype 1) with MdkAmpModule, copies of DevAmpPsl and
//   DevAmpModule: record 1; submit sends kCmdAmp [Value, gain adjust per channel].
// - MdkGroupPsl (firmware 0x400, subtype 0) with MdkGroupModule, copies of DevGroupAPsl and
//   DevGroupAModule: record 9; submit sends kCmdGroupA [Enabled, Value].
//
// The group module is in compatibility group 3 and marked incompatible; when enabled its PSL
// adds Value to channel 0 of the profile's gain adjustment. Records hold [Value]. Both PSLs
// answer the PelagonHal class id, revision minimum 0 and update maximum 255, and raise with
// CC_PROFILE_PSL. The library registers its PSLs under the PSL category, in the order above.
#pragma once

#include "core/device/tests/device_test_psl.h"
#include "mdk/marlix_mdk.h"

inline constexpr CLSID CLSID_MdkAmpModule = MakeGuid("{C3D4E5F6-0003-4B5C-9DAE-1F2A3B4C5D01}");
inline constexpr CLSID CLSID_MdkGroupModule = MakeGuid("{C3D4E5F6-0003-4B5C-9DAE-1F2A3B4C5D02}");
inline constexpr CLSID CLSID_MdkAmpPsl = MakeGuid("{C3D4E5F6-0003-4B5C-9DAE-1F2A3B4C5D11}");
inline constexpr CLSID CLSID_MdkGroupPsl = MakeGuid("{C3D4E5F6-0003-4B5C-9DAE-1F2A3B4C5D12}");

inline constexpr const char* PROGID_MdkAmpModule = "MarlixMdkTest.MdkAmpModule";
inline constexpr const char* PROGID_MdkGroupModule = "MarlixMdkTest.MdkGroupModule";
inline constexpr const char* PROGID_MdkAmpPsl = "MarlixMdkTest.MdkAmpPsl";
inline constexpr const char* PROGID_MdkGroupPsl = "MarlixMdkTest.MdkGroupPsl";

inline constexpr CLSID kMdkPslOrder[] = {CLSID_MdkAmpPsl, CLSID_MdkGroupPsl};
