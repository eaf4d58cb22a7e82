// The Talvor product screens in the fitting window of a main window, offscreen, against a
// virtual KX2117 (left) and a virtual KX2104Cfg (right) behind the virtual USB box, through the
// real core, VrlUSB and product libraries, on the virtual clock: every mapped slider, the tick
// box and the radio buttons edit the parameter the family's map names, the value label follows,
// a release writes the instrument (which then holds the value), a refused write leaves the
// screen at what the instrument holds, "expand controls", the crossover drag and screenshots.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QCheckBox>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "access_rig.h"
#include "com/bstr.h"
#include "device_screens.h"
#include "fitting_charts.h"
#include "fitting_road_steps.h"
#include "fittingfrm.h"
#include "main_fixture.h"
#include "parameter_texts.h"
#include "talvor_screens.h"
#include "testsupport/product_access.h"
#include "ui/mainfrm.h"
#include "virtualcontrollers/virtual_km7031.h"
#include "waitfrm_.h"

namespace corvane {
namespace {

using simcontrollers::KM7031Config;
using simcontrollers::KM7031Fault;
using simcontrollers::KM7031FaultKind;
using simcontrollers::VirtualKM7031;

// The third entry is the circuit choice: the first test reads it back through selCircuit as 5 on
// the left and 7 on the right.
constexpr SideSelection kKX2117{1, 1, 5};
constexpr SideSelection kKX2104{1, 1, 7};
// Stands for a side with nothing chosen. The monaural cases pass it for the side they leave out.
constexpr SideSelection kNone{};

// The controls of the family: the tag, the parameter it edits on the KX2104 and on the KX2117
// screens ("" where the screen has no such control), and whether its slider runs inverted.
struct MapRow {
    int tag;
    const char* kx2104;
    const char* kx2117;
    // When set, the slider shows value v at Max + Min - v, and the value label has to be read the
    // same way round.
    bool inverted;
};
// Both families are tested from this one table. An empty name is a check too: EditEveryControl
// then demands that the screen has no slider with that tag, so tags 48 to 62 must be missing on
// the KX2117 and tags 66 to 79 on the KX2104. A slider added to a screen needs its row here to be
// covered.
const MapRow kMap[] = {
    {0, "WidebandGain", "WidebandGain", true},
    {1, "AGCO", "AGCO", true},
    {2, "LowCut", "LowCut", false},
    {3, "HighCut", "HighCut", false},
    {4, "LowCutOrder", "LowCutOrder", false},
    {21, "Crossover", "Crossover", false},
    {28, "TH1", "TH1", true},
    {36, "CR1", "CR1", true},
    {37, "CR2", "CR2", true},
    {40, "SQUELCHTH1", "SQUELCHTH1", true},
    {41, "SQUELCHTH2", "SQUELCHTH2", true},
    {48, "EQ1Centre", "", true},
    {49, "EQ1Gain", "", true},
    {50, "EQ1Q", "", true},
    {51, "EQ2Centre", "", true},
    {52, "EQ2Gain", "", true},
    {53, "EQ2Q", "", true},
    {54, "EQ3Centre", "", true},
    {55, "EQ3Gain", "", true},
    {56, "EQ3Q", "", true},
    {57, "EQ4Centre", "", true},
    {58, "EQ4Gain", "", true},
    {59, "EQ4Q", "", true},
    {60, "EQ5Centre", "", true},
    {61, "EQ5Gain", "", true},
    {62, "EQ5Q", "", true},
    {66, "", "faagco", false},
    {67, "", "fragco", false},
    {70, "", "fawb", false},
    {71, "", "frwb", false},
    {74, "", "saagco", false},
    {75, "", "sragco", false},
    {78, "", "sawb", false},
    {79, "", "srwb", false},
    {92, "MemToneFreq", "MemToneFreq", false},
    {93, "MemToneLevel", "MemToneLevel", false},
    {94, "ToneFreq", "ToneFreq", false},
    {95, "ToneLevel", "ToneLevel", false},
};

// The product's internal parameters by name with their values.
std::map<std::string, LONG> Values(IProduct2* product) {
    // Keyed by name so that two whole states of a product can be compared in one expectation,
    // which is how EditEveryControl shows that an edit touched nothing else. Names are taken to be
    // unique: of two equal names the later value would stay here, while Named and Index stop at
    // the first.
    std::map<std::string, LONG> out;
    ComPtr<IParameters> params;
    EXPECT_EQ(product->get_IntParameters(params.put()), S_OK);
    LONG n = 0;
    params->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        com::Variant key(i);
        ComPtr<IParameter> p;
        params->get_Item(&key, p.put());
        com::Bstr name;
        p->get_Name(name.put());
        LONG v = 0;
        p->get_Value(&v);
        out[name.Utf8()] = v;
    }
    return out;
}

// Walks the product's internal parameters and returns the first with the wanted name. A missing
// name records a test failure and gives an empty pointer, so callers that use the result directly
// must pass a name the product has.
ComPtr<IParameter> Named(IProduct2* product, const std::string& wanted) {
    ComPtr<IParameters> params;
    product->get_IntParameters(params.put());
    LONG n = 0;
    params->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        com::Variant key(i);
        ComPtr<IParameter> p;
        params->get_Item(&key, p.put());
        com::Bstr name;
        p->get_Name(name.put());
        if (name.Utf8() == wanted)
            return p;
    }
    ADD_FAILURE() << "no parameter " << wanted;
    return {};
}

// The position found here is the subscript the tests use for WorkingParameters[side][0][...],
// which therefore has to follow the order of the product's internal parameters. Unlike Named it
// reports no failure: a missing name gives -1, which is no valid subscript, so pass only names
// known to exist.
LONG Index(IProduct2* product, const std::string& wanted) {
    ComPtr<IParameters> params;
    product->get_IntParameters(params.put());
    LONG n = 0;
    params->get_Count(&n);
    for (LONG i = 0; i < n; ++i) {
        com::Variant key(i);
        ComPtr<IParameter> p;
        params->get_Item(&key, p.put());
        com::Bstr name;
        p->get_Name(name.put());
        if (name.Utf8() == wanted)
            return i;
    }
    return -1;
}

// What the value label shows for value v, computed from the parameter's own lists by the
// screens' rule, with the user's decimal separator.
std::string ExpectedText(IParameter* p, LONG v, char separator = '.') {
    ParameterConstants type{};
    p->get_Type(&type);
    // For both list types the parameter value is a position in the list and not the number itself,
    // so the text comes from the entry at v.
    if (type == fList || type == fData) {
        ComPtr<IValueList> list;
        p->get_List(list.put());
        double x = 0;
        list->get_Item(v, &x);
        // Whole numbers skip the rounding; others go half up to two decimals. For 0.125 the sum is
        // 12.5 + 0.5 = 13, which gives 0.13.
        if (x != std::floor(x))
            x = std::floor(x * 100 + 0.5) / 100;
        // Format 'g' drops trailing zeros, and fifteen digits keep 1000 from turning into exponent
        // form. QString::number writes a point whatever the locale, so replacing the point is
        // enough to bring in the user's separator.
        return QString::number(x, 'g', 15).replace('.', QChar(separator)).toStdString();
    }
    if (type == fTextList) {
        // Text lists are reachable only through the second parameter interface, hence the detour
        // over a temporary smart pointer to query it.
        ComPtr<IParameter2> p2 = ComPtr<IParameter>(p).As<IParameter2>();
        ComPtr<ITextList> texts;
        p2->get_TextList(texts.put());
        com::Bstr t;
        texts->get_Item(v, t.put());
        const QString text = QString::fromStdString(t.Utf8());
        // OFF is tested before ON and without regard to case, so a text holding both, such as
        // "oFf/ON", counts as off.
        if (text.toUpper().contains("OFF"))
            return LabelText(200);
        if (text.toUpper().contains("ON"))
            return LabelText(201);
        // Of other texts only digits, slash, colon and the decimal point survive, the point as the
        // user's separator. "2:1" stays as it is, and a text like "1.5 kHz" would become "1,5"
        // with a comma as separator.
        std::string kept;
        for (QChar c : text)
            if (c.isDigit() || c == '/' || c == ':')
                kept += c.toLatin1();
            else if (c == '.')
                kept += separator;
        return kept;
    }
    // Other parameter types have no text. The single-bit case in the value text test expects the
    // same empty string.
    return {};
}

// The captions a screen shows on its tagged labels, group boxes and buttons, sorted.
std::vector<std::string> Captions(QWidget* screen) {
    std::vector<std::string> out;
    for (QWidget* w : screen->findChildren<QWidget*>()) {
        // A widget without the property reads as 0, so untagged widgets drop out here, among them
        // the helper widgets Qt creates inside its own controls. A widget tagged 0 drops out as
        // well.
        if (w->property("tag").toInt() <= 0)
            continue;
        if (auto* label = qobject_cast<QLabel*>(w))
            out.push_back(label->text().toStdString());
        else if (auto* group = qobject_cast<QGroupBox*>(w))
            out.push_back(group->title().toStdString());
        else if (auto* button = qobject_cast<QAbstractButton*>(w))
            out.push_back(button->text().toStdString());
    }
    // The order of findChildren follows how the screen was put together. Sorting both sides of the
    // comparison leaves only which captions there are and how often each occurs.
    std::sort(out.begin(), out.end());
    return out;
}

// The label texts of caption codes, sorted.
std::vector<std::string> Labels(std::vector<int> codes) {
    // Built and sorted the same way as the result of Captions, so the two can be compared
    // directly. Repeated codes stay repeated.
    std::vector<std::string> out;
    for (int code : codes)
        out.push_back(LabelText(static_cast<std::uint16_t>(code)));
    std::sort(out.begin(), out.end());
    return out;
}

// The captions of the first page, the I/O page and the beeps page, and of the equaliser or
// the dynamics pages, by their codes; the monaural input group has none.
std::vector<std::string> FamilyCaptions(bool kx2104, bool monaural) {
    // A code listed twice stands for two widgets with the same caption, since the comparison
    // counts repeats. Code 280, for example, is the tag of both test tone buttons. The fixed part
    // has 20 captions, so a binaural KX2104 screen comes to 20 + 1 + 20 = 41 and a binaural KX2117
    // screen to 20 + 1 + 8 = 29.
    std::vector<int> codes{106, 107, 108, 110, 283, 121, 109, 450, 452, 401,
                           402, 403, 156, 158, 159, 159, 157, 157, 280, 280};
    if (!monaural)
        codes.push_back(114);
    if (kx2104) {
        // Each of the five groups has a heading of its own and shares the three captions 135, 136
        // and 137 with the others, which makes twenty captions.
        for (int filter : {134, 138, 139, 140, 141})
            codes.insert(codes.end(), {filter, 135, 136, 137});
    } else {
        for (int k = 0; k < 2; ++k)
            codes.insert(codes.end(), {149, 150, 151, 152});
    }
    return Labels(codes);
}

std::vector<std::string> TabTexts(QWidget* screen, const char* name) {
    // Page order matters for tabs, so this list is not sorted. If no tab widget has the name the
    // list stays empty and the caller's comparison fails instead of crashing.
    std::vector<std::string> out;
    if (auto* tabs = screen->findChild<QTabWidget*>(name))
        for (int i = 0; i < tabs->count(); ++i)
            out.push_back(tabs->tabText(i).toStdString());
    return out;
}

std::vector<std::string> Texts(std::initializer_list<int> codes) {
    // Code 0 stands for the one tab caption that is written out here instead of being fetched by a
    // code. The order of the codes is kept, to match TabTexts.
    std::vector<std::string> out;
    for (int code : codes)
        out.push_back(code ? LabelText(static_cast<std::uint16_t>(code)) : "Dynamics, Beeps, etc");
    return out;
}

// The two virtual instruments differ only in the library number of their identity, 120 on the left
// and 125 on the right.
KM7031Config Talvor(int library) {
    KM7031Config config;
    config.identity.man = 1;
    config.identity.library = static_cast<std::uint16_t>(library);
    config.identity.product = 0;
    config.second_vector_page = true;
    return config;
}

// Sends only the release, without a press before it. The tests move the slider with setValue
// first, and this event then stands for letting go of it. The button state is empty because after
// the release no button is held any more.
void Release(QWidget* w) {
    QMouseEvent up(QEvent::MouseButtonRelease, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                   Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &up);
}

class corvane_TalvorScreens : public access_test::ProductRig {
protected:
    void SetUp() override {
        // The base fixture has to be set up first, because the session and data module dropped
        // next are the ones it made.
        ProductRig::SetUp();
        // The window brings its own session and data module.
        session_.reset();
        dm_.reset();
        left_.emplace(Talvor(120));  // CorvaneKX2117
        right_.emplace(Talvor(125)); // CorvaneKX2104Cfg
        // The box is given the addresses of the two instruments held in the optionals, so both
        // must exist before this call and stay in place until the box is gone.
        box_ = AddBox(&*left_, &*right_);
        // The program state is shared by all tests in the process. Starting from a fresh one keeps
        // selections and device kinds of an earlier test out of this one.
        Program() = ProgramState{};
        SetMessageDlgHandler(nullptr);
        RegisterDeviceScreens();
    }
    void TearDown() override {
        // The window goes first because it owns the session, which still uses the box and the
        // instruments. Resetting it also ends the life of what device_ points to, so nothing after
        // this line may use device_.
        frm_.reset();
        Twaitfrm::CloseIfOpen();
        SetMessageDlgHandler(nullptr);
        // The chart state is shared like the program state, so cursor holds and picked lines set
        // by a test are wiped here.
        FitCharts() = FittingCharts{};
        ProductRig::TearDown();
        // The box holds plain pointers to both instruments and so has to go before them.
        box_.reset();
        left_.reset();
        right_.reset();
    }

    // The fitting page of a new patient on the sides chosen, detected through the box.
    TFittingFrm* Open(const SideSelection& left, const SideSelection& right) {
        // The session moves into the window further down, so its address is kept first. The
        // pointer stays good for as long as the window lives.
        auto s = std::make_unique<DeviceSession>(Program());
        device_ = s.get();
        // The session takes over the scripted dialogs. The kept pointer lets a test queue answers
        // and read what was shown.
        auto d = std::make_unique<test::ScriptedDialogs>();
        dialogs_ = d.get();
        s->SetDialogs(std::move(d));
        s->SetSonnikFunctions(sonnik_.Wrap());
        MainFrmParts parts;
        parts.ProgramFolder = folder_.Path().string() + "/";
        parts.Session = std::move(s);
        parts.ShowSplash = [](TMainFrm&) {};
        frm_ = std::make_unique<TMainFrm>(std::move(parts));
        frm_->resize(1100, 760);
        frm_->show();
        frm_->FormActivate();
        Program().FeatureSwitches[12] = true; // the monaural view too
        // Both steps are conditional because the window may already show the patient page or have
        // a new patient open. A click made regardless would act on a different state.
        if (!frm_->PatientPage())
            frm_->btn_PIClick();
        if (!Program().NewPatientPending)
            frm_->btn_addClick();
        frm_->Dm().newclient_.FieldByName("lastname").SetAsString("Smith");
        frm_->btn_saveClick();
        // The choice is written straight into the record instead of through the selection
        // controls. It has to be there before the fit button is clicked, as the fitting page is
        // opened from it.
        Program().Record.Selection[kSideLeft] = left;
        Program().Record.Selection[kSideRight] = right;
        Program().ProgrammerChoice = 6;
        frm_->btn_fitClick();
        // The text after the stream operator is evaluated only when the check fails, so front() is
        // not called on an empty list. The same pattern is used wherever a test expects no
        // dialogs.
        EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
        // May be null if the page did not open, which is why the tests assert the result before
        // using it.
        return frm_->FittingPage();
    }
    IProduct2* Product(int side) { return device_->Side(side).Product.get(); }
    VirtualKM7031& Chip(int side) { return side == kSideLeft ? *left_ : *right_; }

    // Whether the side's instrument plays `values` (by parameter name; the rest as the
    // session's product holds them): its registers hold the register pages that a fresh
    // product of the side's library, with the side's control memory, makes of them.
    ::testing::AssertionResult Plays(int side, const std::map<std::string, LONG>& values = {}) {
        // The library follows from the side alone, because the fixture always puts the KX2117 on
        // the left and the KX2104 on the right.
        const char* library = side == kSideLeft ? "CorvaneKX2117" : "CorvaneKX2104Cfg";
        // The comparison image comes from a core and product of its own. Taking it from the
        // session's product would only show that the product agrees with itself.
        ComPtr<ICore> core = New<ICore>("Brovik.Core2");
        const ComPtr<ILibrary2> lib = products_test::FromCatalog(core.get(), library);
        const ComPtr<IProduct2> product =
            lib ? products_test::ProductAt(lib.get(), 0) : ComPtr<IProduct2>{};
        if (!product)
            return ::testing::AssertionFailure() << "no fresh product";
        // A side without a control memory skips this step. Where there is one, the fresh product
        // needs it before it can make the same register image.
        if (IMemory2* control = device_->Side(side).ControlMemory.get())
            if (product->SetControllerMemoryEx(control) != S_OK)
                return ::testing::AssertionFailure() << "no control memory";
        // Starts from everything the session's product holds and lays the caller's values over it.
        // After a refused write a test can so ask about a value that the product no longer has.
        std::map<std::string, LONG> wanted = Values(Product(side));
        for (const auto& [name, v] : values)
            wanted[name] = v;
        for (const auto& [name, v] : wanted)
            if (Named(product.get(), name)->put_Value(v) != S_OK)
                return ::testing::AssertionFailure() << name << " refused";
        ComPtr<IMemory> image;
        if (product->GetControllerMemoryEx(fRegisters, fResistor, nullptr, image.put()) != S_OK)
            return ::testing::AssertionFailure() << com::TakeErrorDescription();
        ComPtr<IRequests> requests;
        image.As<IMemory2>()->get_Requests(requests.put());
        LONG n = 0;
        requests->get_Count(&n);
        // Without this check the loop below would run zero times and the function would report
        // success without having compared anything.
        if (n == 0)
            return ::testing::AssertionFailure() << "no register pages";
        for (LONG k = 0; k < n; ++k) {
            ComPtr<IRequest> r;
            LONG sub = 0;
            requests->get_Item(k, r.put());
            r->get_SubAddress(&sub);
            simcontrollers::Page bytes{};
            LONG actual = 0;
            // Only the number of bytes the request really delivers is compared. The rest of the
            // page buffer is zero filling and says nothing about the instrument.
            r->GetData(static_cast<LONG>(bytes.size()), bytes.data(), &actual);
            // Sub-addresses count half pages.
            const simcontrollers::Page held = Chip(side).registers(sub / 2);
            // The first page that differs ends the check and is named in page numbers: sub-address
            // 4, for instance, is reported as register page 2.
            if (!std::equal(bytes.begin(), bytes.begin() + actual, held.begin()))
                return ::testing::AssertionFailure() << "register page " << sub / 2 << " differs";
        }
        return ::testing::AssertionSuccess();
    }

    // Moves every mapped slider of the screen, then the tick box and both radio buttons, and
    // releases each: the parameter the map names takes the value, the label its text, the
    // parameter array and the instrument the value.
    void EditEveryControl(TalvorControls& c, int side, bool kx2104) {
        ProgramState& s = Program();
        IProduct2* product = Product(side);
        VirtualKM7031& chip = Chip(side);
        for (const MapRow& row : kMap) {
            SCOPED_TRACE(row.tag);
            const std::string name = kx2104 ? row.kx2104 : row.kx2117;
            QAbstractSlider* slider = c.Slider(row.tag);
            // Works in both directions: a slider must exist where the map names a parameter and
            // must be missing where the name is empty.
            ASSERT_EQ(slider != nullptr, !name.empty());
            if (!slider)
                continue;
            EXPECT_EQ(TalvorInvertedTag(row.tag), row.inverted);
            const ComPtr<IParameter> p = Named(product, name);
            LONG min = 0, max = 0;
            p->get_Min(&min);
            p->get_Max(&max);
            // The mirrored position Max + Min - v is valid only if the slider has exactly the
            // range of the parameter, so a mismatch stops the test before any edit.
            ASSERT_EQ(slider->minimum(), min);
            ASSERT_EQ(slider->maximum(), max);
            std::map<std::string, LONG> before = Values(product);
            // Loaded: an inverted slider shows value v at Max + Min - v.
            const LONG loaded = before[name];
            // With a range of 0 to 10 and a value of 3, an inverted slider stands at 7 and a plain
            // one at 3.
            EXPECT_EQ(slider->value(), row.inverted ? max + min - loaded : loaded);
            EXPECT_EQ(c.ValueLabel(row.tag)->text().toStdString(), ExpectedText(p.get(), loaded));
            // One step up, or one down when the slider is already at its top. The position has to
            // differ, because Qt reports no change when a slider is set to the value it has.
            const int position = slider->value() < max ? slider->value() + 1 : slider->value() - 1;
            // Emptied right before the move, so anything logged from here on comes from this one
            // control: nothing until the release, something after it.
            chip.ClearLog();
            slider->setValue(position); // as the keyboard moves it
            EXPECT_TRUE(chip.log().empty()) << "a move alone writes nothing";
            const LONG wanted = row.inverted ? max + min - position : position;
            std::map<std::string, LONG> after = Values(product);
            EXPECT_EQ(after[name], wanted);
            // The copy taken before the edit gets the one expected change, and then the whole
            // states must be equal. This catches a slider that also disturbs a neighbouring
            // parameter.
            before[name] = wanted;
            EXPECT_EQ(after, before) << "only " << name << " changes";
            EXPECT_EQ(c.ValueLabel(row.tag)->text().toStdString(), ExpectedText(p.get(), wanted));
            Release(slider);
            EXPECT_FALSE(chip.log().empty()) << "the release writes the instrument";
            EXPECT_TRUE(Plays(side)) << "which then plays the value";
            EXPECT_EQ(s.WorkingParameters[side][0][Index(product, name)], wanted);
        }
        const ComPtr<IParameter> order = Named(product, "HighCutOrder");
        LONG was = 0;
        order->get_Value(&was);
        // Ticks the box unless the parameter is already 1, so the state is turned over from either
        // start: 1 becomes 0 and 0 becomes 1.
        c.HighCutOrderBox()->setChecked(was != 1);
        LONG now = 0;
        order->get_Value(&now);
        EXPECT_EQ(now, was != 1 ? 1 : 0);
        const ComPtr<IParameter> input = Named(product, "FEMode");
        // The telecoil button stands for FEMode 1 and the omni button for 0. With telecoil checked
        // first, the later check of omni is certain to be a change and so to be written. No
        // release is sent, because these buttons write on the change itself.
        c.TelecoilButton()->setChecked(true);
        LONG mode = -1;
        input->get_Value(&mode);
        EXPECT_EQ(mode, 1);
        EXPECT_EQ(s.WorkingParameters[side][0][Index(product, "FEMode")], 1);
        EXPECT_TRUE(Plays(side)) << "the radio button writes at once";
        c.OmniButton()->setChecked(true);
        input->get_Value(&mode);
        EXPECT_EQ(mode, 0);
        EXPECT_TRUE(Plays(side)) << "the instrument plays every value the screen set";
        EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    }

    // Members are destroyed in reverse order, so even without TearDown the window would go first,
    // then the box, and the instruments last.
    std::optional<VirtualKM7031> left_;
    std::optional<VirtualKM7031> right_;
    std::shared_ptr<simusb::VirtualUsbBox> box_;
    // Not owned: it points into the session held by the window and is set anew by each Open.
    DeviceSession* device_ = nullptr;
    std::unique_ptr<TMainFrm> frm_;
};

TEST_F(corvane_TalvorScreens, EveryControlOfBothFamiliesEditsTheParameterItsMapNames) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    ProgramState& s = Program();
    ASSERT_EQ(s.DeviceKind, (std::array<std::int32_t, 2>{dkBrovik, dkBrovik}));
    ASSERT_EQ(s.Record.Selection[kSideLeft][selCircuit], 5);
    ASSERT_EQ(s.Record.Selection[kSideRight][selCircuit], 7);
    auto* left = qobject_cast<TTalvorBin*>(f->Screen(kSideLeft));
    auto* right = qobject_cast<TTalvorBin*>(f->Screen(kSideRight));
    ASSERT_TRUE(left && right);
    EXPECT_EQ(left->objectName(), "KX2117Bin");
    EXPECT_EQ(right->objectName(), "KX2104Bin");
    EXPECT_TRUE(left->Controls().Prepared() && right->Controls().Prepared());
    EXPECT_FALSE(s.ScreenLoading);
    // The screens bound through their Tags and took their captions from the label table.
    EXPECT_EQ(right->Controls().HighCutOrderBox()->text().toStdString(), LabelText(109));
    EXPECT_EQ(right->Controls().OmniButton()->text().toStdString(), LabelText(450));
    EXPECT_EQ(right->Controls().PageControl()->tabText(0).toStdString(), LabelText(100));
    EXPECT_EQ(device_->Side(kSideRight).ExtParameterMap, SideDeviceState::MakeNoExtendedMap());
    EXPECT_EQ(FitCharts().CrossoverHandleLevel[kSideRight], 0);

    for (int side : {kSideRight, kSideLeft}) {
        SCOPED_TRACE(side);
        TTalvorBin* screen = side == kSideLeft ? left : right;
        // A fatal assertion inside a helper leaves only the helper. The wrapper passes it on, so a
        // missing slider ends the test instead of letting the loop go on.
        ASSERT_NO_FATAL_FAILURE(EditEveryControl(screen->Controls(), side, side == kSideRight));
    }
    road_test::Shoot(*frm_, "talvor-binaural");
    // Page 2 is where the families differ, with tab caption 103 on the KX2104 and 104 on the
    // KX2117, so the second picture shows what the first cannot.
    right->Controls().PageControl()->setCurrentIndex(2);
    left->Controls().PageControl()->setCurrentIndex(2);
    road_test::Shoot(*frm_, "talvor-binaural-equaliser-dynamics");
}

// Keyboard steps and wheel steps reach the instrument as a release does.
TEST_F(corvane_TalvorScreens, KeyboardAndWheelStepsAreWrittenLive) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    auto* right = qobject_cast<TTalvorBin*>(f->Screen(kSideRight));
    ASSERT_TRUE(right);
    QAbstractSlider* gain = right->Controls().Slider(0);
    ASSERT_TRUE(gain);
    // The middle of the range leaves room on both sides, so neither the key step nor the wheel
    // step can run into an end and change nothing.
    gain->setValue((gain->minimum() + gain->maximum()) / 2);
    // Brings instrument and screen to the same known state before the steps, so that the later
    // checks depend on the key and the wheel alone.
    Release(gain);
    ASSERT_TRUE(Plays(kSideRight));
    const int before = gain->value();
    // Press and release are separate events: the press moves the slider, and the instrument is
    // compared only once the release has been delivered.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Up, Qt::NoModifier);
    QCoreApplication::sendEvent(gain, &press);
    ASSERT_NE(gain->value(), before);
    QCoreApplication::sendEvent(gain, &release);
    EXPECT_TRUE(Plays(kSideRight)) << "after the key";
    const int keyed = gain->value();
    // An angle of 120 is one notch of an ordinary wheel; the negative sign turns it towards the
    // user.
    QWheelEvent wheel(QPointF(2, 2), gain->mapToGlobal(QPointF(2, 2)), QPoint(), QPoint(0, -120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(gain, &wheel);
    // Gives queued events their turn before the instrument is compared, so a write need not happen
    // inside the wheel event itself.
    QCoreApplication::processEvents();
    ASSERT_NE(gain->value(), keyed);
    EXPECT_TRUE(Plays(kSideRight)) << "after the wheel";
}

TEST_F(corvane_TalvorScreens, EveryControlHasTheDesignsNameTagAndCaption) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    QWidget* kx2104 = f->Screen(kSideRight);
    QWidget* kx2117 = f->Screen(kSideLeft);
    ASSERT_TRUE(kx2104 && kx2117);
    EXPECT_EQ(Captions(kx2104), FamilyCaptions(true, false));
    EXPECT_EQ(Captions(kx2117), FamilyCaptions(false, false));
    EXPECT_EQ(TabTexts(kx2104, "pg_ctrl"), Texts({100, 102, 103, 281}));
    EXPECT_EQ(TabTexts(kx2104, "pg_eq"), Texts({133, 145}));
    EXPECT_EQ(TabTexts(kx2117, "pg_ctrl"), Texts({100, 102, 104, 281}));
    EXPECT_EQ(TabTexts(kx2117, "pg_dyn"), Texts({284, 107}));
    // The design's names and tags.
    struct Named {
        // A null name marks the numbered sliders, whose name is worked out from the tag in the
        // loop below. Within this test the local type hides the helper function of the same name.
        const char* name;
        int tag;
        // False means the control must be missing on the KX2117 screen, not merely that it is left
        // unchecked there.
        bool kx2117;
    };
    std::vector<Named> names{{"wbg", 0, true},
                             {"agco", 1, true},
                             {"locut", 2, true},
                             {"hicut", 3, true},
                             {"sScrollBar3", 4, true},
                             {"sTrackBar1", 21, true},
                             {"sScrollBar11", 28, true},
                             {"hc2ndord", 109, true},
                             {"rb_omni", 450, true},
                             {"rb_tc", 452, true},
                             {"btn_testbattones", 280, true},
                             {"btn_testmemtones", 280, true}};
    // These tags give the names by taking off 36, so tag 48 is sTrackBar12 and tag 62 is
    // sTrackBar26.
    for (int tag = 48; tag <= 62; ++tag)
        names.push_back({nullptr, tag, false});
    for (const Named& n : names) {
        const std::string name = n.name ? n.name : "sTrackBar" + std::to_string(n.tag - 36);
        SCOPED_TRACE(name);
        for (QWidget* screen : {kx2104, kx2117}) {
            auto* w = screen->findChild<QWidget*>(QString::fromStdString(name));
            if (screen == kx2117 && !n.kx2117) {
                EXPECT_EQ(w, nullptr);
                continue;
            }
            ASSERT_NE(w, nullptr);
            EXPECT_EQ(w->property("tag").toInt(), n.tag);
        }
    }
    for (const char* page : {"tb_0", "tb_beeps"}) {
        EXPECT_NE(kx2104->findChild<QWidget*>(page), nullptr) << page;
        EXPECT_NE(kx2117->findChild<QWidget*>(page), nullptr) << page;
    }
    EXPECT_NE(kx2104->findChild<QWidget*>("tb_20"), nullptr);
}

TEST_F(corvane_TalvorScreens, ExpandControlsShowsAndHidesTheAdvancedPages) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    auto* left = qobject_cast<TTalvorBin*>(f->Screen(kSideLeft));
    auto* right = qobject_cast<TTalvorBin*>(f->Screen(kSideRight));
    ASSERT_TRUE(left && right);
    ASSERT_TRUE(frm_->ExpandControlsChecked()) << "the window leaves them expanded";
    // Hidden pages still count towards count(), so page numbers stay the same whether the controls
    // are expanded or collapsed.
    const auto visible = [](TTalvorBin* screen) {
        std::vector<int> pages;
        QTabWidget* tabs = screen->Controls().PageControl();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->isTabVisible(i))
                pages.push_back(i);
        return pages;
    };
    EXPECT_EQ(visible(right), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(visible(left), (std::vector<int>{0, 1, 2, 3}));
    // Puts the right screen on a page that is about to be hidden. Otherwise the later check for
    // page 0 would hold even if collapsing never changed the active page.
    right->Controls().PageControl()->setCurrentIndex(2);
    frm_->mnu_expcontrolsClick();
    ASSERT_FALSE(frm_->ExpandControlsChecked());
    // Collapsed: the first and the beeps page, the first active.
    EXPECT_EQ(visible(right), (std::vector<int>{0, 3}));
    EXPECT_EQ(visible(left), (std::vector<int>{0, 3}));
    EXPECT_EQ(right->Controls().PageControl()->currentIndex(), 0);
    // The same menu entry toggles, so a second click has to bring back all four pages on both
    // sides.
    frm_->mnu_expcontrolsClick();
    EXPECT_EQ(visible(right), (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(visible(left), (std::vector<int>{0, 1, 2, 3}));
}

TEST_F(corvane_TalvorScreens, APressOrAMoveOnABinauralScreenSelectsItsSide) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    ProgramState& s = Program();
    auto* left = qobject_cast<TTalvorBin*>(f->Screen(kSideLeft));
    auto* right = qobject_cast<TTalvorBin*>(f->Screen(kSideRight));
    ASSERT_TRUE(left && right);
    // Sends the press straight to the given widget. One call aims at a page and the other at the
    // page control itself, as a press on either has to select the side.
    const auto press = [](QWidget* w) {
        QMouseEvent down(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPointF(2, 2)),
                         Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &down);
    };
    press(left->Controls().PageControl()->currentWidget());
    EXPECT_EQ(s.CurrentSide, kSideLeft);
    press(right->Controls().PageControl());
    EXPECT_EQ(s.CurrentSide, kSideRight);
    // A slider moved (with the keyboard too) selects its side; the input buttons do not.
    QAbstractSlider* low = left->Controls().Slider(2);
    // Picks a neighbouring position inside the range, since a slider set to its present value
    // would report no change and select nothing.
    low->setValue(low->value() == low->maximum() ? low->value() - 1 : low->value() + 1);
    EXPECT_EQ(s.CurrentSide, kSideLeft);
    // The left side is current while a button on the right is switched, so a selection by the
    // button would show at once.
    right->Controls().TelecoilButton()->setChecked(true);
    EXPECT_EQ(s.CurrentSide, kSideLeft);
    EXPECT_TRUE(s.SessionChanged);
    // The tick box selects its side and still sets its value.
    QCheckBox* order = right->Controls().HighCutOrderBox();
    const bool ticked = !order->isChecked();
    order->setChecked(ticked);
    EXPECT_EQ(s.CurrentSide, kSideRight);
    EXPECT_EQ(order->isChecked(), ticked);
    EXPECT_EQ(Values(Product(kSideRight))["HighCutOrder"], ticked ? 1 : 0);
    // Moving over the page control ends a chart drag's cursor hold.
    FitCharts().CursorHold = 1;
    // The timer is started by hand along with the hold, so that the test can see both being ended
    // by one mouse move.
    f->Timer7()->start();
    QWidget* pages = right->Controls().PageControl();
    QMouseEvent move(QEvent::MouseMove, QPointF(3, 3), pages->mapToGlobal(QPointF(3, 3)),
                     Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(pages, &move);
    EXPECT_EQ(FitCharts().CursorHold, 0);
    EXPECT_FALSE(f->Timer7()->isActive());
}

TEST_F(corvane_TalvorScreens, AShowAfterTheFirstOnlyReloadsTheControlsAndRecordsTheMemory) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    ProgramState& s = Program();
    for (int side : {kSideRight, kSideLeft}) {
        SCOPED_TRACE(side);
        auto* screen = qobject_cast<TTalvorBin*>(f->Screen(side));
        ASSERT_NE(screen, nullptr);
        TalvorControls& c = screen->Controls();
        const auto k = static_cast<std::size_t>(side);
        // What only the first show sets.
        SelectedChannel()[k] = 3;
        FitCharts().CrossoverHandleLevel[k] = 1;
        c.PageControl()->setTabText(0, "kept");
        // The product changed under the hidden screen.
        screen->hide();
        const ComPtr<IParameter> gain = Named(Product(side), "WidebandGain");
        LONG min = 0, max = 0, was = 0;
        gain->get_Min(&min);
        gain->get_Max(&max);
        gain->get_Value(&was);
        // Goes to the lower end, or to the upper one if the value is already there, so the product
        // really differs from what the hidden screen still shows.
        const LONG now = was > min ? min : max;
        ASSERT_EQ(gain->put_Value(now), S_OK);
        std::vector<int> pushes;
        // The hook writes into a local list, so it has to be taken off again before that list goes
        // out of scope at the end of the pass.
        device_->PushUndoSnapshotHook = [&pushes](int pushed) { pushes.push_back(pushed); };
        screen->show();
        device_->PushUndoSnapshotHook = nullptr;
        EXPECT_FALSE(s.ScreenLoading);
        // The slider is inverted: had the product gone to its minimum, the slider would now stand
        // at its maximum.
        EXPECT_EQ(c.Slider(0)->value(), max + min - now);
        EXPECT_EQ(c.ValueLabel(0)->text().toStdString(), ExpectedText(gain.get(), now));
        EXPECT_EQ(s.WorkingParameters[side][0][Index(Product(side), "WidebandGain")], now);
        // Exactly one undo snapshot, and for this side only. A second push or one for the other
        // side would make the lists differ.
        EXPECT_EQ(pushes, std::vector<int>{side});
        EXPECT_EQ(SelectedChannel()[k], 3);
        EXPECT_EQ(FitCharts().CrossoverHandleLevel[k], 1);
        EXPECT_EQ(c.PageControl()->tabText(0), "kept");
        // The fixture's own TearDown does not reset the channel, so the marker is replaced here by
        // the value a first show gives.
        SelectedChannel()[k] = 1;
    }
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
}

TEST_F(corvane_TalvorScreens, AMoveOverTheTabsOfAPageControlEndsTheCursorHold) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    for (int side : {kSideRight, kSideLeft}) {
        SCOPED_TRACE(side);
        auto* screen = qobject_cast<TTalvorBin*>(f->Screen(side));
        ASSERT_NE(screen, nullptr);
        // The tab bar is a child widget with mouse events of its own. A move over the tabs
        // therefore does not arrive at the page control, and it needs this separate check.
        QTabBar* tabs = screen->Controls().PageControl()->tabBar();
        FitCharts().CursorHold = 1;
        f->Timer7()->start();
        const QPointF at = tabs->tabRect(1).center();
        QMouseEvent move(QEvent::MouseMove, at, tabs->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QCoreApplication::sendEvent(tabs, &move);
        EXPECT_EQ(FitCharts().CursorHold, 0);
        EXPECT_FALSE(f->Timer7()->isActive());
    }
    // Stops the timer even if an expectation above failed, so it cannot fire later while the
    // window is being taken down.
    f->Timer7()->stop();
}

TEST_F(corvane_TalvorScreens, FocusEnteringAPageControlEndsTheCursorHold) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    auto* left = qobject_cast<TTalvorBin*>(f->Screen(kSideLeft));
    auto* right = qobject_cast<TTalvorBin*>(f->Screen(kSideRight));
    ASSERT_TRUE(left && right);
    // Qt delivers focus changes only within the active window. Activation may take some rounds of
    // the event loop, hence the bounded wait and the hard check after it.
    frm_->activateWindow();
    for (int k = 0; k < 50 && QApplication::activeWindow() != frm_.get(); ++k)
        QCoreApplication::processEvents();
    ASSERT_EQ(QApplication::activeWindow(), frm_.get());
    // Focus coming into a page control from outside it, onto the control itself or onto
    // something on its pages.
    struct Case {
        QWidget* from;
        QWidget* to;
    };
    // Each case starts on the other side's screen, so the focus really enters the target page
    // control from outside. The targets are a slider on a page, the page control itself and the
    // tick box.
    const Case cases[] = {
        {left->Controls().Slider(0), right->Controls().Slider(2)},
        {right->Controls().Slider(1), left->Controls().PageControl()},
        {left->Controls().Slider(3), right->Controls().HighCutOrderBox()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.to->objectName().toStdString());
        k.from->setFocus(Qt::OtherFocusReason);
        // The queue is emptied before the hold is set. Focus arriving on the starting widget
        // enters a page control too and could otherwise end the hold before the step under test.
        QCoreApplication::processEvents();
        FitCharts().CursorHold = 1;
        f->Timer7()->start();
        k.to->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        EXPECT_EQ(FitCharts().CursorHold, 0);
        EXPECT_FALSE(f->Timer7()->isActive());
    }
    f->Timer7()->stop();
}

TEST_F(corvane_TalvorScreens, ARefusedWriteShowsTheCodedMessageAndWhatTheInstrumentHolds) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    auto* right = qobject_cast<TTalvorBin*>(f->Screen(kSideRight));
    ASSERT_NE(right, nullptr);
    TalvorControls& c = right->Controls();
    ProgramState& s = Program();
    QAbstractSlider* gain = c.Slider(0);
    // A first edit reaches the instrument.
    gain->setValue(gain->value() < gain->maximum() ? gain->value() + 1 : gain->value() - 1);
    Release(gain);
    // This is the value the instrument is known to hold. After the failed write everything has to
    // come back to it.
    const LONG written = Values(Product(kSideRight))["WidebandGain"];
    ASSERT_TRUE(Plays(kSideRight));
    const QString label = c.ValueLabel(0)->text();

    // The instrument stops answering: the write fails, its retry too; Cancel.
    Chip(kSideRight).InjectFault(KM7031Fault{KM7031FaultKind::NoReply, 0, -1, {}});
    gain->setValue(gain->value() < gain->maximum() ? gain->value() + 1 : gain->value() - 1);
    // The move alone already changed the product, before anything was sent. So there is something
    // to take back once the write fails.
    const LONG refused = Values(Product(kSideRight))["WidebandGain"];
    ASSERT_NE(refused, written);
    // Has to be queued before the release, because the dialog is answered while the release is
    // still being handled.
    dialogs_->Answers = {mrCancel};
    Release(gain);
    ASSERT_EQ(dialogs_->Dialogs.size(), 1u);
    EXPECT_EQ(dialogs_->Dialogs[0].text, MessageText(2161));
    EXPECT_EQ(s.DeviceKind[kSideRight], dkNone) << "Cancel leaves the side without a device";
    // The screen, the product and the memory show what the instrument holds.
    EXPECT_EQ(Values(Product(kSideRight))["WidebandGain"], written);
    EXPECT_EQ(s.WorkingParameters[kSideRight][0][Index(Product(kSideRight), "WidebandGain")],
              written);
    EXPECT_EQ(c.ValueLabel(0)->text(), label);
    // The slider is inverted, so the value that was kept appears at its mirrored position.
    EXPECT_EQ(gain->value(), gain->maximum() + gain->minimum() - written);
    Chip(kSideRight).ClearFaults();
    EXPECT_TRUE(Plays(kSideRight, {{"WidebandGain", written}}));
    // The counterpart to the check above: the same comparison has to tell the refused value from
    // the held one.
    EXPECT_FALSE(Plays(kSideRight, {{"WidebandGain", refused}}));

    // Without a device the release reads the product back into the parameter array.
    const int position = gain->value() > gain->minimum() ? gain->value() - 1 : gain->value() + 1;
    gain->setValue(position);
    Chip(kSideRight).ClearLog();
    Release(gain);
    EXPECT_TRUE(Chip(kSideRight).log().empty());
    EXPECT_EQ(s.WorkingParameters[kSideRight][0][Index(Product(kSideRight), "WidebandGain")],
              gain->maximum() + gain->minimum() - position);
    EXPECT_EQ(dialogs_->Dialogs.size(), 1u);
}

// The tick box and the radio buttons write at once: a refused write shows the coded message,
// and the control, the product and the memory go back to what the instrument holds.
struct RefusedCase {
    const char* parameter;
    // Chooses the control to operate: the tick box when true, otherwise the telecoil and omni
    // buttons.
    bool tickBox;
};

class corvane_TalvorRefusedWrites : public corvane_TalvorScreens {
protected:
    void Refuse(const RefusedCase& k);
};

// Runs the right side first and then the left within one window. The Cancel on the right leaves
// only that side without a device, so the left one can still be written and refused.
void corvane_TalvorRefusedWrites::Refuse(const RefusedCase& k) {
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    ProgramState& s = Program();
    for (int side : {kSideRight, kSideLeft}) {
        SCOPED_TRACE(side);
        auto* screen = qobject_cast<TTalvorBin*>(f->Screen(side));
        ASSERT_NE(screen, nullptr);
        TalvorControls& c = screen->Controls();
        const LONG held = Values(Product(side))[k.parameter];
        // The steps below reach the opposite state as 1 - held, which makes sense only for a
        // parameter that is 0 or 1.
        ASSERT_TRUE(held == 0 || held == 1);
        const LONG index = Index(Product(side), k.parameter);
        ASSERT_EQ(s.WorkingParameters[side][0][index], held);
        // Over and back, each written: the instrument plays the held value.
        const auto set = [&c, &k](LONG v) {
            if (k.tickBox)
                c.HighCutOrderBox()->setChecked(v == 1);
            else
                (v == 1 ? c.TelecoilButton() : c.OmniButton())->setChecked(true);
        };
        set(1 - held);
        set(held);
        ASSERT_TRUE(Plays(side, {{k.parameter, held}}));
        Chip(side).InjectFault(KM7031Fault{KM7031FaultKind::NoReply, 0, -1, {}});
        dialogs_->Answers = {mrCancel};
        // Dialogs add up over both sides, so the number is compared with the count just before the
        // refused write and not with 1.
        const std::size_t shown = dialogs_->Dialogs.size();
        set(1 - held);
        ASSERT_EQ(dialogs_->Dialogs.size(), shown + 1);
        // The message depends on the side: code 2160 for the left and 2161 for the right.
        EXPECT_EQ(dialogs_->Dialogs.back().text, MessageText(side == kSideLeft ? 2160 : 2161));
        EXPECT_EQ(s.DeviceKind[side], dkNone);
        EXPECT_EQ(Values(Product(side))[k.parameter], held);
        EXPECT_EQ(s.WorkingParameters[side][0][index], held);
        if (k.tickBox)
            EXPECT_EQ(c.HighCutOrderBox()->isChecked(), held == 1);
        else
            EXPECT_TRUE((held == 1 ? c.TelecoilButton() : c.OmniButton())->isChecked());
        Chip(side).ClearFaults();
        EXPECT_TRUE(Plays(side, {{k.parameter, held}}));
    }
}

TEST_F(corvane_TalvorRefusedWrites, TheTickBoxReturnsToWhatTheInstrumentHolds) {
    ASSERT_NO_FATAL_FAILURE(Refuse(RefusedCase{"HighCutOrder", true}));
}

TEST_F(corvane_TalvorRefusedWrites, TheInputButtonsReturnToWhatTheInstrumentHolds) {
    ASSERT_NO_FATAL_FAILURE(Refuse(RefusedCase{"FEMode", false}));
}

TEST_F(corvane_TalvorScreens, AChartDragMovesTheCrossoverByOneStep) {
    Program().SavedDecimalSeparator = ','; // the user's: the crossover shows kHz as 0,5
    TFittingFrm* f = Open(kKX2117, kKX2104);
    ASSERT_NE(f, nullptr);
    TCtrlGenBin* screen = f->Screen(kSideLeft);
    ASSERT_NE(screen, nullptr);
    auto* c = &qobject_cast<TTalvorBin*>(screen)->Controls();
    QAbstractSlider* crossover = c->Slider(21);
    // The crossover slider is not inverted, so position 5 is also value 5. No release is needed,
    // as the test follows only the product and the screen.
    crossover->setValue(5);
    const auto value = [this] { return Values(Product(kSideLeft))["Crossover"]; };
    ASSERT_EQ(value(), 5);
    // Handed to ChartNudge as the last pointer position and updated by it. A move to x = 30
    // therefore counts as a move to the right of 10.
    int lastX = 10, lastY = 7;
    // Nothing picked: nothing moves, nothing recorded.
    FitCharts().ClearSelections();
    screen->ChartNudge(30, 0, 0, 100, lastX, lastY);
    EXPECT_EQ(lastX, 10);
    EXPECT_EQ(value(), 5);
    FitCharts().ChartCrossoverSelected[0] = 1;
    // The pointer goes from 10 to 30, yet the value rises only from 5 to 6: the direction decides,
    // not the distance.
    screen->ChartNudge(30, 0, 0, 100, lastX, lastY);
    EXPECT_EQ(lastX, 30);
    EXPECT_EQ(value(), 6);
    EXPECT_EQ(c->ValueLabel(21)->text().toStdString(),
              ExpectedText(Named(Product(kSideLeft), "Crossover").get(), 6, ','));
    // Every decimal number of the row uses the user's separator.
    const std::vector<std::string>& texts = c->ValueTexts(21);
    // Both checks are needed: some text must contain a comma, which shows that the row has
    // decimals at all, and none may still contain a point.
    EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                            [](const std::string& t) { return t.find(',') != std::string::npos; }));
    EXPECT_TRUE(std::none_of(texts.begin(), texts.end(), [](const std::string& t) {
        return t.find('.') != std::string::npos;
    }));
    // No horizontal movement counts as a step down.
    screen->ChartNudge(30, 0, 0, 100, lastX, lastY);
    EXPECT_EQ(value(), 5);
    // The second line picked: nothing moves, the position is still recorded.
    FitCharts().ClearSelections();
    FitCharts().ChartCrossoverSelected[1] = 1;
    screen->ChartNudge(50, 0, 0, 100, lastX, lastY);
    EXPECT_EQ(lastX, 50);
    EXPECT_EQ(lastY, 7);
    EXPECT_EQ(value(), 5);
}

// The value texts a slider shows, on parameters of the core: numbers of a value list, texts of
// a text list, nothing for other types; inverted rows read the list from the far end.
TEST_F(corvane_TalvorScreens, ValueTextsFollowTheRulesOfTheirParameterType) {
    ComPtr<ICore> core = New<ICore>("Brovik.Core2");
    ASSERT_TRUE(core);
    const ComPtr<ICore2> core2 = core.As<ICore2>();
    ASSERT_TRUE(core2);
    com::Bstr units("");
    // Makes a list parameter over positions 0 to n - 1 and then adds one number for each position,
    // so three numbers give a range of 0 to 2.
    const auto numbers = [&](std::initializer_list<double> values, ParameterConstants type) {
        com::Bstr name("n");
        ComPtr<ICreateParameter> made;
        EXPECT_EQ(core->CreateParameter(name.get(), 0, static_cast<LONG>(values.size()) - 1, 0,
                                        type, units.get(), made.put()),
                  S_OK);
        for (double v : values)
            EXPECT_EQ(made->AddValue(v), S_OK);
        return made.As<IParameter>();
    };
    // Text parameters need the newer core interface. The list is created on its own, filled, and
    // then attached to the parameter, whose range has to match the number of texts.
    const auto texts = [&](std::initializer_list<const char*> values) {
        com::Bstr name("t");
        ComPtr<IParameter2> made;
        EXPECT_EQ(core2->CreateParameter2(name.get(), 0, static_cast<LONG>(values.size()) - 1, 0,
                                          fTextList, units.get(), 0, 0, 0, made.put()),
                  S_OK);
        ComPtr<ITextList> list;
        EXPECT_EQ(core2->CreateTextList(list.put()), S_OK);
        for (const char* t : values)
            EXPECT_EQ(list->Add(com::Bstr(t).get()), S_OK);
        EXPECT_EQ(made->SetTextList(list.get()), S_OK);
        return made.As<IParameter>();
    };
    struct Case {
        const char* what;
        // Holding the smart pointer keeps the parameter alive for as long as the table is in use.
        ComPtr<IParameter> parameter;
        bool inverted;
        char separator;
        std::vector<std::string> wanted;
    };
    const std::string off = LabelText(200), on = LabelText(201);
    // An inverted row reads the list backwards: positions 0, 1 and 2 show entries 2, 1 and 0, so
    // 0.125, 1000 and 2.5 appear as 2.5, 1000 and 0.13. The single-bit row expects one empty text
    // for each of its two values, not an empty list.
    const Case cases[] = {
        {"half up to two decimals, whole numbers whole",
         numbers({0.125, 1000.0, 2.5}, fList),
         false,
         '.',
         {"0.13", "1000", "2.5"}},
        {"the user's separator",
         numbers({0.125, 1000.0, 2.5}, fData),
         false,
         ',',
         {"0,13", "1000", "2,5"}},
        {"inverted", numbers({0.125, 1000.0, 2.5}, fList), true, '.', {"2.5", "1000", "0.13"}},
        {"switch texts and ratios",
         texts({"off", "On", "2:1", "oFf/ON"}),
         false,
         '.',
         {off, on, "2:1", off}},
        {"single bits", numbers({1.0, 2.0}, fSingleBit), false, '.', {"", ""}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        ASSERT_TRUE(k.parameter);
        LONG max = 0;
        k.parameter->get_Max(&max);
        EXPECT_EQ(
            IntValueTexts(k.parameter.get(), 0, static_cast<int>(max), k.inverted, k.separator),
            k.wanted);
    }
}

// The monaural screen of a family on a side chosen alone: the inverted gain slider and the tick
// box edit and write the side.
struct MonauralCase {
    // One of the two is kNone, and side names the other one.
    SideSelection left, right;
    int side;
    // Object name the screen must have. EditAndWrite also reads the family from it.
    const char* object;
    const char* shot;
};

class corvane_TalvorMonauralScreens : public corvane_TalvorScreens {
protected:
    void EditAndWrite(const MonauralCase& k);
};

void corvane_TalvorMonauralScreens::EditAndWrite(const MonauralCase& k) {
    // Only the side's instrument answers.
    box_->Attach(kSideLeft, k.side == kSideLeft ? &*left_ : nullptr);
    box_->Attach(kSideRight, k.side == kSideRight ? &*right_ : nullptr);
    TFittingFrm* f = Open(k.left, k.right);
    ASSERT_NE(f, nullptr);
    ProgramState& s = Program();
    ASSERT_TRUE(s.MonauralView);
    ASSERT_EQ(s.DeviceKind[k.side], dkBrovik);
    auto* mon = qobject_cast<TTalvorMon*>(f->MonScreen(k.side));
    ASSERT_NE(mon, nullptr);
    EXPECT_EQ(mon->objectName(), k.object);
    ASSERT_TRUE(mon->isVisible());
    TalvorControls& c = mon->Controls();
    EXPECT_EQ(SelectedChannel()[static_cast<std::size_t>(k.side)], 1);
    QAbstractSlider* gain = c.Slider(0);
    ASSERT_NE(gain, nullptr);
    const int position = gain->value() > gain->minimum() ? gain->value() - 1 : gain->value() + 1;
    // The monaural slider does not select the side.
    const auto other = static_cast<std::uint8_t>(1 - k.side);
    // The other side is made current on purpose, since with the own side current a selection made
    // by the slider would go unnoticed. It is put back before the release.
    s.CurrentSide = other;
    gain->setValue(position);
    EXPECT_EQ(s.CurrentSide, other);
    s.CurrentSide = static_cast<std::uint8_t>(k.side);
    // The gain slider is inverted, so its position is mirrored to get the parameter value that is
    // expected.
    const LONG wanted = gain->maximum() + gain->minimum() - position;
    EXPECT_EQ(Values(Product(k.side))["WidebandGain"], wanted);
    EXPECT_EQ(c.ValueLabel(0)->text().toStdString(),
              ExpectedText(Named(Product(k.side), "WidebandGain").get(), wanted));
    Release(gain);
    EXPECT_TRUE(Plays(k.side, {{"WidebandGain", wanted}}));
    const bool ticked = c.HighCutOrderBox()->isChecked();
    c.HighCutOrderBox()->setChecked(!ticked);
    EXPECT_EQ(Values(Product(k.side))["HighCutOrder"], ticked ? 0 : 1);
    EXPECT_TRUE(Plays(k.side, {{"HighCutOrder", ticked ? 0 : 1}}));
    EXPECT_TRUE(dialogs_->Dialogs.empty()) << dialogs_->Texts().front();
    const bool kx2104 = std::string(k.object) == "KX2104Mon";
    EXPECT_EQ(Captions(mon), FamilyCaptions(kx2104, true));
    if (kx2104)
        EXPECT_EQ(TabTexts(mon, "pg_ctrl"), Texts({281, 103, 0}));
    else
        EXPECT_EQ(TabTexts(mon, "pg_ctrl"), Texts({281, 0}));
    // The first page holds the first-page and the I/O controls on pages of their own.
    QTabWidget* tabs = mon->findChild<QTabWidget*>("pg_ctrl");
    ASSERT_NE(tabs, nullptr);
    std::vector<std::string> nested;
    for (auto* inner : tabs->widget(0)->findChildren<QTabWidget*>())
        for (int i = 0; i < inner->count(); ++i)
            nested.push_back(inner->tabText(i).toStdString());
    std::sort(nested.begin(), nested.end());
    EXPECT_EQ(nested, Labels({100, 102}));
    if (!kx2104) {
        std::vector<std::string> more;
        for (auto* inner : tabs->widget(1)->findChildren<QTabWidget*>())
            for (int i = 0; i < inner->count(); ++i)
                more.push_back(inner->tabText(i).toStdString());
        std::sort(more.begin(), more.end());
        // The search goes through all levels, so the captions 284 and 107, which are also those of
        // pg_dyn on the binaural screen, appear next to the outer ones.
        EXPECT_EQ(more, Labels({281, 104, 284, 107}));
    }
    road_test::Shoot(*frm_, k.shot);
}

TEST_F(corvane_TalvorMonauralScreens, TheKX2104ScreenEditsAndWritesItsSide) {
    ASSERT_NO_FATAL_FAILURE(EditAndWrite(
        MonauralCase{kNone, kKX2104, kSideRight, "KX2104Mon", "talvor-kx2104-monaural"}));
}

TEST_F(corvane_TalvorMonauralScreens, TheKX2117ScreenEditsAndWritesItsSide) {
    ASSERT_NO_FATAL_FAILURE(EditAndWrite(
        MonauralCase{kKX2117, kNone, kSideLeft, "KX2117Mon", "talvor-kx2117-monaural"}));
}

// On a session without device access (no DeviceSession) the screens build their controls and
// take edits, leaving every device step out.
class corvane_TalvorScreensWithoutDevice : public test::MainWindowTest {};

TEST_F(corvane_TalvorScreensWithoutDevice, BuildTheirControlsAndLeaveTheDeviceStepsOut) {
    // The empty file is put in place before the window is made. The check for a null Device()
    // further down confirms that the page really runs without a session.
    std::ofstream(folder.Path() / kSkipDetectionFile) << "";
    Make();
    RegisterDeviceScreens();
    frm->resize(1100, 760);
    frm->show();
    AddSavedPatient("Smith");
    Program().Record.Selection[kSideLeft] = kKX2117;
    Program().Record.Selection[kSideRight] = kKX2104;
    frm->btn_fitClick();
    TFittingFrm* f = frm->FittingPage();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(f->Device(), nullptr);
    for (int side : {kSideLeft, kSideRight}) {
        SCOPED_TRACE(side);
        auto* screen = qobject_cast<TTalvorBin*>(f->Screen(side));
        ASSERT_NE(screen, nullptr);
        TalvorControls& c = screen->Controls();
        EXPECT_TRUE(c.Prepared());
        QAbstractSlider* gain = c.Slider(0);
        ASSERT_NE(gain, nullptr);
        gain->setValue(gain->value() + 1);
        Release(gain);
        c.HighCutOrderBox()->setChecked(!c.HighCutOrderBox()->isChecked());
        c.TelecoilButton()->setChecked(true);
        // Called directly to show that reloading the controls does not depend on a device either.
        screen->LoadControls();
        int lastX = 0, lastY = 0;
        FitCharts().ChartCrossoverSelected[0] = 1;
        screen->ChartNudge(5, 0, 0, 100, lastX, lastY);
        // The position is recorded even though no instrument stands behind the screen: the pointer
        // moved from 0 to 5.
        EXPECT_EQ(lastX, 5);
        // The picked line is shared by both sides, so it is cleared before the next pass and
        // before other tests.
        FitCharts().ClearSelections();
    }
    EXPECT_FALSE(Program().ScreenLoading);
    EXPECT_TRUE(messages.empty()) << Texts().front();
}

} // namespace
} // namespace corvane
