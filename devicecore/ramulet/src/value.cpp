/*
 * Holds a single value as one kind at a time and answers every read by switching on that kind. The
 * setters replace the value and its kind together; the getters hand the value over, convert
 * between integer and double, or end in Refuse, which puts the owner's name before the message and
 * supplies the failure code. The number fields are not cleared when the kind changes, so the kind
 * alone decides which field may be read.
 */
#include "value.h"

#include <cmath>
#include <string>

#include "com/errorinfo.h"

namespace ramulet {

namespace {

constexpr std::string_view kNotAssigned = "The value has not yet been assigned. [Ramulet]";
constexpr std::string_view kNoConversion =
    "String to number conversion and vice-versa is not supported. [Ramulet]";
constexpr std::string_view kTooLarge = "The value does not fit in an integer. [Ramulet]";

// Building the message can throw; the catch turns that into an HRESULT, as noexcept requires.
HRESULT Refuse(BSTR owner, std::string_view message) noexcept {
    try {
        std::string text = com::BstrToUtf8(owner);
        text += ": ";
        text += message;
        return com::ReportError(E_RAMULET_READ, text, IRMConfig::iid, "Ramulet.Config.1");
    } catch (...) {
        return com::HresultFromCurrentException(IRMConfig::iid);
    }
}

} // namespace

HRESULT TypedValue::SetText(BSTR text) {
    com::Bstr copy = com::Bstr::Copy(text);
    // Tested before any member changes, so a failed copy leaves the former value intact. A null
    // argument is accepted and still makes the kind rmString.
    if (text && copy.IsNull())
        return E_OUTOFMEMORY;
    text_ = std::move(copy);
    kind_ = rmString;
    return S_OK;
}

void TypedValue::SetInt(LONG value) {
    text_.reset();
    int_ = value;
    kind_ = rmInt;
}

void TypedValue::SetDouble(double value) {
    text_.reset();
    double_ = value;
    kind_ = rmDouble;
}

HRESULT TypedValue::GetText(BSTR owner, BSTR* out) const {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    switch (kind_) {
    case rmEmpty:
        return Refuse(owner, kNotAssigned);
    case rmString:
        return text_.CopyTo(out);
    default:
        return Refuse(owner, kNoConversion);
    }
}

HRESULT TypedValue::GetInt(BSTR owner, LONG* out) const {
    if (!out)
        return E_POINTER;
    switch (kind_) {
    case rmEmpty:
        return Refuse(owner, kNotAssigned);
    case rmInt:
        *out = int_;
        return S_OK;
    case rmDouble: {
        // Truncated toward zero; a double beyond the integer range is refused, not wrapped.
        const double t = std::trunc(double_);
        // The negated range also refuses NaN, which fails both comparisons. Because truncation
        // comes first, 2147483647.9 passes as 2147483647.
        if (!(t >= -2147483648.0 && t <= 2147483647.0))
            return Refuse(owner, kTooLarge);
        *out = static_cast<LONG>(t);
        return S_OK;
    }
    default:
        return Refuse(owner, kNoConversion);
    }
}

HRESULT TypedValue::GetDouble(BSTR owner, double* out) const {
    if (!out)
        return E_POINTER;
    switch (kind_) {
    case rmEmpty:
        return Refuse(owner, kNotAssigned);
    case rmInt:
        *out = int_;
        return S_OK;
    case rmDouble:
        *out = double_;
        return S_OK;
    default:
        return Refuse(owner, kNoConversion);
    }
}

} // namespace ramulet
