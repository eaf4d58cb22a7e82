// The typed value of an element or an attribute: empty, a text, a 32-bit integer or a
// double. Reads convert between the two number kinds only.
#pragma once

#include <string_view>

#include "com/bstr.h"
#include "ramulet/ramulet.h"

namespace ramulet {

class TypedValue {
public:
    RMVariantTypeConstants Kind() const { return kind_; }

    // The puts always succeed; a text held before is freed.
    HRESULT SetText(BSTR text);
    void SetInt(LONG value);
    void SetDouble(double value);

    // A failed read installs the error object that names the owner (element or pair).
    HRESULT GetText(BSTR owner, BSTR* out) const;
    HRESULT GetInt(BSTR owner, LONG* out) const;
    HRESULT GetDouble(BSTR owner, double* out) const;

private:
    RMVariantTypeConstants kind_ = rmEmpty;
    com::Bstr text_;
    LONG int_ = 0;
    double double_ = 0;
};

} // namespace ramulet
