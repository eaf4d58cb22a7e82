/*
 * Turns numeric codes into display texts and passes the program's questions to a dialog. Both text
 * functions choose their dataset and its index in Texts, then share Lookup, which moves that
 * dataset's current row. The dialog captions are copies of labels, empty until
 * LocaliseDialogCaptions runs and unchanged by a later switch of language until it runs again.
 */
#include "localise.h"

#include "datamodule.h"

namespace corvane {
namespace {

DialogCaptions g_captions;
MessageDlgHandler g_handler;

// Keeps at most `count` UTF-8 characters of `text`.
std::string FirstCharacters(const std::string& text, std::size_t count) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // UTF-8 continuation bytes have the form 10xxxxxx; only other bytes count as a new
        // character, so the cut falls between characters.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (chars == count)
                return text.substr(0, i);
            ++chars;
        }
    }
    return text;
}

// Language 1 stands in when the current language has no row or an empty text. An empty own row
// without that substitute gives an empty result; the code is reported only when neither row exists
// or the table is closed.
std::string Lookup(dataset::Dataset& table, std::uint16_t code, const char* missing) {
    const ProgramState& s = Program();
    if (table.Active()) {
        const bool own = table.FindKey({s.LanguageCode, code});
        std::string text = own ? table.FieldByName("item").AsString() : std::string();
        if ((!own || text.empty()) && s.LanguageCode != 1 && table.FindKey({1, code}))
            return ExpandLineBreaks(table.FieldByName("item").AsString());
        if (own)
            return ExpandLineBreaks(std::move(text));
    }
    return missing + std::to_string(code);
}

dataset::Dataset* Texts(bool labels) {
    Tdm* dm = Tdm::Instance();
    if (!dm)
        return nullptr;
    dataset::Dataset& t = labels ? dm->label_ : dm->errorhin_;
    // FindKey in Lookup passes language, then code, so the index must have this field order.
    if (t.Active())
        t.SetIndexFieldNames(labels ? "lang_code;code" : "lang_code;Code");
    return &t;
}

} // namespace

std::string ExpandLineBreaks(std::string text) {
    // Each pass removes one mark and the inserted LF CR keeps leftover # signs apart, so the loop
    // ends. The limit of 300 also counts later marks not yet expanded.
    for (std::size_t at = text.find("##"); at != std::string::npos; at = text.find("##")) {
        const std::string after = FirstCharacters(text.substr(at + 2), 300);
        text = text.substr(0, at) + "\n\r" + after;
    }
    return text;
}

std::string LabelText(std::uint16_t code) {
    dataset::Dataset* t = Texts(true);
    if (!t)
        return "Update Labels, #: " + std::to_string(code);
    return Lookup(*t, code, "Update Labels, #: ");
}

std::string MessageText(std::uint16_t code) {
    dataset::Dataset* t = Texts(false);
    if (!t)
        return "Update Messages, #: " + std::to_string(code);
    return Lookup(*t, code, "Update Messages, #: ");
}

const std::array<ButtonKindInfo, kButtonKinds>& ButtonKinds() {
    // Indexed by MsgDlgBtn, so the rows must keep that enum's order.
    static const std::array<ButtonKindInfo, kButtonKinds> kinds{{
        {"Yes", mrYes, 58},
        {"No", mrNo, 59},
        {"OK", mrOk, 60},
        {"Cancel", mrCancel, 61},
        {"Abort", mrAbort, 63},
        {"Retry", mrRetry, 64},
        {"Ignore", mrIgnore, 65},
        {"All", mrAll, 65},
        {"NoToAll", mrNoToAll, 66},
        {"YesToAll", mrYesToAll, 67},
        {"Help", mrNone, 62},
    }};
    return kinds;
}

int DefaultButton(unsigned buttons) {
    for (int kind : {mbOK, mbYes, mbRetry})
        if (buttons & (1u << kind))
            return kind;
    return -1;
}

int CancelButton(unsigned buttons) {
    // Set 11 (bits 0, 1 and 3) gives mbCancel and set 3 gives mbNo; 896 (bits 7 to 9) gives -1.
    for (int kind : {mbCancel, mbNo, mbOK})
        if (buttons & (1u << kind))
            return kind;
    return -1;
}

void LocaliseDialogCaptions() {
    for (int k = 0; k < kButtonKinds; ++k)
        g_captions.buttons[k] = LabelText(ButtonKinds()[k].labelCode);
    // Labels 69 to 72 follow MsgDlgType from mtWarning to mtConfirmation.
    for (int t = 0; t < 4; ++t)
        g_captions.titles[t] = LabelText(static_cast<std::uint16_t>(69 + t));
}

const DialogCaptions& DialogCaptionTexts() {
    return g_captions;
}

void SetMessageDlgHandler(MessageDlgHandler handler) {
    g_handler = std::move(handler);
}

int ShowMessageDlg(const std::string& text, int dlgType, unsigned buttons, int helpContext) {
    return ShowMessageDlgAt(text, dlgType, buttons, helpContext, {}, -1, -1);
}

int ShowMessageDlgAt(const std::string& text, int dlgType, unsigned buttons, int helpContext,
                     const std::string&, int top, int left) {
    if (g_handler)
        return g_handler(text, dlgType, buttons, helpContext, top, left);
    const int cancel = CancelButton(buttons);
    // The -1 must not reach the array index.
    return cancel < 0 ? mrCancel : ButtonKinds()[cancel].modalResult;
}

} // namespace corvane
