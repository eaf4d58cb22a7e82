// Helpers that build and check a memory's parameters from static definition rows.
#pragma once

#include <span>
#include <string_view>

#include "brovik/core.h"
#include "programmer/descriptors.h"

namespace programmer {

// Item(name).Value; *value is 0 when the lookup fails.
HRESULT GetParameterValue(IParameters* params, std::u16string_view name, LONG* value);
// Item(name).Value = value.
HRESULT SetParameterValue(IParameters* params, std::u16string_view name, LONG value);
// A new parameter list made by the core from the rows, in row order (list values for fList).
HRESULT BuildMemoryParameters(ICore* core, const MemoryParameterDefinition* rows, int32_t n,
                              IParameters** out);
// A new parameter list for a memory of `kind` on `chip`: the rows of the chip's first memory
// of that kind in its default layout, as its programmer checks them; an empty list for a kind
// none of its memories has.
HRESULT BuildMemoryParametersOfKind(ICore* core, Chip chip, MemoryConstants kind,
                                    IParameters** out);
// S_OK when every row's name is present; the first missing one gives E_FAIL without text.
HRESULT CheckMemoryParameters(const MemoryParameterDefinition* rows, IParameters* params,
                              int32_t n);

} // namespace programmer
