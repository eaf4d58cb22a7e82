#include "fixture.h"

namespace corvane {
namespace {

using test::appcore_Program;

// A label_ / errorhin_ pair of its own, so that the fallbacks can be shown on known rows.
class appcore_Texts : public appcore_Program {
protected:
    void SetUp() override {
        appcore_Program::SetUp();
        for (dataset::Dataset* t : {&dm->label_, &dm->errorhin_}) {
            t->SetReadOnly(false);
            Add(*t, 1, 9001, "a##b##c");
            Add(*t, 1, 9002, "");
            Add(*t, 2, 9003, "");
            Add(*t, 1, 9003, "english");
            Add(*t, 1, 9004, "english only");
            Add(*t, 2, 9005, "deutsch");
        }
    }
    static void Add(dataset::Dataset& t, int lang, int code, const char* text) {
        t.Append();
        t.FieldByName("lang_code").SetAsInteger(lang);
        t.FieldByName("Code").SetAsInteger(code);
        t.FieldByName("item").SetAsString(text);
        t.Post();
    }
};

TEST_F(appcore_Texts, LineBreaksAndFallbacks) {
    EXPECT_EQ(LabelText(9001), "a\n\rb\n\rc");
    EXPECT_EQ(MessageText(9001), "a\n\rb\n\rc");
    EXPECT_EQ(LabelText(9002), ""); // an empty text stays empty
    EXPECT_EQ(LabelText(65535), "Update Labels, #: 65535");
    EXPECT_EQ(MessageText(9999), "Update Messages, #: 9999");

    Program().LanguageCode = 2;
    EXPECT_EQ(LabelText(9003), "english");        // empty in language 2: language 1
    EXPECT_EQ(MessageText(9004), "english only"); // no row in language 2: language 1
    EXPECT_EQ(LabelText(9005), "deutsch");
    EXPECT_EQ(LabelText(9002), ""); // the language-1 row exists, empty
}

TEST(appcore_LineBreaks, KeepAtMost300CharactersAfterABreak) {
    const std::string tail(400, 'x');
    EXPECT_EQ(ExpandLineBreaks("head##" + tail), "head\n\r" + std::string(300, 'x'));
    // Characters, not bytes: a UTF-8 text is never cut inside a character.
    std::string umlauts;
    for (int i = 0; i < 310; ++i)
        umlauts += "\xC3\xBC";
    const std::string out = ExpandLineBreaks("##" + umlauts);
    EXPECT_EQ(out.size(), 2u + 600u);
    EXPECT_EQ(ExpandLineBreaks("####"), "\n\r\n\r");
    EXPECT_EQ(ExpandLineBreaks("no breaks # here"), "no breaks # here");
}

TEST(appcore_TextsWithoutTables, ShowTheMissingCode) {
    EXPECT_EQ(LabelText(12), "Update Labels, #: 12");
    EXPECT_EQ(MessageText(3), "Update Messages, #: 3");
}

TEST_F(appcore_Program, DialogCaptionsAndButtonRules) {
    const DialogCaptions& c = DialogCaptionTexts();
    EXPECT_EQ(c.buttons[mbYes], LabelText(58));
    EXPECT_EQ(c.buttons[mbIgnore], c.buttons[mbAll]); // one label for both
    EXPECT_EQ(c.buttons[mbHelp], LabelText(62));
    EXPECT_EQ(c.titles[mtConfirmation], LabelText(72));
    struct Case {
        unsigned set;
        int def, cancel;
    } cases[] = {{mbSetOK, mbOK, mbOK},
                 {mbSetYesNo, mbYes, mbNo},
                 {mbSetYesNoCancel, mbYes, mbCancel},
                 {mbSetRetryCancel, mbRetry, mbCancel},
                 {mbSetAllNoToAllYesToAll, -1, -1}};
    for (const Case& k : cases) {
        EXPECT_EQ(DefaultButton(k.set), k.def) << k.set;
        EXPECT_EQ(CancelButton(k.set), k.cancel) << k.set;
    }
    // Without a dialog the answer is the Escape button's, so nothing is done unasked.
    EXPECT_EQ(ShowMessageDlg("?", mtConfirmation, mbSetYesNo), mrNo);
    EXPECT_EQ(ShowMessageDlg("!", mtWarning, mbSetOK), mrOk);
}

} // namespace
} // namespace corvane
