// The Talvor products end to end: VrlUSB over the virtual USB box to a virtual KM7031, on the
// virtual clock. Trimmer levels, the low-battery tones, the device lock and unlock, as the
// device keeps them by page.
#include "../../../programmers/vrlusb/tests/fixture.h"

#include "bits/bitvector.h"
#include "brovik/product.h"
#include "virtualcontrollers/virtual_km7031.h"

namespace {

using namespace vrlusb_test;
using simcontrollers::KM7031Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7031;

const Failure kOk{S_OK, "(succeeded)"};

ComPtr<ITalvorProduct7> ProductOf(ICore* core, const char* library, LONG index = 0) {
    ComPtr<ICatalog> catalog;
    EXPECT_EQ(core->get_Libraries(catalog.put()), S_OK);
    com::Variant key(library);
    ComPtr<ICatalogEntry> entry;
    EXPECT_EQ(catalog->get_Item(&key, entry.put()), S_OK);
    ComPtr<IDispatch> object;
    EXPECT_EQ(entry->CreateObject(object.put()), S_OK) << com::TakeErrorDescription();
    ComPtr<IProducts> products;
    EXPECT_EQ(object.As<ILibrary>()->get_Products(products.put()), S_OK);
    com::Variant which(index);
    ComPtr<IProduct> product;
    EXPECT_EQ(products->get_Item(&which, product.put()), S_OK);
    return product.As<ITalvorProduct7>();
}

// A page with the given bits set (bit 0 the top bit of byte 0).
Page WithBits(std::initializer_list<int> set, Page p = {}) {
    for (int i : set)
        p[static_cast<std::size_t>(i / 8)] |= static_cast<std::uint8_t>(0x80 >> (i % 8));
    return p;
}

// Six 8-bit levels from bit 1 on.
Page LevelsPage(const std::array<int, 6>& levels) {
    bits::BitVector v;
    bits::ClearBits(v);
    for (int k = 0; k < 6; ++k)
        bits::WriteField(bits::BitField(v, 1 + 8 * k, 8 + 8 * k),
                         static_cast<std::uint64_t>(levels[static_cast<std::size_t>(k)]));
    Page p{};
    bits::PackBits(v, p.data(), 32);
    return p;
}

class TalvorOnDevice : public Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        for (const char* lib : {"libCorvaneKX2104Cfg.so", "libCorvaneKX2117.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << r.err;
        }
        KM7031Config config;
        config.second_vector_page = true;
        chip_.emplace(config);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_TRUE(Create());
        prg_ = programmer_.As<IProgrammer2>();
        ASSERT_TRUE(prg_);
        ASSERT_EQ(Fails(programmer_->Open(kWindow)), kOk);
        ASSERT_EQ(WhichChip(fLeft), "KM7031");
        ComPtr<IMemory> control;
        LONG result = 0;
        ASSERT_EQ(Fails(programmer_->Init(fLeft, control.put(), &result)), kOk);
    }
    void TearDown() override {
        prg_ = nullptr;
        Rig::TearDown();
    }

    std::optional<VirtualKM7031> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    ComPtr<IProgrammer2> prg_;
};

TEST_F(TalvorOnDevice, TrimmerLevelsAreReadWithTheRegistersSwitchedAndPutBack) {
    const Page a = WithBits({3, 183, 203}), b = WithBits({0, 137});
    chip_->set_registers(0, a);
    chip_->set_registers(8, b);
    chip_->set_registers(96, LevelsPage({200, 17, 34, 51, 68, 9}));
    const auto product = ProductOf(core_.get(), "CorvaneKX2104Cfg");
    const auto start = timing::now();
    INT levels[6] = {};
    LONG actual = 0;
    ASSERT_EQ(Fails(product->ReadTrimmerLevels(prg_.get(), fLeft, 6, levels, &actual)), kOk);
    ASSERT_EQ(actual, 6);
    EXPECT_EQ(std::vector<INT>(levels, levels + 6), (std::vector<INT>{9, 17, 34, 51, 68, 200}));
    EXPECT_GE(timing::now() - start, std::chrono::milliseconds(150));
    // the registers hold what they held before
    EXPECT_EQ(chip_->registers(0), a);
    EXPECT_EQ(chip_->registers(8), b);

    // the array form gives the same, at most Max
    SAFEARRAY* sa = nullptr;
    ASSERT_EQ(Fails(product->ReadTrimmerLevelsSafe(prg_.get(), fLeft, 2, &sa)), kOk);
    LONG ub = -1;
    ASSERT_EQ(SafeArrayGetUBound(sa, 1, &ub), S_OK);
    EXPECT_EQ(ub, 1);
    LONG* values = nullptr;
    ASSERT_EQ(SafeArrayAccessData(sa, reinterpret_cast<void**>(&values)), S_OK);
    EXPECT_EQ(values[0], 9);
    EXPECT_EQ(values[1], 17);
    SafeArrayUnaccessData(sa);
    SafeArrayDestroy(sa);

    // a device already in the wanted state: the registers are not written
    chip_->set_registers(0, Page{});
    chip_->set_registers(8, WithBits({157}));
    chip_->ClearLog();
    ASSERT_EQ(Fails(product->ReadTrimmerLevels(prg_.get(), fLeft, 6, levels, &actual)), kOk);
    for (const auto& x : chip_->log())
        EXPECT_EQ(x.command.find("register write"), std::string::npos) << x.command;
}

TEST_F(TalvorOnDevice, LowBatteryTonesOfKx2117SwitchTheVectorPage) {
    Page vectors{};
    for (std::size_t i = 0; i < vectors.size(); ++i)
        vectors[i] = static_cast<std::uint8_t>(0x20 + i);
    chip_->set_rom(255, vectors);
    const auto product = ProductOf(core_.get(), "CorvaneKX2117");
    VARIANT_BOOL exists = VARIANT_FALSE;
    ASSERT_EQ(product->VBatIDExists(&exists), S_OK);
    EXPECT_EQ(exists, VARIANT_TRUE);
    for (VARIANT_BOOL on : {VARIANT_FALSE, VARIANT_TRUE, VARIANT_FALSE}) {
        SCOPED_TRACE(on);
        ASSERT_EQ(Fails(product->VBatEnable(prg_.get(), fLeft, on)), kOk);
        Page expected = vectors;
        expected[30] = on ? 0x1C : 10;
        expected[31] = on ? 117 : 192;
        EXPECT_EQ(chip_->rom(255), expected);
        VARIANT_BOOL enabled = on ? VARIANT_FALSE : VARIANT_TRUE;
        ASSERT_EQ(Fails(product->IsVBatEnabled(prg_.get(), fLeft, &enabled)), kOk);
        EXPECT_EQ(enabled, on);
    }

    // KX2104Cfg has no low-battery id: refused, the device untouched
    const auto other = ProductOf(core_.get(), "CorvaneKX2104Cfg");
    const Page before = chip_->rom(255);
    ASSERT_EQ(other->VBatIDExists(&exists), S_OK);
    EXPECT_EQ(exists, VARIANT_FALSE);
    EXPECT_EQ(Fails(other->VBatEnable(prg_.get(), fLeft, VARIANT_TRUE)),
              Failure(0x800405F0u, "Disabling/enabling the lowbat feature is not supported for "
                                   "this library. [RUNDLE]"));
    EXPECT_EQ(chip_->rom(255), before);
}

TEST_F(TalvorOnDevice, UnlockEmptiesTheTrimmerEntriesOfBothVectorPages) {
    Page vectors{}, second{};
    vectors.fill(0x1C);
    second.fill(0x44);
    second[12] = 28;
    second[13] = 26;
    chip_->set_rom(255, vectors);
    chip_->set_rom(17, second);
    const auto product = ProductOf(core_.get(), "CorvaneKX2117");
    ASSERT_EQ(product->SetKey(prg_.get(), fLeft, nullptr), S_OK);
    VARIANT_BOOL flag = VARIANT_FALSE;
    ASSERT_EQ(product->HasKey(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_TRUE);
    ASSERT_EQ(Fails(product->UnlockDevice(prg_.get(), fLeft, nullptr)), kOk);
    ASSERT_EQ(product->HasKey(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    ASSERT_EQ(product->IsLocked(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
    Page expected = vectors;
    for (int e : {2, 3, 6, 7, 8, 9, 10, 11, 12, 13}) {
        expected[static_cast<std::size_t>(2 * e)] = 10;
        expected[static_cast<std::size_t>(2 * e + 1)] = 192;
    }
    EXPECT_EQ(chip_->rom(255), expected);
    second[13] = 18;
    EXPECT_EQ(chip_->rom(17), second);

    // with the device gone the unlock fails, and the flags are cleared all the same
    ASSERT_EQ(product->SetKey(prg_.get(), fLeft, nullptr), S_OK);
    box_->Attach(0, nullptr);
    EXPECT_TRUE(FAILED(product->UnlockDevice(prg_.get(), fLeft, nullptr)));
    com::ClearErrorInfo();
    ASSERT_EQ(product->HasKey(&flag), S_OK);
    EXPECT_EQ(flag, VARIANT_FALSE);
}

} // namespace
