// The rig of the fitting dialogs' tests: two virtual KX2160s (KM7049) behind the virtual USB
// box, read into the session by its own detection on the virtual clock, the shipped reference
// tables and settings, the program's skin, and pictures of the dialogs for the screenshots.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QWidget>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "access_rig.h"
#include "brovik_product.h"
#include "product_readback.h"
#include "testsupport/product_access.h"
#include "virtualcontrollers/word_fields.h"

namespace corvane::access_test {

// Positions in the KX2160's internal parameters.
constexpr int kLth3 = 2;
constexpr int kGain = 10; // the advisor tables' "Gain"
// The chip's calibration page and the microphone spacing written there, in mm.
constexpr int kCalibrationPage = 47;
constexpr int kMicSpacingMm = 10;

class FittingDialogRig : public ProductRig {
protected:
    void SetUp() override {
        ProductRig::SetUp();
        for (auto* chip : {&left_, &right_}) {
            simcontrollers::KM7049Config c;
            c.identity.hybrid = 4; // not an SDK hybrid
            c.identity.serial = chip == &left_ ? 111 : 222;
            c.identity.library = 127;
            c.identity.man = 1;
            c.identity.product = 0;
            c.valid = {true, true, true, true};
            chip->emplace(c);
            // the factory's master clock and sampling bit (see the product access tests)
            simcontrollers::Page identity = (*chip)->rom(simcontrollers::kIdentityPage);
            simcontrollers::words::SetField(identity, 130, 145, 2048);
            (*chip)->set_rom(simcontrollers::kIdentityPage, identity);
            simcontrollers::Page config = (*chip)->rom(simcontrollers::kValidityPage);
            simcontrollers::words::SetField(config, 162, 162, 1);
            (*chip)->set_rom(simcontrollers::kValidityPage, config);
            // the factory's microphone spacing, without which a directional mode has no pattern
            simcontrollers::Page calibration = (*chip)->rom(kCalibrationPage);
            simcontrollers::words::SetField(calibration, 65, 80, kMicSpacingMm);
            (*chip)->set_rom(kCalibrationPage, calibration);
        }
        box_ = AddBox(&*left_, &*right_);
        dm_->ReadReferenceSettings();
        ProgramState& s = State();
        s.ProgrammerChoice = 5;
        Session().ConnectDevices(-1);
        ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
        ASSERT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        s.CurrentSide = kSideLeft;
        QFile skin(QString::fromStdString(testsupport::BinDir() + "/skins/Standard.qss"));
        if (skin.open(QIODevice::ReadOnly))
            qApp->setStyleSheet(QString::fromUtf8(skin.readAll()));
    }
    void TearDown() override {
        // Dialogs the test left open close before the session goes.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (qobject_cast<QDialog*>(w))
                w->close();
        Settle();
        qApp->setStyleSheet(QString());
        Session().DisconnectDevices(false);
        ProductRig::TearDown();
        box_.reset();
        left_.reset();
        right_.reset();
    }

    // Dialogs closed since are freed, as the event loop would.
    static void Settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    IProduct2* Product(int side) { return Session().Side(side).Product.get(); }
    ComPtr<IParameters> Ints(int side) { return products_test::Int(Product(side)); }
    LONG ProductValue(int side, LONG index) {
        ComPtr<IParameters> params = Ints(side);
        com::Variant key(static_cast<std::int32_t>(index));
        ComPtr<IParameter> p;
        LONG v = -1;
        if (params && SUCCEEDED(params->get_Item(&key, p.put())) && p)
            p->get_Value(&v);
        return v;
    }
    void SetProductValue(int side, LONG index, LONG value) {
        ComPtr<IParameters> params = Ints(side);
        com::Variant key(static_cast<std::int32_t>(index));
        ComPtr<IParameter> p;
        ASSERT_EQ(params->get_Item(&key, p.put()), S_OK);
        ASSERT_EQ(p->put_Value(value), S_OK) << com::TakeErrorDescription();
    }
    // The index of the product's internal parameter of that name; -1 when there is none.
    LONG IndexOf(int side, const char* name) {
        ComPtr<IParameters> params = Ints(side);
        LONG count = 0;
        params->get_Count(&count);
        for (LONG i = 0; i < count; ++i) {
            com::Variant key(static_cast<std::int32_t>(i));
            ComPtr<IParameter> p;
            if (SUCCEEDED(params->get_Item(&key, p.put())) && p &&
                products_test::NameOf(p.get()) == name)
                return i;
        }
        return -1;
    }

    using Registers = session_test::RegisterPages;
    // The left chip's register pages for memory m with LTH3 at lth3, as a fresh product of the
    // test's own encodes them from what the chip holds in that memory.
    Registers Encoded(int m, LONG lth3) {
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        IProgrammer2* prg = Session().Devices().BrovikProgrammer.get();
        const EarConstants ear = brovik::Ear(kSideLeft);
        const ComPtr<IProduct2> product =
            session_test::FreshProductOfMemory(core.get(), prg, ear, m);
        if (!product)
            return {};
        const ComPtr<IParameter> p =
            products_test::ParamOf(products_test::Int(product.get()).get(), com::Variant(kLth3));
        EXPECT_TRUE(p && p->put_Value(lth3) == S_OK);
        ComPtr<IMemory> image;
        EXPECT_EQ(product->GetControllerMemoryEx(fRegisters, fResistor, nullptr, image.put()),
                  S_OK);
        return session_test::PagesOf(image.get());
    }
    static std::set<int> Differing(const Registers& a, const Registers& b) {
        std::set<int> pages;
        for (const auto& [page, bytes] : a)
            if (b.count(page) == 0 || b.at(page) != bytes)
                pages.insert(page);
        return pages;
    }
    // Whether the left chip's registers hold the state on the given pages.
    ::testing::AssertionResult Plays(const Registers& state, const std::set<int>& pages) {
        for (const int page : pages) {
            const simcontrollers::Page p = left_->registers(page);
            const std::vector<std::uint8_t>& want = state.at(page);
            if (!std::equal(want.begin(), want.end(), p.begin()))
                return ::testing::AssertionFailure() << "register page " << page << " differs";
        }
        return ::testing::AssertionSuccess();
    }
    // The page writes the left chip accepted since its log was last cleared.
    std::size_t PageWrites() {
        std::size_t n = 0;
        for (const simpelagon::ExchangeRecord& r : left_->chip().log())
            n += r.accepted && r.command.rfind("page write ", 0) == 0;
        return n;
    }

    // What TMainFrm.ApplySideSkin gives a dialog's controls.
    static void SideSkin(QWidget* dialog, int side) {
        for (QWidget* w : dialog->findChildren<QWidget*>())
            w->setProperty("skin", side == kSideRight ? "right" : "left");
    }

    // Writes a picture of the widget into the build's screenshots.
    static void Screenshot(QWidget& w, const std::string& name) {
        namespace fs = std::filesystem;
        QApplication::processEvents();
        const fs::path shots = testsupport::TestDir() / "screenshots";
        fs::create_directories(shots);
        const fs::path file = shots / ("Corvane_FS-" + name + ".png");
        const std::string part = file.string() + ".part.png";
        ASSERT_TRUE(w.grab().save(QString::fromStdString(part)));
        fs::rename(part, file);
    }

    std::optional<simcontrollers::VirtualKM7049> left_;
    std::optional<simcontrollers::VirtualKM7049> right_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
};

} // namespace corvane::access_test
