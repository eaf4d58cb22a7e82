/*
 * Turns a product parameter's positions or values into the texts shown for them. Both table
 * builders read the parameter's type once, fetch one item per position through the list helpers
 * and store it under that position, so TextAt can be asked directly by index. Failed product calls
 * go through Check and leave as ParameterTextError, so the caller gets a full table or none.
 */
#include "parameter_texts.h"

#include <cmath>
#include <cstdio>

#include "com/bstr.h"
#include "com/errorinfo.h"
#include "com/unknown.h"
#include "localise.h"
#include "utilities.h"

namespace corvane {
namespace {

void Check(HRESULT hr) {
    if (FAILED(hr)) {
        // The pending error text is preferred; without one the code in hex, such as 0x80004005,
        // becomes the message. Success codes other than S_OK pass as well, which is why the list
        // helpers also test the pointer.
        std::string text = com::TakeErrorDescription();
        if (text.empty()) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(hr));
            text = code;
        }
        throw ParameterTextError(text);
    }
}

ParameterConstants TypeOf(IParameter* p) {
    ParameterConstants type{};
    Check(p->get_Type(&type));
    return type;
}

double ListItem(IParameter* p, long v) {
    ComPtr<IValueList> list;
    Check(p->get_List(list.put()));
    if (!list)
        throw ParameterTextError("The parameter has no value list.");
    double x = 0;
    Check(list->get_Item(static_cast<LONG>(v), &x));
    return x;
}

std::string TextItem(IParameter* p, long v) {
    ComPtr<IParameter2> p2;
    Check(p->QueryInterface(IParameter2::iid, p2.put_void()));
    ComPtr<ITextList> list;
    Check(p2->get_TextList(list.put()));
    if (!list)
        throw ParameterTextError("The parameter has no text list.");
    com::Bstr text;
    Check(list->get_Item(static_cast<LONG>(v), text.put()));
    return text.Utf8();
}

std::string Upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

} // namespace

std::string ParameterNumberText(double x) {
    // 2.346 becomes "2.35", and 2.5 stays "2.5" because %g drops trailing zeros. The "." depends
    // on LC_NUMERIC being "C", which main sets.
    if (std::trunc(x) != x)
        x = RoundToDecimals(2, x);
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", x);
    return text;
}

std::vector<std::string> IntValueTexts(IParameter* parameter, int min, int max, bool inverted,
                                       char separator) {
    // A max below -1 gives an empty vector here; cast without the std::max it would ask for a huge
    // size.
    std::vector<std::string> texts(static_cast<std::size_t>(std::max(max + 1, 0)));
    if (max < min)
        return texts;
    const ParameterConstants type = TypeOf(parameter);
    for (int i = std::max(min, 0); i <= max; ++i) {
        // Mirrors the position within the range: with min 1 and max 5, position 1 reads item 5 and
        // position 4 reads item 2.
        const long v = inverted ? static_cast<long>(min) + max - i : i;
        std::string text;
        if (type == fList || type == fData) {
            text = ParameterNumberText(ListItem(parameter, v));
            if (separator != '.')
                for (char& c : text)
                    if (c == '.')
                        c = separator;
        } else if (type == fTextList) {
            const std::string t = TextItem(parameter, v);
            // Only the copy is upper-cased, so other texts keep their case. OFF is tested first
            // and wins in a text that holds both words.
            const std::string upper = Upper(t);
            if (upper.find("OFF") != std::string::npos)
                text = LabelText(200);
            else if (upper.find("ON") != std::string::npos)
                text = LabelText(201);
            else
                text = ToLocalDecimal(t);
        }
        texts[static_cast<std::size_t>(i)] = std::move(text);
    }
    return texts;
}

std::vector<std::string> ExtValueTexts(IParameter* parameter, int min, int max, bool switchRow) {
    std::vector<std::string> texts(static_cast<std::size_t>(std::max(max + 1, 0)));
    if (max < min)
        return texts;
    const ParameterConstants type = TypeOf(parameter);
    for (int i = std::max(min, 0); i <= max; ++i) {
        std::string text;
        if (type == fList || type == fData)
            text = ParameterNumberText(ListItem(parameter, i));
        else if (type == fTextList || type == fDiscrete)
            text = switchRow ? LabelText(static_cast<std::uint16_t>(200 + i))
                             : ToLocalDecimal(TextItem(parameter, i));
        texts[static_cast<std::size_t>(i)] = std::move(text);
    }
    return texts;
}

int Kx2160RowIndex(int kx2160Index, long productParameters) {
    if (productParameters != kKx2160DemoParameters)
        return kx2160Index;
    constexpr int kAgcoAdaptiveMode = 39;
    constexpr int kNoiseReduction = 104;
    // Rows 40 to 103 move down by one and row 105 by two: 40 gives 39 and 105 gives 103.
    if (kx2160Index < kAgcoAdaptiveMode)
        return kx2160Index;
    if (kx2160Index == kAgcoAdaptiveMode || kx2160Index == kNoiseReduction)
        return -1;
    return kx2160Index < kNoiseReduction ? kx2160Index - 1 : kx2160Index - 2;
}

const std::string& TextAt(const std::vector<std::string>& texts, long index) {
    static const std::string kEmpty;
    // The sign is tested before the cast, which would turn -1 into a huge index. The returned
    // reference lives as long as texts, or for the whole run when it is kEmpty.
    if (index < 0 || static_cast<std::size_t>(index) >= texts.size())
        return kEmpty;
    return texts[static_cast<std::size_t>(index)];
}

} // namespace corvane
