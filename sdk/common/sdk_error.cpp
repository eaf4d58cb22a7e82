/*
 * Raises SDK errors as exceptions, fills their message texts, and turns exceptions back into
 * HRESULTs at a COM method border. The RaiseCOMError overloads settle the text, from the message
 * table, from the caller or from a table text filled by FormatMsgString, and throw an SdkError.
 * FormatMsgString parses each placeholder itself and passes it with one argument to FormatOne,
 * which converts the argument to a type that fits before snprintf sees it. On the way out
 * HresultFromSdkException rethrows the exception in flight, sorts it by type and installs the
 * error object through ReportSdkError.
 */
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>

#include "com/bstr.h"
#include "common/marlix_common_const.h"

namespace marlix {

// The base class gets the combined HRESULT, while the two codes are also kept as passed in. They
// can't always be recovered from the HRESULT, since SdkHresult drops the component for two of
// them: (0x5900, 2) gives 0x80025902, but (CC_LOW_LEVEL_DRIVER, 1003) gives 0x800203EB.
SdkError::SdkError(LONG componentCode, LONG occurrenceCode, std::string text)
    : com::Error(SdkHresult(componentCode, occurrenceCode), std::move(text)),
      componentCode_(componentCode), occurrenceCode_(occurrenceCode) {}

// Defined out of line, which under the Itanium C++ ABI places the class's vtable in this
// translation unit alone.
SdkError::~SdkError() = default;

namespace {

// snprintf into a string; spec is a complete, validated conversion specification.
template <class... A>
std::string Printf(const std::string& spec, A... args) {
    // The first call writes nothing and only measures; the result excludes the terminating null.
    const int n = std::snprintf(nullptr, 0, spec.c_str(), args...);
    if (n <= 0)
        return {};
    // One byte more than the text, because snprintf always writes a terminator; the resize below
    // cuts it off again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(out.data(), out.size(), spec.c_str(), args...);
    out.resize(static_cast<size_t>(n));
    return out;
}

// Gives any argument as a signed 64-bit number. Doubles lose their fraction (2.9 gives 2), and NaN
// and infinities give 0.
int64_t ToSigned(const MsgArg& a) {
    return std::visit(
        [](const auto& v) -> int64_t {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, double>) {
                if (!std::isfinite(v))
                    return 0;
                // Casting a double outside the int64_t range is undefined behaviour, so values are
                // clamped slightly before the limit of about 9.223e18.
                if (v >= 9.2e18)
                    return std::numeric_limits<int64_t>::max();
                if (v <= -9.2e18)
                    return std::numeric_limits<int64_t>::min();
                return static_cast<int64_t>(v);
            } else if constexpr (std::is_same_v<T, std::string>) {
                // A text has no number here; FormatOne returns texts for number placeholders
                // before it gets this far.
                return 0;
            } else {
                return static_cast<int64_t>(v);
            }
        },
        a.value());
}

// The unsigned value printf would see for an int argument (32-bit two's complement) when the
// value fits 32 bits, else the 64-bit pattern.
uint64_t ToUnsigned(const MsgArg& a) {
    if (const auto* u = std::get_if<uint64_t>(&a.value()))
        return *u;
    const int64_t v = ToSigned(a);
    // -1 becomes 0xFFFFFFFF, so %x prints "ffffffff" and not sixteen digits; 5000000000 doesn't
    // fit 32 bits and keeps its 64-bit pattern.
    if (v >= std::numeric_limits<int32_t>::min() && v <= std::numeric_limits<int32_t>::max())
        return static_cast<uint32_t>(static_cast<int32_t>(v));
    return static_cast<uint64_t>(v);
}

// The visitor must compile for each alternative of the variant, hence the text branch, although
// FormatOne handles texts itself.
double ToDouble(const MsgArg& a) {
    return std::visit(
        [](const auto& v) -> double {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>)
                return 0.0;
            else
                return static_cast<double>(v);
        },
        a.value());
}

// Formats one argument. flagsWidthPrec is the part between % and the conversion without any length
// modifier, since the matching "ll" is added here. A text given for a number placeholder is
// returned as it is, without width or precision.
std::string FormatOne(const std::string& flagsWidthPrec, char conv, const MsgArg& arg) {
    const std::string* text = std::get_if<std::string>(&arg.value());
    switch (conv) {
    case 'd':
    case 'i':
        if (text)
            return *text;
        // Unsigned arguments print as unsigned even for %d, so values above the int64_t maximum
        // don't turn negative.
        if (const auto* u = std::get_if<uint64_t>(&arg.value()))
            return Printf("%" + flagsWidthPrec + "llu", static_cast<unsigned long long>(*u));
        return Printf("%" + flagsWidthPrec + "lld", static_cast<long long>(ToSigned(arg)));
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        if (text)
            return *text;
        return Printf("%" + flagsWidthPrec + "ll" + conv,
                      static_cast<unsigned long long>(ToUnsigned(arg)));
    case 'c':
        if (text)
            return *text;
        return Printf("%" + flagsWidthPrec + "c", static_cast<int>(ToSigned(arg) & 0xFF));
    case 'f':
    case 'F':
    case 'e':
    case 'E':
    case 'g':
    case 'G':
        if (text)
            return *text;
        return Printf("%" + flagsWidthPrec + conv, ToDouble(arg));
    case 's':
        if (text)
            return Printf("%" + flagsWidthPrec + "s", text->c_str());
        // Numbers for %s are rendered first and then treated as text, so width and precision count
        // characters: 1234 with %.2s gives "12".
        if (std::holds_alternative<double>(arg.value()))
            return Printf("%" + flagsWidthPrec + "s", Printf("%g", ToDouble(arg)).c_str());
        if (const auto* u = std::get_if<uint64_t>(&arg.value()))
            return Printf("%" + flagsWidthPrec + "s",
                          Printf("%llu", static_cast<unsigned long long>(*u)).c_str());
        return Printf("%" + flagsWidthPrec + "s",
                      Printf("%lld", static_cast<long long>(ToSigned(arg))).c_str());
    default:
        return {};
    }
}

} // namespace

// Walks the format once, taking arguments from left to right. Surplus arguments are ignored.
std::string FormatMsgString(std::string_view format, std::initializer_list<MsgArg> args) {
    std::string out;
    auto next = args.begin();
    size_t i = 0;
    while (i < format.size()) {
        const char c = format[i];
        if (c != '%') {
            out += c;
            ++i;
            continue;
        }
        // "%%" gives one percent sign and uses up no argument.
        if (i + 1 < format.size() && format[i + 1] == '%') {
            out += '%';
            i += 2;
            continue;
        }
        // %[flags][width][.precision][length]conversion; widths and precisions are literal
        // digits only (a '*' would take an argument the table never supplies).
        size_t j = i + 1;
        std::string spec;
        while (j < format.size() &&
               std::string_view("-+ #0").find(format[j]) != std::string_view::npos)
            spec += format[j++];
        size_t digits = 0;
        // At most three digits are read, which keeps the width, and the precision below, to 999 at
        // most.
        while (j < format.size() && format[j] >= '0' && format[j] <= '9' && digits < 3) {
            spec += format[j++];
            ++digits;
        }
        if (j < format.size() && format[j] == '.') {
            spec += format[j++];
            digits = 0;
            while (j < format.size() && format[j] >= '0' && format[j] <= '9' && digits < 3) {
                spec += format[j++];
                ++digits;
            }
        }
        // Length modifiers are skipped and not stored, because FormatOne picks the length from the
        // argument: "%ld" and "%d" give the same result.
        while (j < format.size() &&
               std::string_view("hlLqjzt").find(format[j]) != std::string_view::npos)
            ++j;
        const char conv = j < format.size() ? format[j] : '\0';
        const bool known =
            conv != '\0' && std::string_view("diuxXocfFeEgGs").find(conv) != std::string_view::npos;
        if (!known || next == args.end()) {
            // Not a placeholder we fill: kept as written.
            const size_t end = known ? j + 1 : j;
            // With a known conversion but no argument left, the whole placeholder is copied. With
            // an unknown one the copy stops before the offending character, which the loop then
            // reads as ordinary text: "%5k" copies "%5", then "k". Either way i moves forward, so
            // the loop ends.
            out.append(format.substr(i, (end > i ? end : i + 1) - i));
            i = end > i ? end : i + 1;
            continue;
        }
        out += FormatOne(spec, conv, *next++);
        i = j + 1;
    }
    return out;
}

void RaiseCOMError(LONG componentCode, LONG occurrenceCode) {
    // Code 0 lies below CC_FIRST, so the lookup returns no text for these two components. The
    // exception still carries the original componentCode.
    const LONG code = (componentCode == CC_CLASSIC_MARLIX || componentCode == CC_LOW_LEVEL_DRIVER)
                          ? 0
                          : componentCode;
    throw SdkError(componentCode, occurrenceCode, std::string(GetMsgString(code, occurrenceCode)));
}

void RaiseCOMError(LONG componentCode, LONG occurrenceCode, std::string_view message) {
    // The call never returns, so an empty message can't reach the throw below.
    if (message.empty())
        RaiseCOMError(componentCode, occurrenceCode);
    throw SdkError(componentCode, occurrenceCode, std::string(message));
}

// Looks the text up with the unchanged code, so CC_LOW_LEVEL_DRIVER, being equal to CC_FIRST, does
// find one here. If the lookup gives nothing, the formatted text is empty too and the message
// overload falls back to the plain form.
void RaiseCOMError(LONG componentCode, LONG occurrenceCode, std::initializer_list<MsgArg> args) {
    RaiseCOMError(componentCode, occurrenceCode,
                  FormatMsgString(GetMsgString(componentCode, occurrenceCode), args));
}

HRESULT ReportSdkError(HRESULT hr, std::string_view text, std::string_view progId,
                       const IID& iid) noexcept {
    return com::ReportError(hr, text, iid, progId, SdkError::helpContext());
}

HRESULT HresultFromSdkException(std::string_view progId, const IID& iid) noexcept {
    try {
        // Rethrows the exception being handled so that the handlers below can sort it by type.
        // Without one in flight, this would end the program through std::terminate.
        throw;
    } catch (const com::Error& e) {
        // SdkError and the errors of calls into other objects keep their code.
        if (e.description().empty() && !dynamic_cast<const SdkError*>(&e))
            return e.hr();
        // A source or interface already recorded in the exception wins over this border's own, so
        // the error keeps naming the place it came from. An SdkError gets here even with an empty
        // text.
        return ReportSdkError(e.hr(), e.description(), e.source().empty() ? progId : e.source(),
                              e.iid() == GUID_NULL ? iid : e.iid());
    } catch (const std::exception& e) {
        return ReportSdkError(E_UNEXPECTED, e.what(), progId, iid);
    } catch (...) {
        return ReportSdkError(E_UNEXPECTED, "Unexpected exception.", progId, iid);
    }
}

} // namespace marlix
