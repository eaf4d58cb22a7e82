// The burn and the instrument's registers end to end: a virtual KX2160 (a KM7049) on the
// virtual USB box, read through VrlUSB into the session's product of the real KX2160 library.
// When the product comes back to the burned state without a live write (here: back to set 1
// after a live-written edit in set 2), the burn must still leave the registers playing it;
// after an ordinary live write it writes no register beyond its own. On the virtual clock.
#include "access_rig.h"

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "brovik_product.h"
#include "product_readback.h"
#include "virtualcontrollers/word_fields.h"

namespace corvane::access_test {
namespace {

using simcontrollers::KM7049Config;
using simcontrollers::VirtualKM7049;

constexpr int kLeft = kSideLeft;
constexpr int kMemory = 1; // memory B

// Positions in the KX2160's internal parameters: LTH3 runs 0-20, AGCO 0-15, CR1 0-21.
constexpr LONG kLth3 = 2;
constexpr LONG kAgco = 4;
constexpr LONG kCr1 = 13;
constexpr LONG kEdited[] = {kLth3, kAgco, kCr1};

using Values = std::array<LONG, 3>;
// Register pages by page number.
using Registers = session_test::RegisterPages;

KM7049Config Kx2160() {
    KM7049Config c;
    c.identity.hybrid = 4; // not an SDK hybrid
    c.identity.serial = 333;
    c.identity.library = 127;
    c.identity.man = 1;
    c.identity.product = 0;
    c.valid = {true, true, false, false};
    return c;
}

class corvane_BurnLive : public ProductRig {
protected:
    void SetUp() override {
        ProductRig::SetUp();
        chip_.emplace(Kx2160());
        // The factory's calibration: the master clock and the fast sampling rate.
        simcontrollers::Page identity = chip_->rom(simcontrollers::kIdentityPage);
        simcontrollers::words::SetField(identity, 130, 145, 2048);
        chip_->set_rom(simcontrollers::kIdentityPage, identity);
        simcontrollers::Page config = chip_->rom(simcontrollers::kValidityPage);
        simcontrollers::words::SetField(config, 162, 162, 1);
        chip_->set_rom(simcontrollers::kValidityPage, config);
        box_ = AddBox(&*chip_, nullptr);
        ASSERT_NO_FATAL_FAILURE(OpenUsbProgrammer());
        State().DeviceKind = {dkBrovik, dkNone};
        State().ActiveMemory = {kMemory, 0};
        State().CurrentSide = kLeft;
        Products().ReadProductSide(kLeft);
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        ASSERT_TRUE(Session().Side(kLeft).Product);
        read_ = Current();
    }
    void TearDown() override {
        ProductRig::TearDown();
        box_.reset();
        chip_.reset();
    }

    static ComPtr<IParameter> Param(IProduct2* product, LONG index) {
        return products_test::ParamOf(products_test::Int(product).get(), com::Variant(index));
    }
    static void Set(IProduct2* product, LONG index, LONG value) {
        const ComPtr<IParameter> p = Param(product, index);
        ASSERT_TRUE(p);
        ASSERT_EQ(p->put_Value(value), S_OK);
    }
    Values Current() {
        Values v{-1, -1, -1};
        for (std::size_t i = 0; i < v.size(); ++i)
            if (const ComPtr<IParameter> p = Param(Session().Side(kLeft).Product.get(), kEdited[i]))
                p->get_Value(&v[i]);
        return v;
    }
    // What a fresh product reads from memory B of the chip.
    Values ReadBack() {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        Values v{};
        for (std::size_t i = 0; i < v.size(); ++i)
            v[i] =
                session_test::ReadBackValue(core.get(), Session().Devices().BrovikProgrammer.get(),
                                            brovik::Ear(kLeft), kMemory, kEdited[i]);
        return v;
    }
    // The register pages of memory B with these values, as a fresh product of the test's own
    // encodes them from what the chip holds now.
    Registers Encoded(const Values& values) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        IProgrammer2* prg = Session().Devices().BrovikProgrammer.get();
        const EarConstants ear = brovik::Ear(kLeft);
        const ComPtr<IProduct2> product =
            session_test::FreshProductOfMemory(core.get(), prg, ear, kMemory);
        if (!product)
            return {};
        for (std::size_t i = 0; i < values.size(); ++i)
            Set(product.get(), kEdited[i], values[i]);
        ComPtr<IMemory> image;
        EXPECT_EQ(product->GetControllerMemoryEx(fRegisters, fResistor, nullptr, image.put()), S_OK)
            << com::TakeErrorDescription();
        return session_test::PagesOf(image.get());
    }
    // The pages where the encodings of the states differ: there the registers tell them apart.
    static std::set<int> Differing(const std::vector<Registers>& encoded) {
        std::set<int> pages;
        for (const auto& [page, bytes] : encoded.front())
            for (const Registers& other : encoded)
                if (other.count(page) == 0 || other.at(page) != bytes)
                    pages.insert(page);
        return pages;
    }
    // Whether the chip's registers hold the state on the given pages.
    ::testing::AssertionResult Plays(const Registers& state, const std::set<int>& pages) const {
        for (const int page : pages) {
            const simcontrollers::Page p = chip_->registers(page);
            const std::vector<std::uint8_t>& want = state.at(page);
            if (!std::equal(want.begin(), want.end(), p.begin()))
                return ::testing::AssertionFailure() << "register page " << page << " differs";
        }
        return ::testing::AssertionSuccess();
    }
    // The pages the chip was told to store into its registers alone (not together with the
    // non-volatile copy), since the log was last cleared.
    std::vector<int> RegisterOnlyWrites() {
        std::vector<int> pages;
        const std::string prefix = "page write ";
        for (const simpelagon::ExchangeRecord& r : chip_->chip().log()) {
            if (!r.accepted || r.command.rfind(prefix, 0) != 0)
                continue;
            const int address = std::stoi(r.command.substr(prefix.size()));
            if ((address & 0x1F) == simcontrollers::kRegisterLocation)
                pages.push_back(address >> 5);
        }
        return pages;
    }
    // A screen's edit: the product changes, the slider's release writes it live, and the
    // product is read back into the memory's slots.
    void Edit(const Values& v) {
        for (std::size_t i = 0; i < v.size(); ++i)
            ASSERT_NO_FATAL_FAILURE(Set(Session().Side(kLeft).Product.get(), kEdited[i], v[i]));
        Products().WriteActiveMemoryLive(kLeft);
        Session().TransferProductParameters(kLeft, kMemory, kToArray);
    }
    void Burn() {
        ASSERT_EQ(Session().WriteProductMemory(kBurn, kLeft, kMemory, true), 0);
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    }

    std::optional<VirtualKM7049> chip_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    Values read_{};
};

TEST_F(corvane_BurnLive, BackInSetOneTheBurnLeavesTheInstrumentPlayingSetOne) {
    const Values setTwo{read_[0] == 12 ? 14 : 12, read_[1] == 11 ? 12 : 11, read_[2] == 6 ? 7 : 6};
    const std::vector<Registers> encoded{Encoded(read_), Encoded(setTwo)};
    const std::set<int> pages = Differing(encoded);
    ASSERT_FALSE(pages.empty());

    Session().SwitchSettingSet(kLeft, 2);
    ASSERT_NO_FATAL_FAILURE(Edit(setTwo));
    ASSERT_TRUE(Plays(encoded[1], pages)) << "the live write plays set 2";

    // Set 1 is the state burned at the read: the burn has nothing of its own to send.
    Session().SwitchSettingSet(kLeft, 1);
    ASSERT_EQ(Current(), read_);
    ASSERT_NO_FATAL_FAILURE(Burn());
    EXPECT_TRUE(Plays(encoded[0], pages)) << "after the burn the instrument plays set 1";
    EXPECT_EQ(ReadBack(), read_);

    // The live baseline now is what the registers hold: a live write changes nothing.
    Products().WriteActiveMemoryLive(kLeft);
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    EXPECT_TRUE(Plays(encoded[0], pages));

    // And set 2, shown again and burned, is what the instrument plays and holds.
    Session().SwitchSettingSet(kLeft, 2);
    ASSERT_EQ(Current(), setTwo);
    ASSERT_NO_FATAL_FAILURE(Burn());
    EXPECT_TRUE(Plays(encoded[1], pages));
    EXPECT_EQ(ReadBack(), setTwo);
}

TEST_F(corvane_BurnLive, EachSetIsPlayedAsSoonAsItIsShown) {
    const Values setTwo{read_[0] == 12 ? 14 : 12, read_[1] == 11 ? 12 : 11, read_[2] == 6 ? 7 : 6};
    const std::vector<Registers> encoded{Encoded(read_), Encoded(setTwo)};
    const std::set<int> pages = Differing(encoded);
    ASSERT_FALSE(pages.empty());

    Session().SwitchSettingSet(kLeft, 2);
    ASSERT_NO_FATAL_FAILURE(Edit(setTwo));
    ASSERT_TRUE(Plays(encoded[1], pages));

    // The professional compares the two sets by ear: no write or burn between the presses.
    Session().SwitchSettingSet(kLeft, 1);
    EXPECT_TRUE(Plays(encoded[0], pages)) << "set 1 is played once shown";
    Session().SwitchSettingSet(kLeft, 2);
    EXPECT_TRUE(Plays(encoded[1], pages)) << "set 2 is played once shown";
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

TEST_F(corvane_BurnLive, AfterALiveWriteTheBurnWritesNoRegistersOfItsOwn) {
    const Values edit{read_[0] == 12 ? 14 : 12, read_[1], read_[2] == 6 ? 7 : 6};
    const std::vector<Registers> encoded{Encoded(read_), Encoded(edit)};
    const std::set<int> pages = Differing(encoded);
    ASSERT_FALSE(pages.empty());

    chip_->chip().ClearLog();
    ASSERT_NO_FATAL_FAILURE(Edit(edit));
    const std::vector<int> live = RegisterOnlyWrites();
    EXPECT_FALSE(live.empty()) << "the live write stores the changed registers";
    for (const int page : pages)
        EXPECT_NE(std::find(live.begin(), live.end(), page), live.end()) << "page " << page;
    ASSERT_TRUE(Plays(encoded[1], pages));

    chip_->chip().ClearLog();
    ASSERT_NO_FATAL_FAILURE(Burn());
    EXPECT_TRUE(RegisterOnlyWrites().empty()) << "the registers already hold what is burned";
    EXPECT_TRUE(Plays(encoded[1], pages));
    EXPECT_EQ(ReadBack(), edit);
}

TEST_F(corvane_BurnLive, AChangeNeverWrittenLiveIsPlayedOnceBurned) {
    // As an autofit leaves it: the product changed, nothing written live since the read. The
    // burn of memory B reaches the chip's copy of that memory; what it plays comes from the
    // registers the live write fills.
    const Values fitted{read_[0] == 12 ? 14 : 12, read_[1] == 11 ? 12 : 11, read_[2]};
    const std::vector<Registers> encoded{Encoded(read_), Encoded(fitted)};
    const std::set<int> pages = Differing(encoded);
    ASSERT_FALSE(pages.empty());
    for (std::size_t i = 0; i < fitted.size(); ++i)
        ASSERT_NO_FATAL_FAILURE(Set(Session().Side(kLeft).Product.get(), kEdited[i], fitted[i]));

    ASSERT_NO_FATAL_FAILURE(Burn());
    EXPECT_TRUE(Plays(encoded[1], pages));
    EXPECT_EQ(ReadBack(), fitted);

    // Nothing differs any more: a second burn writes no registers.
    chip_->chip().ClearLog();
    ASSERT_NO_FATAL_FAILURE(Burn());
    EXPECT_TRUE(RegisterOnlyWrites().empty());
    EXPECT_TRUE(Plays(encoded[1], pages));
}

} // namespace
} // namespace corvane::access_test
