// The Vexal message table and the helpers that raise its rows as error objects (no source,
// null interface id, the row's text as the description).
#pragma once

#include <string>
#include <string_view>

#include "com/types.h"

namespace vexal {

// Codes of the layer's failures.
inline constexpr HRESULT E_VEXAL_SETTINGS = static_cast<HRESULT>(0x800405E8);
inline constexpr HRESULT E_VEXAL = static_cast<HRESULT>(0x800405E9);
inline constexpr HRESULT E_VEXAL_RANGE = static_cast<HRESULT>(0x800405EC);
inline constexpr HRESULT E_VEXAL_ARGUMENT = static_cast<HRESULT>(0x800A0005);

inline constexpr int kMessageRows = 58;

// The text of a row (0..57); "" for row 50 and for rows outside the table.
std::string_view MessageText(int row);

// Each installs the error object and returns hr.
HRESULT RaiseMessage(int row, HRESULT hr = E_VEXAL_SETTINGS);
// "<channel name>: <text>", channel index 0 "wideband", 1..4 "channel 1".."channel 4".
HRESULT RaiseChannelMessage(int row, int channel, HRESULT hr = E_VEXAL_SETTINGS);
HRESULT RaiseNamedMessage(int row, std::string_view name, HRESULT hr = E_VEXAL_SETTINGS);

// The names of filters 0..10 ("miccomp1" .. "post4").
std::string_view FilterName(int filter);

} // namespace vexal
