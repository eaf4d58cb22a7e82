/*
 * Checks how an error is made from a component code and an occurrence code: the HRESULT it yields,
 * the text looked up or formatted for it, and what becomes of it at the interface border. Most
 * checks raise through RaiseCOMError, catch the SdkError with Catch and compare the Raised pair
 * that comes back; others call the combining, lookup or formatting function directly. The border
 * test also takes the error object that SdkGuarded leaves behind, so its steps depend on their
 * order.
 */
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "common/marlix_common_const.h"

using namespace marlix;

namespace {

// Holds both halves of a caught error as plain data, so that they can be compared after the
// exception object is gone.
struct Raised {
    HRESULT hr = 0;
    std::string text;
};

// Runs the callable and turns its SdkError into a Raised. An exception of another type passes
// through and fails the test in GoogleTest.
template <class F>
Raised Catch(F&& raise) {
    try {
        raise();
    } catch (const SdkError& e) {
        return {e.hr(), e.description()};
    }
    // ADD_FAILURE records the failure and goes on; FAIL would return without a value, which a
    // function returning Raised cannot do.
    ADD_FAILURE() << "nothing raised";
    return {};
}

} // namespace

TEST(MarlixCommon, RaiseWithoutMessageTakesTheTableText) {
    // A null that has the type const char*, unlike the literal nullptr below, so the two can
    // select different overloads.
    const char* const none = nullptr;
    // std::function gives the differently typed lambdas one type, so a single loop can run them
    // all.
    const std::function<void()> forms[] = {
        [] { RaiseCOMError(CC_DEVICE, OC_NOT_CONNECTED); },
        // An empty or null message is no message.
        [] { RaiseCOMError(CC_DEVICE, OC_NOT_CONNECTED, ""); },
        [] { RaiseCOMError(CC_DEVICE, OC_NOT_CONNECTED, std::string()); },
        [&] { RaiseCOMError(CC_DEVICE, OC_NOT_CONNECTED, none); },
        [] { RaiseCOMError(CC_DEVICE, OC_NOT_CONNECTED, nullptr); },
    };
    for (const auto& raise : forms) {
        const Raised r = Catch(raise);
        EXPECT_EQ(r.hr, MakeHresult(0x80025721));
        EXPECT_EQ(r.text, "Device not connected.");
    }
    // Still no table text for the two codes that carry no component bits.
    const Raised r = Catch([&] { RaiseCOMError(CC_LOW_LEVEL_DRIVER, 1003, none); });
    // 1003 is 0x3EB, and with no component bits it fills the low word alone.
    EXPECT_EQ(r.hr, MakeHresult(0x800203EB));
    EXPECT_EQ(r.text, "");
}

TEST(MarlixCommon, LowLevelDriverAndClassicCodesCarryNoComponentBits) {
    // A message given by the caller is kept, also for a component whose own lookup yields no text.
    Raised r = Catch([] { RaiseCOMError(CC_LOW_LEVEL_DRIVER, 1003, "Box does not answer"); });
    EXPECT_EQ(r.hr, MakeHresult(0x800203EB));
    EXPECT_EQ(r.text, "Box does not answer");

    r = Catch([] { RaiseCOMError(CC_CLASSIC_MARLIX, OC_CLASSIC_ERRORCODE); });
    EXPECT_EQ(r.hr, MakeHresult(0x8002002E));
    EXPECT_EQ(r.text, "");

    // Without a message the low-level code finds no text either.
    r = Catch([] { RaiseCOMError(CC_LOW_LEVEL_DRIVER, OC_INDEX_OUT_OF_RANGE); });
    // The same occurrence gives 0x80025902 with CC_INTEGER_LIST; without component bits only the 2
    // remains.
    EXPECT_EQ(r.hr, MakeHresult(0x80020002));
    EXPECT_EQ(r.text, "");
}

TEST(MarlixCommon, CodesAreCombinedWithOr) {
    // 0x80020000 is joined by 0x5900 from the component and 0x02 from the occurrence.
    EXPECT_EQ(SdkHresult(CC_INTEGER_LIST, OC_INDEX_OUT_OF_RANGE), MakeHresult(0x80025902));
    EXPECT_EQ(SdkHresult(CC_BASE_LIST, OC_UNASSIGNED_PARAM), MakeHresult(0x80027F03));
    // An occurrence that overlaps the component bits is OR-ed, not added.
    EXPECT_EQ(SdkHresult(CC_DEVICE, 0x101), MakeHresult(0x80025701));
}

TEST(MarlixCommon, MessageTableBounds) {
    // This pair and 0x5000 with 0 still find a text. One step beyond on either code, at 0x9A00,
    // 120, 0x4FFF or -1, the result is an empty string and not an exception.
    EXPECT_EQ(GetMsgString(0x9900, 119),
              "DSP Communications is locked.  An Unlock key must be supplied before "
              "communications can continue.  If this error occurred on Connect(), you will need "
              "to reconnect after supplying the Unlock key.");
    EXPECT_EQ(GetMsgString(0x5000, 0),
              "An unspecified error has occurred. Check the first byte of the ErrorCode and "
              "contact your software vendor.");
    EXPECT_EQ(GetMsgString(0x9A00, 0), "");
    EXPECT_EQ(GetMsgString(0x5000, 120), "");
    EXPECT_EQ(GetMsgString(0x4FFF, 1), "");
    EXPECT_EQ(GetMsgString(0x5000, -1), "");
    EXPECT_EQ(GetMsgString(CC_CLASSIC_MARLIX, 1), "");
}

TEST(MarlixCommon, TableTextsKeepTheirSpellingAndSpacing) {
    struct Case {
        LONG oc;
        const char* text;
    };
    // The lookup returns the template unformatted, so placeholders such as %d and $%.4x are
    // expected as they stand, along with double spaces and odd spellings.
    const Case cases[] = {
        {OC_NO_ITEMS, "There are an insufficient number of items in the list."},
        {OC_UNASSIGNED_PARAM, "Parameter cannot be nil."},
        {OC_QUENTACALC_ERR, "An error occured calculating QUENTA targets."},
        {OC_INVALID_ONSET, "Invalid MCE onset value. Value must be between %d and %d"},
        {OC_INVALID_PROFILE, "Invalid Profile.  Not found in Device"},
        {OC_MISSING_REG_PSL, "A required psl is not registered with the system (ModuleID: "
                             "$%.4x). Unable to connect to device"},
        {OC_INVALID_INPUT_VALUES,
         "The input values \"%s\" contain an invalid number of values. The number of values "
         "should match the number of frequency values."},
        {OC_MISSING_MODULE, "Module not Assigned"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetMsgString(CC_COMMON, c.oc), c.text) << c.oc;
    // The loop relies on the occurrence codes being consecutive: a gap between OC_FIRST and
    // OC_LAST would need a text too.
    for (LONG oc = OC_FIRST; oc <= OC_LAST; ++oc)
        EXPECT_FALSE(GetMsgString(CC_COMMON, oc).empty()) << oc;
}

TEST(MarlixCommon, ArgumentFormFillsThePlaceholders) {
    // The arguments fill the placeholders in order, 1 the first %d and 10 the second.
    Raised r = Catch([] { RaiseCOMError(CC_BASE_BEEPTEST_MODULE, OC_INVALID_BEEPLVL, {1, 10}); });
    EXPECT_EQ(r.hr, MakeHresult(0x80029118));
    EXPECT_EQ(r.text, "Invalid beep level. Beep level must be between 1 and 10.");

    // The argument form looks up CC_LOW_LEVEL_DRIVER's text; the HRESULT still drops it.
    r = Catch([] { RaiseCOMError(CC_LOW_LEVEL_DRIVER, OC_FILE_MISSING, {"/x/fw.txt"}); });
    EXPECT_EQ(r.hr, MakeHresult(0x80020063));
    EXPECT_EQ(r.text, "The file /x/fw.txt does not exist");

    r = Catch([] { RaiseCOMError(CC_CLASSIC_MARLIX, OC_CLASSIC_ERRORCODE, {"E12"}); });
    // There is no template for this component, so the argument has nowhere to go and is dropped.
    EXPECT_EQ(r.text, "");

    // A braced text is an argument, a plain one the message.
    const std::string name = "ComfortTargets";
    r = Catch([&] { RaiseCOMError(CC_QUENTA_MODULE, OC_INVALID_ARRAY_LEN, {MsgArg(name)}); });
    EXPECT_EQ(r.text, "Invalid Array Length in ComfortTargets");
    // A braced std::string could also be read as the initializer of a message string; this pins it
    // to the argument form.
    r = Catch([&] { RaiseCOMError(CC_QUENTA_MODULE, OC_INVALID_ARRAY_LEN, {name}); });
    EXPECT_EQ(r.text, "Invalid Array Length in ComfortTargets");
    r = Catch([] { RaiseCOMError(CC_QUENTA_MODULE, OC_INVALID_ARRAY_LEN, {"Targets"}); });
    EXPECT_EQ(r.text, "Invalid Array Length in Targets");
    r = Catch([] { RaiseCOMError(CC_QUENTA_MODULE, OC_INVALID_ARRAY_LEN, "Targets"); });
    EXPECT_EQ(r.text, "Targets");
    // A writable char array must reach the message form as a literal does, although its type is
    // not const.
    char own[] = "Own text";
    r = Catch([&] { RaiseCOMError(CC_QUENTA_MODULE, OC_INVALID_ARRAY_LEN, own); });
    EXPECT_EQ(r.text, "Own text");
    r = Catch([&] { RaiseCOMError(CC_QUENTA_MODULE, OC_INVALID_ARRAY_LEN, name); });
    EXPECT_EQ(r.text, "ComfortTargets");
}

TEST(MarlixCommon, PlaceholdersFormatAsCPrintfDoes) {
    struct Case {
        const char* format;
        // The list does not own its elements. They live as long as the cases array, so a Case
        // copied out of it must not outlive it.
        std::initializer_list<MsgArg> args;
        const char* expected;
    };
    // The double nearest to 0.95 lies just below it and gives 0.9, the one nearest to 1.35 just
    // above and gives 1.4. 3000000000 exceeds 32 bits, so %d must not narrow its argument.
    const Case cases[] = {
        // printf rounds the exact binary value: 0.25 is a tie and goes to even.
        {"%.1fV", {0.25}, "0.2V"},
        {"%.1f and %.1f", {0.95, 1.35}, "0.9 and 1.4"},
        {"%f", {0.5}, "0.500000"},
        {"$%.4x", {0x1F}, "$001f"},
        {"$%.4x", {-1}, "$ffffffff"},
        {"%d..%d", {-5, 2147483647}, "-5..2147483647"},
        {"%dms", {int64_t{3000000000}}, "3000000000ms"},
        {"in %s", {"ComfortTargets"}, "in ComfortTargets"},
        {"100%% of %d", {7}, "100% of 7"},
        // Kinds that do not match their placeholder are converted, never misread.
        {"%d", {2.9}, "2"},
        {"%s", {42}, "42"},
        {"%f", {"x"}, "x"},
        // A placeholder without an argument, or one printf does not know, stays as written.
        {"%d and %d", {1}, "1 and %d"},
        {"%n %q %", {1}, "%n %q %"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatMsgString(c.format, c.args), c.expected) << c.format;
}

TEST(MarlixCommon, BorderTurnsErrorsIntoHresultAndErrorObject) {
    constexpr IID iid = MakeGuid("{D8625D3A-56E4-48C0-B6B8-4650923F1490}");
    HRESULT hr = SdkGuarded("MARLIX.IntegerList", iid,
                            [] { RaiseCOMError(CC_INTEGER_LIST, OC_INDEX_OUT_OF_RANGE); });
    EXPECT_EQ(hr, MakeHresult(0x80025902));
    auto info = com::TakeErrorInfo();
    // ASSERT and not EXPECT, because the next lines dereference info.
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "Index out of range.");
    EXPECT_EQ(info->source, "MARLIX.IntegerList");
    EXPECT_EQ(info->helpContext, 0xFFFFFFFFu);
    EXPECT_EQ(info->iid, iid);

    // An exception without an HRESULT of its own becomes E_UNEXPECTED, but its what() text
    // survives as the description.
    hr = SdkGuarded("MARLIX.Device", iid, [] { throw std::runtime_error("boom"); });
    EXPECT_EQ(hr, E_UNEXPECTED);
    info = com::TakeErrorInfo();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->description, "boom");
    EXPECT_EQ(info->source, "MARLIX.Device");

    // A thrown int has no text to pass on, so a fixed description is used.
    hr = SdkGuarded("MARLIX.Device", iid, [] { throw 5; });
    EXPECT_EQ(hr, E_UNEXPECTED);
    EXPECT_EQ(com::TakeErrorDescription(), "Unexpected exception.");

    // A failure of a nested call keeps its code and the error object it came with.
    com::ReportError(MakeHresult(0x80025A09), "Frequency not available in this list.");
    // CheckHr raises the bare code; the description has to come from the error object reported
    // just before, which the border must not overwrite.
    hr = SdkGuarded("MARLIX.Device", iid, [] { CheckHr(MakeHresult(0x80025A09)); });
    EXPECT_EQ(hr, MakeHresult(0x80025A09));
    EXPECT_EQ(com::TakeErrorDescription(), "Frequency not available in this list.");

    // A callable without a result counts as S_OK, and one that returns an HRESULT keeps it, so
    // S_FALSE is not flattened to S_OK.
    EXPECT_EQ(SdkGuarded("MARLIX.Device", iid, [] {}), S_OK);
    EXPECT_EQ(SdkGuarded("MARLIX.Device", iid, [] { return S_FALSE; }), S_FALSE);
}
