/*
 * Runs the main window: it builds the toolbar, menus and side bar, holds the page table and the
 * page stack, and passes the user's commands to the current page, the data module and the device
 * session. The constructor fills in default services, builds the controls and then opens the data;
 * the first activation shows the splash and then the patient or find page. Navigation handlers
 * note the previous page, call ShowPage and then UpdateToolbar, which derives the buttons from the
 * state. The shared ProgramState ties this together: PageState names the page, Dirty drives the
 * save question and Leaving shortens a cancel. The find page stands outside the page table and
 * comes back through ReturnFromFind.
 */
#include "ui/mainfrm.h"

#include <unistd.h>

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QHBoxLayout>
#include <QMenuBar>
#include <QPainter>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>
#include <filesystem>

#include "aboutfrm_.h"
#include "datamodule.h"
#include "device_session.h"
#include "dynlib/dynlib.h"
#include "fittingfrm.h"
#include "localise.h"
#include "locations/locations.h"
#include "orderfrm.h"
#include "orderpages.h"
#include "progoptfrm_.h"
#include "programmer_settings.h"
#include "screens.h"
#include "session.h"
#include "splish.h"
#include "timing/clock.h"
#include "ui/messagedlg.h"
#include "ui/patientpages.h"
#include "ui/uiutilities.h"
#include "waitfrm_.h"
#include "workorders.h"

#ifndef CORVANE_FILE_VERSION
#define CORVANE_FILE_VERSION ""
#endif

namespace corvane {

namespace {

QString Text(const std::string& s) {
    return QString::fromStdString(s);
}

// Indexes of the toolbar table.
enum ToolbarIndex {
    // The values index `toolbar_` and must keep the order of `defs` in BuildControls, which
    // creates the buttons by position. UpdateToolbar also walks from tbL to tbTools as a range, so
    // a value inserted between those two joins that loop.
    tbMuteL = 0,
    tbMuteR,
    tbL,
    tbR,
    tbViewBoth,
    tbTools,
    tbLink,
    tbAdd,
    tbDelete,
    tbPI,
    tbCounsel,
    tbFit,
    tbOrder,
    tbService,
    tbSetup,
    // The side buttons of the counselling and order pages. tbR and tbL above do the same for the
    // fitting page, so both pairs exist at once and UpdateToolbar decides which pair shows.
    tbRc,
    tbLc,
    tbCopy,
};

// These four pages share the work-order table and one set of rules for saving, deleting and the
// edit buttons. ShowPage builds them anew at each showing, unlike the other three.
bool IsWorkOrderPage(int page) {
    return page == pageOrder || page == pageRepair || page == pageReturnForCredit ||
           page == pageLossAndDamage;
}

// A data set in Browse or Inactive state has nothing pending, so Post is called only while a row
// is being edited or inserted. AskToSave needs this before it saves, so that a half-edited session
// row is not left open.
void PostIfEditing(dataset::Dataset& ds) {
    if (ds.Active() && ds.GetState() != dataset::State::Browse &&
        ds.GetState() != dataset::State::Inactive)
        ds.Post();
}

// Shell error codes of a help file that does not open, and their messages.
std::uint16_t HelpErrorMessage(int code) {
    // OpenLocalFile yields 2, 31 or 42, and mnu_helpClick returns before this call for anything
    // above 32. The other codes can come only from a replacement OpenHelpFile in MainFrmParts.
    switch (code) {
    case 0:
        return 135;
    case 2:
        return 143;
    case 3:
        return 146;
    case 5:
        return 137;
    case 8:
        return 145;
    case 11:
        return 136;
    case 26:
        return 147;
    case 27:
        return 138;
    case 28:
        return 141;
    case 29:
        return 140;
    case 30:
        return 139;
    case 31:
        return 144;
    case 32:
        return 142;
    default:
        // Zero means that there is no message for the code; mnu_helpClick then shows the path of
        // the help file without one.
        return 0;
    }
}

// The picture of a side button: the side's letter on the side's colour (right red, left blue,
// as the audiograms draw them) and an arrow that points to the side it names.
QIcon SideIcon(int side) {
    const bool right = side == kSideRight;
    QIcon icon;
    // With two sizes QIcon can pick the larger picture for a dense screen instead of stretching
    // the small one.
    for (int size : {24, 48}) {
        QPixmap pm(size, size);
        pm.fill(Qt::transparent);
        QPainter p(&pm);
        p.setRenderHint(QPainter::Antialiasing, true);
        // The coordinates below are in a square of 24 units whatever the pixmap size. At size 48
        // the factor is 2, so the right tip at x 23 lands on pixel 46.
        p.scale(size / 24.0, size / 24.0);
        const QColor colour = right ? QColor(0xc8, 0x1e, 0x1e) : QColor(0x1e, 0x4f, 0xc8);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // The arrow's head on the named side.
        const double tip = right ? 23 : 1;
        // Head and body overlap by one unit, so no gap shows between them. Right: the body covers
        // x 1 to 16 and the head 15 to 23. Left: the body covers 8 to 23 and the head runs from 9
        // down to 1.
        const double base = right ? 15 : 9;
        const QPointF head[] = {{tip, 12}, {base, 4}, {base, 20}};
        p.drawPolygon(head, 3);
        p.drawRoundedRect(QRectF(right ? 1 : 8, 7, 15, 10), 2, 2);
        QFont font;
        font.setBold(true);
        font.setPixelSize(10);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(right ? 1 : 8, 7, 15, 10), Qt::AlignCenter, right ? "R" : "L");
        // Painting has to end before the icon takes the pixmap, since a painter must not stay
        // active on a pixmap that is then shared.
        p.end();
        icon.addPixmap(pm);
    }
    return icon;
}

// The pictures of the toolbar buttons, from the style.
QIcon ButtonIcon(const QStyle& style, std::string_view name) {
    // The side buttons of both page groups are drawn here, because the style has no left and right
    // pictures in the table below.
    if (name == "btn_R" || name == "btn_Rc")
        return SideIcon(kSideRight);
    if (name == "btn_L" || name == "btn_Lc")
        return SideIcon(kSideLeft);
    static const std::pair<std::string_view, QStyle::StandardPixmap> pictures[] = {
        {"btn_save", QStyle::SP_DialogSaveButton},
        {"btn_cancel", QStyle::SP_DialogCancelButton},
        {"btn_find", QStyle::SP_FileDialogContentsView},
        {"btn_journal", QStyle::SP_FileDialogInfoView},
        {"btn_print", QStyle::SP_FileIcon},
        {"btn_muteL", QStyle::SP_MediaVolumeMuted},
        {"btn_muteR", QStyle::SP_MediaVolumeMuted},
        {"btn_viewboth", QStyle::SP_TitleBarNormalButton},
        {"btn_tools", QStyle::SP_ComputerIcon},
        {"btn_link", QStyle::SP_DialogYesButton},
        {"btn_add", QStyle::SP_FileDialogNewFolder},
        {"btn_delete", QStyle::SP_TrashIcon},
        {"btn_PI", QStyle::SP_DirHomeIcon},
        {"btn_counsel", QStyle::SP_FileDialogListView},
        {"btn_fit", QStyle::SP_MediaPlay},
        {"btn_order", QStyle::SP_FileDialogDetailedView},
        {"btn_service", QStyle::SP_BrowserReload},
        {"btn_setup", QStyle::SP_DriveNetIcon},
        {"btn_copy", QStyle::SP_ArrowForward},
    };
    for (const auto& [button, picture] : pictures)
        if (button == name)
            return style.standardIcon(picture);
    // An unknown name gives an empty icon. This happens for the four side bar buttons, such as
    // btn_PI2, which BuildControls switches to text only.
    return {};
}

// Answers in the style of the shell codes that mnu_helpClick expects: 2 when the file does not
// exist, 31 when the desktop does not open it and 42 on success, which is above the limit of 32.
int OpenLocalFile(const std::string& path) {
    // The overload with an error code does not throw; a path that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec))
        return 2;
    return QDesktopServices::openUrl(QUrl::fromLocalFile(Text(path))) ? 42 : 31;
}

// Shows the wait cursor for the length of a block, also when the block is left by an exception. Qt
// stacks override cursors, so nested scopes such as mnu_writebothClick around BurnMemory each
// remove just their own.
class CursorScope {
public:
    CursorScope() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~CursorScope() { QApplication::restoreOverrideCursor(); }
};

} // namespace

// Finds the module through the address of one of its own functions, so the result does not depend
// on the working directory. The result ends in a slash, and callers append file names to it
// directly.
std::string ExecutableFolder() {
    const std::string exe = dynlib::ModulePathOf(reinterpret_cast<const void*>(&ExecutableFolder));
    std::string folder = std::filesystem::path(exe).parent_path().string();
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return folder;
}

// An empty result means that no problem was found; otherwise the text is ready to show. `folder`
// must end in a slash, because the names of the data folders are appended to it as they are.
std::string ProgramFolderProblem(const std::string& folder) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const std::string patients = folder + "Data0";
    const std::string shared = folder + "Data";
    // The program folder is probed even when it does not exist, while Data0 and Data are skipped
    // when absent. The first folder that fails ends the search, so the message names one folder.
    for (const std::string& f : {folder, patients, shared}) {
        if (f != folder && !fs::exists(f, ec))
            continue;
        // A real write: root passes every permission check but not a read-only mount.
        if (!locations::WriteProbe(f))
            return "The fitting program cannot write to the folder " + f +
                   ". It keeps its patient records and work orders there. Give your user write "
                   "access to the program folder, or install the program in a folder you can "
                   "write to.";
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Creation

TMainFrm::TMainFrm(MainFrmParts parts, ProgramState& state)
    : state_(state), parts_(std::move(parts)) {
    // Each service that `parts` leaves empty gets the program's own here, before BuildControls and
    // FormCreate run. FormCreate already calls the session, so `session_` must be set by then.
    setObjectName("MainFrm");
    session_ = parts_.Session ? std::move(parts_.Session) : std::make_unique<DeviceSession>(state_);
    reports_ =
        parts_.Reports
            ? std::move(parts_.Reports)
            : std::make_unique<QtReportServices>(
                  this, state_,
                  ReportSession{[this](int side) -> IProduct2* {
                                    // A session handed in through `parts` need not be a
                                    // DeviceSession. The report then gets no product, skips the
                                    // simulation step and receives an empty parameter map. The
                                    // session is looked up at each call, not captured.
                                    auto* d = dynamic_cast<DeviceSession*>(session_.get());
                                    return d ? d->Side(side).Product.get() : nullptr;
                                },
                                [this] {
                                    if (auto* d = dynamic_cast<DeviceSession*>(session_.get()))
                                        d->DoSimStuff();
                                },
                                [this](int side) {
                                    std::vector<std::uint8_t> map;
                                    if (auto* d = dynamic_cast<DeviceSession*>(session_.get()))
                                        map.assign(d->Side(side).ExtParameterMap.begin(),
                                                   d->Side(side).ExtParameterMap.end());
                                    return map;
                                }});
    if (!parts_.OpenHelpFile)
        parts_.OpenHelpFile = OpenLocalFile;
    if (!parts_.ShowSplash)
        parts_.ShowSplash = [](TMainFrm& main) {
            auto* splash = new TSplashFrm(&main);
            // The timer starts before exec, because exec does not return while the splash is up.
            // The event loop inside exec delivers the tick that lets Timer1Timer close the splash.
            main.Timer1()->start();
            splash->exec();
        };
    if (!parts_.ShowOptions)
        parts_.ShowOptions = [](TMainFrm& main) {
            Tprogoptfrm::Execute(&main,
                                 [&main](int) { return main.Session().OpenBrovikProgrammer(0); });
        };
    if (!parts_.ShowAbout)
        parts_.ShowAbout = [](TMainFrm& main) { Taboutfrm::Instance(&main).ShowModal(); };
    if (!parts_.ShowJournal)
        parts_.ShowJournal = [](TMainFrm& main) { ShowJournal(&main); };
    session_->PauseOnTimer = [this] { PauseOnTimer1(); };
    // These hooks exist on the real device session only; a replacement session runs without them.
    if (auto* device = dynamic_cast<DeviceSession*>(session_.get())) {
        // Pictures 16 and 8 are the unmuted ones for right and left; the mute handlers show 17 and
        // 9 for a muted side.
        device->ResetMuteButton = [this](int side) {
            toolbar_[side == kSideRight ? tbMuteR : tbMuteL]->setProperty(
                "imageIndex", side == kSideRight ? 16 : 8);
        };
        device->ShowWaitHook = [this] { Twaitfrm::Use(this).show(); };
        device->CloseWaitHook = [] { Twaitfrm::CloseIfOpen(); };
    }
    // A hook outside the class lets other code refresh the caption without knowing this window. It
    // captures `this`, so its life must end with the window's.
    corvane::UpdateMainCaption = [this] { UpdateMainCaption(); };
    BuildControls();
    FormCreate();
}

TMainFrm::~TMainFrm() {
    // The hook is dropped first, so that a page being freed below cannot call into a window that
    // is half gone.
    corvane::UpdateMainCaption = nullptr;
    // Pages hold references into the data module and the session: they go first.
    for (auto& page : pages_)
        delete page.data();
    // The find page is not in `pages_`, so the loop above does not reach it. The pointer is null
    // when no find page is open, and deleting null does nothing.
    delete findPage_.data();
}

// Creates a tool button of 32 by 32 pixels at a fixed place. The name also selects the picture
// through ButtonIcon. For the side bar the position is of no account, as a layout places those
// buttons later.
QToolButton* TMainFrm::Button(QWidget* parent, const char* name, int tag, int left) {
    auto* b = new QToolButton(parent);
    b->setObjectName(name);
    b->setToolButtonStyle(Qt::ToolButtonIconOnly);
    b->setIcon(ButtonIcon(*b->style(), name));
    b->setIconSize(QSize(24, 24));
    b->setProperty("tag", tag);
    b->setProperty("showHint", tag < 0); // the hints of the table's negative Tags
    b->setGeometry(left, 2, 32, 32);
    return b;
}

// The tag is a label number: FormCreate sets the text of each action whose tag is above 0. With a
// null handler the action stays unconnected and the caller connects it, as mnu_exit and the two
// target items need.
QAction* TMainFrm::Item(const char* name, int tag, void (TMainFrm::*handler)()) {
    auto* a = new QAction(this);
    a->setObjectName(name);
    a->setProperty("tag", tag);
    if (handler)
        connect(a, &QAction::triggered, this, handler);
    return a;
}

// Creates the controls before any data are open, so menus start with empty titles and buttons
// without captions. FormCreate puts in the texts once the labels can be read. The object names
// matter too, as mnu_exit is looked up by its name.
void TMainFrm::BuildControls() {
    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    pnl_top_ = new QWidget(central);
    pnl_top_->setObjectName("pnl_top");
    pnl_top_->setMinimumHeight(36);
    column->addWidget(pnl_top_);
    auto* row = new QHBoxLayout;
    pnl_sidebar_ = new QWidget(central);
    pnl_sidebar_->setObjectName("pnl_sidebar");
    auto* bar = new QVBoxLayout(pnl_sidebar_);
    stack_ = new QStackedWidget(central);
    stack_->setObjectName("pnl_pages");
    row->addWidget(pnl_sidebar_);
    row->addWidget(stack_, 1);
    column->addLayout(row, 1);
    setCentralWidget(central);

    btn_save_ = Button(pnl_top_, "btn_save", -1, 2);
    btn_cancel_ = Button(pnl_top_, "btn_cancel", -3, 35);
    btn_find_ = Button(pnl_top_, "btn_find", -6, 68);
    btn_journal_ = Button(pnl_top_, "btn_journal", -4, 101);
    btn_print_ = Button(pnl_top_, "btn_print", -5, 134);
    lu_skins_ = new QComboBox(pnl_top_);
    lu_skins_->setObjectName("lu_skins");
    lu_skins_->setGeometry(800, 6, 160, 24);
    // Hidden until FormActivate finds the marker file that turns the choice of skins on.
    lu_skins_->hide();

    // `left` is the starting x within pnl_top_; the buttons stand 33 pixels apart. Some places are
    // used twice, for example 431 by btn_R and btn_Rc, because those two are shown on different
    // pages. UpdateToolbar moves some of the buttons later.
    struct Def {
        const char* name;
        int tag;
        int left;
    };
    // In the order of the toolbar table.
    const Def defs[kToolbarButtons] = {
        {"btn_muteL", -21, 633}, {"btn_muteR", -22, 600},    {"btn_L", -9, 464},
        {"btn_R", -10, 431},     {"btn_viewboth", -14, 497}, {"btn_tools", -36, 530},
        {"btn_link", -23, 563},  {"btn_add", -12, 167},      {"btn_delete", -13, 200},
        {"btn_PI", 2, 233},      {"btn_counsel", 3, 266},    {"btn_fit", 5, 299},
        {"btn_order", 4, 332},   {"btn_service", 6, 365},    {"btn_setup", 7, 398},
        {"btn_Rc", -10, 431},    {"btn_Lc", -9, 497},        {"btn_copy", -11, 464},
    };
    // Every button of the table has pnl_top as its parent. The side buttons stand in one order
    // on every page: right, then left, as the pages show the ears (the right ear on the left).
    // The mute buttons follow that order too.
    for (int i = 0; i < kToolbarButtons; ++i)
        toolbar_[i] = Button(pnl_top_, defs[i].name, defs[i].tag, defs[i].left);
    // Checkable, but in no exclusive group: ChooseSide and PressToolbarButton clear the opposite
    // side button themselves. A new handler for a side must keep its pair in step in the same way.
    for (int i : {tbL, tbR, tbRc, tbLc, tbMuteL, tbMuteR})
        toolbar_[i]->setCheckable(true);

    btn_PI2_ = Button(pnl_sidebar_, "btn_PI2", 27, 0);
    btn_devsel_ = Button(pnl_sidebar_, "btn_devsel", 469, 0);
    btn_fit2_ = Button(pnl_sidebar_, "btn_fit2", 5, 0);
    btn_save2_ = Button(pnl_sidebar_, "btn_save2", 470, 0);
    for (QToolButton* b : {btn_PI2_, btn_devsel_, btn_fit2_, btn_save2_}) {
        b->setCheckable(true);
        // The three page buttons exclude one another. The save button stays outside that group, so
        // a click on it does not take the mark away from the current page.
        b->setAutoExclusive(b != btn_save2_);
        b->setToolButtonStyle(Qt::ToolButtonTextOnly);
        b->setMinimumSize(96, 40);
        bar->addWidget(b);
    }
    bar->addStretch();

    // Menus.
    QMenu* file = menuBar()->addMenu(QString());
    // A menu's title is the text of its action. With the tag on that action, the pass over all
    // actions in FormCreate captions the menu as well.
    QAction* fileItem = file->menuAction();
    fileItem->setObjectName("mnu_file");
    fileItem->setProperty("tag", 8);
    file->addAction(Item("mnu_exit", 9, nullptr));
    // Exit goes through the window's close and so through closeEvent, which asks about unsaved
    // changes and releases the devices.
    connect(findChild<QAction*>("mnu_exit"), &QAction::triggered, this, &QWidget::close);
    QMenu* help = menuBar()->addMenu(QString());
    help->menuAction()->setObjectName("mnu_helpmenu");
    help->menuAction()->setProperty("tag", 73);
    help->addAction(Item("mnu_help", 73, &TMainFrm::mnu_helpClick));
    help->addAction(Item("mnu_about", 74, &TMainFrm::mnu_aboutClick));

    auto* tools = new QMenu(this);
    tools->setObjectName("mnu_tools");
    mnu_expcontrols_ = Item("mnu_expcontrols", 177, &TMainFrm::mnu_expcontrolsClick);
    mnu_expcontrols_->setCheckable(true);
    mnu_afboth_ = Item("mnu_afboth", 211, &TMainFrm::mnu_afbothClick);
    mnu_writeboth_ = Item("mnu_writeboth", 212, &TMainFrm::mnu_writebothClick);
    mnu_readboth_ = Item("mnu_readboth", 213, &TMainFrm::mnu_readbothClick);
    tools->addActions({mnu_expcontrols_, mnu_afboth_, mnu_writeboth_, mnu_readboth_});
    QMenu* target = tools->addMenu(QString());
    target->menuAction()->setObjectName("mnu_settarget");
    target->menuAction()->setProperty("tag", 434);
    mnu_targ1_ = Item("mnu_targ1", 435, nullptr);
    mnu_targ2_ = Item("mnu_targ2", 436, nullptr);
    // The group makes the two targets exclude each other, so checking one in mnu_targ0Click
    // unchecks the other.
    auto* targets = new QActionGroup(this);
    for (QAction* t : {mnu_targ1_, mnu_targ2_}) {
        t->setCheckable(true);
        targets->addAction(t);
        target->addAction(t);
        connect(t, &QAction::triggered, this, [this, t] { mnu_targ0Click(t); });
    }
    tools->addAction(Item("mnu_options", 472, &TMainFrm::mnu_optionsClick));
    toolbar_[tbTools]->setMenu(tools);
    // A click opens the menu at once. The button has no command of its own, which is why the
    // connections below leave it out; the same holds for btn_service.
    toolbar_[tbTools]->setPopupMode(QToolButton::InstantPopup);

    auto* service = new QMenu(this);
    service->setObjectName("mnu_service");
    service->addAction(Item("mnu_repair", 215, &TMainFrm::mnu_repairClick));
    service->addAction(Item("mnu_rfc", 216, &TMainFrm::mnu_rfcClick));
    service->addAction(Item("mnu_lnd", 217, &TMainFrm::mnu_lndClick));
    toolbar_[tbService]->setMenu(service);
    toolbar_[tbService]->setPopupMode(QToolButton::InstantPopup);

    auto* autofit = new QMenu(this);
    autofit->setObjectName("mnu_autofit");
    mnu_insituaf_ = Item("mnu_insituaf", 439, &TMainFrm::mnu_insituafClick);
    mnu_fittingaf_ = Item("mnu_fittingaf", 5, &TMainFrm::mnu_fittingafClick);
    auto* kinds = new QActionGroup(this);
    for (QAction* a : {mnu_insituaf_, mnu_fittingaf_}) {
        a->setCheckable(true);
        kinds->addAction(a);
        autofit->addAction(a);
    }

    timer1_ = new QTimer(this);
    timer1_->setObjectName("Timer1");
    timer1_->setInterval(2000);
    // The timer repeats until Timer1Timer stops it, and can be started again later.
    timer1_->setSingleShot(false);
    connect(timer1_, &QTimer::timeout, this, &TMainFrm::Timer1Timer);

    // Commands.
    connect(btn_save_, &QToolButton::clicked, this, &TMainFrm::btn_saveClick);
    connect(btn_save2_, &QToolButton::clicked, this, &TMainFrm::btn_saveClick);
    // The button asks before it throws changes away. AskToSave passes false instead, since the
    // user has already answered there.
    connect(btn_cancel_, &QToolButton::clicked, this, [this] { btn_cancelClick(true); });
    connect(btn_find_, &QToolButton::clicked, this, &TMainFrm::btn_findClick);
    connect(btn_journal_, &QToolButton::clicked, this, &TMainFrm::btn_journalClick);
    connect(btn_print_, &QToolButton::clicked, this, &TMainFrm::btn_printClick);
    connect(btn_PI2_, &QToolButton::clicked, this, &TMainFrm::btn_PI2Click);
    connect(btn_devsel_, &QToolButton::clicked, this, &TMainFrm::btn_devselClick);
    connect(btn_fit2_, &QToolButton::clicked, this, &TMainFrm::btn_fit2Click);
    auto on = [this](int index, void (TMainFrm::*handler)()) {
        connect(toolbar_[index], &QToolButton::clicked, this, handler);
    };
    on(tbMuteL, &TMainFrm::btn_muteLClick);
    on(tbMuteR, &TMainFrm::btn_muteRClick);
    on(tbL, &TMainFrm::btn_LClick);
    on(tbR, &TMainFrm::btn_RClick);
    on(tbViewBoth, &TMainFrm::btn_viewbothClick);
    on(tbLink, &TMainFrm::btn_linkClick);
    on(tbAdd, &TMainFrm::btn_addClick);
    on(tbDelete, &TMainFrm::btn_deleteClick);
    on(tbPI, &TMainFrm::btn_PIClick);
    on(tbCounsel, &TMainFrm::btn_counselClick);
    on(tbFit, &TMainFrm::btn_fitClick);
    on(tbOrder, &TMainFrm::btn_orderClick);
    on(tbSetup, &TMainFrm::btn_setupClick);
    on(tbRc, &TMainFrm::btn_RcClick);
    on(tbLc, &TMainFrm::btn_LcClick);
    on(tbCopy, &TMainFrm::btn_copyClick);
    // The user's choice, also of the item already shown (filling the list shows the first).
    connect(lu_skins_, &QComboBox::textActivated, this,
            [this](const QString& name) { ChooseSkin(name); });
    resize(1024, 700);
}

// The order of steps matters. The folders go into the state before the data module opens its
// tables, since those calls take no path. The reference settings are read before the feature
// switches are used, and the captions come after the tables are open.
void TMainFrm::FormCreate() {
    ProgramState& s = state_;
    activated_ = false;
    pages_ = {};
    dm_ = std::make_unique<Tdm>(s);
    s.ProgramFolder = parts_.ProgramFolder.empty() ? ExecutableFolder() : parts_.ProgramFolder;
    // The folder cannot be empty here: a given one was tested for that, and ExecutableFolder
    // returns at least a slash. So back() has a character to read.
    if (s.ProgramFolder.back() != '/')
        s.ProgramFolder += '/';
    s.SharedDataFolder = s.ProgramFolder + "Data/";
    // The program's icon, shipped beside it; the dialogs take it from the application.
    if (const QIcon icon(Text(s.ProgramFolder + "corvane_fs.png")); !icon.isNull()) {
        setWindowIcon(icon);
        QApplication::setWindowIcon(icon);
    }
    dm_->PrepareDataFolders();
    dm_->OpenAll();
    // Palette, feature switches, the title and DeviceMatchCode.
    dm_->ReadReferenceSettings();
    s.LanguageCode = 1;
    // Marks the first find page after the start. btn_findClick then opens it with cancelling off,
    // and ReturnFromFind clears the mark.
    s.StartupFind = true;
    LocaliseDialogCaptions();
    session_->CreateCoreWrapper();
    // The session keeps the handle as a signed 32-bit number. The mask keeps the low 31 bits, so
    // the value fits and does not turn negative.
    session_->WindowHandle = static_cast<std::int32_t>(winId() & 0x7FFFFFFF);
    TranslateControls(this);
    // The search also returns actions that Qt or other code made without a tag. Their tag reads as
    // 0, so their text is left alone.
    for (QAction* item : findChildren<QAction*>())
        if (const int tag = item->property("tag").toInt(); tag > 0)
            item->setText(Text(LabelText(static_cast<std::uint16_t>(tag))));
    for (QToolButton* b : toolbar_)
        b->setParent(pnl_top_);
    // The toolbar shows pictures; a caption becomes the hint where the button has none. The
    // caption's accelerator stays with the button.
    for (QToolButton* b : pnl_top_->findChildren<QToolButton*>())
        if (b->toolTip().isEmpty())
            b->setToolTip(PlainCaption(b->text()));
    session_->SetItemSortViews();
    // With this switch off the window gets minimise and close buttons but no maximise button.
    // Changing window flags hides a widget that is already shown, so this belongs here, before the
    // first show.
    if (!s.FeatureSwitches[16])
        setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                       Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                       Qt::WindowCloseButtonHint);
    pnl_sidebar_->setVisible(s.FeatureSwitches[17]);
    mnu_readboth_->setEnabled(s.FeatureSwitches[18]);
    // The help ships as HTML, which every desktop here opens.
    const std::string localised = s.ProgramFolder + "QOVA-Help_" + std::to_string(s.DataSetNumber) +
                                  std::to_string(s.LanguageCode) + ".html";
    // With data set 2 and language 1 the name becomes QOVA-Help_21.html. When that file does not
    // exist, help falls back to QOVA-Help_01.html, whose presence is not tested until the user
    // asks for it.
    std::error_code ec;
    helpFile_ =
        std::filesystem::exists(localised, ec) ? localised : s.ProgramFolder + "QOVA-Help_01.html";
    UpdateMainCaption();
}

void TMainFrm::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // Every activation closes an open report preview; the first one does more.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && activated_)
        reports_->ClosePreviewer();
}

void TMainFrm::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    // The zero timer lets the show event finish before FormActivate runs, which opens the splash
    // in an event loop of its own. Two shows in a row may queue two calls; `activated_` stops the
    // second.
    if (!activated_)
        QTimer::singleShot(0, this, [this] { FormActivate(); });
}

// Returns true only when the sheet was read and applied. While Busy is set the choice is ignored,
// and an unreadable file leaves the present skin as it is.
bool TMainFrm::ChooseSkin(const QString& name) {
    if (state_.Busy || name.isEmpty())
        return false;
    QFile sheet(Text(state_.ProgramFolder + "skins/") + name);
    if (!sheet.open(QIODevice::ReadOnly))
        return false;
    // The sheet is set on the application, so dialogs and pages made later follow it too.
    qApp->setStyleSheet(QString::fromUtf8(sheet.readAll()));
    return true;
}

void TMainFrm::FormActivate() {
    reports_->ClosePreviewer();
    if (activated_)
        return;
    ProgramState& s = state_;
    std::error_code ec;
    // The mere presence of this file turns the skin list on; its content is not read.
    const bool skins = std::filesystem::exists(s.ProgramFolder + "quolmcorvane", ec);
    lu_skins_->setVisible(skins);
    if (skins) {
        const QStringList names =
            QDir(Text(s.ProgramFolder + "skins/")).entryList(QDir::Files, QDir::Name);
        s.Busy = true;
        lu_skins_->clear();
        lu_skins_->addItems(names);
    }
    // Set before the splash opens, because the splash runs an event loop in which another queued
    // activation could arrive and start all this a second time.
    activated_ = true;
    s.Busy = true;
    // Known before the splash, which shows it.
    s.FileVersion = CORVANE_FILE_VERSION;
    parts_.ShowSplash(*this);
    // Starting from no page makes btn_findClick store that as the previous page. Whatever page the
    // user then picks counts as a change in ReturnFromFind, which builds it and updates the
    // toolbar.
    s.PageState = pageNone;
    // Without patients there is nothing to find, so the program opens on the patient page for a
    // first entry.
    if (dm_->newclient_.IsEmpty()) {
        s.PageState = pagePatient;
        UpdateToolbar();
        ShowPage(pagePatient);
    } else {
        btn_findClick();
    }
    // The page just shown has set the caption.
    LoadProgrammerSettings(s);
}

// Stops the repeating timer before anything else, so each start gives one tick. The user may have
// closed the splash already, hence the test of the pointer.
void TMainFrm::Timer1Timer() {
    timer1_->stop();
    if (SplashFrm)
        SplashFrm->close();
}

// ---------------------------------------------------------------------------------------------
// Pages

TPageForm* TMainFrm::Page(int pageState) const {
    // A state outside the table gives null, just like a page that was not built yet or was freed.
    // Callers therefore test the result and need not check the state first.
    if (pageState < 0 || pageState >= kPageCount)
        return nullptr;
    return pages_[static_cast<std::size_t>(pageState)].data();
}

TPatientInfoFrm* TMainFrm::PatientPage() const {
    return qobject_cast<TPatientInfoFrm*>(Page(pagePatient));
}
TCounselingFrm* TMainFrm::CounselPage() const {
    return qobject_cast<TCounselingFrm*>(Page(pageCounsel));
}
TFittingFrm* TMainFrm::FittingPage() const {
    return qobject_cast<TFittingFrm*>(Page(pageFitting));
}
TWorkOrderPage* TMainFrm::WorkOrderPage() const {
    // Looks at the current page state only, so the result is null on the other pages even if a
    // work-order page should still exist. btn_saveClick relies on this to tell the two cases
    // apart.
    return IsWorkOrderPage(state_.PageState) ? qobject_cast<TWorkOrderPage*>(Page(state_.PageState))
                                             : nullptr;
}

void TMainFrm::RegisterPage(int pageState, TPageForm* page) {
    // ShowPage creates pages but does not store them, so a page enters the table only through this
    // call. A page that does not register can be neither found nor closed by CloseOtherPages.
    if (pageState < 0 || pageState >= kPageCount)
        return;
    // An entry clears itself when its page is freed.
    pages_[static_cast<std::size_t>(pageState)] = page;
}

void TMainFrm::AddPage(TPageForm* page) {
    // A page that was kept from an earlier visit is already in the stack and must not be added
    // twice.
    if (stack_->indexOf(page) < 0)
        stack_->addWidget(page);
    stack_->setCurrentWidget(page);
    page->show();
}

void TMainFrm::CloseOtherPages() {
    // Spares the page that PageState names, so ShowPage must set PageState before it calls this;
    // otherwise the page about to be shown would be the one deleted.
    for (int i = 0; i < kPageCount; ++i) {
        if (i == state_.PageState || !pages_[i])
            continue;
        TPageForm* page = pages_[i].data();
        page->hide();
        QCoreApplication::processEvents();
        // The events just processed may have freed the page. The entry is null in that case, and
        // the local pointer must not be used any more.
        if (!pages_[i])
            continue;
        page->FormClose();
        stack_->removeWidget(page);
        // The entry is cleared before the delete, so code that runs while the page is destroyed
        // cannot get it through Page.
        pages_[i] = nullptr;
        delete page;
    }
    QCoreApplication::processEvents();
}

// Sets PageState, builds the page if the table has none, closes the other pages and then fills the
// page through FormShow. The caller sets PreviousPage beforehand and calls UpdateToolbar
// afterwards. A page state not listed here changes nothing but Busy.
void TMainFrm::ShowPage(int page) {
    ProgramState& s = state_;
    s.Busy = true;
    TPageForm* form = Page(page);
    switch (page) {
    case pagePatient:
        s.PageState = pagePatient;
        if (!form)
            form = new TPatientInfoFrm(*this, stack_, s);
        CloseOtherPages();
        AddPage(form);
        UpdateMainCaption();
        form->FormShow();
        break;
    case pageCounsel:
        s.PageState = pageCounsel;
        if (!form)
            form = new TCounselingFrm(*this, stack_, s);
        QCoreApplication::processEvents();
        // Coming from the fitting page, the other pages stay alive. A return to fitting then finds
        // its page in the table and uses it again instead of building the screens from nothing.
        if (s.PreviousPage != pageFitting)
            CloseOtherPages();
        AddPage(form);
        UpdateMainCaption();
        form->FormShow();
        break;
    case pageFitting:
        s.PageState = pageFitting;
        // Raised for the whole build and fill of the fitting page, and lowered before the old
        // pages go.
        s.ScreenLoading = true;
        if (!form)
            form = new TFittingFrm(*this, *session_, stack_, s);
        AddPage(form);
        UpdateMainCaption();
        form->FormShow();
        s.ScreenLoading = false;
        // Here the old page goes last, when the fitting page is already on screen. The patient and
        // work-order pages close the others first.
        CloseOtherPages();
        break;
    case pageOrder:
    case pageRepair:
    case pageReturnForCredit:
    case pageLossAndDamage:
        // These pages are made anew each time they are shown.
        delete form;
        // A work-order number belongs to its kind: another kind's page starts with none.
        if (s.PageState != page) {
            // From an order to a repair the states differ, so both numbers are emptied. After a
            // choice on the find page PageState already names the page, the two are equal, and the
            // number chosen there is kept.
            s.CurrentWorkOrderNumber.clear();
            savedWorkOrderNumber_.clear();
        }
        s.PageState = static_cast<std::uint8_t>(page);
        if (page == pageOrder)
            form = new TOrderFrm(*this, stack_, s);
        else if (page == pageRepair)
            form = new TRepairFrm(*this, stack_, s);
        else if (page == pageReturnForCredit)
            form = new TRFCFrm(*this, stack_, s);
        else
            form = new TLnDFrm(*this, stack_, s);
        CloseOtherPages();
        AddPage(form);
        UpdateMainCaption();
        form->FormShow();
        break;
    default:
        break;
    }
}

void TMainFrm::CloseFindPage() {
    // Closed the way its own buttons close it, so the session shown is loaded again.
    if (findPage_)
        findPage_->CloseFind();
}

void TMainFrm::ShowToolbar(bool visible) {
    pnl_top_->setVisible(visible);
}

// The choices live in the counselling page until they are copied here. Callers must do this before
// ShowPage, which may delete that page; without such a page the call does nothing.
void TMainFrm::CopyCounselChoices() {
    if (TCounselingFrm* counsel = CounselPage())
        state_.Record.Selection = counsel->Choices;
}

// A table that is closed counts as holding no patients, and IsEmpty is not asked of it.
// WorkOrdersExist follows the same rule.
bool TMainFrm::PatientsExist() const {
    return dm_->newclient_.Active() && !dm_->newclient_.IsEmpty();
}

bool TMainFrm::WorkOrdersExist() const {
    return dm_->tworkorder_.Active() && !dm_->tworkorder_.IsEmpty();
}

std::uint16_t TMainFrm::Circuit(int side) const {
    return state_.Record.Selection[side][selCircuit];
}

// On the counselling page this reads the choice the user has just made there, before it reaches
// the record. Circuit reads the record in every case, so the two can differ until
// CopyCounselChoices runs.
std::uint16_t TMainFrm::Model(int side) const {
    if (state_.PageState == pageCounsel)
        if (TCounselingFrm* counsel = CounselPage())
            return counsel->Choices[side][selModel];
    return state_.Record.Selection[side][selModel];
}

// Shows a button as pressed without emitting a click. For btn_Rc and btn_Lc it also releases the
// opposite one, as they belong to no exclusive group. An index outside the table throws, because
// of at().
void TMainFrm::PressToolbarButton(int index) {
    QToolButton* b = toolbar_.at(static_cast<std::size_t>(index));
    b->setCheckable(true);
    b->setChecked(true);
    if (index == tbRc)
        toolbar_[tbLc]->setChecked(false);
    else if (index == tbLc)
        toolbar_[tbRc]->setChecked(false);
}

// ---------------------------------------------------------------------------------------------
// Toolbar and caption

void TMainFrm::UpdateEditButtons() {
    // Sets the general rule first and lets the branch for the current page overwrite it, so the
    // order of the assignments matters. Save and cancel follow Dirty on every page.
    const ProgramState& s = state_;
    const int p = s.PageState;
    const bool patients = PatientsExist();
    btn_save_->setEnabled(s.Dirty);
    btn_cancel_->setEnabled(btn_save_->isEnabled());
    btn_find_->setEnabled(patients);
    btn_journal_->setEnabled(btn_find_->isEnabled());
    btn_print_->setEnabled(btn_find_->isEnabled());
    if (p == pagePatient) {
        toolbar_[tbAdd]->setEnabled(!s.Dirty);
        toolbar_[tbDelete]->setEnabled(!btn_save_->isEnabled() && patients);
        if (TPatientInfoFrm* patient = PatientPage())
            patient->SetChartHints(s.Dirty);
        // The side bar's pages need a patient, which is exactly what the state of btn_find says at
        // this point.
        for (QToolButton* b : {btn_PI2_, btn_devsel_, btn_fit2_})
            b->setEnabled(btn_find_->isEnabled());
    } else if (IsWorkOrderPage(p)) {
        const bool orders = WorkOrdersExist();
        toolbar_[tbAdd]->setEnabled(!s.Dirty);
        // On a work-order page the find button waits for a saved or cancelled form, whereas on
        // other pages it stays usable with unsaved changes and AskToSave deals with them.
        btn_find_->setEnabled(!s.Dirty);
        toolbar_[tbDelete]->setEnabled(!s.Dirty && orders);
        btn_print_->setEnabled(!s.Dirty && orders);
    }
    // isVisibleTo looks at the side bar's own setting, so the answer is right even before the
    // window itself is on screen.
    if (pnl_sidebar_->isVisibleTo(this))
        btn_save2_->setEnabled(btn_save_->isEnabled());
}

void TMainFrm::UpdateToolbar() {
    UpdateEditButtons();
    const ProgramState& s = state_;
    const int p = s.PageState;
    // Switches are counted from 1 here: sw(13) reads FeatureSwitches[12].
    auto sw = [&](int k) { return s.FeatureSwitches[static_cast<std::size_t>(k - 1)]; };
    const bool mono = s.MonauralView;
    const bool left = Circuit(kSideLeft) != 0;
    const bool right = Circuit(kSideRight) != 0;
    const bool orderPage = IsWorkOrderPage(p);
    const bool serviceOrOrder =
        p == pageOrder || p == pageRepair || p == pageReturnForCredit || p == pageLossAndDamage;
    // Sets visibility and the enabled state together, so a button without a third argument ends up
    // enabled even if it is hidden.
    auto set = [&](int index, bool visible, bool enabled = true) {
        toolbar_[index]->setVisible(visible);
        toolbar_[index]->setEnabled(enabled);
    };
    // Puts btn_PI back in its usual place, because the fitting branch at the end moves it to 200
    // and the other branches do not touch it.
    toolbar_[tbPI]->move(233, toolbar_[tbPI]->y());
    set(tbL, p == pageFitting && mono && left);
    set(tbR, p == pageFitting && mono && right);
    set(tbViewBoth, sw(13) && p == pageFitting && left && right);
    // The fitting page's build decides whether the mute and link buttons can be used.
    toolbar_[tbLink]->setVisible(sw(10) && p == pageFitting);
    set(tbAdd, p != pageFitting, !s.Dirty);
    set(tbDelete, p == pagePatient || orderPage,
        !s.Dirty && (p == pagePatient ? PatientsExist() : WorkOrdersExist()));
    set(tbPI, p != pagePatient);
    set(tbCounsel,
        p != pageCounsel && p != pageRepair && p != pageReturnForCredit && p != pageLossAndDamage,
        p == pageOrder ? !s.Dirty : true);
    set(tbFit, p == pagePatient || p == pageCounsel);
    set(tbOrder, sw(14) && (p == pagePatient || p == pageCounsel),
        !s.Dirty && (Model(kSideLeft) != 0 || Model(kSideRight) != 0));
    set(tbService, sw(15) && p == pagePatient);
    set(tbSetup, (sw(14) || sw(15)) && serviceOrOrder);
    const bool sides = p == pageCounsel || p == pageOrder;
    set(tbRc, sides, p == pageCounsel || right);
    set(tbLc, sides, p == pageCounsel || left);
    set(tbCopy, sides, true);
    if (p == pageOrder) {
        // Only the copy button takes UpdateSideButtons' rule here; the side buttons follow
        // the circuits.
        const bool rc = toolbar_[tbRc]->isEnabled();
        // Both states are read before UpdateSideButtons overwrites them with its rule on models.
        const bool lc = toolbar_[tbLc]->isEnabled();
        UpdateSideButtons();
        toolbar_[tbRc]->setEnabled(rc);
        toolbar_[tbLc]->setEnabled(lc);
    }
    for (int i : {tbMuteL, tbMuteR})
        toolbar_[i]->setVisible(p == pageFitting);
    set(tbTools, p == pageFitting);

    auto at = [&](int index, int left) { toolbar_[index]->move(left, toolbar_[index]->y()); };
    if (p == pagePatient) {
        at(tbCounsel, 266);
        at(tbFit, 299);
        at(tbOrder, 332);
    } else if (p == pageCounsel) {
        // btn_counsel is hidden on its own page, so the two buttons after it move one place to the
        // left: 299 becomes 266 and 332 becomes 299.
        at(tbFit, 266);
        at(tbOrder, 299);
    } else if (p == pageOrder) {
        // The fitting page moves btn_counsel onto btn_PI's place; here both are shown.
        at(tbCounsel, 266);
    } else if (p == pageFitting) {
        // The delete button is hidden on this page, so btn_PI takes its place at 200 and
        // btn_counsel follows at 233.
        at(tbPI, 200);
        at(tbCounsel, 233);
        at(tbFit, 299);
        at(tbOrder, 332);
        // Covers the indexes 2 to 5: left, right, both and tools. The mute buttons (0 and 1) and
        // the link button (6) stay out of the range, so the states that the fitting page gave them
        // survive.
        for (int i = tbL; i <= tbTools; ++i)
            toolbar_[i]->setEnabled(toolbar_[i]->isVisibleTo(pnl_top_));
    }
}

void TMainFrm::UpdateSideButtons() {
    // On the counselling page the page's own choices count, as the record still holds the old ones
    // there.
    const SideSelectionArray* sel = &state_.Record.Selection;
    if (state_.PageState == pageCounsel)
        if (TCounselingFrm* counsel = CounselPage())
            sel = &counsel->Choices;
    const SideSelection& l = (*sel)[kSideLeft];
    const SideSelection& r = (*sel)[kSideRight];
    toolbar_[tbRc]->setEnabled(r[selModel] != 0);
    toolbar_[tbLc]->setEnabled(l[selModel] != 0);
    // Copying needs the same model, technology and circuit on both sides. One differing value is
    // enough to disable the button.
    toolbar_[tbCopy]->setEnabled(l[selModel] == r[selModel] &&
                                 l[selTechnology] == r[selTechnology] &&
                                 l[selCircuit] == r[selCircuit]);
}

void TMainFrm::UpdateMainCaption() {
    const ProgramState& s = state_;
    // Label numbers in the order of the page states. They are the tags of the matching controls:
    // 27 of btn_PI2, 3 of btn_counsel, 4 of btn_order, 5 of btn_fit and 215 to 217 of the service
    // menu. A state beyond the table leaves the page name out of the title.
    static const std::uint16_t names[kPageCount] = {27, 3, 4, 5, 215, 216, 217};
    const QString page =
        s.PageState < kPageCount ? PlainCaption(Text(LabelText(names[s.PageState]))) : QString();
    setWindowTitle(Text(s.ApplicationTitle + " " + s.FileVersion + " ") + page +
                   Text(": " + s.PatientNameText + " " + s.SessionDateText));
}

void TMainFrm::SetSessionChanged() {
    // The first change after loading goes through StartNewSession; while SessionChanged is set,
    // later ones only mark the data as unsaved. btn_saveClick clears the flag, so the first change
    // after a save passes here again.
    if (!state_.SessionChanged)
        StartNewSession(false);
    UpdateMainCaption();
    state_.Dirty = true;
    UpdateToolbar();
}

// Marks the child widgets with the side whose skin they take. The component itself is not among
// its children and stays unmarked.
void TMainFrm::ApplySideSkin(QWidget* component, int side) {
    const char* skin = side == kSideRight ? "right" : "left";
    for (QWidget* w : component->findChildren<QWidget*>()) {
        // The class name has to match exactly, so a widget of a derived class is passed over. A
        // cast would have taken it along.
        const char* cls = w->metaObject()->className();
        for (const char* kind :
             {"QScrollBar", "QToolButton", "QPushButton", "QSlider", "QGroupBox", "QCheckBox",
              "QRadioButton", "QTreeView", "QTreeWidget", "QComboBox"})
            if (qstrcmp(cls, kind) == 0)
                w->setProperty("skin", skin);
    }
}

// ---------------------------------------------------------------------------------------------
// Navigation

void TMainFrm::btn_PIClick() {
    if (!AskToSave())
        return;
    // Done before ShowPage, which deletes the counselling page together with its choices.
    if (state_.PageState == pageCounsel)
        CopyCounselChoices();
    state_.PreviousPage = state_.PageState;
    ShowPage(pagePatient);
    UpdateToolbar();
}

void TMainFrm::btn_PI2Click() {
    // The side bar remains usable while the find page is open, so that page is closed first.
    // Closing it may change PageState, which is why the test comes afterwards; the other side bar
    // buttons work in the same order.
    CloseFindPage();
    if (state_.PageState != pagePatient)
        btn_PIClick();
}

void TMainFrm::btn_counselClick() {
    // Must be set before ShowPage, which looks at PreviousPage to decide whether the fitting page
    // may stay.
    state_.PreviousPage = state_.PageState;
    if (state_.PageState == pagePatient)
        if (TPatientInfoFrm* patient = PatientPage(); patient && !patient->AcceptEntries())
            return;
    ShowPage(pageCounsel);
    UpdateToolbar();
}

void TMainFrm::btn_devselClick() {
    CloseFindPage();
    if (state_.PageState != pageCounsel)
        btn_counselClick();
}

void TMainFrm::btn_fitClick() {
    ProgramState& s = state_;
    if (s.PageState == pagePatient) {
        if (TPatientInfoFrm* patient = PatientPage(); patient && !patient->AcceptEntries())
            return;
        s.PreviousPage = s.PageState;
    } else if (s.PageState == pageCounsel) {
        if (TCounselingFrm* counsel = CounselPage()) {
            // Parameters belong to a circuit. If the left side went from circuit 3 to 7, both
            // copies of its parameters are reset, while a right side with an unchanged circuit
            // keeps its own.
            for (int side = 0; side < kSides; ++side)
                if (counsel->Choices[side][selCircuit] != s.Record.Selection[side][selCircuit]) {
                    s.Record.Parameters[side] = SideParameters{};
                    s.WorkingParameters[side] = SideParameters{};
                }
            // Only now may the record take the choices; copied any earlier, the comparison above
            // would find no difference.
            s.Record.Selection = counsel->Choices;
        }
        // The snapshots are taken after the reset and the copy, so they hold what the fitting page
        // starts from. Coming from the patient page, the earlier snapshots remain.
        s.SnapshotParameters = s.WorkingParameters;
        s.SnapshotSelection = s.Record.Selection;
        s.PreviousPage = s.PageState;
    }
    ShowPage(pageFitting);
    UpdateToolbar();
}

void TMainFrm::btn_fit2Click() {
    CloseFindPage();
    TFittingFrm* fitting = FittingPage();
    // Nothing happens when the fitting page is already on screen. From counselling btn_fitClick
    // has to run in any case, since it carries the choices over and resets the parameters.
    if (!(fitting && fitting->isVisible() && state_.PageState != pageCounsel))
        btn_fitClick();
}

void TMainFrm::btn_orderClick() {
    // Brings the choices into the record before the order page is built. From the patient page
    // there may be no counselling page, and the call then does nothing.
    CopyCounselChoices();
    state_.PreviousPage = state_.PageState;
    ShowPage(pageOrder);
    UpdateToolbar();
}

void TMainFrm::mnu_repairClick() {
    // The three service commands run alike: entries that the patient page does not accept keep the
    // user there, and nothing has been changed by then.
    if (state_.PageState == pagePatient)
        if (TPatientInfoFrm* patient = PatientPage(); patient && !patient->AcceptEntries())
            return;
    state_.PreviousPage = state_.PageState;
    ShowPage(pageRepair);
    UpdateToolbar();
}

void TMainFrm::mnu_rfcClick() {
    if (state_.PageState == pagePatient)
        if (TPatientInfoFrm* patient = PatientPage(); patient && !patient->AcceptEntries())
            return;
    state_.PreviousPage = state_.PageState;
    ShowPage(pageReturnForCredit);
    UpdateToolbar();
}

void TMainFrm::mnu_lndClick() {
    if (state_.PageState == pagePatient)
        if (TPatientInfoFrm* patient = PatientPage(); patient && !patient->AcceptEntries())
            return;
    state_.PreviousPage = state_.PageState;
    ShowPage(pageLossAndDamage);
    UpdateToolbar();
}

void TMainFrm::btn_findClick() {
    ProgramState& s = state_;
    // While this is set, a No to the save question makes btn_cancelClick reload the tables and
    // stop there, without refreshing a page that is about to be left.
    s.Leaving = true;
    if (!AskToSave()) {
        s.Leaving = false; // the user stays: a later cancel must not take the leaving road
        return;
    }
    s.NewPatientPending = false;
    s.Dirty = false;
    // With no patients left the find page would be empty, so the current page stays and Leaving is
    // taken back.
    if (!PatientsExist()) {
        s.Leaving = false;
        UpdateToolbar();
        return;
    }
    // The choices are copied before the find page opens, since loading another session may follow
    // and the page may be closed.
    if (s.PageState == pageCounsel)
        CopyCounselChoices();
    s.CurrentSide = kNoSide;
    s.Busy = true;
    // Keeps the key of the current session, so that LocateRememberedSession can return to it after
    // the tables have been reloaded or the cursor has moved.
    if (!dm_->clientdata_.IsEmpty())
        s.RememberedSessionDate = dm_->clientdata_.FieldByName("sessdate_asfloat").AsFloat();
    s.PreviousPage = s.PageState;
    // An earlier find page that is still there is freed before the new one takes its pointer.
    delete findPage_.data();
    // Cancelling is off for the find page of the start, when there is no earlier page to return
    // to.
    findPage_ = new TFindPtntFrm(*this, !s.StartupFind, stack_, s);
    ShowToolbar(false);
    stack_->addWidget(findPage_);
    stack_->setCurrentWidget(findPage_);
    findPage_->show();
    findPage_->FormShow();
}

// Moves the cursor to the session with the remembered date. The exact comparison of doubles holds
// because the remembered value was read from the same field. Without a match, for instance after a
// change of patient, the cursor ends on the first session.
void TMainFrm::LocateRememberedSession() {
    dataset::Dataset& sessions = dm_->clientdata_;
    for (sessions.First(); !sessions.Eof(); sessions.Next())
        if (sessions.FieldByName("sessdate_asfloat").AsFloat() == state_.RememberedSessionDate)
            return;
    sessions.First();
}

// The find page calls this when it closes. Depending on how it was left, this stops, opens an
// empty patient page or loads the chosen session and shows the chosen page.
void TMainFrm::ReturnFromFind() {
    ProgramState& s = state_;
    s.StartupFind = false;
    if (findPage_)
        stack_->removeWidget(findPage_);
    findPage_ = nullptr; // it frees itself

    if (s.Leaving)
        return;
    if (s.NewPatientPending) {
        // The old patient page is removed so that ShowPage builds a fresh one for the new patient.
        delete PatientPage();
        ShowPage(pagePatient);
        if (s.PageState != s.PreviousPage)
            UpdateToolbar();
        return;
    }
    if (!dm_->newclient_.IsEmpty())
        s.RememberedPatientId = dm_->newclient_.FieldByName("clientidno").AsInteger();
    // The order is fixed: first the cursor stands on the right session, then the old session's
    // state is cleared, then the session is loaded from that row.
    LocateRememberedSession();
    ResetSession();
    LoadSession(true);
    // This is the number btn_cancelClick goes back to when the user drops later changes.
    savedWorkOrderNumber_ = s.CurrentWorkOrderNumber;
    const bool changed = s.PageState != s.PreviousPage;
    // The page the user came from is shown again and refilled. ShowPage would delete and rebuild
    // it if it were a work-order page. A different page, or one that no longer exists, goes
    // through ShowPage.
    if (!changed && Page(s.PageState)) {
        AddPage(Page(s.PageState));
        Page(s.PageState)->FormShow();
    } else {
        ShowPage(s.PageState);
    }
    if (changed)
        UpdateToolbar();
    s.Busy = false;
    UpdateMainCaption();
    if (pnl_sidebar_->isVisibleTo(this)) {
        // setChecked does not emit a click, so marking the button starts no navigation.
        if (s.PageState == pagePatient)
            btn_PI2_->setChecked(true);
        else if (s.PageState == pageCounsel)
            btn_devsel_->setChecked(true);
        else if (s.PageState == pageFitting)
            btn_fit2_->setChecked(true);
    }
    QCoreApplication::processEvents();
    update();
}

// ---------------------------------------------------------------------------------------------
// Save, cancel, add, delete, print

bool TMainFrm::AskToSave() {
    // Returns true when the caller may go on: nothing was unsaved, the save worked, or the changes
    // were dropped. Cancelling the question returns false and leaves everything as it is.
    if (!state_.Dirty)
        return true;
    const int answer = ShowMessageDlg(MessageText(4), mtConfirmation, mbSetYesNoCancel);
    if (answer == mrYes) {
        PostIfEditing(dm_->clientdata_);
        btn_saveClick();
        // btn_saveClick returns early when a check fails and leaves Dirty set. Reading the flag
        // therefore tells whether the save went through.
        return !state_.Dirty;
    }
    if (answer == mrNo) {
        btn_cancelClick(false);
        return true;
    }
    return false;
}

void TMainFrm::btn_saveClick() {
    ProgramState& s = state_;
    Tdm& dm = *dm_;
    const int p = s.PageState;
    // Null on the pages that show no work order, so the tests of `order` below also separate the
    // two groups of pages.
    TWorkOrderPage* order = WorkOrderPage();
    auto warn = [](std::uint16_t code) {
        ShowMessageDlg(MessageText(code), mtWarning, mbSetOK);
        return false;
    };
    // 1. Validation by page.
    if (p == pagePatient) {
        // Leaving here keeps Dirty set, which tells AskToSave that nothing was saved.
        if (TPatientInfoFrm* patient = PatientPage(); patient && !patient->AcceptEntries())
            return;
        if (!dm.clientdata_.IsEmpty()) {
            // The serial numbers are refreshed from the session row, so the state agrees with what
            // the patient page has just accepted.
            s.SerialLeft = dm.clientdata_.FieldByName("lserialno").AsString();
            s.SerialRight = dm.clientdata_.FieldByName("rserialno").AsString();
        }
    } else if (p == pageCounsel) {
        CopyCounselChoices();
    }
    // A "return by" date that does not exist is not saved as if it were none.
    if (order && !order->DateEntered())
        return;
    // The three service forms need a professional. A return or a loss needs at least one serial
    // number, so a form with only the right one passes. The repair form is checked for each side
    // instead.
    if (order && p != pageOrder) {
        auto blank = [](const QLineEdit* e) { return e->text().trimmed().isEmpty(); };
        if (order->lu_prof->currentText().trimmed().isEmpty()) {
            warn(15);
            return;
        }
        if (auto* repair = qobject_cast<TRepairFrm*>(order)) {
            // A serial number is required only for a side whose choice lies beyond the first
            // entry. Index 0, or no selection at all, demands none.
            if (blank(repair->ed_sernoR) && repair->rg_repwarsvR->currentIndex() > 0) {
                warn(16);
                return;
            }
            if (blank(repair->ed_sernoL) && repair->rg_repwarsvL->currentIndex() > 0) {
                warn(17);
                return;
            }
        } else if (blank(order->ed_sernoR) && blank(order->ed_sernoL)) {
            warn(27);
            return;
        }
    }
    // The work order keeps the serial numbers its page shows and checked above (btn_addClick
    // fills them with the session's); the session's own stay as they are.
    std::string sernoL = s.SerialLeft;
    std::string sernoR = s.SerialRight;
    if (order && p != pageOrder) {
        sernoL = order->ed_sernoL->text().toStdString();
        sernoR = order->ed_sernoR->text().toStdString();
    }
    // 2.
    s.NewPatientPending = false;
    // 3. Work orders.
    if (IsWorkOrderPage(p)) {
        // SaveWorkOrder gets the data module, the state and the serial numbers but not the page,
        // so the page has to hand over its entries first.
        if (order)
            order->StoreEntries();
        if (auto* repair = qobject_cast<TRepairFrm*>(order)) {
            repair->SetChangeRequest(repair->ed_RR->text().toStdString(), "RR");
            repair->SetChangeRequest(repair->ed_AR->text().toStdString(), "AR");
            repair->SetChangeRequest(repair->ed_RL->text().toStdString(), "RL");
            repair->SetChangeRequest(repair->ed_AL->text().toStdString(), "AL");
        }
        SaveWorkOrder(dm, s, {sernoL, sernoR});
        // From here on a cancel returns to this order, not to the one shown before the save.
        savedWorkOrderNumber_ = s.CurrentWorkOrderNumber;
    }
    // 4. The session.
    {
        // While a side shows set 2, the record's copy holds its set 1: the save stores what is
        // shown, and set 1 goes back into the copy, even when the save fails, so that the switch
        // back still finds it.
        struct SetOneKept {
            ProgramState& s;
            // A copy, not a reference: the assignment below replaces the record's parameters
            // before the destructor puts these back.
            const ParameterArray setOne;
            ~SetOneKept() {
                for (int side = 0; side < kSides; ++side)
                    if (s.ActiveSettingSet[side] == 1)
                        s.Record.Parameters[side] = setOne[side];
            }
        } setOneKept{s, s.Record.Parameters};
        if (p == pagePatient || p == pageCounsel || p == pageFitting)
            s.Record.Parameters = s.WorkingParameters;
        // This range also takes in the order page, which the copy of the working parameters above
        // leaves out. The repair, return and loss pages store their work order and no session.
        if (p <= pageFitting) {
            // The order page shows an order's instrument in the selection: the session keeps its
            // own.
            auto* orderPage = qobject_cast<TOrderFrm*>(order);
            // Keeps what the order page displays, so it can go back into the record after the
            // session was saved with its own selection.
            const SideSelectionArray shown = s.Record.Selection;
            if (orderPage)
                s.Record.Selection = orderPage->SessionSelection();
            SaveSession();
            s.Record.Selection = shown;
        }
    }
    // 5. Further saves go into the same row until the patient is loaded again.
    if (s.SessionChanged && !dm.clientdata_.IsEmpty()) {
        dm.clientdata_.Edit();
        dm.clientdata_.FieldByName("MRFlag").SetAsBoolean(true);
        dm.clientdata_.Post();
    }
    // 6.
    s.Dirty = false;
    // Reached only when no check has returned above. AskToSave takes the cleared Dirty flag as the
    // sign of success, so the flags belong at the end.
    s.SessionChanged = false;
    UpdateToolbar();
}

void TMainFrm::btn_cancelClick(bool byUser) {
    ProgramState& s = state_;
    Tdm& dm = *dm_;
    if (byUser && ShowMessageDlg(MessageText(2), mtConfirmation, mbSetYesNo) != mrYes)
        return;
    s.Busy = true;
    // Pending edits are cancelled before the reload, so that neither table is reloaded with a row
    // still open for editing.
    auto reload = [&] {
        if (dm.clientdata_.Active() && dm.clientdata_.GetState() != dataset::State::Browse)
            dm.clientdata_.Cancel();
        if (dm.newclient_.Active() && dm.newclient_.GetState() != dataset::State::Browse)
            dm.newclient_.Cancel();
        dm.ReloadDataSet(dm.newclient_);
        dm.ReloadDataSet(dm.clientdata_);
    };
    // The caller is leaving the page, so there is no state to rebuild. Dirty is not touched here;
    // btn_findClick clears it itself.
    if (s.Leaving) {
        reload();
        return;
    }
    if (s.PageState == pageFitting && s.NewPatientPending) {
        // A new patient who has come as far as fitting can be dropped altogether. A No goes on
        // with the ordinary cancel below, which stays on the fitting page.
        if (ShowMessageDlg(MessageText(11), mtConfirmation, mbSetYesNo) == mrYes) {
            reload();
            // Cleared before btn_findClick, whose save question would otherwise come up for
            // changes that are already gone.
            s.Dirty = false;
            if (TFittingFrm* fitting = FittingPage()) {
                // The page leaves the stack before it is deleted; its entry in the table then
                // clears itself.
                stack_->removeWidget(fitting);
                delete fitting;
            }
            btn_findClick();
            return;
        }
    }
    s.Dirty = false;
    // Read before the reload, after which the cursor need not stand on the same patient.
    if (!dm.newclient_.IsEmpty())
        s.RememberedPatientId = dm.newclient_.FieldByName("clientidno").AsInteger();
    reload();
    s.CurrentWorkOrderNumber = savedWorkOrderNumber_;
    // A patient who was never stored has no row to go back to, so the cursor is not moved in that
    // case.
    if (s.NewPatientPending) {
        s.NewPatientPending = false;
    } else {
        dm.newclient_.Locate("clientidno", {s.RememberedPatientId});
        LocateRememberedSession();
    }
    ResetSession();
    LoadSession(true);
    // Painting is off while toolbar and page are refilled, so the user does not see the steps in
    // between.
    setUpdatesEnabled(false);
    UpdateToolbar();
    if (TPageForm* page = Page(s.PageState)) {
        // The patient page only reloads its fields here; other pages run their full FormShow.
        if (auto* patient = qobject_cast<TPatientInfoFrm*>(page))
            patient->LoadPatientPage();
        else
            page->FormShow();
    }
    s.Busy = false;
    UpdateMainCaption();
    setUpdatesEnabled(true);
    pnl_top_->repaint();
}

void TMainFrm::btn_addClick() {
    ProgramState& s = state_;
    const int p = s.PageState;
    if (p == pagePatient) {
        if (TPatientInfoFrm* patient = PatientPage())
            patient->btn_addClick();
    } else if (p == pageCounsel) {
        // Adding on the counselling page means a new session. If one is already under way, the
        // command starts no second one.
        if (!s.SessionChanged) {
            StartNewSession(false);
            s.Dirty = true;
        }
    } else if (p == pageOrder) {
        if (auto* order = qobject_cast<TOrderFrm*>(Page(pageOrder)))
            order->btn_addClick();
    } else if (TWorkOrderPage* page = WorkOrderPage()) {
        // The form is emptied first, as clearing it later would wipe the serial numbers taken from
        // the session.
        page->ClearForm();
        page->ed_sernoR->setText(Text(s.SerialRight));
        page->ed_sernoL->setText(Text(s.SerialLeft));
        s.Dirty = true;
        const bool busy = s.Busy;
        s.Busy = false; // so that the new row is numbered
        dm_->tworkorder_.Append();
        s.Busy = busy;
    }
    s.Busy = false;
    UpdateToolbar();
}

void TMainFrm::btn_deleteClick() {
    ProgramState& s = state_;
    Tdm& dm = *dm_;
    const int p = s.PageState;
    if (p == pagePatient) {
        if (TPatientInfoFrm* patient = PatientPage())
            patient->btn_deleteClick();
        UpdateToolbar();
    } else if (IsWorkOrderPage(p)) {
        if (ShowMessageDlg(MessageText(25), mtConfirmation, mbSetYesNo) != mrYes)
            return;
        s.Busy = true;
        DeleteWorkOrder(dm, s);
        // Both numbers go, so that a later cancel cannot bring back the number of the deleted
        // order.
        s.CurrentWorkOrderNumber.clear();
        savedWorkOrderNumber_.clear();
        if (TPageForm* page = Page(p))
            page->FormShow();
        s.Busy = false; // the page's change handlers must see the user's edits again
    }
    UpdateMainCaption();
}

void TMainFrm::btn_printClick() {
    ProgramState& s = state_;
    // The preview lets events run, so a second click could arrive while it is open. The flag turns
    // that click away.
    if (s.Previewing)
        return;
    // One side with settings in its first memory is enough; without them on either side there is
    // nothing to report.
    if (!session_->MemoryHasSettings(kSideLeft, 0) && !session_->MemoryHasSettings(kSideRight, 0)) {
        ShowMessageDlg(MessageText(2025), mtInformation, mbSetOK);
        return;
    }
    std::string printer;
    try {
        printer = reports_->FirstPrinterName();
    } catch (...) {
        printer.clear(); // an error while asking counts as no printer
    }
    if (printer.empty()) {
        ShowMessageDlg(MessageText(9), mtInformation, mbSetOK);
        return;
    }
    // Clears the flag however the block is left. The waiting events are handled first, while the
    // flag is still set, so clicks on print that piled up during the preview are dropped.
    struct PreviewingScope {
        ProgramState& s;
        ~PreviewingScope() {
            QCoreApplication::processEvents();
            s.Previewing = false;
        }
    } previewing{s};
    try {
        reports_->ShowPreviewer();
        {
            // The inner block frees the preview's report before a second one is created for the
            // printer.
            std::unique_ptr<SessionReport> report = reports_->CreateReport(-1, 1);
            s.Previewing = true;
            report->Preview();
        }
        int printerIndex = 0;
        int copies = 1;
        // The dialog opens only if printing was asked for in the preview. It fills in the printer
        // and the number of copies, and the report is then made anew for that printer.
        if (reports_->PrintRequested() && reports_->PrintDialog(printerIndex, copies)) {
            std::unique_ptr<SessionReport> report = reports_->CreateReport(printerIndex, copies);
            report->Print();
        }
    } catch (const std::exception& e) {
        ShowMessageDlg(e.what(), mtError, mbSetOK);
    }
}

void TMainFrm::btn_journalClick() {
    state_.Busy = true;
    parts_.ShowJournal(*this);
    UpdateToolbar();
    state_.Busy = false;
}

void TMainFrm::btn_RcClick() {
    // The counselling page may exist without being current, so the page state is tested too;
    // otherwise the command goes to the order page, if there is one. btn_LcClick and btn_copyClick
    // choose in the same way.
    if (auto* counsel = CounselPage(); counsel && state_.PageState == pageCounsel)
        counsel->btn_RClick();
    else if (auto* order = qobject_cast<TOrderFrm*>(Page(pageOrder)))
        order->btn_RClick();
    PressToolbarButton(tbRc);
}

void TMainFrm::btn_LcClick() {
    if (auto* counsel = CounselPage(); counsel && state_.PageState == pageCounsel)
        counsel->btn_LClick();
    else if (auto* order = qobject_cast<TOrderFrm*>(Page(pageOrder)))
        order->btn_LClick();
    PressToolbarButton(tbLc);
}

void TMainFrm::btn_copyClick() {
    if (auto* counsel = CounselPage(); counsel && state_.PageState == pageCounsel)
        counsel->btn_copyClick();
    else if (auto* order = qobject_cast<TOrderFrm*>(Page(pageOrder)))
        order->btn_copyClick();
    // The copy may have changed one side's choices, so the enabled states are worked out again.
    UpdateSideButtons();
}

void TMainFrm::btn_setupClick() {
    reports_->ShowAccountSetup();
    // The box of professionals on an open work-order page is filled again after the dialog, so it
    // shows what is stored now.
    if (state_.PageState == pageOrder || state_.PageState == pageRepair ||
        state_.PageState == pageReturnForCredit || state_.PageState == pageLossAndDamage)
        if (TWorkOrderPage* page = WorkOrderPage())
            page->LoadProfessionals();
}

// ---------------------------------------------------------------------------------------------
// Fitting page commands

void TMainFrm::btn_RClick() {
    ChooseSide(kSideRight);
}

void TMainFrm::btn_LClick() {
    ChooseSide(kSideLeft);
}

// The right and left buttons differ only in the side they show.
void TMainFrm::ChooseSide(int side) {
    ProgramState& s = state_;
    // Choosing the side already current does nothing. btn_viewbothClick therefore sets CurrentSide
    // to kNoSide before it comes here to force a redraw.
    if (s.CurrentSide == side)
        return;
    const int other = side == kSideRight ? kSideLeft : kSideRight;
    QToolButton* b = toolbar_[side == kSideRight ? tbR : tbL];
    b->setChecked(true);
    toolbar_[side == kSideRight ? tbL : tbR]->setChecked(false);
    s.CurrentSide = side;
    TFittingFrm* fitting = FittingPage();
    // The side buttons are hidden while both sides are in view. Then only the picture of
    // btn_viewboth follows the side and no screen changes. isHidden reports an explicit hide, so a
    // window not yet on screen does not count.
    if (b->isHidden()) {
        toolbar_[tbViewBoth]->setProperty("imageIndex", b->property("imageIndex"));
    } else {
        toolbar_[tbViewBoth]->setProperty("imageIndex", 32);
        if (fitting) {
            // SDK circuits have screens of their own and do not use the shared monaural panel, so
            // the panel is hidden for them.
            if (Circuit(side) == kSdkCircuit) {
                if (fitting->TopMono())
                    fitting->TopMono()->hide();
                // Not every kind of screen has been built for each side, so a pointer may be null
                // and is tested before the hide.
                for (QWidget* w : {static_cast<QWidget*>(fitting->Screen(other)),
                                   static_cast<QWidget*>(fitting->SdkScreen(other)),
                                   static_cast<QWidget*>(fitting->MonScreen(other)),
                                   static_cast<QWidget*>(fitting->SdkMonScreen(other))})
                    if (w)
                        w->hide();
                // The monaural view shows the side's monaural SDK screen when it has one.
                if (fitting->SdkMonScreen(side))
                    fitting->SdkMonScreen(side)->show();
                else if (fitting->SdkScreen(side))
                    fitting->SdkScreen(side)->show();
            } else {
                for (QWidget* w : {static_cast<QWidget*>(fitting->Screen(other)),
                                   static_cast<QWidget*>(fitting->SdkScreen(other)),
                                   static_cast<QWidget*>(fitting->MonScreen(other)),
                                   static_cast<QWidget*>(fitting->SdkMonScreen(other))})
                    if (w)
                        w->hide();
                if (fitting->TopMono()) {
                    fitting->TopMono()->ShowSide(side);
                    fitting->TopMono()->show();
                }
                // The monaural view shows the side's monaural screen; a side without one
                // (the monaural screens are not built) keeps its binaural screen.
                if (fitting->MonScreen(side))
                    fitting->MonScreen(side)->show();
                else if (fitting->Screen(side))
                    fitting->Screen(side)->show();
                // The one monaural panel draws the side now shown.
                fitting->ReloadSideScreen(side, true);
            }
        }
    }
    session_->SyncAutofitTargetLookup();
    // Writing needs a device on at least one side: kinds 0 and 0 disable the item, 0 and 2 enable
    // it.
    mnu_writeboth_->setEnabled(s.DeviceKind[kSideLeft] + s.DeviceKind[kSideRight] > 0);
}

void TMainFrm::btn_viewbothClick() {
    ProgramState& s = state_;
    TFittingFrm* fitting = FittingPage();
    // Painting stays off while the screens of both sides are hidden and shown again, which avoids
    // flicker.
    setUpdatesEnabled(false);
    auto hideScreens = [&] {
        if (!fitting)
            return;
        for (int side = 0; side < kSides; ++side) {
            for (QWidget* w : {static_cast<QWidget*>(fitting->Screen(side)),
                               static_cast<QWidget*>(fitting->SdkScreen(side)),
                               static_cast<QWidget*>(fitting->MonScreen(side)),
                               static_cast<QWidget*>(fitting->SdkMonScreen(side)),
                               static_cast<QWidget*>(fitting->TopBin(side))})
                if (w)
                    w->hide();
        }
    };
    if (s.MonauralView) {
        s.MonauralView = false;
        toolbar_[tbR]->hide();
        toolbar_[tbL]->hide();
        // Expanding the controls is pointless only when both sides use the SDK circuit; one
        // ordinary side is enough to keep the item enabled.
        mnu_expcontrols_->setEnabled(
            !(Circuit(kSideLeft) == kSdkCircuit && Circuit(kSideRight) == kSdkCircuit));
        mnu_afboth_->setEnabled(true);
        const SideSelection& l = s.Record.Selection[kSideLeft];
        const SideSelection& r = s.Record.Selection[kSideRight];
        // Linking needs the same model and technology on both sides, and a button that is visible
        // at all.
        toolbar_[tbLink]->setEnabled(toolbar_[tbLink]->isVisibleTo(pnl_top_) &&
                                     l[selModel] == r[selModel] &&
                                     l[selTechnology] == r[selTechnology]);
        toolbar_[tbViewBoth]->setProperty("imageIndex", s.CurrentSide == kSideRight ? 14 : 6);
        hideScreens();
        if (fitting) {
            if (fitting->TopMono())
                fitting->TopMono()->hide();
            for (int side = 0; side < kSides; ++side) {
                // A side without a model has nothing to show, so its panel and screens stay
                // hidden.
                if (s.Record.Selection[side][selModel] == 0)
                    continue;
                if (TFitTopBin* top = fitting->TopBin(side)) {
                    top->PressMemoryButton(session_->ActiveMemory(side));
                    top->show();
                }
                if (fitting->Screen(side))
                    fitting->Screen(side)->show();
                else if (fitting->SdkScreen(side))
                    fitting->SdkScreen(side)->show();
            }
        }
    } else {
        s.MonauralView = true;
        toolbar_[tbR]->show();
        toolbar_[tbR]->setEnabled(Model(kSideRight) != 0);
        toolbar_[tbL]->show();
        toolbar_[tbL]->setEnabled(Model(kSideLeft) != 0);
        // Commands that act on both sides are off while one side is in view.
        mnu_expcontrols_->setEnabled(false);
        mnu_afboth_->setEnabled(false);
        toolbar_[tbLink]->setEnabled(false);
        hideScreens();
        if (fitting && fitting->TopMono() && Circuit(kSideLeft) != kSdkCircuit &&
            Circuit(kSideRight) != kSdkCircuit)
            fitting->TopMono()->show();
        toolbar_[tbViewBoth]->setProperty("imageIndex", 32);
        // Any state other than left counts as right, so a session without a current side opens on
        // the right.
        const bool right = s.CurrentSide != kSideLeft;
        // Without this reset ChooseSide would see its side as current already and return before
        // showing any screen.
        s.CurrentSide = kNoSide;
        if (right)
            btn_RClick();
        else
            btn_LClick();
    }
    setUpdatesEnabled(true);
}

void TMainFrm::btn_muteRClick() {
    if (SdkScreensUpdating())
        return;
    // A reference into the session: the new state is stored there before ToggleMute is called.
    // btn_muteLClick does the same for the left side with pictures 9 and 8.
    std::uint8_t& mute = session_->MuteState[kSideRight];
    mute = mute ? 0 : 1;
    toolbar_[tbMuteR]->setProperty("imageIndex", mute ? 17 : 16);
    session_->ToggleMute(kSideRight);
}

void TMainFrm::btn_muteLClick() {
    if (SdkScreensUpdating())
        return;
    std::uint8_t& mute = session_->MuteState[kSideLeft];
    mute = mute ? 0 : 1;
    toolbar_[tbMuteL]->setProperty("imageIndex", mute ? 9 : 8);
    session_->ToggleMute(kSideLeft);
}

void TMainFrm::btn_linkClick() {
    ShowMessageDlg("Not available in this version of the Demo", mtCustom, mbSetOK);
}

void TMainFrm::mnu_expcontrolsClick() {
    // Called by the fitting window as well as by the menu, which toggles the check itself.
    if (sender() != mnu_expcontrols_)
        mnu_expcontrols_->setChecked(!mnu_expcontrols_->isChecked());
    if (TFittingFrm* fitting = FittingPage())
        for (int side = 0; side < kSides; ++side)
            if (TCtrlGenBin* screen = fitting->Screen(side))
                screen->ApplyExpandedPages(mnu_expcontrols_->isChecked());
}

bool TMainFrm::ExpandControlsChecked() const {
    return mnu_expcontrols_->isChecked();
}

void TMainFrm::mnu_afbothClick() {
    ProgramState& s = state_;
    TFittingFrm* fitting = FittingPage();
    setUpdatesEnabled(false);
    {
        CursorScope hourglass;
        if (fitting) {
            // The other side is fitted first and the current one last, so CurrentSide ends where
            // it was. With left current the order is right, then left; with no current side it
            // ends on right.
            const int first = s.CurrentSide == kSideLeft ? kSideLeft : kSideRight;
            for (int side : {1 - first, first}) {
                // AutofitSide takes no argument for the side, so the side to fit is passed through
                // the state.
                s.CurrentSide = static_cast<std::uint8_t>(side);
                if (Circuit(side) != 0)
                    fitting->AutofitSide();
            }
        }
    }
    setUpdatesEnabled(true);
    SetSessionChanged();
    UpdateEditButtons();
}

void TMainFrm::mnu_insituafClick() {
    SetSessionChanged();
    mnu_insituaf_->setChecked(true);
    if (TFittingFrm* fitting = FittingPage())
        fitting->AutofitSide();
}

void TMainFrm::mnu_fittingafClick() {
    SetSessionChanged();
    mnu_fittingaf_->setChecked(true);
    if (TFittingFrm* fitting = FittingPage())
        fitting->AutofitSide();
}

void TMainFrm::mnu_targ0Click(QAction* item) {
    ProgramState& s = state_;
    SetSessionChanged();
    item->setChecked(true);
    // The targets are computed from the side's target choice: it is set first, so the curves
    // drawn are those of the item just chosen.
    const int choice = item->property("tag").toInt() - 435;
    // Tag 435 gives choice 0 and tag 436 gives choice 1. Both sides get the same choice.
    for (int side = 0; side < kSides; ++side)
        s.Record.Selection[side][selTargetChoice] = static_cast<std::uint16_t>(choice);
    TFittingFrm* fitting = FittingPage();
    // The targets are computed for both sides even without a fitting page; only the drawing
    // depends on the panels being there.
    for (int side = 0; side < kSides; ++side) {
        session_->ComputeTargets(side);
        if (fitting && fitting->TopBin(side))
            DrawTopBinTargets(*fitting->TopBin(side));
    }
    if (fitting && fitting->TopMono())
        fitting->TopMono()->DrawTargets();
}

void TMainFrm::mnu_readbothClick() {
    if (writingBoth_)
        return; // the retry pause of a burn lets the menus run: no reading in its middle
    session_->ConnectDevices(-1);
    if (TFittingFrm* fitting = FittingPage())
        fitting->BuildScreens(-1);
}

void TMainFrm::PauseOnTimer1() {
    // The interval of Timer1, on the program's clock, with messages pumped meanwhile.
    const timing::TimePoint due = timing::now() + std::chrono::milliseconds(2500);
    // Handlers of any kind can run inside this loop, so callers must guard against being entered
    // again; `writingBoth_` does that for a burn. The sleep is cut to the time that is left, so
    // the pause does not overrun by a full step.
    while (timing::now() < due) {
        QCoreApplication::processEvents();
        timing::sleep_for(
            std::min<timing::Duration>(std::chrono::milliseconds(1), due - timing::now()));
    }
}

void TMainFrm::BurnMemory(int side, int memory) {
    ProgramState& s = state_;
    // Such a memory is left alone: the return comes before the device is touched.
    if (s.Record.Parameters[side][memory][222] == 1)
        return;
    CursorScope hourglass;
    std::int16_t fieldProduct = 0;
    std::int16_t trimmerMode = 0;
    session_->ReadProductTrimmerState(side, fieldProduct, trimmerMode);
    // This controller must be told the memory before the switch and the transfer below.
    if (session_->ProductControllerName(side) == "KM7031")
        session_->GiveProductControllerMemory(side, memory);
    // The switch is tried only when the two values read above agree. If it fails, it is tried once
    // more after a pause of 2.5 seconds.
    if (fieldProduct == trimmerMode && !session_->SwitchToMemory(side, memory)) {
        PauseOnTimer1();
        session_->SwitchToMemory(side, memory);
    }
    // The parameters go to the product first, because the burn that follows is given only a side
    // and a memory and no values.
    session_->TransferProductParameters(side, memory, kToProduct);
    session_->WriteProductMemory(kBurn, side, memory, true);
}

void TMainFrm::mnu_writebothClick() {
    // Messages run during the retry pause: a second write-both must not start inside the first.
    if (SdkScreensUpdating() || writingBoth_)
        return;
    ProgramState& s = state_;
    // Lowers both flags on every way out, including an exception. If `writingBoth_` stayed set,
    // the window could not be closed any more, as closeEvent refuses while it is set.
    struct BusyScope {
        ProgramState& s;
        bool& writing;
        ~BusyScope() {
            s.Busy = false;
            writing = false;
        }
    } busy{s, writingBoth_};
    writingBoth_ = true;
    s.Busy = true;
    CursorScope hourglass;
    // An exception from either side ends the whole run: if the left side fails, the right one is
    // not written. The user sees the text of the error.
    try {
        WriteBoth();
    } catch (const std::exception& e) {
        ShowMessageDlg(e.what(), mtError, mbSetOK);
    }
}

void TMainFrm::WriteBoth() {
    ProgramState& s = state_;
    for (int side : {kSideLeft, kSideRight}) {
        // A kind of 0 or less means that no device is there to write to.
        if (s.DeviceKind[side] <= 0)
            continue;
        session_->ReconnectSide(side, false);
        const int circuit = Circuit(side);
        // Circuits 1 to 3 and 5 to 50 are written memory by memory. Any other number falls to the
        // test below, where only the SDK circuit is written.
        if ((circuit >= 1 && circuit <= 3) || (circuit >= 5 && circuit <= 50)) {
            const int active = session_->ActiveMemory(side);
            // ProgramAll 0 burns the active memory alone and 1 burns the others too. The SDK
            // branch hands the value on instead.
            if (s.ProgramAll == 0) {
                session_->WriteProductMemory(kBurn, side, active, true);
            } else if (s.ProgramAll == 1) {
                // The active memory last, so the instrument is left on it.
                const int highest = std::min<int>(s.HighestMemoryIndex[side], kMemories - 1);
                // With memory 1 active and 3 as the highest, this loop burns 2 and 3 and the next
                // one 0 and 1. The cap keeps the index inside the parameter table.
                for (int m = active + 1; m <= highest; ++m)
                    BurnMemory(side, m);
                for (int m = 0; m <= active && m < kMemories; ++m)
                    BurnMemory(side, m);
            }
        } else if (circuit == kSdkCircuit) {
            session_->WriteQuentaProfiles(side, s.ProgramAll);
        }
    }
}

void TMainFrm::mnu_optionsClick() {
    parts_.ShowOptions(*this);
}

void TMainFrm::mnu_aboutClick() {
    parts_.ShowAbout(*this);
}

void TMainFrm::mnu_helpClick() {
    const int result = parts_.OpenHelpFile(helpFile_);
    // By the shell's convention, results above 32 mean that the file was opened.
    if (result > 32)
        return;
    const std::uint16_t code = HelpErrorMessage(result);
    const std::string text = (code ? MessageText(code) : std::string()) + "\n\r" + helpFile_;
    ShowMessageDlg(text, mtError, mbSetOK);
}

// ---------------------------------------------------------------------------------------------
// Closing

void TMainFrm::closeEvent(QCloseEvent* event) {
    // Not while both sides are being burnt (the retry pause runs messages): the devices it
    // writes to would be released under it.
    if (writingBoth_) {
        event->ignore();
        return;
    }
    // With this set, a No to the question only reloads the tables, since no page has to be
    // refreshed any more.
    state_.Leaving = true;
    if (!AskToSave()) {
        // The window stays open, so a later cancel must again refresh the page in the usual way.
        state_.Leaving = false;
        event->ignore();
        return;
    }
    FormClose();
    event->accept();
}

void TMainFrm::FormClose() {
    // Stays set, as the window is going away and change handlers should not act on what follows.
    state_.Busy = true;
    for (int side = 0; side < kSides; ++side) {
        session_->ReleaseSdkDevice(side);
        session_->FreePrediction(side);
    }
    // Communication is closed before the interface that carries it is released; without one both
    // steps are left out.
    if (session_->HasHal()) {
        session_->CloseHalComms();
        session_->ReleaseHal();
    }
    // The core wrapper, created in FormCreate, goes after the devices have been disconnected.
    session_->DisconnectDevices(false);
    session_->ReleaseCoreWrapper();
    reports_->ClosePreviewer();
}

} // namespace corvane
