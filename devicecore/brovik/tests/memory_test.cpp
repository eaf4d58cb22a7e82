// Memories, controller information and device-request queues.
#include <gtest/gtest.h>

#include <numeric>

#include "incore.h"

using brovik_test::InCore;
using brovik_test::MakeParameter;
using brovik_test::MakeParameters;
using brovik_test::NameOf;
using brovik_test::TakeError;

namespace {

// Checks what memories, controller information and request queues keep, share or copy when a core
// made in process hands them out. Each test starts from the fresh core_ that InCore sets up,
// creates a memory through it and reaches that memory's queue through IMemory2. Requests are
// filled by raw pointer or by SAFEARRAY and read back through DataOf, which trims its buffer to
// the count that GetData reports. Bytes and ByteArray build the inputs.
std::vector<uint8_t> DataOf(IRequest* r, LONG max) {
    // The extra byte keeps the buffer non-empty when max is 0 or -1, and the clamp stops a
    // negative max from turning into a huge size_t. The 0xEE filler shows up if GetData reports
    // more bytes than it wrote.
    std::vector<uint8_t> out(static_cast<size_t>(std::max(max, LONG{0})) + 1, 0xEE);
    // A GetData that never sets actual leaves -1, which becomes an impossible size in resize and
    // throws instead of passing as an empty result.
    LONG actual = -1;
    EXPECT_EQ(r->GetData(max, out.data(), &actual), S_OK);
    out.resize(static_cast<size_t>(actual));
    return out;
}

// Builds a one-dimensional VT_UI1 array whose first index is lbound; the bound shifts the indexes,
// not the contents. The data must be unaccessed before the array is returned, because a SAFEARRAY
// that is still locked cannot be destroyed.
com::SafeArray ByteArray(LONG lbound, std::vector<uint8_t> bytes) {
    com::SafeArray sa(SafeArrayCreateVector(VT_UI1, lbound, static_cast<ULONG>(bytes.size())));
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(sa.get(), &data), S_OK);
    std::copy(bytes.begin(), bytes.end(), static_cast<uint8_t*>(data));
    SafeArrayUnaccessData(sa.get());
    return sa;
}

// Counts up from 1, so Bytes(4) is 1, 2, 3, 4. Neighbouring bytes differ, so a shifted or
// shortened copy does not compare equal.
std::vector<uint8_t> Bytes(size_t n) {
    std::vector<uint8_t> b(n);
    std::iota(b.begin(), b.end(), uint8_t{1});
    return b;
}

} // namespace

class BrovikMemories : public InCore {
protected:
    // Gets a request without data by queueing one on a throwaway memory. The memory and its queue
    // are released on return, so the request has to live on through the returned reference alone.
    ComPtr<IRequest> NewRequest() {
        ComPtr<IMemory> mem;
        EXPECT_EQ(core_->CreateMemory(nullptr, nullptr, fScratch, mem.put()), S_OK);
        ComPtr<IRequests> q;
        EXPECT_EQ(mem.As<IMemory2>()->get_Requests(q.put()), S_OK);
        EXPECT_EQ(q->AddRequest(0, 0, VARIANT_FALSE, 0, nullptr), S_OK);
        ComPtr<IRequest> r;
        EXPECT_EQ(q->get_Item(0, r.put()), S_OK);
        return r;
    }
};

TEST_F(BrovikMemories, ControllerInfoKeepsNameAndTheLow16BitsOfItsCount) {
    com::Bstr name("KM7049");
    // The count goes in as an INT and comes out as a SHORT: 70000 - 65536 = 4464, while 5 and -1
    // fit and come back unchanged.
    for (auto [count, shown] : {std::pair<INT, SHORT>{5, 5}, {70000, 4464}, {-1, -1}}) {
        ComPtr<IControllerInfo> info;
        ASSERT_EQ(core_->CreateControllerInfo(name.get(), count, info.put()), S_OK);
        SHORT n = 0;
        ASSERT_EQ(info->get_MemoryCount(&n), S_OK);
        EXPECT_EQ(n, shown);
        com::Bstr back;
        ASSERT_EQ(info->get_Name(back.put()), S_OK);
        EXPECT_EQ(back.Utf8(), "KM7049");
    }
}

TEST_F(BrovikMemories, MemoryHoldsWhatItIsGivenAndItsOwnQueue) {
    com::Bstr name("KM7031");
    ComPtr<IControllerInfo> info;
    ASSERT_EQ(core_->CreateControllerInfo(name.get(), 5, info.put()), S_OK);
    const auto params = MakeParameters(core_.get(), {MakeParameter(core_.get(), "Valid")});
    ComPtr<IMemory> mem;
    ASSERT_EQ(core_->CreateMemory(info.get(), params.get(), fControl, mem.put()), S_OK);
    ComPtr<IControllerInfo> backInfo;
    ASSERT_EQ(mem->get_ControllerInfo(backInfo.put()), S_OK);
    // Pointer equality shows that the memory hands back the very object it was given, not an equal
    // copy; the parameters below are held to the same rule.
    EXPECT_EQ(backInfo.get(), info.get());
    ComPtr<IParameters> backParams;
    ASSERT_EQ(mem->get_Parameters(backParams.put()), S_OK);
    EXPECT_EQ(backParams.get(), params.get());
    // Starts at a value other than the expected one, so a getter that returns S_OK without writing
    // fails the check.
    MemoryConstants type = fResistor;
    ASSERT_EQ(mem->get_Type(&type), S_OK);
    EXPECT_EQ(type, fControl);
    ComPtr<IRequests> q1, q2;
    ASSERT_EQ(mem.As<IMemory2>()->get_Requests(q1.put()), S_OK);
    ASSERT_EQ(mem.As<IMemory2>()->get_Requests(q2.put()), S_OK);
    // Every call must give the same queue, since callers fetch it anew and expect to see requests
    // added through an earlier reference.
    EXPECT_EQ(q1.get(), q2.get());

    // Nothing is required: a memory without controller or parameters is accepted.
    ComPtr<IMemory> bare;
    ASSERT_EQ(core_->CreateMemory(nullptr, nullptr, fStorage, bare.put()), S_OK);
    ASSERT_EQ(bare->get_Parameters(backParams.put()), S_OK);
    // Missing parameters are reported as S_OK with a null pointer, so a caller has to test the
    // pointer and not just the HRESULT.
    EXPECT_FALSE(backParams);
    EXPECT_EQ(bare->get_Type(nullptr), E_POINTER);
}

TEST_F(BrovikMemories, AddRequestKeepsAddressFlagAndBytes) {
    ComPtr<IMemory> mem;
    ASSERT_EQ(core_->CreateMemory(nullptr, nullptr, fResistor, mem.put()), S_OK);
    ComPtr<IRequests> q;
    ASSERT_EQ(mem.As<IMemory2>()->get_Requests(q.put()), S_OK);
    auto bytes = Bytes(32);
    ASSERT_EQ(q->AddRequest(6, 40, VARIANT_TRUE, 32, bytes.data()), S_OK);
    ComPtr<IRequest> r;
    ASSERT_EQ(q->get_Item(0, r.put()), S_OK);
    LONG v = 0;
    ASSERT_EQ(r->get_Address(&v), S_OK);
    EXPECT_EQ(v, 6);
    ASSERT_EQ(r->get_SubAddress(&v), S_OK);
    EXPECT_EQ(v, 40);
    VARIANT_BOOL absolute = 0;
    ASSERT_EQ(r->get_AbsoluteAddress(&absolute), S_OK);
    EXPECT_EQ(absolute, VARIANT_TRUE);
    EXPECT_EQ(DataOf(r.get(), 64), bytes);
    // A max below the stored size gives the first max bytes and still returns S_OK; a negative max
    // gives none.
    EXPECT_EQ(DataOf(r.get(), 8), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 8));
    EXPECT_EQ(DataOf(r.get(), -1).size(), 0u);

    // Add shares the request itself; Clear empties the queue.
    ASSERT_EQ(q->Add(r.get()), S_OK);
    ComPtr<IRequest> same;
    ASSERT_EQ(q->get_Item(1, same.put()), S_OK);
    EXPECT_EQ(same.get(), r.get());
    ASSERT_EQ(q->Clear(), S_OK);
    ASSERT_EQ(q->get_Count(&v), S_OK);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(DataOf(r.get(), 64), bytes); // still held by this test
}

TEST_F(BrovikMemories, SetDataReplacesOrEmptiesTheBytes) {
    const auto r = NewRequest();
    EXPECT_EQ(DataOf(r.get(), 16).size(), 0u);
    ASSERT_EQ(r->SetData(0, nullptr), S_OK);
    EXPECT_EQ(DataOf(r.get(), 16).size(), 0u);
    auto four = Bytes(4);
    ASSERT_EQ(r->SetData(4, four.data()), S_OK);
    EXPECT_EQ(DataOf(r.get(), 16), four);
    ASSERT_EQ(r->SetData(0, nullptr), S_OK);
    EXPECT_EQ(DataOf(r.get(), 16).size(), 0u);
    // The four bytes go back in first, so that the empty result below comes from the count of -2
    // and not from the clearing call before it. A negative count empties the request even with a
    // valid pointer.
    ASSERT_EQ(r->SetData(4, four.data()), S_OK);
    ASSERT_EQ(r->SetData(-2, four.data()), S_OK);
    EXPECT_EQ(DataOf(r.get(), 16).size(), 0u);
    // Bytes promised but not given are refused and change nothing.
    ASSERT_EQ(r->SetData(4, four.data()), S_OK);
    EXPECT_EQ(r->SetData(4, nullptr), E_POINTER);
    EXPECT_EQ(DataOf(r.get(), 16), four);
}

TEST_F(BrovikMemories, SafeArrayFormsTakeAndRefuseArrays) {
    // One call of SetDataSafe and its outcome. n is the count passed in, where -1 takes the whole
    // array; stored is what the request must hold afterwards. array is a function, so each case
    // builds its own array when its turn comes.
    struct Case {
        const char* what;
        std::function<com::SafeArray()> array;
        LONG n;
        HRESULT hr;
        const char* error;
        std::vector<uint8_t> stored;
    };
    const auto ten = Bytes(10);
    // Put into the request before each call. It differs from ten, so a refused array can be seen
    // to leave the old bytes in place.
    const std::vector<uint8_t> before{0xAA, 0xBB};
    const Case cases[] = {
        {"all of ten", [&] { return ByteArray(0, ten); }, -1, S_OK, "", ten},
        {"first four", [&] { return ByteArray(0, ten); }, 4, S_OK, "",
         std::vector<uint8_t>(ten.begin(), ten.begin() + 4)},
        {"lower bound 1", [&] { return ByteArray(1, ten); }, -1, S_OK, "", ten},
        {"more than the array", [&] { return ByteArray(0, ten); }, 12, CTL_E_ILLEGALFUNCTIONCALL,
         "The array must be as large as specified.", before},
        {"two dimensions",
         [] {
             SAFEARRAYBOUND b[2] = {{2, 0}, {2, 0}};
             return com::SafeArray(SafeArrayCreate(VT_UI1, 2, b));
         },
         -1, CTL_E_ILLEGALFUNCTIONCALL, "The array must be one-dimensional.", before},
        {"null array", [] { return com::SafeArray(); }, -1, S_OK, "", before},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = NewRequest();
        auto b = before;
        ASSERT_EQ(r->SetData(2, b.data()), S_OK);
        auto sa = c.array();
        // SetDataSafe takes the address of a SAFEARRAY pointer, so it gets a local copy while sa
        // stays the owner.
        SAFEARRAY* p = sa.get();
        EXPECT_EQ(r->SetDataSafe(&p, c.n), c.hr);
        // Checked on success too, where the description must be empty.
        EXPECT_EQ(TakeError().description, c.error);
        EXPECT_EQ(DataOf(r.get(), 64), c.stored);
    }
    // The null array case above passes a valid reference to a null pointer. Here the reference
    // itself is null, and that is accepted as well.
    const auto r = NewRequest();
    EXPECT_EQ(r->SetDataSafe(nullptr, -1), S_OK);

    // The queue's form appends the request even when its array is refused.
    ComPtr<IMemory> mem;
    ASSERT_EQ(core_->CreateMemory(nullptr, nullptr, fResistor, mem.put()), S_OK);
    ComPtr<IRequests> q;
    ASSERT_EQ(mem.As<IMemory2>()->get_Requests(q.put()), S_OK);
    SAFEARRAYBOUND b[2] = {{2, 0}, {2, 0}};
    com::SafeArray twoD(SafeArrayCreate(VT_UI1, 2, b));
    SAFEARRAY* p = twoD.get();
    // The HRESULT is S_OK although the array is refused; the error description read next is the
    // sign of it.
    EXPECT_EQ(q->AddRequestSafe(1, 2, VARIANT_FALSE, &p, -1), S_OK);
    EXPECT_EQ(TakeError().description, "The array must be one-dimensional.");
    auto sa = ByteArray(0, ten);
    p = sa.get();
    EXPECT_EQ(q->AddRequestSafe(3, 4, VARIANT_TRUE, &p, -1), S_OK);
    LONG n = 0;
    ASSERT_EQ(q->get_Count(&n), S_OK);
    // Both requests are counted, so the refused one takes index 0, without data, and the good one
    // comes second.
    ASSERT_EQ(n, 2);
    ComPtr<IRequest> refused, taken;
    ASSERT_EQ(q->get_Item(0, refused.put()), S_OK);
    ASSERT_EQ(q->get_Item(1, taken.put()), S_OK);
    EXPECT_EQ(DataOf(refused.get(), 64).size(), 0u);
    EXPECT_EQ(DataOf(taken.get(), 64), ten);
}

TEST_F(BrovikMemories, GetDataSafeFillsOnlyAnEmptyOutReference) {
    const auto r = NewRequest();
    auto ten = Bytes(10);
    ASSERT_EQ(r->SetData(10, ten.data()), S_OK);
    // Must be null on entry, because GetDataSafe refuses a reference that already holds an array.
    SAFEARRAY* out = nullptr;
    ASSERT_EQ(r->GetDataSafe(4, &out), S_OK);
    com::SafeArray owned(out);
    LONG lb = -1, ub = -1;
    ASSERT_EQ(SafeArrayGetLBound(out, 1, &lb), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(out, 1, &ub), S_OK);
    EXPECT_EQ(lb, 0);
    // Bounds are inclusive, so four bytes run from 0 to 3, and the ten bytes asked for as 64 end
    // at 9.
    EXPECT_EQ(ub, 3);
    // Asking for more than there is gives what there is.
    SAFEARRAY* all = nullptr;
    ASSERT_EQ(r->GetDataSafe(64, &all), S_OK);
    com::SafeArray ownedAll(all);
    ASSERT_EQ(SafeArrayGetUBound(all, 1, &ub), S_OK);
    EXPECT_EQ(ub, 9);

    // A second pointer to the array that owned holds. The refusal must leave it as it was, so the
    // caller still has its array; a null reference gives the same error code, not E_POINTER.
    SAFEARRAY* held = out;
    EXPECT_EQ(r->GetDataSafe(4, &held), CTL_E_ILLEGALFUNCTIONCALL);
    EXPECT_EQ(held, out);
    EXPECT_EQ(r->GetDataSafe(4, nullptr), CTL_E_ILLEGALFUNCTIONCALL);
}

TEST_F(BrovikMemories, CopyMakesOwnParametersAndRequestsAndSharesTheControllerInfo) {
    com::Bstr name("KM7049");
    ComPtr<IControllerInfo> info;
    ASSERT_EQ(core_->CreateControllerInfo(name.get(), 4, info.put()), S_OK);
    auto gain = MakeParameter(core_.get(), "Gain", 3);
    // Moves the value to 7 while the default stays 3, so the default found in the copy tells which
    // of the two it was made from.
    ASSERT_EQ(gain->put_Value(7), S_OK);
    const auto params = MakeParameters(core_.get(), {gain, MakeParameter(core_.get(), "Valid", 1),
                                                     MakeParameter(core_.get(), "X")});
    ComPtr<IMemory> mem;
    ASSERT_EQ(core_->CreateMemory(info.get(), params.get(), fStorage, mem.put()), S_OK);
    ComPtr<IRequests> q;
    ASSERT_EQ(mem.As<IMemory2>()->get_Requests(q.put()), S_OK);
    auto bytes = Bytes(3);
    // Gives addresses 0, 1, 2 with subaddresses 0, 2, 4, so the order of the copied queue can be
    // checked.
    for (LONG a = 0; a < 3; ++a)
        ASSERT_EQ(q->AddRequest(a, a * 2, VARIANT_FALSE, 3, bytes.data()), S_OK);

    for (VARIANT_BOOL include : {VARIANT_TRUE, VARIANT_FALSE}) {
        SCOPED_TRACE(include);
        ComPtr<IMemory> copy;
        ASSERT_EQ(mem.As<IMemory2>()->Copy(include, copy.put()), S_OK);
        ComPtr<IControllerInfo> copyInfo;
        ASSERT_EQ(copy->get_ControllerInfo(copyInfo.put()), S_OK);
        EXPECT_EQ(copyInfo.get(), info.get());
        MemoryConstants type = fResistor;
        ASSERT_EQ(copy->get_Type(&type), S_OK);
        EXPECT_EQ(type, fStorage);

        ComPtr<IParameters> copyParams;
        ASSERT_EQ(copy->get_Parameters(copyParams.put()), S_OK);
        // The list must be a new one, unlike the controller information above, which is the same
        // object in both memories.
        ASSERT_NE(copyParams.get(), params.get());
        LONG n = 0;
        ASSERT_EQ(copyParams->get_Count(&n), S_OK);
        ASSERT_EQ(n, 3);
        com::Variant first(int32_t{0});
        ComPtr<IParameter> copiedGain;
        ASSERT_EQ(copyParams->get_Item(&first, copiedGain.put()), S_OK);
        // The cast brings both sides to IParameter, so that pointers of the same interface are
        // compared.
        EXPECT_NE(copiedGain.get(), static_cast<IParameter*>(gain.get()));
        EXPECT_EQ(NameOf(copiedGain.get()), "Gain");
        LONG def = 0;
        ASSERT_EQ(copiedGain.As<IParameter2>()->get_DefaultValue(&def), S_OK);
        // The copied parameter takes the current value 7 as its default; the 3 it was created with
        // is not carried over.
        EXPECT_EQ(def, 7);

        ComPtr<IRequests> copyQ;
        ASSERT_EQ(copy.As<IMemory2>()->get_Requests(copyQ.put()), S_OK);
        ASSERT_NE(copyQ.get(), q.get());
        ASSERT_EQ(copyQ->get_Count(&n), S_OK);
        // Without include the copy still has a queue of its own, but an empty one, and the loop
        // below does not run.
        ASSERT_EQ(n, include ? 3 : 0);
        for (LONG i = 0; i < n; ++i) {
            ComPtr<IRequest> a, b;
            ASSERT_EQ(q->get_Item(i, a.put()), S_OK);
            ASSERT_EQ(copyQ->get_Item(i, b.put()), S_OK);
            // The requests are separate objects with equal bytes, so a later SetData on one is not
            // a change to a shared request.
            EXPECT_NE(a.get(), b.get());
            EXPECT_EQ(DataOf(a.get(), 8), DataOf(b.get(), 8));
            LONG sub = 0;
            ASSERT_EQ(b->get_SubAddress(&sub), S_OK);
            EXPECT_EQ(sub, i * 2);
        }
    }
}
