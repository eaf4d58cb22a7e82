// The MDA module: its byte buffer seen as bytes, big-endian words and big-endian integers,
// the nil checks, copy and compare.
#include <gtest/gtest.h>

#include <vector>

#include "core/model/base_module.h"
#include "core/model/tests/sdk_fixture.h"
#include "modules/mda/mda_module.h"
#include "modules/tests/module_fixture.h"
#include "testing/errors.h"

using namespace marlix;
using testsupport::Fails;
using testsupport::Failure;

namespace {

using Bytes = std::vector<BYTE>;
using WordValues = std::vector<USHORT>;
using Longs = std::vector<LONG>;

// Tests the byte buffer module through its COM interface. The helpers turn vectors into COM lists
// and back, so expectations can be written as plain values, and each read takes a new snapshot
// through the matching get. One test covers the three views, the independence of lists passed in
// or out, and null lists; the other covers copy, compare and the errors for unsuitable arguments.
class MdaModule : public moduletest::ModuleLibraries {
protected:
    MdaModule() : ModuleLibraries({"MarlixMDAModule"}) {}
    static ComPtr<IMDAModule> New() { return Create<IMDAModule>(CLSID_MDAModule); }
    template <class L, class V>
    static ComPtr<L> ListOf(const std::vector<V>& values) {
        ComPtr<L> l = CreateList<L>();
        // EXPECT is used in these helpers because the ASSERT macros work only in functions that
        // return void.
        for (V v : values)
            EXPECT_EQ(l->Add(v), S_OK);
        return l;
    }
    static Bytes BytesOf(IMDAModule* m) {
        ComPtr<IByteList> l;
        EXPECT_EQ(m->get_ByteData(l.put()), S_OK);
        return sdktest::ItemsOf<BYTE>(l.get());
    }
    static WordValues WordsOf(IMDAModule* m) {
        ComPtr<IWordList> l;
        EXPECT_EQ(m->get_WordData(l.put()), S_OK);
        return sdktest::ItemsOf<USHORT>(l.get());
    }
    static Longs IntegersOf(IMDAModule* m) {
        ComPtr<IIntegerList> l;
        EXPECT_EQ(m->get_IntegerData(l.put()), S_OK);
        return sdktest::ItemsOf<LONG>(l.get());
    }
};

TEST_F(MdaModule, TheThreeViewsOfOneBuffer) {
    ComPtr<IMDAModule> m = New();
    EXPECT_TRUE(BytesOf(m.get()).empty());
    struct Case {
        Bytes bytes;
        WordValues words;
        Longs integers;
    };
    // The rows include lengths that do not fill a word or an integer. A single 0xFF becomes the
    // word 0xFF00 and the integer 0xFF000000, which is negative as a LONG, because the missing
    // bytes are zeros at the low end.
    for (const Case& c : std::vector<Case>{
             {{1, 2, 3}, {258, 768}, {16909056}},
             {{}, {}, {}},
             {{0xFF}, {0xFF00}, {static_cast<LONG>(0xFF000000u)}},
             {{0x11, 0x22, 0x33, 0x44, 0xAB, 0xCD},
              {0x1122, 0x3344, 0xABCD},
              {0x11223344, static_cast<LONG>(0xABCD0000u)}},
         }) {
        // The rows share one module, so each put must also remove what the row before left; the
        // empty row after three bytes shows this.
        ASSERT_EQ(m->put_ByteData(ListOf<IByteList>(c.bytes).get()), S_OK);
        EXPECT_EQ(BytesOf(m.get()), c.bytes);
        EXPECT_EQ(WordsOf(m.get()), c.words);
        EXPECT_EQ(IntegersOf(m.get()), c.integers);
    }
    // Now the other direction: the integers are split high byte first, and -2 is FF FF FF FE in
    // two's complement.
    ASSERT_EQ(m->put_IntegerData(ListOf<IIntegerList>(Longs{0x11223344, -2}).get()), S_OK);
    EXPECT_EQ(BytesOf(m.get()), (Bytes{17, 34, 51, 68, 0xFF, 0xFF, 0xFF, 0xFE}));
    // A single word shrinks the buffer from eight bytes to two; 0xAB is 171 and 0xCD is 205.
    ASSERT_EQ(m->put_WordData(ListOf<IWordList>(WordValues{0xABCD}).get()), S_OK);
    EXPECT_EQ(BytesOf(m.get()), (Bytes{171, 205}));

    // A list handed out is the caller's own.
    ComPtr<IByteList> copy;
    ASSERT_EQ(m->get_ByteData(copy.put()), S_OK);
    // Changing the first entry from 171 to 9 must affect this copy alone.
    ASSERT_EQ(copy->put_Items(0, 9), S_OK);
    EXPECT_EQ(BytesOf(m.get()), (Bytes{171, 205}));
    // So is a list put in.
    ComPtr<IByteList> mine = ListOf<IByteList>(Bytes{5, 6});
    ASSERT_EQ(m->put_ByteData(mine.get()), S_OK);
    ASSERT_EQ(mine->Add(7), S_OK);
    EXPECT_EQ(BytesOf(m.get()), (Bytes{5, 6}));

    // Nil lists are refused and leave the buffer.
    const Failure nil{0x80027A03u, "Parameter cannot be nil."};
    EXPECT_EQ(Fails(m->put_ByteData(nullptr)), nil);
    EXPECT_EQ(Fails(m->put_WordData(nullptr)), nil);
    EXPECT_EQ(Fails(m->put_IntegerData(nullptr)), nil);
    EXPECT_EQ(BytesOf(m.get()), (Bytes{5, 6}));
}

TEST_F(MdaModule, CopyAndCompareTheBytes) {
    ComPtr<IMDAModule> a = New();
    ComPtr<IMDAModule> b = New();
    // Both buffers are still empty, which counts as equal.
    EXPECT_TRUE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->put_ByteData(ListOf<IByteList>(Bytes{'S', 'N', '0', '4', '2'}).get()), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get()));
    ASSERT_EQ(a->AssignTo(b.get()), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(Equal(a.get(), b.get()));
    EXPECT_EQ(BytesOf(b.get()), (Bytes{'S', 'N', '0', '4', '2'}));
    // Copying a module onto itself must not lose the bytes, as would happen if the target were
    // cleared before the source was read.
    ASSERT_EQ(a->AssignTo(a.get()), S_OK);
    EXPECT_EQ(BytesOf(a.get()).size(), 5u);
    // Five bytes and the same five with a zero added give identical word and integer views, since
    // those pad with zeros. Only a comparison of the bytes can tell them apart.
    ASSERT_EQ(b->put_ByteData(ListOf<IByteList>(Bytes{'S', 'N', '0', '4', '2', 0}).get()), S_OK);
    EXPECT_FALSE(Equal(a.get(), b.get())) << "a trailing zero is a byte too";

    ComPtr<IBaseModule> other;
    // A profile config is a base module without the MDA interface, so both calls get past the
    // parameter type but fail the module's own check. EqualTo reports an error here and not merely
    // false.
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               other.put_void()),
              S_OK);
    const Failure incompatible{0x80027A04u, "Parameter incompatible with current object."};
    VARIANT_BOOL eq = VARIANT_TRUE;
    EXPECT_EQ(Fails(a->AssignTo(other.get())), incompatible);
    EXPECT_EQ(Fails(a->EqualTo(other.get(), &eq)), incompatible);
    // The code differs from the incompatible one above, so null is refused before the module's own
    // type check is reached.
    EXPECT_EQ(Fails(a->AssignTo(nullptr)).hr, 0x80025403u);

    // Unpaired, the module has nothing to send.
    EXPECT_EQ(Fails(a->SubmitData()), (Failure{0x80025405u, "PSL not assigned."}));
}

} // namespace
