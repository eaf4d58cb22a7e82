// The counselling page as a user drives it offscreen: device choices per side through the main
// window's side buttons, the picture, the circuit texts and the shaded range on the chart,
// saving and loading the choices, and the rules that refuse or reset a choice.
#include <QBuffer>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>
#include <filesystem>
#include <functional>
#include <set>

#include "chart_aids.h"
#include "charts.h"
#include "main_fixture.h"
#include "ui/counselingfrm.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

// Toolbar indexes of the main window.
constexpr int kCounselButton = 10;
constexpr int kRightButton = 15;
constexpr int kLeftButton = 16;

class CounselingTest : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        fs::copy_file(BinDir() / "banana2.JPG", folder.Path() / "banana2.JPG");
    }

    // A saved patient with thresholds on both ears, on the counselling page.
    TCounselingFrm* OpenWithPatient() {
        Make();
        frm->resize(1024, 700);
        frm->show();
        AddSavedPatient("Counsel");
        ProgramState& s = Program();
        for (int side : {kSideLeft, kSideRight})
            for (int k = 0; k < kAudiogramFrequencies; ++k) {
                const int value = 15 + 5 * k + (side == kSideLeft ? 10 : 0);
                s.Record.Thresholds[side][kindAir][k] = value;
                s.WorkingAudiogram[side][kindAir][k] = value;
            }
        return OpenCounsel();
    }
    // A new start of the program on the same folder, past the find page.
    void Restart() {
        Make();
        frm->resize(1024, 700);
        frm->show();
        if (TFindPtntFrm* find = frm->FindPage()) {
            find->btn_selectClick();
            QCoreApplication::processEvents();
        }
    }
    // Rewrites rows of a shipped table in the program folder.
    void EditTable(const char* table, const std::function<void(dataset::Dataset&)>& edit) {
        const std::string file = (folder.Path() / "Data" / (std::string(table) + ".cds")).string();
        dataset::Dataset ds(table, SchemaOf(table));
        ds.LoadFromFile(file);
        edit(ds);
        ds.SaveToFile(file);
    }
    TCounselingFrm* OpenCounsel() {
        QTest::mouseClick(frm->ToolbarButton(kCounselButton), Qt::LeftButton);
        QCoreApplication::processEvents();
        return frm->CounselPage();
    }
    // Clicks the entry of a group as the user does; false when the group has no such entry.
    static bool Pick(TRadioGroup* group, const QString& name) {
        QRadioButton* b = group->Button(group->IndexOf(name));
        if (!b)
            return false;
        QTest::mouseClick(b, Qt::LeftButton, {}, QPoint(6, b->height() / 2));
        QCoreApplication::processEvents();
        return true;
    }
    void Side(int toolbarIndex) {
        QTest::mouseClick(frm->ToolbarButton(toolbarIndex), Qt::LeftButton);
        QCoreApplication::processEvents();
    }
    void Choose(TCounselingFrm* page, const char* model, const char* tech, const char* colour,
                const char* circuit) {
        ASSERT_TRUE(Pick(page->rg_model, model)) << model;
        ASSERT_TRUE(Pick(page->rg_tech, tech)) << tech;
        ASSERT_TRUE(Pick(page->rg_color, colour)) << colour;
        ASSERT_TRUE(Pick(page->rg_circ, circuit)) << circuit;
    }
    // Distinct colours of an image, sampled.
    static std::size_t Colours(const QImage& image) {
        std::set<QRgb> seen;
        for (int y = 0; y < image.height(); y += 4)
            for (int x = 0; x < image.width(); x += 4)
                seen.insert(image.pixel(x, y));
        return seen.size();
    }
};

TEST_F(CounselingTest, ChoosingDevicesForBothSidesSavesAndReloads) {
    TCounselingFrm* page = OpenWithPatient();
    ASSERT_NE(page, nullptr);
    ProgramState& s = Program();
    EXPECT_EQ(s.PageState, pageCounsel);
    // No choice on either side: the right side is shown.
    EXPECT_EQ(s.CurrentSide, kSideRight);
    EXPECT_TRUE(frm->ToolbarButton(kRightButton)->isChecked());
    EXPECT_EQ(page->rg_model->Current(), "No device");
    EXPECT_TRUE(page->img_logo->isVisible());
    EXPECT_FALSE(page->img_device->isVisible());
    EXPECT_TRUE(page->AudRightChart->HasBackgroundImage());
    EXPECT_FALSE(page->AudRightChart->GridsVisible());
    EXPECT_EQ(page->rg_model->Columns(), 2); // eight models with "No device"
    EXPECT_EQ(page->LS_HTLR->Count(), kAudiogramFrequencies);
    EXPECT_EQ(page->LS_HTLL->Count(), 0);

    Choose(page, "BTE", "Orsena Premium", "Silver", "KX2160");
    EXPECT_EQ(page->Choices[kSideRight][selModel], 1);
    EXPECT_EQ(page->Choices[kSideRight][selTechnology], 1);
    EXPECT_EQ(page->Choices[kSideRight][selColour], 3);
    EXPECT_EQ(page->Choices[kSideRight][selCircuit], 1);
    EXPECT_TRUE(page->img_device->isVisible());
    EXPECT_FALSE(page->img_logo->isVisible());
    EXPECT_FALSE(page->DevicePicture().isNull());
    EXPECT_FALSE(page->AudRightChart->HasBackgroundImage());
    EXPECT_TRUE(page->AudRightChart->GridsVisible());
    EXPECT_EQ(page->ed_outgain->text(), "Output 118 dB SPL, gain 50 dB");
    EXPECT_EQ(page->re_description->toPlainText(),
              "KX2160: Orsena Premium circuit with 4 memories.");
    // The range of the device, shaded between its curves.
    ASSERT_EQ(page->ls_max->Count(), kAudiogramFrequencies);
    ASSERT_EQ(page->ls_min->Count(), kAudiogramFrequencies);
    EXPECT_EQ(page->ls_max->Points()[0].Y, 60);
    EXPECT_EQ(page->ls_min->Points()[10].Y, 30);
    charts::Chart& audiogram = *page->AudRightChart;
    const QPoint between = audiogram.PixelOf({5.2, 60}).toPoint();
    const QColor inside = audiogram.RenderImage().pixelColor(between);
    const std::vector<charts::Shade> shades = audiogram.Shades();
    ASSERT_EQ(shades.size(), 1u);
    audiogram.ClearShades();
    const QColor below = audiogram.RenderImage().pixelColor(between);
    audiogram.AddShade(shades[0]);
    const QColor shade = charts::FromBgr(s.Palette[4]);
    EXPECT_NEAR(inside.red(), shade.red() * below.red() / 255, 4);
    EXPECT_NEAR(inside.green(), shade.green() * below.green() / 255, 4);
    EXPECT_NEAR(inside.blue(), shade.blue() * below.blue() / 255, 4);
    EXPECT_NE(inside, below);

    // The left side through the main window's button: its own thresholds and no device yet.
    Side(kLeftButton);
    EXPECT_EQ(s.CurrentSide, kSideLeft);
    EXPECT_EQ(page->LS_HTLL->Count(), kAudiogramFrequencies);
    EXPECT_EQ(page->LS_HTLR->Count(), 0);
    EXPECT_EQ(page->rg_model->Current(), "No device");
    Choose(page, "RIC", "Orsena Demo 3", "Black", "KX2109demo3");
    const SideSelection left = page->Choices[kSideLeft];
    EXPECT_EQ(left[selModel], 3);
    EXPECT_EQ(left[selColour], 5);
    EXPECT_NE(left[selTechnology], 0);
    EXPECT_NE(left[selCircuit], 0);
    EXPECT_FALSE(page->DevicePicture().isNull());

    // Back on the right side the stored choice is shown again.
    Side(kRightButton);
    EXPECT_EQ(page->rg_model->Current(), "BTE");
    EXPECT_EQ(page->rg_tech->Current(), "Orsena Premium");
    EXPECT_EQ(page->rg_color->Current(), "Silver");
    EXPECT_EQ(page->rg_circ->Current(), "KX2160");

    // The side buttons sit around the copy button in the middle of the toolbar.
    auto* copy = Child<QToolButton>("btn_copy");
    EXPECT_EQ(copy->x(), Child<QWidget>("pnl_top")->width() / 2 - copy->width() / 2);
    EXPECT_EQ(frm->ToolbarButton(kRightButton)->geometry().right() + 2, copy->x());
    EXPECT_EQ(frm->ToolbarButton(kLeftButton)->x(), copy->geometry().right() + 2);
    EXPECT_EQ(copy->property("imageIndex").toInt(), 19);

    // The page as a person sees it.
    const fs::path shots = CORVANE_SCREENSHOT_DIR;
    fs::create_directories(shots);
    const fs::path file = shots / "counseling.png";
    fs::remove(file);
    const QImage shot = frm->grab().toImage();
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_GT(fs::file_size(file), 2000u);
    QImage written(QString::fromStdString(file.string()));
    ASSERT_FALSE(written.isNull());
    EXPECT_GT(Colours(written), 20u);

    QTest::mouseClick(Child<QToolButton>("btn_save"), Qt::LeftButton);
    QCoreApplication::processEvents();
    const SessionRecord saved = s.Record;
    EXPECT_EQ(saved.Selection[kSideRight], page->Choices[kSideRight]);
    EXPECT_EQ(saved.Selection[kSideLeft], left);
    const std::vector<std::uint8_t> bytes = saved.Serialize();

    // A new start of the program loads the same record.
    Restart();
    EXPECT_EQ(Program().Record.Serialize(), bytes);
    page = OpenCounsel();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->Choices, saved.Selection);
    EXPECT_EQ(Program().CurrentSide, kSideRight);
    EXPECT_EQ(page->rg_circ->Current(), "KX2160");
    EXPECT_EQ(page->ls_max->Count(), kAudiogramFrequencies);
    EXPECT_EQ(Program().Record.Serialize(), bytes);
}

TEST_F(CounselingTest, ChoicesThatResetOrAreRefused) {
    TCounselingFrm* page = OpenWithPatient();
    ASSERT_NE(page, nullptr);
    ProgramState& s = Program();
    Choose(page, "BTE", "Orsena Premium", "Silver", "KX2160");

    // A technology change refills the circuits; the range is replaced, not added to.
    ASSERT_TRUE(Pick(page->rg_tech, "Orsena Demo"));
    EXPECT_EQ(page->Choices[kSideRight][selTechnology], 2);
    EXPECT_EQ(page->rg_circ->Items(), QStringList{"KX2112demo"});
    EXPECT_EQ(page->rg_circ->Current(), "KX2112demo");
    EXPECT_EQ(page->Choices[kSideRight][selCircuit], 2);
    EXPECT_EQ(page->ls_max->Count(), kAudiogramFrequencies);
    ASSERT_TRUE(Pick(page->rg_circ, "KX2112demo"));
    EXPECT_EQ(page->ls_max->Count(), kAudiogramFrequencies);
    EXPECT_EQ(page->ls_min->Count(), kAudiogramFrequencies);

    // A model whose technologies do not include the stored one takes its first technology.
    ASSERT_TRUE(Pick(page->rg_model, "Mini BTE"));
    EXPECT_EQ(page->rg_tech->ItemIndex(), 0);
    EXPECT_EQ(page->Choices[kSideRight][selTechnology],
              frm->Dm().ItemCodeByName(itTechnology, page->rg_tech->Current().toStdString()));
    EXPECT_EQ(page->Choices[kSideRight][selModel], 2);

    // Copy: the other side takes the ten codes and is shown.
    QTest::mouseClick(Child<QToolButton>("btn_copy"), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(s.CurrentSide, kSideLeft);
    EXPECT_EQ(page->Choices[kSideLeft], page->Choices[kSideRight]);
    EXPECT_EQ(page->rg_model->Current(), "Mini BTE");

    // A side with a connected Qel instrument keeps its device.
    s.DeviceKind[kSideLeft] = 1;
    const SideSelection before = page->Choices[kSideLeft];
    messages.clear();
    ASSERT_TRUE(Pick(page->rg_model, "ITE"));
    ASSERT_EQ(Texts(), (std::vector<std::string>{MessageText(10)}));
    EXPECT_EQ(page->Choices[kSideLeft], before);
    EXPECT_EQ(page->rg_model->Current(), "Mini BTE");
    s.DeviceKind[kSideLeft] = 0;

    // The first entry clears all ten codes of the side and shows the background picture.
    page->Choices[kSideLeft][selHighestMemory] = 3;
    ASSERT_TRUE(Pick(page->rg_model, "No device"));
    EXPECT_EQ(page->Choices[kSideLeft], SideSelection{});
    EXPECT_TRUE(page->AudRightChart->HasBackgroundImage());
    EXPECT_TRUE(page->img_logo->isVisible());
    EXPECT_EQ(page->rg_tech->Count(), 0);
    EXPECT_EQ(page->ls_max->Count(), 0);
    EXPECT_EQ(page->Choices[kSideRight][selModel], 2); // the other side keeps its choice
}

TEST_F(CounselingTest, AFirstChoiceAsksToStartASession) {
    Make();
    AddSavedPatient("Asked");
    Restart(); // loading the patient closes its session
    TCounselingFrm* page = OpenCounsel();
    ASSERT_NE(page, nullptr);
    ProgramState& s = Program();
    ASSERT_FALSE(s.SessionChanged);
    Tdm& dm = frm->Dm();
    const int sessions = dm.clientdata_.RecordCount();

    // No: the choice is refused and the group shows the stored entry again.
    answers = {mrNo};
    ASSERT_TRUE(Pick(page->rg_model, "BTE"));
    EXPECT_EQ(Texts(), (std::vector<std::string>{MessageText(3)}));
    EXPECT_EQ(page->rg_model->Current(), "No device");
    EXPECT_EQ(page->Choices[kSideRight], SideSelection{});
    EXPECT_FALSE(s.Dirty);
    EXPECT_EQ(dm.clientdata_.RecordCount(), sessions);

    // Yes: a session row is started and the choice taken.
    messages.clear();
    answers = {mrYes};
    ASSERT_TRUE(Pick(page->rg_model, "BTE"));
    EXPECT_EQ(Texts(), (std::vector<std::string>{MessageText(3)}));
    EXPECT_EQ(page->Choices[kSideRight][selModel], 1);
    EXPECT_TRUE(s.Dirty);
    EXPECT_TRUE(s.SessionChanged);
    EXPECT_TRUE(Child<QToolButton>("btn_save")->isEnabled());
    EXPECT_EQ(dm.clientdata_.RecordCount(), sessions + 1);

    // Further choices of this session ask nothing.
    messages.clear();
    ASSERT_TRUE(Pick(page->rg_color, "Silver"));
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(page->Choices[kSideRight][selColour], 3);
}

TEST_F(CounselingTest, TheSideShownFirst) {
    Make();
    AddSavedPatient("Sides");
    const SideSelection device{1, 1, 1, 0, 0, 0, 0, 0, 3, 0};
    const SideSelection memoryOnly{0, 0, 0, 0, 0, 0, 0, 2, 0, 0};
    struct Case {
        SideSelection right;
        SideSelection left;
        int shown;
    };
    const Case cases[] = {
        {{}, {}, kSideRight},         {{}, device, kSideLeft},
        {{}, memoryOnly, kSideLeft}, // any of the ten codes counts
        {device, device, kSideRight}, {device, {}, kSideRight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left[selModel] << c.left[7] << c.right[selModel]);
        Restart();
        ProgramState& s = Program();
        s.Record.Selection[kSideRight] = c.right;
        s.Record.Selection[kSideLeft] = c.left;
        s.CurrentSide = kNoSide;
        TCounselingFrm* page = OpenCounsel();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(s.CurrentSide, c.shown);
        EXPECT_TRUE(
            frm->ToolbarButton(c.shown == kSideRight ? kRightButton : kLeftButton)->isChecked());
    }
}

TEST_F(CounselingTest, PicturesAreReadByTheirName) {
    Make();
    AddSavedPatient("Pictures");
    auto encode = [](const char* format) {
        QImage image(40, 30, QImage::Format_RGB32);
        image.fill(QColor(200, 40, 40));
        QByteArray data;
        QBuffer buffer(&data);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, format);
        return std::vector<std::uint8_t>(data.begin(), data.end());
    };
    struct Case {
        const char* name;
        const char* stored;
        bool shown;
    };
    const Case cases[] = {
        {"BTE_SILVER.JPG", "JPEG", true},
        {"bte_silver.png", "PNG", true},
        {"bte_silver.png", "JPEG", false}, // read as PNG: not a picture
        {"bte_silver.jpg", "PNG", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        frm.reset();
        EditTable("tsmodimg_", [&](dataset::Dataset& ds) {
            ds.SetIndexFieldNames("clientidno;modcode;colorcode;side");
            ASSERT_TRUE(ds.FindKey({0, 1, 3, kSideRight}));
            ds.Edit();
            ds.FieldByName("imagename").SetAsString(c.name);
            ds.FieldByName("image").SetAsBytes(encode(c.stored));
            ds.Post();
        });
        Restart();
        Program().Record.Selection[kSideRight] = {1, 1, 1, 0, 0, 0, 0, 0, 3, 0};
        TCounselingFrm* page = OpenCounsel();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->rg_color->Current(), "Silver");
        EXPECT_EQ(page->DevicePicture().isNull(), !c.shown);
        if (c.shown) {
            EXPECT_EQ(page->DevicePicture().size(), QSize(40, 30));
        }
    }
}

TEST_F(CounselingTest, ModelGroupColumns) {
    struct Case {
        int models; // active entries with "No device"
        int columns;
    };
    Make();
    AddSavedPatient("Columns");
    for (const Case c : {Case{3, 1}, Case{5, 1}, Case{6, 2}, Case{8, 2}}) {
        SCOPED_TRACE(c.models);
        frm.reset();
        // Models from c.models on are inactive.
        EditTable("tsitem_", [&](dataset::Dataset& items) {
            for (items.First(); !items.Eof(); items.Next()) {
                if (items.FieldByName("TypeCode").AsInteger() != itModel)
                    continue;
                items.Edit();
                items.FieldByName("inactiveflag")
                    .SetAsBoolean(items.FieldByName("ItemCode").AsInteger() >= c.models);
                items.Post();
            }
        });
        Restart();
        TCounselingFrm* page = OpenCounsel();
        ASSERT_NE(page, nullptr);
        EXPECT_EQ(page->rg_model->Count(), c.models);
        EXPECT_EQ(page->rg_model->Columns(), c.columns);
        EXPECT_EQ(page->rg_model->Items().front(), "No device");
    }
}

} // namespace
} // namespace corvane::test
