// Memory images: the requests of an image, change detection against the previous image,
// decoding with the completeness check, and the scratch pages; on a core made in process.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>
#include <vector>

#include "incore.h"
#include "testing/errors.h"
#include "vexal/vexal.h"

namespace {

using namespace vexal;
using testsupport::Fails;
using testsupport::Failure;

// Comparing Fails(call) with this rather than comparing the code with S_OK lets a failing test
// show the error text along with the code.
const Failure kOk{S_OK, "(succeeded)"};

// The default code goes with the refusals of the memory operations. Settings that fail their
// checks carry 0x800405E8 instead, so those tests pass the code themselves.
Failure Message(int row, std::uint32_t hr = 0x800405E9u) {
    return Failure{hr, std::string(MessageText(row))};
}

// What a request carries: address, sub-address, absolute, data.
struct Req {
    LONG address;
    // The page number times 32 plus an offset that depends on the location, so page 47 in ROM is
    // 47 * 32 + 8 = 1512, and dividing by 32 gives the page back.
    LONG sub;
    bool absolute;
    // Empty for a request that names a page without carrying bytes, as those of GetFull do.
    std::vector<std::uint8_t> data;
    bool operator==(const Req&) const = default;
};

// The collection belongs to the memory and is not a copy: tests add, clear and alter requests
// through it and expect the layer to see the change in the same memory.
ComPtr<IRequests> RequestsOf(IMemory* m) {
    ComPtr<IMemory2> m2;
    EXPECT_EQ(m->QueryInterface(IMemory2::iid, m2.put_void()), S_OK);
    ComPtr<IRequests> r;
    EXPECT_EQ(m2->get_Requests(r.put()), S_OK);
    return r;
}

// Takes a snapshot of the requests in their order. The result owns its bytes, so it stays valid
// after the memory it came from is released or changed.
std::vector<Req> List(IMemory* m) {
    std::vector<Req> out;
    ComPtr<IRequests> requests = RequestsOf(m);
    LONG n = 0;
    requests->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        ComPtr<IRequest> r;
        EXPECT_EQ(requests->get_Item(i, r.put()), S_OK);
        Req q{};
        VARIANT_BOOL abs = VARIANT_FALSE;
        r->get_Address(&q.address);
        r->get_SubAddress(&q.sub);
        r->get_AbsoluteAddress(&abs);
        q.absolute = abs != VARIANT_FALSE;
        // Room for twice a 32-byte page, so that a request longer than a page shows up as a wrong
        // size instead of being cut to the expected one. The vector is then trimmed to what
        // GetData reported, which may be 0.
        q.data.resize(64);
        LONG actual = 0;
        r->GetData(64, q.data.data(), &actual);
        q.data.resize(static_cast<std::size_t>(actual));
        out.push_back(q);
    }
    return out;
}

// Keeps the size of each request but drops its bytes, for tests that care about which pages are
// addressed and in what order.
std::vector<std::tuple<LONG, LONG, bool, std::size_t>> Shape(IMemory* m) {
    std::vector<std::tuple<LONG, LONG, bool, std::size_t>> out;
    for (const Req& r : List(m))
        out.emplace_back(r.address, r.sub, r.absolute, r.data.size());
    return out;
}

class VexalMemory : public brovik_test::InCore {
protected:
    void SetUp() override {
        InCore::SetUp();
        vexal_ = std::make_unique<Vexal>();
        ASSERT_EQ(vexal_->Initialise(core_.get()), S_OK);
        // With page 14 registered, a full ROM image of the resistor kind has eight requests: pages
        // 0 to 6 and then this one. The counts and the index 7 used below depend on it.
        ASSERT_EQ(vexal_->AddScratchPage(14), S_OK);
    }
    // The layer lets go of the core before the core goes.
    void TearDown() override {
        vexal_.reset();
        InCore::TearDown();
    }

    // A memory of the kind with no requests, as a first log.
    ComPtr<IMemory> EmptyLog(MemoryConstants kind) {
        // GetFull supplies a memory of the right kind, and the copy made with VARIANT_FALSE leaves
        // its requests behind. Passing such a log differs from passing none: it asks for change
        // detection and gets a log back.
        ComPtr<IMemory> full;
        EXPECT_EQ(vexal_->GetFull(kind, full.put()), S_OK);
        ComPtr<IMemory2> m2;
        full->QueryInterface(IMemory2::iid, m2.put_void());
        ComPtr<IMemory> copy;
        EXPECT_EQ(m2->Copy(VARIANT_FALSE, copy.put()), S_OK);
        return copy;
    }

    // A null since asks for an image without a log. Otherwise since goes in as the previous log
    // and comes back as the renewed one, so successive calls with the same pointer form a chain.
    // The settings are taken by value, so the caller's record stays as it was.
    ComPtr<IMemory> Image(LocationConstants loc, MemoryConstants kind, ComPtr<IMemory>* since,
                          VexalSettings settings = {}) {
        ComPtr<IMemory> out;
        // Ownership moves into the raw pointer for the call and is taken back by Attach
        // afterwards. If since kept its reference too, one reference would be released twice.
        IMemory* raw = since != nullptr ? since->Detach() : nullptr;
        // EXPECT and not ASSERT, because the fatal form needs a function returning void. After a
        // failure the caller may therefore receive an empty pointer.
        EXPECT_EQ(Fails(vexal_->GetControllerMemoryEx(loc, kind, since != nullptr ? &raw : nullptr,
                                                      &settings, out.put())),
                  kOk);
        if (since != nullptr)
            *since = ComPtr<IMemory>::Attach(raw);
        return out;
    }

    std::unique_ptr<Vexal> vexal_;
};

TEST_F(VexalMemory, NothingWorksBeforeInitialise) {
    Vexal fresh;
    ComPtr<IMemory> m;
    VexalSettings s;
    EXPECT_EQ(Fails(fresh.GetControllerMemoryEx(fROM, fResistor, nullptr, &s, m.put())),
              Message(0));
    EXPECT_EQ(Fails(fresh.GetFull(fControl, m.put())), Message(0));
    EXPECT_EQ(Fails(fresh.DecodeMemory(nullptr, &s)), Message(0));
    EXPECT_FALSE(fresh.Initialised());
    EXPECT_TRUE(vexal_->Initialised());
}

TEST_F(VexalMemory, ScratchPageRegistration) {
    Vexal v;
    ASSERT_EQ(v.Initialise(core_.get()), S_OK);
    // Of the sixteen page numbers, 7 and 14 are accepted while their neighbours 6 and 15 give row
    // 37. Numbers outside 0..15 give a different row, 22.
    for (auto [page, expected] : {std::pair{15, Message(37)},
                                  {6, Message(37)},
                                  {0, Message(37)},
                                  {16, Message(22)},
                                  {-1, Message(22)},
                                  {7, kOk},
                                  {14, kOk}}) {
        EXPECT_EQ(Fails(v.AddScratchPage(page)), expected) << page;
    }
    // Starts at 2 because the loop above already registered pages 7 and 14. Fourteen more make 16,
    // and repeating page 9 shows that a duplicate takes up a place of its own.
    for (int i = 2; i < 16; ++i)
        ASSERT_EQ(v.AddScratchPage(9), S_OK);
    EXPECT_EQ(Fails(v.AddScratchPage(9)), Message(40)); // a 17th is refused
}

TEST_F(VexalMemory, ImagesWithoutALogWriteEveryPageOfTheirKind) {
    using Shape_t = std::vector<std::tuple<LONG, LONG, bool, std::size_t>>;
    // The offset within each page's 32 sub-addresses selects the target: 8 for ROM, 16 for
    // registers, 24 for both. The scratch page goes out at offset 8 even when the others use 24,
    // and is absent from a registers image.
    auto resistor = [](LONG offset, bool scratch) {
        Shape_t s;
        for (LONG p = 0; p <= 6; ++p)
            s.emplace_back(6, p * 32 + offset, false, 32);
        if (scratch)
            s.emplace_back(6, 14 * 32 + 8, false, 32);
        return s;
    };
    EXPECT_EQ(Shape(Image(fROM, fResistor, nullptr).get()), resistor(8, true));
    EXPECT_EQ(Shape(Image(fRegisters, fResistor, nullptr).get()), resistor(16, false));
    EXPECT_EQ(Shape(Image(fROMandRegisters, fResistor, nullptr).get()), resistor(24, true));
    EXPECT_EQ(Shape(Image(fRAM, fResistor, nullptr).get()), Shape_t{});
    // Control pages go out from the highest to the lowest and with absolute addressing. This order
    // also fixes the rows of a control log, which the bit comparison test addresses by index.
    EXPECT_EQ(Shape(Image(fROM, fControl, nullptr).get()), (Shape_t{{6, 63 * 32 + 8, true, 32},
                                                                    {6, 47 * 32 + 8, true, 32},
                                                                    {6, 31 * 32 + 8, true, 32},
                                                                    {6, 11 * 32 + 8, true, 32}}));
    EXPECT_EQ(Shape(Image(fROM, fStorage, nullptr).get()), Shape_t{});

    // the pages are the ones the page builders give, the scratch page the raw one
    VexalSettings s;
    s.RawPages[14][3] = 0x5A;
    const std::vector<Req> reqs = List(Image(fROM, fResistor, nullptr, s).get());
    VexalSettings built = s;
    // BuildPage works from the computed dynamics values, which s does not have yet since Image
    // worked on its own copy. Without this step the expected pages would be built from a different
    // record than the image.
    vexal_->ComputeDynamics(false, &built);
    for (int p = 0; p <= 6; ++p) {
        PageImage page{};
        BuildPage(p, built, *vexal_->DeviceConfig(), GainSteps::HalfDb, page);
        EXPECT_EQ(reqs[static_cast<std::size_t>(p)].data,
                  std::vector<std::uint8_t>(page.begin(), page.end()))
            << p;
    }
    EXPECT_EQ(reqs[7].data[3], 0x5A);
}

TEST_F(VexalMemory, KindsOutsideTheImagesAreRefused) {
    ComPtr<IMemory> m;
    VexalSettings s;
    // Scratch is a valid kind that has no image, so it gets a row of its own, whereas a value
    // outside the enumeration is an invalid argument. GetFull does accept fScratch.
    EXPECT_EQ(Fails(vexal_->GetControllerMemoryEx(fROM, fScratch, nullptr, &s, m.put())),
              Message(39));
    EXPECT_EQ(
        vexal_->GetControllerMemoryEx(fROM, static_cast<MemoryConstants>(4), nullptr, &s, m.put()),
        static_cast<HRESULT>(0x800A0005));
    // This result was compared directly instead of through Fails, so the error object is still set
    // on the thread and could be picked up by a later check.
    com::ClearErrorInfo();
    EXPECT_EQ(vexal_->GetFull(static_cast<MemoryConstants>(7), m.put()),
              static_cast<HRESULT>(0x800A0005));
    com::ClearErrorInfo();
}

TEST_F(VexalMemory, SettingsThatFailTheirChecksBuildNoImage) {
    VexalSettings loud;
    loud.VolumeControlDb = 1; // above 0 dB
    ComPtr<IMemory> m;
    EXPECT_EQ(Fails(vexal_->GetControllerMemoryEx(fROM, fResistor, nullptr, &loud, m.put())),
              Message(15, 0x800405E8u));
    // The refusal comes before anything is handed out, so the caller's pointer stays empty.
    EXPECT_FALSE(m);
}

TEST_F(VexalMemory, ASecondImageOfTheSameSettingsWritesNothing) {
    ComPtr<IMemory> since = EmptyLog(fResistor);
    // Against an empty log every page counts as changed: seven built pages and the scratch page.
    EXPECT_EQ(List(Image(fROM, fResistor, &since).get()).size(), 8u);
    ASSERT_TRUE(since);
    EXPECT_EQ(Shape(since.get()).size(), 8u);
    EXPECT_EQ(List(since.get())[0].address, 0); // bookkeeping, never sent
    EXPECT_EQ(List(Image(fROM, fResistor, &since).get()).size(), 0u);

    VexalSettings changed;
    changed.BandAttenuation[3] = 7;
    const std::vector<Req> one = List(Image(fROM, fResistor, &since, changed).get());
    ASSERT_EQ(one.size(), 1u);
    // All twelve attenuations lie in page 0, so one changed value rewrites the page at 0 * 32 + 8
    // and nothing else.
    EXPECT_EQ(one[0].sub, 8);
    // Built on changed and not on the defaults, because the log now holds changed. From the
    // defaults page 0 would differ as well and two requests would come out.
    VexalSettings scratch = changed;
    scratch.RawPages[14][0] = 1;
    const std::vector<Req> raw = List(Image(fROM, fResistor, &since, scratch).get());
    ASSERT_EQ(raw.size(), 1u);
    EXPECT_EQ(raw[0].sub, 14 * 32 + 8);
    // fRAM writes nothing and still renews the log
    EXPECT_EQ(List(Image(fRAM, fResistor, &since, changed).get()).size(), 0u);
    // The fRAM call put the page 14 of changed into the log, so the scratch byte counts as new
    // again. Had the log been left alone, this would be 0.
    EXPECT_EQ(List(Image(fROM, fResistor, &since, scratch).get()).size(), 1u);
}

TEST_F(VexalMemory, OnlyTheSignificantBitsOfPages63And31AreCompared) {
    ComPtr<IMemory> since = EmptyLog(fControl);
    // Run for its effect on the log, which now holds pages 63, 47, 31 and 11 as rows 0 to 3.
    Image(fROM, fControl, &since);
    // Bits beyond the significant ones of page 63 (row 0 of the log: 154..255) and page 31
    // (row 2: 252..255), then bit 153 of page 63.
    auto tamper = [&](LONG index, int bit) {
        ComPtr<IRequest> r;
        ASSERT_EQ(RequestsOf(since.get())->get_Item(index, r.put()), S_OK);
        std::vector<std::uint8_t> d(32);
        LONG n = 0;
        r->GetData(32, d.data(), &n);
        // Bits count from the most significant end of each byte: bit 153 is byte 19, mask 0x80 >>
        // 1 = 0x40. The exclusive or guarantees a difference whatever the page holds.
        d[static_cast<std::size_t>(bit / 8)] ^= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        ASSERT_EQ(r->SetData(32, d.data()), S_OK);
    };
    for (int bit : {154, 200, 255})
        tamper(0, bit);
    for (int bit : {252, 255})
        tamper(2, bit);
    EXPECT_EQ(List(Image(fROM, fControl, &since).get()).size(), 0u);
    // The last significant bit of each page, one below the first ignored one: 153 against 154 and
    // 251 against 252. This pins both limits from either side.
    tamper(0, 153);
    tamper(2, 251);
    const std::vector<Req> written = List(Image(fROM, fControl, &since).get());
    ASSERT_EQ(written.size(), 2u);
    EXPECT_EQ(written[0].sub, 63 * 32 + 8);
    EXPECT_EQ(written[1].sub, 31 * 32 + 8);
}

TEST_F(VexalMemory, GetFullNamesTheEnabledPagesOfAKind) {
    using Shape_t = std::vector<std::tuple<LONG, LONG, bool, std::size_t>>;
    ComPtr<IMemory> m;
    // The zeros switch off page 2 of the resistor rows and page 47 of the control rows, and the
    // last two arguments end up in SamplingSelect and DeviceValue.
    ASSERT_EQ(vexal_->SetupRows({1, 1, 0, 1, 1, 1, 1}, {1, 0, 1, 1}, 0, 2), S_OK);
    EXPECT_EQ(vexal_->DeviceConfig()->SamplingSelect, 0);
    EXPECT_EQ(vexal_->DeviceConfig()->DeviceValue, 2);
    ASSERT_EQ(vexal_->GetFull(fResistor, m.put()), S_OK);
    // Sub-address 72, page 2, is missing from the run. The registered scratch page follows at 14 *
    // 32 + 8 = 456 without having a flag in SetupRows.
    EXPECT_EQ(Shape(m.get()), (Shape_t{{6, 8, false, 0},
                                       {6, 40, false, 0},
                                       {6, 104, false, 0},
                                       {6, 136, false, 0},
                                       {6, 168, false, 0},
                                       {6, 200, false, 0},
                                       {6, 456, false, 0}}));
    ASSERT_EQ(vexal_->GetFull(fControl, m.put()), S_OK);
    // Pages 63, 31 and 11. The address is 38 here, where the images that write the same pages use
    // 6.
    EXPECT_EQ(Shape(m.get()),
              (Shape_t{{38, 2024, true, 0}, {38, 1000, true, 0}, {38, 360, true, 0}}));
    ASSERT_EQ(vexal_->GetFull(fStorage, m.put()), S_OK);
    EXPECT_EQ(Shape(m.get()), Shape_t{});
    const std::int32_t pages[8] = {12, 13, 28, 29, 44, 45, 60, 61};
    ASSERT_EQ(vexal_->InitScratch(64, 8, pages), S_OK);
    ASSERT_EQ(vexal_->GetFull(fScratch, m.put()), S_OK);
    // 64 bytes need two pages, and they are taken from the front of the list: 12 * 32 + 8 = 392
    // and 13 * 32 + 8 = 424.
    EXPECT_EQ(Shape(m.get()), (Shape_t{{38, 392, true, 0}, {38, 424, true, 0}}));
    // Set to another kind first, so that a get_Type that wrote nothing would fail the check.
    MemoryConstants type = fResistor;
    m->get_Type(&type);
    EXPECT_EQ(type, fScratch);
}

TEST_F(VexalMemory, DecodingAnImageGivesBackItsSettings) {
    VexalSettings s;
    s.Channels[0].LowLevelGainDb = 12.5;
    s.Channels[0].HighLevelGainDb = 4;
    s.Channels[2].CompressionSlope = -0.5;
    s.BandAttenuation = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    s.RawPages[14].fill(0x33);
    ComPtr<IMemory> image = Image(fROM, fResistor, nullptr, s);
    VexalSettings back;
    EXPECT_EQ(Fails(vexal_->DecodeMemory(image.get(), &back)), kOk);
    EXPECT_EQ(back.RowDecoded, (std::array<std::uint8_t, kPageRows>{1, 1, 1, 1, 1, 1, 1}));
    EXPECT_EQ(back.BandAttenuation, s.BandAttenuation);
    EXPECT_EQ(back.RawPages[14], s.RawPages[14]);
    // Decoding the pages does not complete the channel gains and slopes. They are read back after
    // this second step, which also leaves DynamicsPending at 0.
    EXPECT_EQ(Fails(vexal_->FinishDecode(&back)), kOk);
    EXPECT_EQ(back.DynamicsPending, 0);
    EXPECT_DOUBLE_EQ(back.Channels[0].LowLevelGainDb, 12.5);
    EXPECT_NEAR(back.Channels[2].CompressionSlope, -0.5, 1e-12);

    // a control image without page 47 keeps what it decoded and says so
    VexalDeviceConfig& cfg = *vexal_->DeviceConfig();
    // The code lives in the device configuration, not in the settings. It is set for the image and
    // zeroed afterwards, so finding 0x1111 again proves that decoding wrote it.
    cfg.PrivacyCodeA = 0x1111;
    ComPtr<IMemory> control = Image(fROM, fControl, nullptr);
    cfg.PrivacyCodeA = 0;
    ComPtr<IRequests> reqs = RequestsOf(control.get());
    ComPtr<IMemory2> c2;
    control->QueryInterface(IMemory2::iid, c2.put_void());
    ComPtr<IMemory> partial;
    c2->Copy(VARIANT_FALSE, partial.put());
    ComPtr<IRequests> into = RequestsOf(partial.get());
    for (const Req& r : List(control.get())) {
        if (r.sub / 32 != 47)
            into->AddRequest(r.address, r.sub, VARIANT_TRUE, 32,
                             const_cast<std::uint8_t*>(r.data.data()));
    }
    VexalSettings sc;
    EXPECT_EQ(Fails(vexal_->DecodeMemory(partial.get(), &sc)), Message(38));
    // A decode that fails for completeness has already changed the configuration. Callers cannot
    // take the error to mean that nothing was touched.
    EXPECT_EQ(cfg.PrivacyCodeA, 0x1111);

    // a request shorter than its page is not decoded
    std::uint8_t half[16] = {0xFF};
    into->Clear();
    into->AddRequest(6, 11 * 32 + 8, VARIANT_TRUE, 16, half);
    // A value the half page would not produce by accident, so that its survival shows the short
    // request was skipped and not partly decoded.
    cfg.PrivacyCodeA = 5;
    VexalSettings s3;
    EXPECT_EQ(Fails(vexal_->DecodeRequests(partial.get(), &s3)), Message(38));
    EXPECT_EQ(cfg.PrivacyCodeA, 5);
}

TEST_F(VexalMemory, ScratchSpaceTakesWhatWasAllocated) {
    const std::int32_t pages[8] = {12, 13, 28, 29, 44, 45, 60, 61};
    ComPtr<IMemory> m;
    std::vector<std::uint8_t> data(70);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<std::uint8_t>(i);
    EXPECT_EQ(Fails(vexal_->ScratchArrayToMemory(40, data.data(), m.put())), Message(41));
    // Eight pages of 32 bytes hold 256, so 300 do not fit.
    EXPECT_EQ(Fails(vexal_->InitScratch(300, 8, pages)), Message(40));
    ASSERT_EQ(vexal_->InitScratch(100, 8, pages), S_OK);
    ASSERT_EQ(vexal_->GetFull(fScratch, m.put()), S_OK);
    EXPECT_EQ(List(m.get()).size(), 4u); // 128 bytes
    // A second allocation replaces the first: four pages become two, and the list is used from its
    // start again.
    ASSERT_EQ(vexal_->InitScratch(64, 8, pages), S_OK);
    ASSERT_EQ(vexal_->ScratchArrayToMemory(40, data.data(), m.put()), S_OK);
    auto shape = Shape(m.get());
    // 40 bytes split into a full page and a remainder of 8. The last request carries just those 8
    // and is not padded to 32.
    EXPECT_EQ(shape, (decltype(shape){{6, 392, true, 32}, {6, 424, true, 8}}));
    // 70 bytes are more than the 64 allocated. The call still succeeds and the last six bytes are
    // dropped.
    ASSERT_EQ(vexal_->ScratchArrayToMemory(70, data.data(), m.put()), S_OK);
    const std::vector<Req> two = List(m.get());
    ASSERT_EQ(two.size(), 2u);
    EXPECT_EQ(two[1].data, std::vector<std::uint8_t>(data.begin() + 32, data.begin() + 64));

    // back: never past the caller's maximum, and every entry must be there
    std::vector<std::uint8_t> out(64, 0xEE);
    LONG actual = 0;
    EXPECT_EQ(vexal_->MemoryToScratchArray(m.get(), 40, out.data(), &actual), S_OK);
    EXPECT_EQ(actual, 32);
    EXPECT_EQ(out[31], 31);
    EXPECT_EQ(out[32], 0xEE);
    EXPECT_EQ(vexal_->MemoryToScratchArray(m.get(), 64, out.data(), &actual), S_OK);
    EXPECT_EQ(actual, 64);
    EXPECT_EQ(out[63], 63);
    ComPtr<IMemory> one;
    ASSERT_EQ(vexal_->ScratchArrayToMemory(20, data.data(), one.put()), S_OK);
    // The memory has one entry of 20 bytes while the allocation spans two pages, so the read is
    // incomplete.
    EXPECT_EQ(Fails(vexal_->MemoryToScratchArray(one.get(), 64, out.data(), &actual)), Message(38));

    // the array forms
    ComPtr<IMemory> none;
    // No array and a length of -1 means there is nothing to store: success, with no memory
    // created.
    EXPECT_EQ(vexal_->ScratchArrayToMemorySafe(nullptr, -1, none.put()), S_OK);
    EXPECT_FALSE(none);
    com::SafeArray bytes(SafeArrayCreateVector(VT_UI1, 0, 40));
    EXPECT_EQ(Fails(vexal_->ScratchArrayToMemorySafe(bytes.get(), 41, none.put())),
              (Failure{0x800A0005u, "The array must be as large as specified."}));
    SAFEARRAYBOUND b2[2] = {{4, 0}, {4, 0}};
    com::SafeArray grid(SafeArrayCreate(VT_UI1, 2, b2));
    EXPECT_EQ(Fails(vexal_->ScratchArrayToMemorySafe(grid.get(), -1, none.put())),
              (Failure{0x800A0005u, "The array must be one-dimensional."}));
    // A length of -1 takes the whole array, here 40 bytes and so two requests.
    ASSERT_EQ(vexal_->ScratchArrayToMemorySafe(bytes.get(), -1, none.put()), S_OK);
    EXPECT_EQ(List(none.get()).size(), 2u);
    com::SafeArray back;
    // Here 50 is rounded up to two whole entries, 64 bytes, because the layer allocates the result
    // itself. The pointer form above rounds down to stay inside the caller's buffer.
    ASSERT_EQ(Fails(vexal_->MemoryToScratchArraySafe(m.get(), 50, back.put())), kOk);
    LONG ub = -1;
    SafeArrayGetUBound(back.get(), 1, &ub);
    EXPECT_EQ(ub, 63); // 64 bytes delivered
    // A plain alias, with back still the owner. The call refuses an output that already holds an
    // array and leaves it as it is, so the array is neither leaked nor freed twice.
    SAFEARRAY* held = back.get();
    EXPECT_EQ(vexal_->MemoryToScratchArraySafe(m.get(), 50, &held),
              static_cast<HRESULT>(0x800A0005));
    com::ClearErrorInfo();
    EXPECT_EQ(held, back.get());
}

} // namespace
