// The core's data objects as the core's factories and the objects themselves make them.
// Each factory returns S_OK with a new object owned by the caller, or the failure
// (E_OUTOFMEMORY when it cannot be made).
#pragma once

#include "brovik/core.h"
#include "com/object.h"

namespace brovik {

// What a new parameter starts with; value and default value both take `initial`.
struct ParameterFields {
    com::Bstr name;
    LONG min = 0;
    LONG max = 0;
    LONG initial = 0;
    ParameterConstants type = fSingleBit;
    com::Bstr units;
    LONG channel = 0;
    LONG group = 0;
    LONG subgroup = 0;
    LONG paramId = -1;
    VARIANT_BOOL trimmerCompatible = VARIANT_FALSE;
    LONG assignedToTrimmer = 0;
};

HRESULT NewValueList(IValueList** out);
HRESULT NewTextList(ITextList** out);
HRESULT NewFastValueList(LONG n, const double* data, IValueList** out);
HRESULT NewFastTextList(LONG n, const BSTR* data, ITextList** out);
// withLists gives the parameter new empty copying lists (as CreateParameter does).
HRESULT NewParameter(const ParameterFields& fields, bool withLists, const IID& iid, void** out);
HRESULT NewParameters(ICreateParameters** out);
HRESULT NewParamGroups(IParamGroups** out);
HRESULT NewControllerInfo(BSTR name, INT memoryCount, IControllerInfo** out);
HRESULT NewMemory(IControllerInfo* info, IParameters* parameters, MemoryConstants type,
                  IMemory** out);

} // namespace brovik
