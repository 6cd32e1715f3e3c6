#include "ui/main_window.h"

#include "app/application.h"
#include "app/settings.h"
#include "common/file_util.h"
#include "ui/changes_window.h"
#include "ui/colours.h"
#include "ui/comparison_options_window.h"
#include "ui/dialogs.h"
#include "ui/drawing_reads.h"
#include "ui/keys_and_mouse.h"
#include "ui/settings_window.h"
#include "ui/sheet_store.h"
#include "ui/view_guide.h"
#include "view/canvas_image.h"

#include <QAction>
#include <QActionGroup>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QFrame>
#include <QIcon>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenuBar>
#include <QMimeData>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QUrl>
#include <cstdio>

namespace tessaline::ui {

namespace {

QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A file name as the bytes the system uses for it, which is what the rest of
// the program passes around.
std::string fileName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

// Two overlapping sheets, one blue and one red, their common part black.
constexpr const char* iconPng =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAACXBIWXMAAA7EAAAOxAGVKw4bAAAATklEQVQ4jWP8/"
    "4vhPwMFgIWBgYGBkY1YMxgZkXn/fzH8Z6LEdgYGBoaBN4AFuzAjVtH/DJgBPvBeGAYGQGMBLYVhCW2auWDgDWCkNDsD"
    "ACg9DhQsv4vUAAAAAElFTkSuQmCC";

const char* const makerEmail = "tessaline@kelvane.example";
const char* const makerSite = "http://www.kelvane.example/";
const char* const helpAddress = "http://www.kelvane.example/tessaline/tessaline.html.html";

// The margin around a change's box when it is shown, in sheet pixels: about
// the reach of the highlight's halo, so the highlight shows whole.
constexpr double kChangeMargin = 25.0;

// A menu entry shows `key` beside its text. The key is bound by the window's
// own shortcuts; this one is active only while the menu itself has the
// focus, so a key press never reaches both.
void showKey(QAction* action, const QKeySequence& key) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
}

QColor colourOf(const compare::Rgba& c) {
    return QColor(c.r, c.g, c.b);
}

// The local files of a drop, or nothing when anything else is in it.
QStringList localFiles(const QMimeData* mime) {
    QStringList paths;
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

QIcon builtInIcon() {
    QPixmap pixmap;
    if (!pixmap.loadFromData(QByteArray::fromBase64(iconPng), "PNG"))
        return {};
    return QIcon(pixmap);
}

MainWindow::MainWindow(app::Application& application, Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), m_app(application), m_dialogs(dialogs),
      m_sheets(std::make_unique<SheetStore>(application)),
      m_reads(std::make_unique<DrawingReads>(application)) {
    m_app.initComplete = 0;
    // A sheet that was not ready when it was to be shown is shown when it is,
    // unless the user has moved on.
    connect(m_sheets.get(), &SheetStore::sheetReady, this, [this](std::size_t index) {
        if (std::to_string(index) == m_app.sheet_number.get())
            guarded([this] { Plot_Data(); });
    });
    // A side's path is set once its pages are read; the memory for composing
    // them gets ready meanwhile, often while the other side is still read.
    for (app::Var<std::string>* side : {&m_app.IMAGE_FILE_old, &m_app.IMAGE_FILE_new})
        side->trace([this, side](const std::string&) {
            const auto& pages = side == &m_app.IMAGE_FILE_old ? m_app.im_old : m_app.im_new;
            if (!pages.empty())
                m_sheets->prepareFor(pages.front());
        });
    m_client = new QWidget(this);
    setCentralWidget(m_client);

    // Keys act wherever the focus is inside the window.
    auto bindKey = [this](const QKeySequence& key, void (MainWindow::*handler)()) {
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [this, handler] { (this->*handler)(); });
    };
    bindKey(Qt::Key_F1, &MainWindow::KEY_F1);
    bindKey(Qt::Key_F2, &MainWindow::KEY_F2);
    bindKey(Qt::Key_F3, &MainWindow::KEY_F3);
    bindKey(Qt::Key_F5, &MainWindow::KEY_F5);
    bindKey(Qt::Key_PageUp, &MainWindow::page_down);
    bindKey(Qt::Key_PageDown, &MainWindow::page_up);
    // Keys beyond the documented ones: none of them scrolls, and none has a
    // modifier, so the scrolling keys and the Control rule stay as they are.
    bindKey(Qt::Key_N, &MainWindow::menu_Changes_Next);
    bindKey(Qt::Key_P, &MainWindow::menu_Changes_Previous);
    // And with Control, where users look for opening, saving and the
    // report. Of these only S scrolls, and the view's scrolling ignores a
    // key pressed with Control after one without it, so Ctrl+S takes
    // nothing away from it.
    bindKey(QKeySequence(Qt::CTRL | Qt::Key_O), &MainWindow::menu_File_Open_IMAGE_File_new);
    bindKey(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O),
            &MainWindow::menu_File_Open_IMAGE_File_old);
    bindKey(QKeySequence(Qt::CTRL | Qt::Key_S), &MainWindow::saveFromMenu);
    bindKey(QKeySequence(Qt::CTRL | Qt::Key_E), &MainWindow::menu_File_Export_Report);
    m_app.setRegionsWanted(true);

    buildControls();
    // Before the menus, whose guide entries show where it is.
    m_guide = new ViewGuide(Zoom_Canvas->canvas());
    m_guide->setPlacement(loadGuidePlacement(comparisonOptionsPath(m_app.HOME_DIR)));
    buildMenus();
    m_client->installEventFilter(this);
    auto bindZoom = [this](Qt::Key key, void (*zoom)(view::CanvasImage&)) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this,
                [this, zoom] { guarded([&] { zoom(*Zoom_Canvas); }); });
    };
    bindZoom(Qt::Key_Plus, [](view::CanvasImage& view) { view.zoomIn(); });
    bindZoom(Qt::Key_Equal, [](view::CanvasImage& view) { view.zoomIn(); });
    bindZoom(Qt::Key_Minus, [](view::CanvasImage& view) { view.zoomOut(); });
    bindZoom(Qt::Key_1, [](view::CanvasImage& view) { view.actualPixels(); });
    m_guide->hide();
    connect(Zoom_Canvas, &view::CanvasImage::viewChanged, this, [this] { refreshGuide(); });
    connect(m_sheets.get(), &SheetStore::summaryAdded, this, [this] { refreshGuide(); });
    connect(m_sheets.get(), &SheetStore::passFinished, this, [this] {
        refreshGuide();
        refreshChangesList();
        // The run's closing status would hide the note otherwise.
        if (!m_ignoredAreaNote.isEmpty())
            setStatusText(std::exchange(m_ignoredAreaNote, QString()).toStdString());
    });
    connect(Zoom_Canvas, &view::CanvasImage::areaDrawn, this,
            [this](const compare::SheetBox& box) { guarded([&] { addIgnoredArea(box); }); });

    m_app.setFrontend(this);
    m_app.initComplete = 1;
    resize(780, 540 + menuBar()->sizeHint().height());
    // Give the client area its size now, so the first layout has one.
    layout()->activate();
    menu_View_Refresh();

    setWindowTitle(QStringLiteral("Tessaline V") + QString::fromLatin1(app::version));
    setWindowIconText(QStringLiteral("Tessaline"));
    m_client->setMinimumSize(780, 540);
    const QIcon icon = builtInIcon();
    if (!icon.isNull())
        setWindowIcon(icon);
}

MainWindow::~MainWindow() {
    m_app.setFrontend(nullptr);
}

void MainWindow::buildControls() {
    PreviewCanvas_frame = new QWidget(m_client);
    Zoom_Canvas = new view::CanvasImage(PreviewCanvas_frame);
    Zoom_Canvas->grid(0, 0);
    Zoom_Canvas->canvas()->setBackground(namedColor(QStringLiteral("grey80")));

    statusbar = new QLabel(m_client);
    statusbar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    statusbar->setLineWidth(1);
    statusbar->setText(q(m_app.statusMessage.get()));
    m_app.statusMessage.trace([this](const std::string& text) { statusbar->setText(q(text)); });
    Cancel_Read_Button = new QPushButton(QStringLiteral("Cancel"), m_client);
    Cancel_Read_Button->setToolTip(QStringLiteral("Stop reading the drawing (Escape)"));
    Cancel_Read_Button->hide();
    connect(Cancel_Read_Button, &QPushButton::clicked, this, [this] { m_reads->cancel(); });
    // A shortcut of the button acts only while the button is shown: Escape is
    // left to the view at other times.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), Cancel_Read_Button), &QShortcut::activated,
            this, [this] { m_reads->cancel(); });
    connect(m_reads.get(), &DrawingReads::readingChanged, this, [this] { placeStatusBar(); });

    auto button = [this](const char* text, void (MainWindow::*handler)()) {
        auto* b = new QPushButton(QString::fromUtf8(text), m_client);
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        return b;
    };
    Open_New_Button = button("Open 'New' Image", &MainWindow::menu_File_Open_IMAGE_File_new);
    Open_Old_Button = button("Open 'Old' Image", &MainWindow::menu_File_Open_IMAGE_File_old);
    Clear_Image_Button = new QPushButton(QStringLiteral("Clear Image Memory"), m_client);
    connect(Clear_Image_Button, &QPushButton::clicked, this,
            [this] { guarded([this] { m_app.menu_Image_File_Clear(); }); });
    Reload_Image_Button = new QPushButton(QStringLiteral("Reload Images"), m_client);
    connect(Reload_Image_Button, &QPushButton::clicked, this,
            [this] { guarded([this] { m_app.Reload_images(); }); });
    Swap_Image_Button = new QPushButton(QStringLiteral("Swap 'Old' && 'New'"), m_client);
    connect(Swap_Image_Button, &QPushButton::clicked, this,
            [this] { guarded([this] { m_app.Swap_images(); }); });

    Label_highlight = new QLabel(QStringLiteral("Highlight Changes"), m_client);
    Label_highlight->setAlignment(Qt::AlignCenter);
    Checkbutton_highlight = new QCheckBox(QStringLiteral(" "), m_client);
    Checkbutton_highlight->setChecked(m_app.highlight);
    connect(Checkbutton_highlight, &QCheckBox::clicked, this,
            [this](bool checked) { guarded([&] { m_app.highlight.set(checked); }); });
    m_app.highlight.trace([this](bool on) { Checkbutton_highlight->setChecked(on); });
    m_app.highlight.trace([this](bool) { guarded([this] { m_app.menu_File_Compare_Images(); }); });

    separator2 = new QFrame(m_client);
    separator2->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    separator2->setLineWidth(1);

    Label_Display_Ops = new QLabel(QStringLiteral("Display Options:"), m_client);
    Label_Display_Ops->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto radio = [this](const char* text, const char* value) {
        auto* r = new QRadioButton(QString::fromUtf8(text), m_client);
        r->setChecked(m_app.image_display.get() == value);
        const std::string word = value;
        connect(r, &QRadioButton::clicked, this,
                [this, word] { guarded([&] { m_app.image_display.set(word); }); });
        return r;
    };
    Radio_Image_Old = radio("Show Old", "old");
    Radio_Image_New = radio("Show New", "new");
    Radio_Image_Comb = radio("Show Both", "comb");
    auto* displayGroup = new QButtonGroup(this);
    for (QRadioButton* r : {Radio_Image_Old, Radio_Image_New, Radio_Image_Comb})
        displayGroup->addButton(r);
    m_app.image_display.trace([this](const std::string& mode) {
        Radio_Image_Old->setChecked(mode == "old");
        Radio_Image_New->setChecked(mode == "new");
        Radio_Image_Comb->setChecked(mode == "comb");
    });
    m_app.image_display.trace(
        [this](const std::string&) { guarded([this] { m_app.menu_File_Compare_Images(); }); });

    Label_Old_File_Name = new QLabel(QStringLiteral("Old File Name:"), m_client);
    Label_Old_File_Name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    Label_New_File_Name = new QLabel(QStringLiteral("New File Name:"), m_client);
    Label_New_File_Name->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto fileField = [this](app::Var<std::string>& value, bool oldSide) {
        auto* field = new QLineEdit(q(value.get()), m_client);
        field->setReadOnly(true);
        field->setFrame(false);
        QPalette palette = field->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        field->setPalette(palette);
        value.trace([this, oldSide](const std::string&) { showFileRow(oldSide); });
        return field;
    };
    Text_Old_File = fileField(m_app.IMAGE_FILE_old, true);
    Text_New_File = fileField(m_app.IMAGE_FILE_new, false);

    Entry_Resolution = new QLineEdit(m_client);
    Entry_Resolution->hide();

    // What each control does, and its key, where the pointer rests on it.
    const std::pair<QWidget*, const char*> tips[] = {
        {Open_Old_Button, "Read the old drawing from a file, then compare (Ctrl+Shift+O). "
                          "A file dropped here becomes the old drawing."},
        {Open_New_Button, "Read the new drawing from a file, then compare (Ctrl+O). "
                          "A file dropped here or on the view becomes the new drawing."},
        {Radio_Image_Old, "Show the old drawing's ink only: no new-only ink."},
        {Radio_Image_New, "Show the new drawing's ink only: no old-only ink."},
        {Radio_Image_Comb, "Show both drawings' ink in their colours."},
        {Checkbutton_highlight, "Paint a halo around every change (View > Highlight "
                                "Differences)."},
        {Swap_Image_Button, "Make the old drawing the new one and the new one the old, then "
                            "compare."},
        {Reload_Image_Button, "Read both drawings again from their files, then compare."},
        {Clear_Image_Button, "Forget both drawings and the comparison."},
    };
    for (const auto& [control, tip] : tips)
        control->setToolTip(QString::fromUtf8(tip));
}

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    top_File = bar->addMenu(QStringLiteral("File"));
    auto command = [this](QMenu* menu, const char* text, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        connect(action, &QAction::triggered, this, [this, handler] { guarded(handler); });
        return action;
    };
    command(top_File, "Load Settings From File", [this] { m_app.menu_File_Open_Settings_File(); });
    showKey(command(top_File, "Open Old Image File", [this] { menu_File_Open_IMAGE_File_old(); }),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    showKey(command(top_File, "Open New Image File", [this] { menu_File_Open_IMAGE_File_new(); }),
            QKeySequence(Qt::CTRL | Qt::Key_O));
    showKey(command(top_File, "Save", [this] { m_app.menu_File_Save(); }),
            QKeySequence(Qt::CTRL | Qt::Key_S));
    showKey(command(top_File, "Export Change Report\u2026", [this] { menu_File_Export_Report(); }),
            QKeySequence(Qt::CTRL | Qt::Key_E));
    command(top_File, "Exit", [this] { menu_File_Quit(); });

    top_Sheet = bar->addMenu(QStringLiteral("Sheet"));
    top_Sheet->addSeparator();
    sheetGroup = new QActionGroup(this);
    sheetGroup->setExclusive(true);
    m_app.sheet_number.trace([this](const std::string& value) {
        for (QAction* action : sheetGroup->actions())
            action->setChecked(action->data().toString() == q(value));
    });
    m_app.sheet_number.trace([this](const std::string&) { menu_View_Refresh(); });

    top_Changes = bar->addMenu(QStringLiteral("Changes"));
    showKey(command(top_Changes, "Next Change", [this] { menu_Changes_Next(); }),
            QKeySequence(Qt::Key_N));
    showKey(command(top_Changes, "Previous Change", [this] { menu_Changes_Previous(); }),
            QKeySequence(Qt::Key_P));
    top_Changes->addSeparator();
    command(top_Changes, "List of Changes\u2026", [this] { menu_Changes_List(); });

    top_View = bar->addMenu(QStringLiteral("View"));
    showKey(command(top_View, "Refresh", [this] { menu_View_Refresh(); }),
            QKeySequence(Qt::Key_F5));
    top_View->addSeparator();
    // A check entry writes its value first (the value's notification runs),
    // then its command, the refresh.
    auto check = [this](const char* text, app::Var<bool>& value) {
        QAction* action = top_View->addAction(QString::fromUtf8(text));
        action->setCheckable(true);
        action->setChecked(value);
        value.trace([action](bool on) { action->setChecked(on); });
        connect(action, &QAction::triggered, this, [this, &value](bool on) {
            guarded([&] {
                value.set(on);
                menu_View_Refresh();
            });
        });
    };
    check("Highlight Differences", m_app.highlight);
    check("Show Left Column", m_app.show_col);
    check("Show File Names", m_app.show_row);
    guideEntry = top_View->addAction(QStringLiteral("Show Guide"));
    guideEntry->setCheckable(true);
    guideEntry->setChecked(m_guideShown);
    connect(guideEntry, &QAction::triggered, this, [this](bool on) { setGuideShown(on); });
    const GuidePlacement placement = m_guide->placement();
    QAction* collapsed = top_View->addAction(QStringLiteral("Guide on One Line"));
    collapsed->setCheckable(true);
    collapsed->setChecked(placement.collapsed);
    connect(collapsed, &QAction::triggered, this, [this](bool on) {
        GuidePlacement wanted = m_guide->placement();
        wanted.collapsed = on;
        guarded([&] { setGuidePlacement(wanted); });
    });
    QMenu* corners = top_View->addMenu(QStringLiteral("Guide Corner"));
    auto* cornerGroup = new QActionGroup(corners);
    const std::pair<GuideCorner, const char*> cornerEntries[] = {
        {GuideCorner::TopLeft, "Top Left"},
        {GuideCorner::TopRight, "Top Right"},
        {GuideCorner::BottomLeft, "Bottom Left"},
        {GuideCorner::BottomRight, "Bottom Right"}};
    for (const auto& [corner, text] : cornerEntries) {
        QAction* entry = corners->addAction(QString::fromUtf8(text));
        entry->setCheckable(true);
        entry->setChecked(corner == placement.corner);
        cornerGroup->addAction(entry);
        connect(entry, &QAction::triggered, this, [this, corner = corner] {
            GuidePlacement wanted = m_guide->placement();
            wanted.corner = corner;
            guarded([&] { setGuidePlacement(wanted); });
        });
    }
    top_View->addSeparator();
    showKey(command(top_View, "Zoom In", [this] { Zoom_Canvas->zoomIn(); }),
            QKeySequence(Qt::Key_Plus));
    showKey(command(top_View, "Zoom Out", [this] { Zoom_Canvas->zoomOut(); }),
            QKeySequence(Qt::Key_Minus));
    showKey(command(top_View, "Actual Pixels", [this] { Zoom_Canvas->actualPixels(); }),
            QKeySequence(Qt::Key_1));
    top_View->addSeparator();
    showKey(command(top_View, "Next Sheet", [this] { page_up(); }), QKeySequence(Qt::Key_PageDown));
    showKey(command(top_View, "Previous Sheet", [this] { page_down(); }),
            QKeySequence(Qt::Key_PageUp));

    top_Settings = bar->addMenu(QStringLiteral("Settings"));
    showKey(command(top_Settings, "General Settings", [this] { KEY_F2(); }),
            QKeySequence(Qt::Key_F2));
    command(top_Settings, "Comparison Options\u2026",
            [this] { ComparisonOptionsWindow::open(m_app, this); });
    top_Help = bar->addMenu(QStringLiteral("Help"));
    showKey(command(top_Help, "About", [this] { menu_Help_About(); }), QKeySequence(Qt::Key_F1));
    command(top_Help, "Help (Web Page)", [this] { menu_Help_Web(); });
    command(top_Help, "Keys and Mouse", [this] { menu_Help_Keys(); });

    for (QWidget* target :
         {static_cast<QWidget*>(Zoom_Canvas->canvas()), static_cast<QWidget*>(Open_New_Button),
          static_cast<QWidget*>(Open_Old_Button)}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
}

// --- the port -----------------------------------------------------------------

void MainWindow::setStatusColor(const QString& color) {
    m_statusColor = color;
    setBackground(statusbar, namedColor(color));
}

void MainWindow::status_message(const std::string& text, const std::string& color) {
    setStatusColor(q(color.empty() ? "white" : color));
    statusbar->setText(q(text));
    // Paint what is pending, so progress shows during long work, but take no
    // user input in the middle of it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::setStatusText(const std::string& text) {
    statusbar->setText(q(text));
}

void MainWindow::reset_sheet_numbers() {
    const QList<QAction*> entries = top_Sheet->actions();
    for (int i = 0; i < entries.size() && i < 1000; ++i) {
        top_Sheet->removeAction(entries[i]);
        sheetGroup->removeAction(entries[i]);
        entries[i]->deleteLater();
    }
    for (std::size_t i = 0; i < m_app.im.size(); ++i) {
        QAction* entry = top_Sheet->addAction(QStringLiteral("Sheet %1").arg(i + 1));
        entry->setCheckable(true);
        entry->setData(QString::number(i));
        sheetGroup->addAction(entry);
        const std::string value = std::to_string(i);
        connect(entry, &QAction::triggered, this,
                [this, value] { guarded([&] { m_app.sheet_number.set(value); }); });
    }
    // A new run's changes are numbered afresh.
    m_currentChange.reset();
    m_pendingChange.reset();
    refreshChangesList();
    m_app.sheet_number.set("0");
}

void MainWindow::Plot_Data() {
    Zoom_Canvas->canvas()->deleteAll();
    refreshGuide();
    if (Check_All_Variables() > 0)
        return;
    if (m_app.im.empty())
        return;
    const std::size_t index = std::stoul(m_app.sheet_number.get());
    if (index >= m_app.im.size())
        return;
    const int shown = static_cast<int>(index);
    // Another sheet shown by other means (Page Down, the Sheet menu): the
    // next change is looked for from there.
    if (m_currentChange && m_currentChange->sheet != shown)
        m_currentChange.reset();
    // A sheet still being composed is shown when it is ready.
    ReadySheet sheet = m_sheets->sheet(index);
    if (!sheet)
        return;
    const bool changeWaits =
        m_pendingChange && m_pendingChange->sheet == shown && changeExists(*m_pendingChange);
    // A change to show zooms at once: the fit's tile would never be seen.
    Zoom_Canvas->Open_Image(std::move(sheet), !changeWaits);
    Zoom_Canvas->setShadedBoxes(m_app.ignoredAreasOnSheet(index));
    if (changeWaits) {
        m_currentChange = std::exchange(m_pendingChange, std::nullopt);
        zoomOntoChange(*m_currentChange);
    } else if (m_currentChange) {
        // Shown again (a refresh): fitted, still outlined.
        if (const compare::ChangeRegion* region = regionAt(*m_currentChange))
            Zoom_Canvas->setMarkedBox(region->box);
        else if (const app::SheetSummary* whole = wholeSheetAt(*m_currentChange))
            Zoom_Canvas->setMarkedBox(compare::SheetBox{0, 0, whole->width, whole->height});
    }
    refreshGuide();
}

void MainWindow::addIgnoredArea(const compare::SheetBox& box) {
    if (!Zoom_Canvas->hasSheet() || m_app.im.empty())
        return;
    const std::size_t index = std::stoul(m_app.sheet_number.get());
    if (index >= m_app.im.size())
        return;
    compare::IgnoredArea area;
    area.sheet = static_cast<int>(index) + 1;
    area.x = box.x;
    area.y = box.y;
    area.width = box.width;
    area.height = box.height;
    area.pixels = true;
    m_app.comparisonFilters.ignored.push_back(area);
    saveComparisonOptions(comparisonOptionsPath(m_app.HOME_DIR), m_app.comparisonFilters,
                          [this](const std::string& line) { m_app.fmessage(line); });
    for (ComparisonOptionsWindow* options : findChildren<ComparisonOptionsWindow*>())
        options->showIgnoredAreas();
    Zoom_Canvas->setShadedBoxes(m_app.ignoredAreasOnSheet(index));
    const QString note = QStringLiteral("Ignored area added on sheet %1 (%2, %3, %4, %5 px); "
                                        "Settings > Comparison Options\u2026 to remove it")
                             .arg(area.sheet)
                             .arg(box.x)
                             .arg(box.y)
                             .arg(box.width)
                             .arg(box.height);
    if (!m_app.im_old.empty() || !m_app.im_new.empty()) {
        m_ignoredAreaNote = note;
        m_app.menu_File_Compare_Images();
    }
    setStatusText(note.toStdString());
}

bool MainWindow::startComparisonRun(const compare::Comparison& run) {
    return m_sheets->start(run);
}

bool MainWindow::startReads(const std::vector<app::ReadRequest>& reads) {
    m_reads->start(reads);
    return true;
}

void MainWindow::failedReadsChanged() {
    showFileRow(true);
    showFileRow(false);
}

void MainWindow::menu_Mode_Change() {
    Master_Configure(true);
}

void MainWindow::message_box(const std::string& title, const std::string& text) {
    m_dialogs.information(this, q(title), q(text));
}

bool MainWindow::message_ask_ok_cancel(const std::string& title, const std::string& text) {
    return m_dialogs.askOkCancel(this, q(title), q(text));
}

std::string MainWindow::askSaveFileName(const std::string& initialFolder,
                                        const std::string& initialName) {
    return fileName(m_dialogs.saveFile(this, q(initialFolder), q(initialName),
                                       QStringLiteral("TIFF Image (*.tif)"),
                                       QStringLiteral("tif")));
}

std::string MainWindow::askReportFileName(const std::string& initialFolder,
                                          const std::string& initialName) {
    return fileName(m_dialogs.saveFile(this, q(initialFolder), q(initialName),
                                       QStringLiteral("Change Report (*.json)"),
                                       QStringLiteral("json")));
}

std::string MainWindow::askSettingsFileName(const std::string& initialFolder) {
    return fileName(m_dialogs.openFile(
        this, QString(), q(initialFolder),
        {QStringLiteral("Settings Files (*.txt)"), QStringLiteral("All Files (*)")}));
}

// --- layout, refresh and validation -----------------------------------------

void MainWindow::Master_Configure(bool update, bool sheetTile) {
    if (m_app.initComplete != 1)
        return;
    const int width = m_client->width();
    const int height = m_client->height();
    if (!update && std::abs(width - w) <= 10 && std::abs(height - h) <= 10)
        return;
    w = width;
    h = height;

    const bool column = m_app.show_col;
    const bool rows = m_app.show_row;
    const int left = column ? 185 : 20;
    const int bottom = rows ? 100 : 50;
    placeLeftColumn(column);
    placeFileRows(rows, width, height);

    placeStatusBar();

    const int canvasWidth = width - (left + 20);
    const int canvasHeight = height - bottom;
    if (canvasWidth < 1 || canvasHeight < 1)
        std::printf("can't set size\n");
    else
        Zoom_Canvas->canvas()->setConfiguredSize(canvasWidth, canvasHeight);
    Zoom_Canvas->home_image(sheetTile);
    // The frame's natural size: the canvas and the view's two scrollbars.
    // Worked out here, as the layouts inside catch up only later.
    const auto* canvas = Zoom_Canvas->canvas();
    PreviewCanvas_frame->setGeometry(
        left, 10, canvas->configuredWidth() + Zoom_Canvas->vbar()->sizeHint().width(),
        canvas->configuredHeight() + Zoom_Canvas->hbar()->sizeHint().height());
}

void MainWindow::placeLeftColumn(bool shown) {
    struct Place {
        QWidget* widget;
        int x, y, width, height;
    };
    const Place places[] = {
        {Open_Old_Button, 12, 6, 160, 30},       {Open_New_Button, 12, 42, 160, 30},
        {Label_Display_Ops, 12, 78, 160, 30},    {Radio_Image_Old, 12, 102, 160, 30},
        {Radio_Image_New, 12, 126, 160, 30},     {Radio_Image_Comb, 12, 150, 160, 30},
        {Label_highlight, 10, 186, 110, 21},     {Checkbutton_highlight, 130, 186, 45, 23},
        {separator2, 10, 222, 160, 2},           {Swap_Image_Button, 12, 234, 160, 30},
        {Reload_Image_Button, 12, 270, 160, 30}, {Clear_Image_Button, 12, 306, 160, 30},
    };
    for (const Place& p : places) {
        p.widget->setGeometry(p.x, p.y, p.width, p.height);
        p.widget->setVisible(shown);
    }
}

void MainWindow::placeFileRows(bool shown, int width, int height) {
    Label_New_File_Name->setGeometry(0, height - 70, 100, 30);
    Text_New_File->setGeometry(110, height - 65, width - 120, Text_New_File->sizeHint().height());
    Label_Old_File_Name->setGeometry(0, height - 50, 100, 30);
    Text_Old_File->setGeometry(110, height - 45, width - 120, Text_Old_File->sizeHint().height());
    for (QWidget* widget :
         {static_cast<QWidget*>(Label_New_File_Name), static_cast<QWidget*>(Text_New_File),
          static_cast<QWidget*>(Label_Old_File_Name), static_cast<QWidget*>(Text_Old_File)})
        widget->setVisible(shown);
}

void MainWindow::placeStatusBar() {
    const int width = m_client->width();
    const int height = m_client->height();
    const int statusHeight = statusbar->sizeHint().height();
    const bool cancellable = m_reads->reading();
    const int buttonWidth = cancellable ? Cancel_Read_Button->sizeHint().width() : 0;
    statusbar->setGeometry(0, height - statusHeight, width - buttonWidth, statusHeight);
    Cancel_Read_Button->setGeometry(width - buttonWidth, height - statusHeight, buttonWidth,
                                    statusHeight);
    Cancel_Read_Button->setVisible(cancellable);
}

void MainWindow::showFileRow(bool oldSide) {
    QLineEdit* field = oldSide ? Text_Old_File : Text_New_File;
    const std::optional<app::Application::FailedRead>& failed = m_app.failedRead(oldSide);
    QPalette palette = field->palette();
    if (failed) {
        field->setText(q(failed->path));
        field->setToolTip(q(failed->reason));
        palette.setColor(QPalette::Text, namedColor(QStringLiteral("red")));
    } else {
        field->setText(q((oldSide ? m_app.IMAGE_FILE_old : m_app.IMAGE_FILE_new).get()));
        field->setToolTip(QString());
        palette.setColor(QPalette::Text, this->palette().color(QPalette::Text));
    }
    field->setPalette(palette);
}

void MainWindow::menu_View_Refresh() {
    // Plot_Data deletes the tile of the layout's fit before it could be
    // painted, so the fit makes none.
    Master_Configure(true, false);
    Plot_Data();
}

int MainWindow::Entry_Resolution_Check() {
    bool ok = false;
    const double value = QString::fromStdString(m_app.resolution.get()).trimmed().toDouble(&ok);
    if (!ok)
        return 3;
    if (value <= 0) {
        m_app.statusMessage.set(" Resolution should be greater than 0 ");
        return 2;
    }
    return 0;
}

int MainWindow::entry_set(QLineEdit* field, int calc_flag, int newValue) {
    // Colouring a field whose window has been closed fails; the rest of that
    // case's steps are then skipped, as its result still stands.
    auto colourField = [field](const char* colour) {
        if (!field)
            return false;
        setBackground(field, namedColor(QLatin1String(colour)));
        return true;
    };
    switch (calc_flag) {
    case 0:
        if (newValue == 2)
            return 0;
        setStatusColor(QStringLiteral("white"));
        m_app.statusMessage.set(" ");
        colourField("white");
        return 1;
    case 3:
        if (colourField("red")) {
            setStatusColor(QStringLiteral("red"));
            m_app.statusMessage.set(" Value should be a number. ");
        }
        return 1;
    default:
        setStatusColor(QStringLiteral("red"));
        colourField("red");
        return 1;
    }
}

int MainWindow::Check_All_Variables() {
    const int errors = entry_set(Entry_Resolution, Entry_Resolution_Check(), 2);
    if (errors > 0) {
        setStatusColor(QStringLiteral("red"));
        m_app.statusMessage.set(
            " Entry Error Detected: Check Entry Values in General Settings Window ");
    }
    return errors;
}

// --- the General Settings window -------------------------------------------

void MainWindow::GEN_Settings_Window() {
    m_settingsWindow = SettingsWindow::open(m_app, m_dialogs, *this);
}

SettingsWindow* MainWindow::settingsWindow() const {
    return m_settingsWindow;
}

void MainWindow::watchResolutionField(QLineEdit* field) {
    Entry_Resolution = field;
    m_app.resolution.trace([this](const std::string&) { Entry_Resolution_Callback(); });
    entry_set(Entry_Resolution, Entry_Resolution_Check(), 2);
}

void MainWindow::Entry_Resolution_Callback() {
    entry_set(Entry_Resolution, Entry_Resolution_Check(), 1);
}

// --- menus, keys and drops -----------------------------------------------

void MainWindow::openImageFile(bool oldSide) {
    const std::string path = (oldSide ? m_app.IMAGE_FILE_old : m_app.IMAGE_FILE_new).get();
    const std::string folder = folderPart(path);
    const std::string initial = isDirectory(folder) ? folder : m_app.HOME_DIR;
    const QString title =
        oldSide ? QStringLiteral("Open Old Drawing") : QStringLiteral("Open New Drawing");
    const QString chosen = m_dialogs.openFile(this, title, q(initial),
                                              {QStringLiteral("PDF Files (*.pdf)"),
                                               QStringLiteral("Image Files (*.png *.tif)"),
                                               QStringLiteral("All Files (*)")});
    if (chosen.isEmpty())
        return;
    guarded([&] { m_app.readDrawings({{oldSide, fileName(chosen)}}); });
}

void MainWindow::menu_File_Open_IMAGE_File_old() {
    openImageFile(true);
}
void MainWindow::menu_File_Open_IMAGE_File_new() {
    openImageFile(false);
}

void MainWindow::menu_File_Quit() {
    if (m_dialogs.askOkCancel(this, QStringLiteral("Exit"), QStringLiteral("Exiting....")))
        Quit_Click();
}

void MainWindow::Quit_Click() {
    m_app.statusMessage.set("Exiting!");
    close();
}

QString MainWindow::aboutText() const {
    int major = 0, minor = 0, micro = 0;
    const QString runtime = QString::fromLatin1(qVersion());
    const QStringList parts = runtime.split(QLatin1Char('.'));
    QString version;
    if (parts.size() >= 3) {
        major = parts[0].toInt();
        minor = parts[1].toInt();
        micro = parts[2].toInt();
        version = QString::asprintf("%d.%d.%d", major, minor, micro);
    }
    return QStringLiteral("Tessaline Version %1\n\nBy Kelvane.\n%2\n%3\n\nQt %4 (%5 bit)")
        .arg(QString::fromLatin1(app::version), QString::fromLatin1(makerEmail),
             QString::fromLatin1(makerSite), version)
        .arg(static_cast<int>(8 * sizeof(void*)));
}

void MainWindow::menu_Help_About() {
    m_dialogs.information(this, QStringLiteral("About Tessaline"), aboutText());
}

void MainWindow::menu_Help_Keys() {
    m_dialogs.information(this, QStringLiteral("Keys and Mouse"), keysAndMouseText());
}

void MainWindow::saveFromMenu() {
    guarded([this] { m_app.menu_File_Save(); });
}

void MainWindow::menu_Help_Web() {
    m_app.fmessage("No webpage yet.");
    m_dialogs.openUrl(QString::fromLatin1(helpAddress));
}

void MainWindow::KEY_F2() {
    GEN_Settings_Window();
}

void MainWindow::KEY_F3() {
    m_app.fmessage("F3 Pressed");
}

void MainWindow::page_up() {
    const long n = std::stol(m_app.sheet_number.get());
    if (n < static_cast<long>(m_app.im.size()) - 1)
        guarded([&] { m_app.sheet_number.set(std::to_string(n + 1)); });
}

void MainWindow::page_down() {
    const long n = std::stol(m_app.sheet_number.get());
    if (n > 0)
        guarded([&] { m_app.sheet_number.set(std::to_string(n - 1)); });
}

// --- finding the changes -----------------------------------------------------

std::vector<int> MainWindow::changeCounts() const {
    return app::changeCounts(m_app.sheetSummaries);
}

const app::SheetSummary* MainWindow::wholeSheetAt(const app::ChangePosition& position) const {
    const auto& summaries = m_app.sheetSummaries;
    if (position.sheet < 0 || static_cast<std::size_t>(position.sheet) >= summaries.size())
        return nullptr;
    const app::SheetSummary& summary = summaries[static_cast<std::size_t>(position.sheet)];
    return position.region == 0 && app::isWholeSheetChange(summary) ? &summary : nullptr;
}

bool MainWindow::changeExists(const app::ChangePosition& position) const {
    return regionAt(position) != nullptr || wholeSheetAt(position) != nullptr;
}

void MainWindow::zoomOntoChange(const app::ChangePosition& position) {
    if (const app::SheetSummary* whole = wholeSheetAt(position)) {
        // The change is the sheet: all of it in view, outlined.
        Zoom_Canvas->home_image();
        Zoom_Canvas->setMarkedBox(compare::SheetBox{0, 0, whole->width, whole->height});
    } else if (const compare::ChangeRegion* region = regionAt(position)) {
        Zoom_Canvas->showSheetBox(region->box, kChangeMargin);
    }
}

const compare::ChangeRegion* MainWindow::regionAt(const app::ChangePosition& position) const {
    const auto& summaries = m_app.sheetSummaries;
    if (position.sheet < 0 || static_cast<std::size_t>(position.sheet) >= summaries.size())
        return nullptr;
    const auto& changes = summaries[static_cast<std::size_t>(position.sheet)].changes;
    if (position.region < 0 || static_cast<std::size_t>(position.region) >= changes.size())
        return nullptr;
    return &changes[static_cast<std::size_t>(position.region)];
}

void MainWindow::stepChange(bool forward) {
    if (m_app.im.empty()) {
        m_app.status_message("No comparison to find changes in", "white");
        return;
    }
    const std::vector<int> counts = changeCounts();
    const int shown = static_cast<int>(std::stoul(m_app.sheet_number.get()));
    // A change still waiting for its sheet counts as shown: a quick second
    // press goes on from it.
    const std::optional<app::ChangePosition> from =
        m_pendingChange ? m_pendingChange : m_currentChange;
    const std::optional<app::ChangePosition> position =
        forward ? app::nextChange(counts, from, shown) : app::previousChange(counts, from, shown);
    if (!position) {
        std::string text = forward ? "No further change" : "No earlier change";
        if (m_sheets->passRunning()) {
            const std::string first = std::to_string(counts.size() + 1);
            const std::string last = std::to_string(m_app.im.size());
            text +=
                counts.size() + 1 == m_app.im.size()
                    ? " found yet: sheet " + last + " is still being compared"
                    : " found yet: sheets " + first + " to " + last + " are still being compared";
        }
        m_app.status_message(text, "white");
        return;
    }
    showChange(*position);
}

void MainWindow::menu_Changes_Next() {
    guarded([this] { stepChange(true); });
}

void MainWindow::menu_Changes_Previous() {
    guarded([this] { stepChange(false); });
}

void MainWindow::showChange(const app::ChangePosition& position) {
    if (!changeExists(position))
        return;
    const std::vector<int> counts = changeCounts();
    std::string text = "Change " + std::to_string(position.region + 1) + " of " +
                       std::to_string(counts[static_cast<std::size_t>(position.sheet)]) +
                       " on sheet " + std::to_string(position.sheet + 1);
    if (const app::SheetSummary* whole = wholeSheetAt(position))
        text += ": " + ChangesWindow::wholeSheetText(whole->presence).toStdString();
    if (m_sheets->passRunning())
        text += " (of the sheets compared so far)";
    if (m_changesWindow)
        m_changesWindow->markCurrent(position.sheet, position.region);
    if (std::to_string(position.sheet) == m_app.sheet_number.get()) {
        m_currentChange = position;
        m_pendingChange.reset();
        if (Zoom_Canvas->transform())
            zoomOntoChange(position);
        else
            m_pendingChange = position; // shown once the sheet is ready
        refreshGuide();
    } else {
        // Another sheet: chosen as the Sheet menu chooses it, so everything
        // that follows a sheet's selection follows; the change is shown once
        // that sheet is on show.
        m_pendingChange = position;
        for (QAction* entry : sheetGroup->actions())
            if (entry->data().toString() == QString::number(position.sheet)) {
                entry->trigger();
                break;
            }
    }
    // Last: the status bar lets pending paint work run, which now paints the
    // change.
    m_app.status_message(text, "white");
}

ChangesWindow* MainWindow::changesWindow() const {
    return m_changesWindow;
}

void MainWindow::menu_Changes_List() {
    if (!m_changesWindow) {
        m_changesWindow = new ChangesWindow(this);
        m_changesWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_changesWindow, &ChangesWindow::changeChosen, this, [this](int sheet, int region) {
            guarded([&] { showChange(app::ChangePosition{sheet, region}); });
        });
        // N and P step through the changes from the list as well.
        connect(new QShortcut(QKeySequence(Qt::Key_N), m_changesWindow), &QShortcut::activated,
                this, &MainWindow::menu_Changes_Next);
        connect(new QShortcut(QKeySequence(Qt::Key_P), m_changesWindow), &QShortcut::activated,
                this, &MainWindow::menu_Changes_Previous);
    }
    refreshChangesList();
    m_changesWindow->show();
    m_changesWindow->raise();
}

void MainWindow::refreshChangesList() {
    if (!m_changesWindow)
        return;
    std::vector<SheetChanges> sheets;
    for (const app::SheetSummary& summary : m_app.sheetSummaries)
        sheets.push_back(
            SheetChanges{summary.number - 1, summary.dpi, summary.changes, summary.presence});
    m_changesWindow->setChanges(sheets);
    if (m_currentChange)
        m_changesWindow->markCurrent(m_currentChange->sheet, m_currentChange->region);
}

void MainWindow::setGuideShown(bool shown) {
    m_guideShown = shown;
    if (guideEntry)
        guideEntry->setChecked(shown);
    refreshGuide();
}

void MainWindow::setGuidePlacement(const GuidePlacement& placement) {
    m_guide->setPlacement(placement);
    saveGuidePlacement(comparisonOptionsPath(m_app.HOME_DIR), placement);
}

void MainWindow::refreshGuide() {
    if (!m_guide)
        return;
    const bool onShow = m_guideShown && !m_app.im.empty() && Zoom_Canvas->transform();
    if (!onShow) {
        m_guide->hide();
        return;
    }
    GuideContent content;
    const std::size_t index = std::stoul(m_app.sheet_number.get());
    content.sheet = static_cast<int>(index) + 1;
    content.sheetCount = static_cast<int>(m_app.im.size());
    const std::vector<int> counts = changeCounts();
    content.changesHere = index < counts.size() ? counts[index] : 0;
    for (int count : counts)
        content.changesAll += count;
    content.allKnown = counts.size() >= m_app.im.size();
    content.zoom = Zoom_Canvas->imscale();
    content.oldColour = colourOf(m_app.OLD_COLOR);
    content.newColour = colourOf(m_app.NEW_COLOR);
    content.bothColour = colourOf(m_app.BOTH_COLOR);
    content.highlightColour = colourOf(m_app.HIGHLIGHT_COLOR);
    // The legend names only the colours the sheet on show can hold.
    const std::string mode = m_app.image_display.get();
    content.oldInkShown = mode != "new";
    content.newInkShown = mode != "old";
    content.halo = m_app.im.composition().highlight;
    content.aligning = m_app.im.filters().align;
    if (content.aligning && index < m_app.sheetAlignments.size()) {
        content.alignmentKnown = true;
        content.alignment = m_app.sheetAlignments[index];
    }
    auto name = [](const std::string& path) {
        return app::Application::namesNoFile(path) || path.empty()
                   ? QString()
                   : QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    };
    content.oldName = name(m_app.IMAGE_FILE_old.get());
    content.newName = name(m_app.IMAGE_FILE_new.get());
    m_guide->setContent(content);
    // Never over the change on show; a whole sheet cannot be kept clear of.
    const bool regionShown = m_currentChange && regionAt(*m_currentChange) &&
                             m_currentChange->sheet == static_cast<int>(index);
    m_guide->setAvoidedArea(regionShown ? Zoom_Canvas->markedInWindow() : std::nullopt);
    m_guide->show();
    m_guide->raise();
}

void MainWindow::menu_File_Export_Report() {
    if (m_app.im.empty()) {
        m_app.message_box("Export Change Report", "There is no comparison to report.");
        return;
    }
    if (m_sheets->passRunning() || !m_app.summariesComplete()) {
        m_app.status_message("The sheets are still being compared: export the report once "
                             "they are done",
                             "yellow");
        return;
    }
    const std::string newFolder = folderPart(m_app.IMAGE_FILE_new.get());
    const std::string folder = isDirectory(newFolder) ? newFolder : m_app.HOME_DIR;
    const std::string target = askReportFileName(folder, m_app.defaultSaveBaseName() + ".json");
    if (target.empty())
        return;
    try {
        m_app.exportChangeReport(target);
    } catch (const std::exception& e) {
        m_app.message_box("Export Change Report", e.what());
        return;
    }
    m_app.status_message("Change Report Saved: " + target, "white");
}

void MainWindow::drop_new(const QStringList& paths) {
    guarded([&] {
        if (paths.size() == 1)
            m_app.readDrawings({{false, fileName(paths[0])}});
        else if (paths.size() == 2)
            m_app.readDrawings({{true, fileName(paths[0])}, {false, fileName(paths[1])}});
    });
}

void MainWindow::drop_old(const QStringList& paths) {
    if (paths.size() == 1)
        guarded([&] { m_app.readDrawings({{true, fileName(paths[0])}}); });
    else
        drop_new(paths);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_client && event->type() == QEvent::Resize) {
        Master_Configure(false);
        return false;
    }
    const bool oldTarget = watched == Open_Old_Button;
    const bool newTarget =
        watched == Open_New_Button || (Zoom_Canvas && watched == Zoom_Canvas->canvas());
    if (!oldTarget && !newTarget)
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(event);
        const QStringList paths = localFiles(drag->mimeData());
        if (paths.size() == 1 || paths.size() == 2)
            drag->acceptProposedAction();
        else
            drag->ignore();
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localFiles(drop->mimeData());
        drop->acceptProposedAction();
        if (oldTarget)
            drop_old(paths);
        else
            drop_new(paths);
        return true;
    }
    default:
        return QMainWindow::eventFilter(watched, event);
    }
}

} // namespace tessaline::ui
