// The MDA PSL on the whole road: paired with the device's MDA module through the PSL category,
// the block length by framework revision, the module's words written with command 14 and read
// back with command 30 as the virtual chip logged them, and the refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "hal/pelagon/pelagon_hal.h"
#include "modules/mda/mda_module.h"
#include "psl/mda/mda_psl.h"
#include "psl/pelagon_base/tests/pelagon_road.h"

using namespace pslroad;
using marlix::QueryAs;

namespace {

using Bytes = std::vector<BYTE>;

// Registers the module library and the PSL library for each test, so that connecting can pair the
// two. A test that wants data on the chip fills stored_ before it calls Connect, because the
// firmware description takes a copy of it.
class MdaRoad : public PslRoad {
protected:
    void SetUp() override {
        PslRoad::SetUp();
        const std::string bin = testsupport::BinDir();
        RegisterInProcess(bin + "/libMarlixMDAModule.so", mdaModule_);
        RegisterInProcess(bin + "/libMarlixPelagonMDAModulePsl.so", mdaPsl_);
    }
    simpelagon::DspConfig Firmware(int channels, int revision) const override {
        simpelagon::DspConfig c = simpelagon::StandardDsp(channels, revision);
        c.mda = stored_;
        return c;
    }

    ComPtr<IMDAModule> Mda() { return DeviceModule<IMDAModule>(CLSID_MDAModule); }
    // Uses EXPECT because a fatal ASSERT needs a function that returns void; the two Put helpers
    // return void and can use ASSERT, which then ends the helper and not the calling test.
    static Bytes BytesOf(IMDAModule* m) {
        ComPtr<IByteList> l;
        EXPECT_EQ(m->get_ByteData(l.put()), S_OK);
        return sdktest::ItemsOf<BYTE>(l.get());
    }
    static void PutBytes(IMDAModule* m, const Bytes& bytes) {
        ComPtr<IByteList> l = marlix::CreateList<IByteList>();
        for (BYTE b : bytes)
            ASSERT_EQ(l->Add(b), S_OK);
        ASSERT_EQ(m->put_ByteData(l.get()), S_OK);
    }
    // The words run 0x8000, 0x8101, 0x8202 and so on, so each has its top bit set and a sign error
    // would show. The 128th is 0xFFFF; a 129th wraps to 0x0080, which does not matter since that
    // length is used to provoke a refusal.
    static void PutWords(IMDAModule* m, size_t count) {
        ComPtr<IWordList> l = marlix::CreateList<IWordList>();
        for (size_t i = 0; i < count; ++i)
            ASSERT_EQ(l->Add(static_cast<USHORT>(0x0101 * i + 0x8000)), S_OK);
        ASSERT_EQ(m->put_WordData(l.get()), S_OK);
    }
    // The block numbers of the commands of a transfer, as the chip received them.
    std::vector<int> Numbers(int command) const {
        std::vector<int> out;
        for (const auto& e : dsp_.log())
            if (e.command == command)
                out.push_back(e.number);
        return out;
    }

    Words stored_; // what the chip's MDA holds at connect
    // Kept as members so that the libraries stay at hand for the whole test; the last test calls
    // an export of mdaPsl_ through its handle.
    dynlib::Library mdaModule_, mdaPsl_;
};

TEST_F(MdaRoad, TheDeviceModuleIsPairedAndSizedByTheFrameworkRevision) {
    struct Case {
        int revision;
        LONG bytes;
    };
    // 259 and 260 stand on either side of the threshold, 1 and 300 well away from it.
    for (const Case& c : std::vector<Case>{{1, 192}, {259, 192}, {260, 256}, {300, 256}}) {
        // Each pass connects anew with its own revision. The wrapper is needed because a fatal
        // failure inside Connect would otherwise end Connect and let the test run on.
        ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32), c.revision));
        ComPtr<IMDAModule> m = Mda();
        ASSERT_TRUE(m) << c.revision;
        EXPECT_EQ(PslClassOf(m.get()), CLSID_PelagonMDAModulePsl);
        // The test has put no data, so the module shows a block of zeros whose size follows the
        // revision.
        EXPECT_EQ(BytesOf(m.get()), Bytes(static_cast<size_t>(c.bytes), 0)) << c.revision;
        ComPtr<IBasePSL> psl;
        ASSERT_EQ(m->get_PSL(psl.put()), S_OK);
        LONG length = 0;
        // The length is asked of the very PSL the module was paired with, through its second
        // interface.
        ASSERT_EQ(QueryAs<IMDAHelper>(psl.get())->GetMDAByteLength(&length), S_OK);
        EXPECT_EQ(length, c.bytes);
        LONG subtype = 0;
        ASSERT_EQ(psl->GetFirmwareSubType(&subtype), S_OK);
        EXPECT_EQ(subtype, 10);
    }
    // A device whose HAL has read no firmware table holds the shorter block.
    ComPtr<IBasePSL> loose;
    ASSERT_EQ(CoCreateInstance(CLSID_PelagonMDAModulePsl, nullptr, CLSCTX_INPROC_SERVER,
                               IBasePSL::iid, loose.put_void()),
              S_OK);
    ComPtr<IDevice> other;
    ASSERT_EQ(CoCreateInstance(CLSID_Device, nullptr, CLSCTX_INPROC_SERVER, IDevice::iid,
                               other.put_void()),
              S_OK);
    ComPtr<IPelagonHal> otherHal = NewHal();
    ASSERT_EQ(other->put_HAL(otherHal.get()), S_OK);
    ASSERT_EQ(loose->put_Device(other.get()), S_OK);
    ComPtr<IMDAModule> fresh;
    ASSERT_EQ(CoCreateInstance(CLSID_MDAModule, nullptr, CLSCTX_INPROC_SERVER, IMDAModule::iid,
                               fresh.put_void()),
              S_OK);
    // The PSL got its device first, because sizing the module's block needs one: MDAByteLength
    // raises an error without it.
    ASSERT_EQ(fresh->put_PSL(loose.get()), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(BytesOf(fresh.get()).size(), 192u);
    // The links are undone in the reverse order, module from PSL and then PSL from device, before
    // the pointers go out of scope.
    ASSERT_EQ(fresh->put_PSL(nullptr), S_OK);
    ASSERT_EQ(loose->put_Device(nullptr), S_OK);
}

TEST_F(MdaRoad, WordsGoOutWithCommand14UpToTheBlockLength) {
    struct Case {
        int revision;
        size_t most; // words
    };
    // The most words are half the block's bytes: 192 / 2 = 96 and 256 / 2 = 128.
    for (const Case& c : std::vector<Case>{{1, 96}, {260, 128}}) {
        ASSERT_NO_FATAL_FAILURE(Connect(16, ZeroCalibration(16), c.revision));
        ComPtr<IMDAModule> m = Mda();
        const std::string tooLong = "Invalid MDA Length. MDA data must not contain more than " +
                                    std::to_string(c.most * 2) + " values";
        // One word over the limit: 97 words are 194 bytes against 192, and 129 are 258 against
        // 256.
        PutWords(m.get(), c.most + 1);
        EXPECT_EQ(Fails(m->SubmitData()), (Failure{0x80027A57u, tooLong}));
        // An empty block fails with the same code and the same text as one that is too long, since
        // both are refused by one condition.
        PutBytes(m.get(), {});
        EXPECT_EQ(Fails(m->SubmitData()), (Failure{0x80027A57u, tooLong}));
        // This must hold in the second pass as well, although the first one wrote six blocks
        // before it.
        EXPECT_TRUE(Logged(14).empty()) << "nothing written";

        PutWords(m.get(), c.most);
        ASSERT_EQ(m->SubmitData(), S_OK) << com::TakeErrorDescription();
        Words expected;
        for (size_t i = 0; i < c.most; ++i)
            expected.push_back(static_cast<LONG>(0x0101 * i + 0x8000));
        // Both lengths are whole pages, so no padding zeros are expected at the end.
        EXPECT_EQ(Logged(14), expected) << "sixteen words a block";
        std::vector<int> numbers;
        for (size_t b = 0; b < c.most / 16; ++b)
            numbers.push_back(static_cast<int>(14 | (b + 1) << 8));
        EXPECT_EQ(Numbers(14), numbers);
    }

    // Integers and odd bytes: big-endian words on the chip.
    ComPtr<IMDAModule> m = Mda();
    // The second value is too large for a positive LONG and is therefore written as unsigned and
    // cast. Each integer splits into two words, high half first, and fourteen zeros fill the page.
    ComPtr<IIntegerList> ints = Ints({0x11223344, static_cast<LONG>(0xA0B0C0D0u)});
    ASSERT_EQ(m->put_IntegerData(ints.get()), S_OK);
    // Drops the blocks of the loop above, so that the comparison sees this transfer alone.
    dsp_.ClearLog();
    ASSERT_EQ(m->SubmitData(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(Logged(14),
              (Words{0x1122, 0x3344, 0xA0B0, 0xC0D0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    PutBytes(m.get(), {1, 2, 3});
    dsp_.ClearLog();
    ASSERT_EQ(m->SubmitData(), S_OK) << com::TakeErrorDescription();
    const Words odd = Logged(14);
    // Bytes 1 and 2 make 0x0102 = 258; the lone 3 becomes the high byte of 0x0300 = 768, with zero
    // in the low half.
    EXPECT_EQ(odd, (Words{258, 768, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(MdaRoad, TheBlockIsReadBackWordForWord) {
    // The serial number the fitting program shows, then a pattern to the end of the block.
    const std::string serial = "SN 2026-0417";
    // The twelve characters fill the first six words, beginning with 'S' and 'N' as 0x534E. From
    // word 6 on the high byte is the index and the low byte 255 minus it, so word 6 is 0x06F9 and
    // a shifted or swapped read would show.
    for (size_t i = 0; i < 96; ++i) {
        const size_t k = 2 * i;
        const LONG high = k < serial.size() ? serial[k] : static_cast<LONG>(i);
        const LONG low = k + 1 < serial.size() ? serial[k + 1] : static_cast<LONG>(255 - i);
        stored_.push_back(high << 8 | low);
    }
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    ComPtr<IMDAModule> m = Mda();
    ASSERT_EQ(m->AcquireData(), S_OK) << com::TakeErrorDescription();
    const Bytes bytes = BytesOf(m.get());
    ASSERT_EQ(bytes.size(), 192u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 12), serial);
    // The last byte is the low half of word 95, so this proves that the read reached the end of
    // the block.
    EXPECT_EQ(bytes[191], 255 - 95);
    EXPECT_EQ(Numbers(30).size(), 6u) << "six pages of sixteen words";
    // The HAL's own preview shows the same first page.
    ComPtr<IByteList> preview;
    ASSERT_EQ(hal_->PreviewMDA(preview.put()), S_OK) << com::TakeErrorDescription();
    // One page is sixteen words, hence 32 bytes.
    EXPECT_EQ(sdktest::ItemsOf<BYTE>(preview.get()), Bytes(bytes.begin(), bytes.begin() + 32));

    // A shorter buffer reads as many words as it holds.
    PutBytes(m.get(), {0, 0, 0, 0, 0});
    ASSERT_EQ(m->AcquireData(), S_OK) << com::TakeErrorDescription();
    // Five bytes take three words, and three whole words come back, so the module now shows six
    // bytes.
    EXPECT_EQ(BytesOf(m.get()), (Bytes{'S', 'N', ' ', '2', '0', '2'}));
    // An empty one reads nothing.
    PutBytes(m.get(), {});
    dsp_.ClearLog();
    ASSERT_EQ(m->AcquireData(), S_OK) << com::TakeErrorDescription();
    EXPECT_TRUE(BytesOf(m.get()).empty());
    EXPECT_TRUE(Numbers(30).empty());
    // One that is longer than the device holds is refused.
    PutWords(m.get(), 97);
    // 97 words are 194 bytes, over the 192 of this device. The log was cleared before the empty
    // read above, so it also proves that this refusal asked the chip for nothing.
    EXPECT_EQ(Fails(m->AcquireData()).hr, 0x80027A57u);
    EXPECT_TRUE(Numbers(30).empty());

    // What is written is what comes back.
    Bytes written(192);
    // A step of 7 modulo 256 does not repeat within 192 bytes, so each byte differs from the
    // others and a misplaced one is noticed.
    for (size_t i = 0; i < written.size(); ++i)
        written[i] = static_cast<BYTE>(i * 7 + 3);
    PutBytes(m.get(), written);
    ASSERT_EQ(m->SubmitData(), S_OK) << com::TakeErrorDescription();
    // Overwrites the module's copy, so that the match below can come only from the chip; the 192
    // zeros also make the acquire ask for the full block.
    PutBytes(m.get(), Bytes(192, 0));
    ASSERT_EQ(m->AcquireData(), S_OK) << com::TakeErrorDescription();
    EXPECT_EQ(BytesOf(m.get()), written);
}

TEST_F(MdaRoad, OnlyAnMdaModuleCanBeItsParent) {
    ASSERT_NO_FATAL_FAILURE(Connect(32, ZeroCalibration(32)));
    ComPtr<IMDAModule> m = Mda();
    ComPtr<IBasePSL> psl;
    ASSERT_EQ(m->get_PSL(psl.put()), S_OK);
    ComPtr<IBaseModule> config;
    ASSERT_EQ(CoCreateInstance(CLSID_ProfileConfig, nullptr, CLSCTX_INPROC_SERVER, IBaseModule::iid,
                               config.put_void()),
              S_OK);
    const Failure incompatible{0x80027A27u, "Incompatible parent module."};
    EXPECT_EQ(Fails(psl->put_Parent(config.get())), incompatible);
    EXPECT_EQ(Fails(psl->put_Parent(nullptr)), incompatible);
    ComPtr<IBaseModule> parent;
    // Both refusals must leave the pairing made at connect as it was.
    ASSERT_EQ(psl->get_Parent(parent.put()), S_OK);
    EXPECT_TRUE(marlix::SameObject(parent.get(), m.get()));
    // A PSL without a device or parent sends nothing.
    ComPtr<IBasePSL> loose;
    ASSERT_EQ(CoCreateInstance(CLSID_PelagonMDAModulePsl, nullptr, CLSCTX_INPROC_SERVER,
                               IBasePSL::iid, loose.put_void()),
              S_OK);
    // This PSL lacks a parent as well, but the missing device is what gets reported.
    EXPECT_EQ(Fails(loose->SubmitData()), (Failure{0x80027A06u, "Device not assigned."}));
}

// The PSL library joins the PSL category, the module library does not; unregistering the
// PSL library takes its class out again.
TEST_F(MdaRoad, OnlyThePslJoinsTheCategory) {
    // The fixture has registered both libraries by now, and no device is connected because the
    // category needs none.
    std::vector<CLSID> category = PslCategoryClasses();
    EXPECT_NE(std::find(category.begin(), category.end(), CLSID_PelagonMDAModulePsl),
              category.end());
    EXPECT_EQ(std::find(category.begin(), category.end(), CLSID_MDAModule), category.end());
    // Calls the library's own export, the way an uninstall would, and then reads the category
    // again instead of reusing the old list.
    auto unregister = mdaPsl_.Function<HRESULT()>("DllUnregisterServer");
    ASSERT_TRUE(unregister);
    ASSERT_EQ(unregister(), S_OK);
    category = PslCategoryClasses();
    EXPECT_EQ(std::find(category.begin(), category.end(), CLSID_PelagonMDAModulePsl),
              category.end());
    // Another PSL must still be listed, which shows that unregistering took out this library's
    // class alone.
    EXPECT_NE(std::find(category.begin(), category.end(), CLSID_PelagonQuentaModulePsl),
              category.end());
}

} // namespace
