// A KX2160 product end to end: VrlUSB over the virtual USB box to a virtual KM7049, on the
// virtual clock. Memories read into the product, one change written as only its pages, a
// burn, a fresh read; the control memory with the device's identity left as it was; the
// utilities the product forwards.
#include "../../../programmers/vrlusb/tests/fixture.h"

#include <set>

#include "bits/bitvector.h"
#include "brovik/product.h"
#include "testsupport/product_access.h"

namespace {

using namespace vrlusb_test;
using products_test::FromCatalog;
using products_test::ProductAt;
using products_test::SetValue;
using products_test::ValueOf;
using products_test::Values;
using simcontrollers::KM7049Config;
using simcontrollers::Page;
using simcontrollers::VirtualKM7049;

const Failure kOk{S_OK, "(succeeded)"};

ComPtr<IProduct2> FirstProduct(ICore* core, const char* library) {
    return ProductAt(FromCatalog(core, library).get(), 0);
}

// The internal list holds the fitting parameters and the external one the settings kept in control
// memory. EXPECT is used because ASSERT cannot appear in a function that returns a value.
ComPtr<IParameters> Params(IProduct* p, bool ext = false) {
    ComPtr<IParameters> out;
    EXPECT_EQ(ext ? p->get_ExtParameters(out.put()) : p->get_IntParameters(out.put()), S_OK);
    return out;
}

// The pages a memory would touch, taken from the start address of each of its requests. A page is
// 32 bytes, so address 64 is page 2, and several requests on one page count once.
std::set<LONG> PagesOf(IMemory* memory) {
    ComPtr<IRequests> requests;
    EXPECT_EQ(ComPtr<IMemory>(memory).As<IMemory2>()->get_Requests(requests.put()), S_OK);
    LONG n = 0;
    requests->get_Count(&n);
    std::set<LONG> pages;
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IRequest> r;
        requests->get_Item(i, r.put());
        LONG sub = 0;
        r->get_SubAddress(&sub);
        pages.insert(sub / 32);
    }
    return pages;
}

// Works on a copy of the page and returns it; both bit positions are inclusive, so 0 to 7 is one
// byte.
Page WithField(Page p, int first, int last, std::uint64_t value) {
    bits::BitVector v;
    bits::UnpackBits(v, p.data(), 32);
    bits::WriteField(bits::BitField(v, first, last), value);
    bits::PackBits(v, p.data(), 32);
    return p;
}

// Every test runs against a fresh virtual chip with a known identity, reached through an opened
// programmer on the left side. Tests change the chip either by burning through prg_ or directly
// through chip_, and read its ROM to see what really arrived.
class ProductOnDevice : public Rig {
protected:
    void SetUp() override {
        Rig::SetUp();
        // The product libraries are registered before any test looks them up by name in the
        // catalog.
        for (const char* lib : {"libCorvaneKX2160.so", "libCorvaneKX2112demo.so"}) {
            const auto r = RegsvrInStore({testsupport::BinDir() + "/" + lib});
            ASSERT_EQ(r.exit, 0) << r.err;
        }
        KM7049Config config;
        config.identity.hybrid = 4;
        config.identity.serial = 987654;
        config.identity.library = 127;
        config.identity.man = 1;
        config.identity.product = 9;
        config.valid = {true, true, true, true};
        chip_.emplace(config);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_TRUE(Create());
        prg_ = programmer_.As<IProgrammer2>();
        ASSERT_TRUE(prg_);
        OpenAndInit(fLeft);
    }
    void TearDown() override {
        // This extra reference to the programmer is dropped before the base class tears the
        // programmer down.
        prg_ = nullptr;
        Rig::TearDown();
    }

    // A new product that reads memory `memoryno` of the device.
    ComPtr<IProduct2> ReadInto(MemoryConstants kind, SHORT memoryno,
                               ComPtr<IMemory>* read = nullptr,
                               const char* library = "CorvaneKX2160") {
        const auto product = FirstProduct(core_.get(), library);
        ComPtr<IMemory> full;
        EXPECT_EQ(Fails(product->GetFull(kind, full.put())), kOk);
        // ReadEx takes the memory as an in/out pointer and may put another in its place. Ownership
        // therefore leaves the smart pointer for the call, and whatever comes back is attached
        // without a further reference.
        IMemory* inout = full.Detach();
        EXPECT_EQ(Fails(prg_->ReadEx(fLeft, memoryno, &inout)), kOk);
        full = ComPtr<IMemory>::Attach(inout);
        EXPECT_EQ(Fails(product->SetControllerMemoryEx(full.get())), kOk);
        if (read)
            *read = full;
        return product;
    }

    // A snapshot of one program's ROM, 16 pages each: program 1 is pages 16 to 31 of the chip,
    // indexed here from 0.
    std::vector<Page> Program(int memoryno) const {
        std::vector<Page> out;
        for (int p = 0; p < 16; ++p)
            out.push_back(chip_->rom(16 * memoryno + p));
        return out;
    }

    // The box is given a pointer to this chip. Members are destroyed in reverse order, so the
    // fixture's hold on the box ends before the chip does.
    std::optional<VirtualKM7049> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    ComPtr<IProgrammer2> prg_;
};

TEST_F(ProductOnDevice, ReadChangeOneParameterBurnAndReadBack) {
    // a fitting burned into program 1
    const auto fitter = FirstProduct(core_.get(), "CorvaneKX2160");
    const auto params = Params(fitter.get());
    SetValue(params.get(), "FEMode", 2); // directional: beta is carried
    SetValue(params.get(), "Beta", 40);
    SetValue(params.get(), "LTH3", 9);
    SetValue(params.get(), "CR2", 14);
    SetValue(params.get(), "EQ4Depth", 9);
    SetValue(params.get(), "Noise Reduction", 3);
    ComPtr<IMemory> image;
    ASSERT_EQ(Fails(fitter->GetControllerMemoryEx(fROM, fResistor, nullptr, image.put())), kOk);
    ASSERT_EQ(Fails(prg_->Burn(fLeft, 1, image.get(), VARIANT_FALSE)), kOk);

    // a product that reads it holds the same fitting
    ComPtr<IMemory> read;
    const auto reader = ReadInto(fResistor, 1, &read);
    const auto readParams = Params(reader.get());
    EXPECT_EQ(Values(readParams.get()), Values(params.get()));

    // the log of what the product holds, sent nowhere
    IMemory* since = read.Detach();
    ComPtr<IMemory> held;
    ASSERT_EQ(Fails(reader->GetControllerMemoryEx(fRAM, fResistor, &since, held.put())), kOk);
    // The product holds exactly what was read, so comparing it with the baseline leaves no page to
    // write.
    EXPECT_TRUE(PagesOf(held.get()).empty());

    // one change: only the pages it changes are written
    const std::vector<Page> before = Program(1);
    SetValue(readParams.get(), "LTH3", 12);
    ComPtr<IMemory> change;
    ASSERT_EQ(Fails(reader->GetControllerMemoryEx(fROM, fResistor, &since, change.put())), kOk);
    const std::set<LONG> pages = PagesOf(change.get());
    // LTH3 lies on page 2 alone, so going from 9 to 12 must not drag any other page into the
    // image.
    EXPECT_EQ(pages, (std::set<LONG>{2})) << pages.size();
    chip_->chip().ClearLog();
    ASSERT_EQ(Fails(prg_->Burn(fLeft, 1, change.get(), VARIANT_FALSE)), kOk);
    const std::vector<Page> after = Program(1);
    // Checked in both directions: a page in the image must have changed in ROM, and a page outside
    // it must be untouched.
    for (int p = 0; p < 16; ++p)
        EXPECT_EQ(before[static_cast<std::size_t>(p)] != after[static_cast<std::size_t>(p)],
                  pages.count(p) == 1)
            << "page " << p;
    // nothing changed since: nothing to write
    ComPtr<IMemory> none;
    // The previous call moved the baseline on to the image it built. Without that, page 2 would
    // turn up here again.
    ASSERT_EQ(reader->GetControllerMemoryEx(fROM, fResistor, &since, none.put()), S_OK);
    EXPECT_TRUE(PagesOf(none.get()).empty());
    since->Release();

    // a fresh read gives the parameters back, the change with them
    const auto again = ReadInto(fResistor, 1);
    EXPECT_EQ(Values(Params(again.get()).get()), Values(readParams.get()));
    EXPECT_EQ(ValueOf(Params(again.get()).get(), "LTH3"), 12);
    EXPECT_EQ(ValueOf(Params(again.get()).get(), "Beta"), 40);
}

TEST_F(ProductOnDevice, ControlMemoryKeepsTheDevicesIdentity) {
    const simcontrollers::KM7049Identity identity = chip_->identity();
    // The whole page is kept beside the decoded identity, so that bits the decoder does not report
    // can be compared as well.
    const Page identityPage = chip_->rom(63);
    ComPtr<IMemory> read;
    const auto product = ReadInto(fControl, 4, &read);
    const auto ext = Params(product.get(), true);
    // the part's empty battery settings are outside the parameter's range: its lowest value
    EXPECT_EQ(ValueOf(ext.get(), "LowBatThresh"), 0);
    SetValue(ext.get(), "LowBatThresh", 10);
    SetValue(ext.get(), "ExtVCRange", 5);
    SetValue(ext.get(), "PowerOnDelay", 7);
    SetValue(ext.get(), "LowBatMode", 2);
    // twice: from the memory read, then from what the first burn left
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        ComPtr<IMemory> image;
        // No baseline is passed, so the image is not reduced to changed pages.
        ASSERT_EQ(Fails(product->GetControllerMemoryEx(fROM, fControl, nullptr, image.put())), kOk);
        // The identity page is part of what gets written, so the identity survives only if the
        // image carries the device's own bits.
        EXPECT_TRUE(PagesOf(image.get()).count(63));
        ASSERT_EQ(Fails(prg_->Burn(fLeft, 4, image.get(), VARIANT_FALSE)), kOk);
        const simcontrollers::KM7049Identity now = chip_->identity();
        EXPECT_EQ(now.serial, identity.serial);
        EXPECT_EQ(now.hybrid, identity.hybrid);
        EXPECT_EQ(now.library, identity.library);
        EXPECT_EQ(now.product, identity.product);
        EXPECT_EQ(now.man, identity.man);
        EXPECT_EQ(now.extra, identity.extra);
        EXPECT_TRUE(chip_->identity_signed());
        bits::BitVector was, is;
        const Page p = chip_->rom(63);
        bits::UnpackBits(was, identityPage.data(), 32);
        bits::UnpackBits(is, p.data(), 32);
        // Bits 154 to 255, up to the end of the page, must match the original exactly; the bits
        // below them are left out of the comparison.
        EXPECT_EQ(bits::ReadField(bits::BitField(is, 154, 255)),
                  bits::ReadField(bits::BitField(was, 154, 255)));
    }
    const auto fresh = ReadInto(fControl, 4);
    const auto back = Params(fresh.get(), true);
    EXPECT_EQ(ValueOf(back.get(), "LowBatThresh"), 10);
    EXPECT_EQ(ValueOf(back.get(), "ExtVCRange"), 5);
    EXPECT_EQ(ValueOf(back.get(), "PowerOnDelay"), 7);
    EXPECT_EQ(ValueOf(back.get(), "LowBatMode"), 2);
    // a product that never read this device's control memory writes none
    const auto other = FirstProduct(core_.get(), "CorvaneKX2160");
    ComPtr<IMemory> refused;
    EXPECT_EQ(Fails(other->GetControllerMemoryEx(fROM, fControl, nullptr, refused.put())).hr,
              0x800405E9u);
}

// Every hybrid configuration parameter through a burn and a fresh read, across its range.
TEST_F(ProductOnDevice, HybridConfigurationComesBackFromTheDevice) {
    const auto product = ReadInto(fControl, 4);
    const auto ext = Params(product.get(), true);
    LONG n = 0;
    ext->get_Count(&n);
    for (LONG step = 0; step <= 20; ++step) {
        SCOPED_TRACE(step);
        std::vector<LONG> set;
        for (LONG i = 0; i < n; ++i) {
            com::Variant key(i);
            ComPtr<IParameter> p;
            ext->get_Item(&key, p.put());
            LONG max = 0;
            p->get_Max(&max);
            // The step moves each parameter through its range and 5 * i shifts neighbours apart,
            // so that a mix-up between two of them shows. With i = 2, a maximum of 3 and step 1
            // the value is 11 % 4 = 3. The 21 steps reach every value of a parameter whose maximum
            // is 20 or less.
            const LONG v = (step + 5 * i) % (max + 1);
            p->put_Value(v);
            set.push_back(v);
        }
        ComPtr<IMemory> image;
        ASSERT_EQ(Fails(product->GetControllerMemoryEx(fROM, fControl, nullptr, image.put())), kOk);
        ASSERT_EQ(Fails(prg_->Burn(fLeft, 4, image.get(), VARIANT_FALSE)), kOk);
        // A new product does the reading, so the values come from the device and not from the
        // product that set them.
        EXPECT_EQ(Values(Params(ReadInto(fControl, 4).get(), true).get()), set);
    }
    EXPECT_EQ(chip_->identity().serial, 987654u);
}

TEST_F(ProductOnDevice, UtilitiesAndFeatureVersions) {
    const auto product = FirstProduct(core_.get(), "CorvaneKX2160");
    const auto orsena = product.As<IOrsenaProduct4>();
    ASSERT_EQ(Fails(orsena->Mute(prg_.get(), fLeft, VARIANT_TRUE)), kOk);
    EXPECT_TRUE(chip_->muted());
    ASSERT_EQ(Fails(orsena->Mute(prg_.get(), fLeft, VARIANT_FALSE)), kOk);
    EXPECT_FALSE(chip_->muted());
    // Decoded, 0x85 is 2.5, 0x86 is 2.6, 0x89 is 2.9 and 0xC0 is 3.0. Feature 1 is thus refused at
    // 2.5 and offered from 2.6, feature 2 is refused at 2.9 and offered at 3.0, feature 0 is
    // offered even at 0.0, and feature 3 is refused even at 3.9.
    struct Case {
        std::uint8_t version;
        INT feature;
        VARIANT_BOOL compatible;
    };
    // the version byte: major in its top two bits, minor in the six below
    for (const Case& c :
         {Case{0x85, 1, VARIANT_FALSE}, Case{0x86, 1, VARIANT_TRUE}, Case{0xC0, 1, VARIANT_TRUE},
          Case{0x89, 2, VARIANT_FALSE}, Case{0xC0, 2, VARIANT_TRUE}, Case{0x00, 0, VARIANT_TRUE},
          Case{0xC9, 3, VARIANT_FALSE}}) {
        chip_->set_register_group(6, WithField(Page{}, 0, 7, c.version));
        // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that leaves the result
        // unwritten fails the comparison.
        VARIANT_BOOL result = 7;
        ASSERT_EQ(Fails(orsena->IsFeatureCompatible(c.feature, prg_.get(), fLeft, &result)), kOk);
        EXPECT_EQ(result, c.compatible) << std::hex << int(c.version) << " " << c.feature;
    }
    INT major = -1, minor = -1;
    ASSERT_EQ(orsena->ReadAlgVersion(prg_.get(), fLeft, &major, &minor), S_OK);
    // The register still holds 0xC9 from the last case: top bits 11 give 3, and the low six,
    // 001001, give 9.
    EXPECT_EQ(major, 3);
    EXPECT_EQ(minor, 9);
    ASSERT_EQ(Fails(prg_->SwitchToMemory(fLeft, 2)), kOk);
    INT memory = -1;
    ASSERT_EQ(Fails(orsena->get_ReadMemNo(prg_.get(), fLeft, &memory)), kOk);
    EXPECT_EQ(memory, 2);
    // a failing read reports its failure and offers no feature
    box_->Attach(0, nullptr);
    VARIANT_BOOL result = VARIANT_TRUE;
    // Feature 0 was offered at version 0.0, so a false result here can come only from the failed
    // read.
    EXPECT_TRUE(FAILED(orsena->IsFeatureCompatible(0, prg_.get(), fLeft, &result)));
    EXPECT_EQ(result, VARIANT_FALSE);
    com::ClearErrorInfo();
}

} // namespace
