/*
 * Checks the per-thread error slot, the error object kept in it, and the helpers that turn
 * exceptions into an HRESULT plus such an object. Reading the slot also empties it, so tests take
 * an error once and then expect none. The border test goes through a component in another library:
 * its Run throws, com::Guarded turns that into a result inside the component, and the test reads
 * the error object on its own side. Reference counts and the component's object count show that
 * nothing is kept too long.
 */
#include <gtest/gtest.h>

#include <thread>

#include "border_component.h"
#include "com/errorinfo.h"
#include "com/object.h"
#include "test_objects.h"

namespace {

// Fills the object through ICreateErrorInfo and returns its reading side, IErrorInfo, which is
// what the slot takes. The cast only fits the parameter type.
ComPtr<IErrorInfo> MakeError(const char16_t* description) {
    ComPtr<ICreateErrorInfo> create;
    EXPECT_EQ(CreateErrorInfo(create.put()), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(description));
    return create.As<IErrorInfo>();
}

// The slot outlives a single test on the same thread, so it is emptied on both sides to keep an
// error from leaking into the next test.
class ComErrorInfo : public ::testing::Test {
protected:
    void SetUp() override { com::ClearErrorInfo(); }
    void TearDown() override { com::ClearErrorInfo(); }
};

TEST_F(ComErrorInfo, GetTakesTheObjectAndClearsTheSlot) {
    ComPtr<IErrorInfo> out;
    EXPECT_EQ(GetErrorInfo(0, out.put()), S_FALSE);
    EXPECT_EQ(out, nullptr);

    ComPtr<IErrorInfo> error = MakeError(u"first");
    ASSERT_EQ(SetErrorInfo(0, error.get()), S_OK);
    EXPECT_EQ(RefCount(error.get()), 2u); // the slot holds a reference
    ASSERT_EQ(GetErrorInfo(0, out.put()), S_OK);
    EXPECT_EQ(out, error);
    // The second read must write null as well as return S_FALSE. Passing out.put() also drops the
    // reference from the first read, so the count falls from 2 to 1, the one held by the test.
    EXPECT_EQ(GetErrorInfo(0, out.put()), S_FALSE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(RefCount(error.get()), 1u);

    // Setting null empties the slot; setting the object already there keeps it alive.
    SetErrorInfo(0, error.get());
    SetErrorInfo(0, nullptr);
    EXPECT_EQ(GetErrorInfo(0, out.put()), S_FALSE);
    SetErrorInfo(0, error.get());
    SetErrorInfo(0, error.get());
    // Setting the same object twice must release the old reference as it adds the new one: the
    // count stays at 2, one for the test and one for the slot.
    EXPECT_EQ(RefCount(error.get()), 2u);

    // The first parameter is reserved, and a value other than 0 is refused in both directions.
    EXPECT_EQ(SetErrorInfo(1, error.get()), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(1, out.put()), E_INVALIDARG);
    EXPECT_EQ(GetErrorInfo(0, nullptr), E_POINTER);
}

TEST_F(ComErrorInfo, EachThreadHasItsOwnSlot) {
    ComPtr<IErrorInfo> mine = MakeError(u"main");
    ComPtr<IErrorInfo> theirs = MakeError(u"worker");
    SetErrorInfo(0, mine.get());
    HRESULT seenByWorker = E_FAIL;
    std::thread worker([&] {
        ComPtr<IErrorInfo> out;
        seenByWorker = GetErrorInfo(0, out.put());
        // Left in the worker's slot: released when the thread ends.
        SetErrorInfo(0, theirs.get());
    });
    // Both checks below depend on the join: the worker has then written its result, and its slot
    // has been released with the thread, leaving one reference to its object.
    worker.join();
    EXPECT_EQ(seenByWorker, S_FALSE);
    EXPECT_EQ(RefCount(theirs.get()), 1u);
    ComPtr<IErrorInfo> out;
    ASSERT_EQ(GetErrorInfo(0, out.put()), S_OK);
    EXPECT_EQ(out, mine);
}

TEST_F(ComErrorInfo, ErrorObjectKeepsWhatItWasGiven) {
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.put()), S_OK);
    ComPtr<IErrorInfo> info = create.As<IErrorInfo>();
    ASSERT_TRUE(info);

    // A new object: all texts null, no interface, no help context.
    BSTR text = reinterpret_cast<BSTR>(1);
    // The pointer starts as a non-null dummy, so the null seen next proves that GetSource wrote
    // its output. The GUID below starts as a real iid for the same reason.
    ASSERT_EQ(info->GetSource(&text), S_OK);
    EXPECT_EQ(text, nullptr);
    GUID guid = IProbe::iid;
    info->GetGUID(&guid);
    EXPECT_EQ(guid, GUID_NULL);

    create->SetGUID(IProbe::iid);
    create->SetSource(const_cast<LPOLESTR>(u"Probe"));
    create->SetDescription(const_cast<LPOLESTR>(u"Described"));
    create->SetHelpFile(const_cast<LPOLESTR>(u"help.txt"));
    create->SetHelpContext(17);
    const com::ErrorDetails d = com::ReadErrorInfo(info.get());
    EXPECT_EQ(d.iid, IProbe::iid);
    EXPECT_EQ(d.source, "Probe");
    EXPECT_EQ(d.description, "Described");
    EXPECT_EQ(d.helpFile, "help.txt");
    EXPECT_EQ(d.helpContext, 17u);

    // Each read hands out a new copy; a null text clears.
    com::Bstr a, b;
    info->GetDescription(a.put());
    info->GetDescription(b.put());
    EXPECT_NE(a.get(), b.get());
    // Setting a null text must remove the old "Probe", and reading it back must give null, not an
    // empty string.
    create->SetSource(nullptr);
    info->GetSource(a.put());
    EXPECT_TRUE(a.IsNull());
    EXPECT_EQ(info->GetDescription(nullptr), E_POINTER);
    EXPECT_EQ(CreateErrorInfo(nullptr), E_POINTER);
}

TEST_F(ComErrorInfo, ReportErrorInstallsTextAndReturnsCode) {
    EXPECT_EQ(com::ReportError(E_FAIL, "Index out of bounds."), E_FAIL);
    auto d = com::TakeErrorInfo();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->description, "Index out of bounds.");
    EXPECT_EQ(d->iid, GUID_NULL);
    EXPECT_EQ(d->source, "");
    // The first take emptied the slot, so a second one finds nothing.
    EXPECT_FALSE(com::TakeErrorInfo().has_value());

    // No source given: the source text stays null, not empty.
    com::ReportError(E_FAIL, "x");
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(GetErrorInfo(0, info.put()), S_OK);
    // Starts as empty but not null, so IsNull below holds only if GetSource replaced it with null.
    com::Bstr source = com::Bstr::Empty();
    info->GetSource(source.put());
    EXPECT_TRUE(source.IsNull());

    // The non-ASCII letter shows that the text survives the way from UTF-8 to UTF-16 in the error
    // object and back.
    EXPECT_EQ(com::ReportError(E_INVALIDARG, "Ungültig", IProbe::iid, "Probe.1"), E_INVALIDARG);
    d = com::TakeErrorInfo();
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->description, "Ungültig");
    EXPECT_EQ(d->iid, IProbe::iid);
    EXPECT_EQ(d->source, "Probe.1");
    EXPECT_EQ(com::TakeErrorDescription(), "");
}

TEST_F(ComErrorInfo, ExceptionsBecomeResultsAtTheLibraryBorder) {
    // Compares with the count at the start and not with zero, since other objects of that library
    // may be alive.
    const long before = BorderObjectCount();
    ComPtr<IUnknown> object;
    ASSERT_EQ(CreateBorderObject(object.put()), S_OK);
    EXPECT_EQ(BorderObjectCount(), before + 1); // counted in the component's own module
    ComPtr<IBorder> border = object.As<IBorder>();
    ASSERT_TRUE(border);

    struct Case {
        LONG kind;
        HRESULT hr;
        const char* description; // null: no error object
        IID iid;
        const char* source;
    };
    // com::Error brings its own iid and source. The exceptions of kinds 2 to 4 know neither, so
    // they get the iid given to Guarded and an empty source; only the runtime_error brings its own
    // text. Kind 0 returns S_FALSE, which must pass through as a success without an error object.
    const Case cases[] = {
        {0, S_FALSE, nullptr, GUID_NULL, ""},
        {1, E_INVALIDARG, "bad argument", IBorder::iid, "Border"},
        {2, E_FAIL, "runtime failure", IID_BorderErrors, ""},
        {3, E_OUTOFMEMORY, "Out of memory.", IID_BorderErrors, ""},
        {4, E_UNEXPECTED, "Unexpected exception.", IID_BorderErrors, ""},
        // The callee's own error object reaches the caller unchanged.
        {5, E_ACCESSDENIED, "callee refused", IBorder::iid, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(border->Run(c.kind), c.hr);
        const auto d = com::TakeErrorInfo();
        ASSERT_EQ(d.has_value(), c.description != nullptr);
        if (d) {
            EXPECT_EQ(d->description, c.description);
            EXPECT_EQ(d->iid, c.iid);
            EXPECT_EQ(d->source, c.source);
        }
    }

    ComPtr<ISupportErrorInfo> support = object.As<ISupportErrorInfo>();
    ASSERT_TRUE(support);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IBorder::iid), S_OK);
    // The three pointers refer to the same object, so the component's count returns to its old
    // value only when the last of them is released.
    border = nullptr;
    support = nullptr;
    object = nullptr;
    EXPECT_EQ(BorderObjectCount(), before);
}

TEST_F(ComErrorInfo, GuardedPassesResultsThrough) {
    // A callable that returns nothing counts as success.
    EXPECT_EQ(com::Guarded([] {}), S_OK);
    EXPECT_EQ(com::Guarded([] { return S_FALSE; }), S_FALSE);
    // A com::Error made from a code alone gives back that code and installs no error object, as
    // the next check shows.
    EXPECT_EQ(com::Guarded([]() -> HRESULT { throw com::Error(E_ABORT); }), E_ABORT);
    EXPECT_FALSE(com::TakeErrorInfo().has_value());
    try {
        com::ThrowIfFailed(E_HANDLE);
        FAIL() << "no exception";
    } catch (const com::Error& e) {
        EXPECT_EQ(e.hr(), E_HANDLE);
    }
    // S_FALSE is a success code, so it must not throw; only codes that FAILED accepts do.
    EXPECT_NO_THROW(com::ThrowIfFailed(S_FALSE));
}

} // namespace
