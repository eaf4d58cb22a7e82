// How the modules' property accessors hand a value out and read one another's: a null out
// pointer is E_POINTER, and a failed read raises.
#pragma once

#include "core/model/base_module.h"

namespace marlix {

template <class T>
HRESULT CopyOut(T* out, T value) {
    if (!out)
        return E_POINTER;
    *out = value;
    return S_OK;
}

template <class I, class T>
T ReadProperty(I* object, HRESULT (I::*get)(T*)) {
    T v{};
    CheckHr((object->*get)(&v));
    return v;
}

} // namespace marlix
