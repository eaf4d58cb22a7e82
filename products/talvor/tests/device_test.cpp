// The Talvor products end to end: VrlUSB over the virtual USB box to a virtual KM7031, on the
// virtual clock. The base configuration load, memories written, burnt and read back, trimmer
// and volume-control levels, the low-battery tones, the device lock and unlock, as the device
// keeps them by page.
#include "../../../programmers/vrlusb/tests/fixture.h"

#include "bits/bitvector.h"
#include "brovik/product.h"
#include "testsupport/product_access.h"
#include "virtualcontrollers/virtual_km7031.h"

namespace {

using namespace vrlusb_test;
using products_test::FromCatalog;
using products_test::ProductAt;
using products_test::Values;
using simcontrollers::KM7031Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7031;

const Failure kOk{S_OK, "(succeeded)"};

struct ConfigurationRow {
    int page;
    Page bytes;
};
// The shipped base configuration pages, as the library takes them.
const ConfigurationRow kKx2104CfgPages[] = {
#include "talvor/CorvaneKX2104Cfg.pages.inc"
};

int WordAt(const Page& page, int index) {
    return page[static_cast<std::size_t>(2 * index)] << 8 |
           page[static_cast<std::size_t>(2 * index + 1)];
}

ComPtr<IParameters> Params(IUnknown* product, bool ext = false) {
    ComPtr<IProduct> p;
    EXPECT_EQ(product->QueryInterface(IProduct::iid, p.put_void()), S_OK);
    ComPtr<IParameters> out;
    EXPECT_EQ(ext ? p->get_ExtParameters(out.put()) : p->get_IntParameters(out.put()), S_OK);
    return out;
}

LONG RequestCount(IMemory* memory) {
    ComPtr<IRequests> requests;
    EXPECT_EQ(ComPtr<IMemory>(memory).As<IMemory2>()->get_Requests(requests.put()), S_OK);
    LONG n = 0;
    requests->get_Count(&n);
    return n;
}

ComPtr<ITalvorProduct7> ProductOf(ICore* core, const char* library, LONG index = 0) {
    return ProductAt(FromCatalog(core, library).get(), index).As<ITalvorProduct7>();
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

TEST_F(TalvorOnDevice, BaseConfigurationIsBurntInTheLoadsOrderAndReadsBackAsSent) {
    const auto product = ProductOf(core_.get(), "CorvaneKX2104Cfg");
    chip_->ClearLog();
    ASSERT_EQ(Fails(product->ProgramBaseConfig(prg_.get(), fLeft, VARIANT_FALSE)), kOk);
    // the pages in row order, the LUT pages in placement order, the vector page: one burn
    std::vector<std::string> expected;
    for (const auto& row : kKx2104CfgPages)
        expected.push_back("page write " + std::to_string(row.page));
    for (int p : {251, 252, 253, 254, 92, 255})
        expected.push_back("page write " + std::to_string(p));
    std::vector<std::string> writes;
    for (const auto& x : chip_->log())
        if (x.command.find("write") != std::string::npos)
            writes.push_back(x.command);
    EXPECT_EQ(writes, expected);
    EXPECT_EQ(writes.size(), 87u);

    // the device holds the program with the patch words in place, the zero pages and the
    // vector page with its trimmer entries empty
    for (const auto& row : kKx2104CfgPages) {
        Page want = row.bytes;
        auto patch = [&](int page, int index, int word) {
            if (row.page == page) {
                want[static_cast<std::size_t>(2 * index)] = static_cast<std::uint8_t>(word >> 8);
                want[static_cast<std::size_t>(2 * index + 1)] = static_cast<std::uint8_t>(word);
            }
        };
        patch(52, 13, 0x4C01); // 0x4C00 or the highest memory number
        patch(80, 13, 0x7409);
        patch(89, 3, 0x6002);
        patch(94, 0, 0x7403);
        if (row.page < 251) {
            EXPECT_EQ(chip_->rom(row.page), want) << "page " << row.page;
        }
    }
    EXPECT_EQ(WordAt(chip_->rom(52), 13), 0x4C01);
    for (int p : {251, 252, 253, 254})
        EXPECT_EQ(chip_->rom(p), Page{}) << "page " << p;
    const Page vectors = chip_->rom(255);
    for (int e = 6; e <= 13; ++e)
        EXPECT_EQ(WordAt(vectors, e), 0x0AC0) << e;
    EXPECT_EQ(WordAt(vectors, 15), 0x0AC0); // no low-battery tone in this library
    VARIANT_BOOL locked = VARIANT_TRUE;
    ASSERT_EQ(product->IsLocked(&locked), S_OK);
    EXPECT_EQ(locked, VARIANT_FALSE);

    // twice in a row, verified
    ASSERT_EQ(Fails(product->ProgramBaseConfig(prg_.get(), fLeft, VARIANT_TRUE)), kOk);
    // no LUT belongs to a single memory: nothing is sent
    chip_->ClearLog();
    ASSERT_EQ(Fails(product->BurnMemSpecificLUT(prg_.get(), fLeft, 1, VARIANT_TRUE)), kOk);
    EXPECT_TRUE(chip_->log().empty());
}

TEST_F(TalvorOnDevice, LockBitOfTheControlMemoryRefusesTheLoadWithoutTraffic) {
    const auto product = ProductOf(core_.get(), "CorvaneKX2117");
    // a control memory as the device keeps it, with the lock bit of page 62 set
    ComPtr<IProduct2> p2 = product.As<IProduct2>();
    ComPtr<IMemory> full;
    ASSERT_EQ(Fails(p2->GetFull(fControl, full.put())), kOk);
    IMemory* inout = full.Detach();
    ASSERT_EQ(Fails(prg_->ReadEx(fLeft, -1, &inout)), kOk);
    full = ComPtr<IMemory>::Attach(inout);
    // page 62 of a burnt control memory first, so that the rest decodes as the device's
    ComPtr<IMemory> image;
    ASSERT_EQ(Fails(p2->GetControllerMemoryEx(fROM, fControl, nullptr, image.put())), kOk);
    ASSERT_EQ(Fails(prg_->Burn(fLeft, -1, image.get(), VARIANT_FALSE)), kOk);
    chip_->set_rom(62, WithBits({157}, chip_->rom(62)));
    full.reset();
    ASSERT_EQ(Fails(p2->GetFull(fControl, full.put())), kOk);
    inout = full.Detach();
    ASSERT_EQ(Fails(prg_->ReadEx(fLeft, -1, &inout)), kOk);
    full = ComPtr<IMemory>::Attach(inout);
    ASSERT_EQ(Fails(p2->SetControllerMemoryEx(full.get())), kOk);
    VARIANT_BOOL locked = VARIANT_FALSE;
    ASSERT_EQ(product->IsLocked(&locked), S_OK);
    EXPECT_EQ(locked, VARIANT_TRUE);
    chip_->ClearLog();
    EXPECT_EQ(Fails(product->ProgramBaseConfig(prg_.get(), fLeft, VARIANT_TRUE)),
              Failure(E_ACCESSDENIED, "The device is already locked.  It must be unlocked "
                                      "before a new configuration can be loaded."));
    EXPECT_TRUE(chip_->log().empty());
    // unlocked, the load goes ahead
    ASSERT_EQ(Fails(product->UnlockDevice(prg_.get(), fLeft, nullptr)), kOk);
    ASSERT_EQ(Fails(product->ProgramBaseConfig(prg_.get(), fLeft, VARIANT_TRUE)), kOk);
    // the low-battery tone entry of KX2117's program is on
    EXPECT_EQ(WordAt(chip_->rom(255), 15), 0x1C75);
}

TEST_F(TalvorOnDevice, MemoriesAreWrittenBurntAndReadBack) {
    const auto fitter = ProductOf(core_.get(), "CorvaneKX2117");
    const auto params = Params(fitter.get());
    // a fitting of a few settings away from their defaults
    for (const auto& [name, value] : std::vector<std::pair<const char*, LONG>>{{"Crossover", 5},
                                                                               {"CR1", 3},
                                                                               {"CR2", 4},
                                                                               {"AGCO", 10},
                                                                               {"WidebandGain", 3},
                                                                               {"TH1", 2}}) {
        com::Variant key(name);
        ComPtr<IParameter> p;
        ASSERT_EQ(params->get_Item(&key, p.put()), S_OK) << name;
        ASSERT_EQ(p->put_Value(value), S_OK) << name;
    }
    const auto p2 = fitter.As<IProduct2>();
    ComPtr<IMemory> image;
    ASSERT_EQ(Fails(p2->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put())), kOk);
    EXPECT_EQ(RequestCount(image.get()), 12); // pages 1-9, 11 and the scratch pages 12, 13
    ASSERT_EQ(Fails(prg_->Burn(fLeft, 1, image.get(), VARIANT_FALSE)), kOk);
    // and into the registers, to hear it now
    ComPtr<IMemory> live;
    ASSERT_EQ(Fails(p2->GetControllerMemoryEx(fRegisters, fResistor, nullptr, live.put())), kOk);
    ASSERT_EQ(Fails(prg_->Write(fLeft, 1, live.get())), kOk);

    // a product that reads memory 1 holds the same fitting
    const auto reader = ProductOf(core_.get(), "CorvaneKX2117");
    const auto r2 = reader.As<IProduct2>();
    ComPtr<IMemory> full;
    ASSERT_EQ(Fails(r2->GetFull(fResistor, full.put())), kOk);
    IMemory* inout = full.Detach();
    ASSERT_EQ(Fails(prg_->ReadEx(fLeft, 1, &inout)), kOk);
    full = ComPtr<IMemory>::Attach(inout);
    ASSERT_EQ(Fails(r2->SetControllerMemoryEx(full.get())), kOk);
    // the device gave back every page as burnt: the same parameters as the image itself gives
    const auto direct = ProductOf(core_.get(), "CorvaneKX2117");
    ASSERT_EQ(Fails(direct.As<IProduct2>()->SetControllerMemoryEx(image.get())), kOk);
    const std::vector<LONG> read = Values(Params(reader.get()).get());
    EXPECT_EQ(read, Values(Params(direct.get()).get()));
    // Crossover, CR1, CR2, WidebandGain, and the lower threshold, which the pages hold
    // referred to the detector's level
    for (LONG i : {0, 3, 4, 20, 2})
        EXPECT_EQ(read[static_cast<std::size_t>(i)],
                  Values(params.get())[static_cast<std::size_t>(i)])
            << i;
    // the log of what it holds: a second image with nothing changed has nothing to write
    IMemory* since = full.Detach();
    ComPtr<IMemory> first, none;
    ASSERT_EQ(Fails(r2->GetControllerMemoryEx(fROM, fResistor, &since, first.put())), kOk);
    ASSERT_EQ(Fails(r2->GetControllerMemoryEx(fROM, fResistor, &since, none.put())), kOk);
    EXPECT_EQ(RequestCount(none.get()), 0);
    since->Release();
}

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

    // the volume control: the sixth level as read (the first after the exchange) over the
    // range of page 63 (255 on a device that has not been read)
    const auto utilities = product.As<IProductWithUtilities5>();
    double vc = -1;
    ASSERT_EQ(Fails(utilities->ReadVCLevel(prg_.get(), fLeft, &vc)), kOk);
    EXPECT_DOUBLE_EQ(vc, 9.0 / 255.0);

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

// A part that was never calibrated holds no clock: its pages give no frequency scale, so the
// product refuses them instead of deriving levels from nothing.
TEST_F(TalvorOnDevice, APartWithoutClockPageIsRefusedWithTheConfigurationText) {
    chip_->set_rom(62, Page{});
    chip_->set_rom(63, Page{});
    const auto reader = ProductOf(core_.get(), "CorvaneKX2104Cfg");
    const auto r2 = reader.As<IProduct2>();
    // the control memory carries the part's own pages; the memory read after it is refused
    ComPtr<IMemory> control;
    ASSERT_EQ(Fails(r2->GetFull(fControl, control.put())), kOk);
    IMemory* own = control.Detach();
    ASSERT_EQ(Fails(prg_->ReadEx(fLeft, 0, &own)), kOk);
    control = ComPtr<IMemory>::Attach(own);
    ASSERT_EQ(Fails(r2->SetControllerMemoryEx(control.get())), kOk);
    ComPtr<IMemory> full;
    ASSERT_EQ(Fails(r2->GetFull(fResistor, full.put())), kOk);
    IMemory* inout = full.Detach();
    ASSERT_EQ(Fails(prg_->ReadEx(fLeft, 1, &inout)), kOk);
    full = ComPtr<IMemory>::Attach(inout);
    const std::vector<LONG> before = Values(Params(reader.get()).get());
    EXPECT_TRUE(FAILED(r2->SetControllerMemoryEx(full.get())));
    const std::string text = com::TakeErrorDescription();
    EXPECT_NE(text.find("An unrecoverable configuration problem occurred."), std::string::npos)
        << text;
    EXPECT_EQ(Values(Params(reader.get()).get()), before);
}

} // namespace
