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
    : QMainWindow(parent), m_app(application), m_settings(application.settings()),
      m_dialogs(dialogs), m_sheets(std::make_unique<SheetStore>(application)),
      m_reads(std::make_unique<DrawingReads>(application)) {
    // A sheet that was not ready when it was to be shown is shown when it is,
    // unless the user has moved on.
    connect(m_sheets.get(), &SheetStore::sheetReady, this, [this](std::size_t index) {
        if (index == m_app.shownSheet())
            guarded([this] { showCurrentSheet(); });
    });
    // A side's path is set once its pages are read; the memory for composing
    // them gets ready meanwhile, often while the other side is still read.
    for (app::Var<std::string>* side : {&m_settings.oldDrawingPath, &m_settings.newDrawingPath})
        side->trace([this, side](const std::string&) {
            const auto& pages = side == &m_settings.oldDrawingPath ? m_app.oldPages() : m_app.newPages();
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
    bindKey(Qt::Key_F1, &MainWindow::showAbout);
    bindKey(Qt::Key_F2, &MainWindow::openSettingsWindow);
    bindKey(Qt::Key_F3, &MainWindow::sayF3Pressed);
    bindKey(Qt::Key_F5, &MainWindow::refreshView);
    bindKey(Qt::Key_PageUp, &MainWindow::showPreviousSheet);
    bindKey(Qt::Key_PageDown, &MainWindow::showNextSheet);
    // Keys beyond the documented ones: none of them scrolls, and none has a
    // modifier, so the scrolling keys and the Control rule stay as they are.
    bindKey(Qt::Key_N, &MainWindow::showNextChange);
    bindKey(Qt::Key_P, &MainWindow::showPreviousChange);
    // And with Control, where users look for opening, saving and the
    // report. Of these only S scrolls, and the view's scrolling ignores a
    // key pressed with Control after one without it, so Ctrl+S takes
    // nothing away from it.
    bindKey(QKeySequence(Qt::CTRL | Qt::Key_O), &MainWindow::openNewDrawing);
    bindKey(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O), &MainWindow::openOldDrawing);
    bindKey(QKeySequence(Qt::CTRL | Qt::Key_S), &MainWindow::saveFromMenu);
    bindKey(QKeySequence(Qt::CTRL | Qt::Key_E), &MainWindow::exportChangeReport);
    m_app.setRegionsWanted(true);

    buildControls();
    // Before the menus, whose guide entries show where it is.
    m_guide = new ViewGuide(m_controls.view->canvas());
    m_guide->setPlacement(loadGuidePlacement(comparisonOptionsPath(m_app.homeFolder())));
    buildMenus();
    m_client->installEventFilter(this);
    auto bindZoom = [this](Qt::Key key, void (*zoom)(view::CanvasImage&)) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this,
                [this, zoom] { guarded([&] { zoom(*m_controls.view); }); });
    };
    bindZoom(Qt::Key_Plus, [](view::CanvasImage& view) { view.zoomIn(); });
    bindZoom(Qt::Key_Equal, [](view::CanvasImage& view) { view.zoomIn(); });
    bindZoom(Qt::Key_Minus, [](view::CanvasImage& view) { view.zoomOut(); });
    bindZoom(Qt::Key_1, [](view::CanvasImage& view) { view.actualPixels(); });
    m_guide->hide();
    connect(m_controls.view, &view::CanvasImage::viewChanged, this, [this] { refreshGuide(); });
    connect(m_sheets.get(), &SheetStore::summaryAdded, this, [this] { refreshGuide(); });
    connect(m_sheets.get(), &SheetStore::passFinished, this, [this] {
        refreshGuide();
        refreshChangesList();
        // The run's closing status would hide the note otherwise.
        if (!m_ignoredAreaNote.isEmpty())
            m_app.setStatusText(std::exchange(m_ignoredAreaNote, QString()).toStdString());
    });
    connect(m_controls.view, &view::CanvasImage::areaDrawn, this,
            [this](const compare::SheetBox& box) { guarded([&] { addIgnoredArea(box); }); });

    m_app.addObserver(this);
    m_app.setFrontend(this);
    m_built = true;
    resize(780, 540 + menuBar()->sizeHint().height());
    // Give the client area its size now, so the first layout has one.
    layout()->activate();
    refreshView();

    setWindowTitle(QStringLiteral("Tessaline V") + QString::fromLatin1(app::version));
    setWindowIconText(QStringLiteral("Tessaline"));
    m_client->setMinimumSize(780, 540);
    const QIcon icon = builtInIcon();
    if (!icon.isNull())
        setWindowIcon(icon);
}

MainWindow::~MainWindow() {
    m_app.setFrontend(nullptr);
    m_app.removeObserver(this);
}

void MainWindow::buildControls() {
    m_controls.viewFrame = new QWidget(m_client);
    m_controls.view = new view::CanvasImage(m_controls.viewFrame);
    m_controls.view->grid(0, 0);
    m_controls.view->canvas()->setBackground(viewBackground());

    m_controls.statusBar = new QLabel(m_client);
    m_controls.statusBar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_controls.statusBar->setLineWidth(1);
    m_controls.statusBar->setText(q(m_app.statusText()));
    m_controls.cancelReadButton = new QPushButton(QStringLiteral("Cancel"), m_client);
    m_controls.cancelReadButton->setToolTip(QStringLiteral("Stop reading the drawing (Escape)"));
    m_controls.cancelReadButton->hide();
    connect(m_controls.cancelReadButton, &QPushButton::clicked, this,
            [this] { m_reads->cancel(); });
    // A shortcut of the button acts only while the button is shown: Escape is
    // left to the view at other times.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), m_controls.cancelReadButton),
            &QShortcut::activated, this, [this] { m_reads->cancel(); });
    connect(m_reads.get(), &DrawingReads::readingChanged, this, [this] { placeStatusBar(); });

    auto button = [this](const char* text, void (MainWindow::*handler)()) {
        auto* b = new QPushButton(QString::fromUtf8(text), m_client);
        connect(b, &QPushButton::clicked, this, [this, handler] { (this->*handler)(); });
        return b;
    };
    m_controls.openNewButton = button("Open 'New' Image", &MainWindow::openNewDrawing);
    m_controls.openOldButton = button("Open 'Old' Image", &MainWindow::openOldDrawing);
    m_controls.clearButton = new QPushButton(QStringLiteral("Clear Image Memory"), m_client);
    connect(m_controls.clearButton, &QPushButton::clicked, this,
            [this] { guarded([this] { m_app.clearDrawings(); }); });
    m_controls.reloadButton = new QPushButton(QStringLiteral("Reload Images"), m_client);
    connect(m_controls.reloadButton, &QPushButton::clicked, this,
            [this] { guarded([this] { m_app.reloadDrawings(); }); });
    m_controls.swapButton = new QPushButton(QStringLiteral("Swap 'Old' && 'New'"), m_client);
    connect(m_controls.swapButton, &QPushButton::clicked, this,
            [this] { guarded([this] { m_app.swapDrawings(); }); });

    m_controls.highlightLabel = new QLabel(QStringLiteral("Highlight Changes"), m_client);
    m_controls.highlightLabel->setAlignment(Qt::AlignCenter);
    m_controls.highlightCheck = new QCheckBox(QStringLiteral(" "), m_client);
    m_controls.highlightCheck->setChecked(m_settings.highlight);
    connect(m_controls.highlightCheck, &QCheckBox::clicked, this,
            [this](bool checked) { guarded([&] { m_settings.highlight.set(checked); }); });
    m_settings.highlight.trace([this](bool on) { m_controls.highlightCheck->setChecked(on); });
    m_settings.highlight.trace([this](bool) { guarded([this] { m_app.compareDrawings(); }); });

    m_controls.separator = new QFrame(m_client);
    m_controls.separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    m_controls.separator->setLineWidth(1);

    m_controls.displayLabel = new QLabel(QStringLiteral("Display Options:"), m_client);
    m_controls.displayLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto radio = [this](const char* text, app::DisplayMode mode) {
        auto* r = new QRadioButton(QString::fromUtf8(text), m_client);
        r->setChecked(m_settings.displayMode.get() == mode);
        connect(r, &QRadioButton::clicked, this,
                [this, mode] { guarded([&] { m_settings.displayMode.set(mode); }); });
        return r;
    };
    m_controls.showOldRadio = radio("Show Old", app::DisplayMode::Old);
    m_controls.showNewRadio = radio("Show New", app::DisplayMode::New);
    m_controls.showBothRadio = radio("Show Both", app::DisplayMode::Both);
    auto* displayGroup = new QButtonGroup(this);
    for (QRadioButton* r :
         {m_controls.showOldRadio, m_controls.showNewRadio, m_controls.showBothRadio})
        displayGroup->addButton(r);
    m_settings.displayMode.trace([this](app::DisplayMode mode) {
        m_controls.showOldRadio->setChecked(mode == app::DisplayMode::Old);
        m_controls.showNewRadio->setChecked(mode == app::DisplayMode::New);
        m_controls.showBothRadio->setChecked(mode == app::DisplayMode::Both);
    });
    m_settings.displayMode.trace(
        [this](app::DisplayMode) { guarded([this] { m_app.compareDrawings(); }); });

    m_controls.oldFileLabel = new QLabel(QStringLiteral("Old File Name:"), m_client);
    m_controls.oldFileLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_controls.newFileLabel = new QLabel(QStringLiteral("New File Name:"), m_client);
    m_controls.newFileLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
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
    m_controls.oldFileField = fileField(m_settings.oldDrawingPath, true);
    m_controls.newFileField = fileField(m_settings.newDrawingPath, false);

    m_resolutionField = new QLineEdit(m_client);
    m_resolutionField->hide();

    // What each control does, and its key, where the pointer rests on it.
    const std::pair<QWidget*, const char*> tips[] = {
        {m_controls.openOldButton, "Read the old drawing from a file, then compare (Ctrl+Shift+O). "
                                   "A file dropped here becomes the old drawing."},
        {m_controls.openNewButton, "Read the new drawing from a file, then compare (Ctrl+O). "
                                   "A file dropped here or on the view becomes the new drawing."},
        {m_controls.showOldRadio, "Show the old drawing's ink only: no new-only ink."},
        {m_controls.showNewRadio, "Show the new drawing's ink only: no old-only ink."},
        {m_controls.showBothRadio, "Show both drawings' ink in their colours."},
        {m_controls.highlightCheck, "Paint a halo around every change (View > Highlight "
                                    "Differences)."},
        {m_controls.swapButton, "Make the old drawing the new one and the new one the old, then "
                                "compare."},
        {m_controls.reloadButton, "Read both drawings again from their files, then compare."},
        {m_controls.clearButton, "Forget both drawings and the comparison."},
    };
    for (const auto& [control, tip] : tips)
        control->setToolTip(QString::fromUtf8(tip));
}

void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    m_controls.fileMenu = bar->addMenu(QStringLiteral("File"));
    auto command = [this](QMenu* menu, const char* text, auto handler) {
        QAction* action = menu->addAction(QString::fromUtf8(text));
        connect(action, &QAction::triggered, this, [this, handler] { guarded(handler); });
        return action;
    };
    command(m_controls.fileMenu, "Load Settings From File", [this] { openSettingsFile(); });
    showKey(command(m_controls.fileMenu, "Open Old Image File", [this] { openOldDrawing(); }),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O));
    showKey(command(m_controls.fileMenu, "Open New Image File", [this] { openNewDrawing(); }),
            QKeySequence(Qt::CTRL | Qt::Key_O));
    showKey(command(m_controls.fileMenu, "Save", [this] { m_app.saveResult(); }),
            QKeySequence(Qt::CTRL | Qt::Key_S));
    showKey(command(m_controls.fileMenu, "Export Change Report\u2026",
                    [this] { exportChangeReport(); }),
            QKeySequence(Qt::CTRL | Qt::Key_E));
    command(m_controls.fileMenu, "Exit", [this] { askToQuit(); });

    m_controls.sheetMenu = bar->addMenu(QStringLiteral("Sheet"));
    m_controls.sheetMenu->addSeparator();
    m_sheetGroup = new QActionGroup(this);
    m_sheetGroup->setExclusive(true);

    m_controls.changesMenu = bar->addMenu(QStringLiteral("Changes"));
    showKey(command(m_controls.changesMenu, "Next Change", [this] { showNextChange(); }),
            QKeySequence(Qt::Key_N));
    showKey(command(m_controls.changesMenu, "Previous Change", [this] { showPreviousChange(); }),
            QKeySequence(Qt::Key_P));
    m_controls.changesMenu->addSeparator();
    command(m_controls.changesMenu, "List of Changes\u2026", [this] { showChangesList(); });

    m_controls.viewMenu = bar->addMenu(QStringLiteral("View"));
    showKey(command(m_controls.viewMenu, "Refresh", [this] { refreshView(); }),
            QKeySequence(Qt::Key_F5));
    m_controls.viewMenu->addSeparator();
    // A check entry writes its value first (the value's notification runs),
    // then its command, the refresh.
    auto check = [this](const char* text, app::Var<bool>& value) {
        QAction* action = m_controls.viewMenu->addAction(QString::fromUtf8(text));
        action->setCheckable(true);
        action->setChecked(value);
        value.trace([action](bool on) { action->setChecked(on); });
        connect(action, &QAction::triggered, this, [this, &value](bool on) {
            guarded([&] {
                value.set(on);
                refreshView();
            });
        });
    };
    check("Highlight Differences", m_settings.highlight);
    check("Show Left Column", m_settings.showLeftColumn);
    check("Show File Names", m_settings.showFileNames);
    m_controls.guideEntry = m_controls.viewMenu->addAction(QStringLiteral("Show Guide"));
    m_controls.guideEntry->setCheckable(true);
    m_controls.guideEntry->setChecked(m_guideShown);
    connect(m_controls.guideEntry, &QAction::triggered, this,
            [this](bool on) { setGuideShown(on); });
    const GuidePlacement placement = m_guide->placement();
    QAction* collapsed = m_controls.viewMenu->addAction(QStringLiteral("Guide on One Line"));
    collapsed->setCheckable(true);
    collapsed->setChecked(placement.collapsed);
    connect(collapsed, &QAction::triggered, this, [this](bool on) {
        GuidePlacement wanted = m_guide->placement();
        wanted.collapsed = on;
        guarded([&] { setGuidePlacement(wanted); });
    });
    QMenu* corners = m_controls.viewMenu->addMenu(QStringLiteral("Guide Corner"));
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
    m_controls.viewMenu->addSeparator();
    showKey(command(m_controls.viewMenu, "Zoom In", [this] { m_controls.view->zoomIn(); }),
            QKeySequence(Qt::Key_Plus));
    showKey(command(m_controls.viewMenu, "Zoom Out", [this] { m_controls.view->zoomOut(); }),
            QKeySequence(Qt::Key_Minus));
    showKey(
        command(m_controls.viewMenu, "Actual Pixels", [this] { m_controls.view->actualPixels(); }),
        QKeySequence(Qt::Key_1));
    m_controls.viewMenu->addSeparator();
    showKey(command(m_controls.viewMenu, "Next Sheet", [this] { showNextSheet(); }),
            QKeySequence(Qt::Key_PageDown));
    showKey(command(m_controls.viewMenu, "Previous Sheet", [this] { showPreviousSheet(); }),
            QKeySequence(Qt::Key_PageUp));

    m_controls.settingsMenu = bar->addMenu(QStringLiteral("Settings"));
    showKey(command(m_controls.settingsMenu, "General Settings", [this] { openSettingsWindow(); }),
            QKeySequence(Qt::Key_F2));
    command(m_controls.settingsMenu, "Comparison Options\u2026",
            [this] { ComparisonOptionsWindow::open(m_app, this); });
    m_controls.helpMenu = bar->addMenu(QStringLiteral("Help"));
    showKey(command(m_controls.helpMenu, "About", [this] { showAbout(); }),
            QKeySequence(Qt::Key_F1));
    command(m_controls.helpMenu, "Help (Web Page)", [this] { openHelpPage(); });
    command(m_controls.helpMenu, "Keys and Mouse", [this] { showKeysAndMouse(); });

    for (QWidget* target : {static_cast<QWidget*>(m_controls.view->canvas()),
                            static_cast<QWidget*>(m_controls.openNewButton),
                            static_cast<QWidget*>(m_controls.openOldButton)}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
}

// --- what the application tells ----------------------------------------------

void MainWindow::setStatusKind(app::StatusKind kind) {
    m_statusKind = kind;
    setBackground(m_controls.statusBar, statusColour(kind));
}

void MainWindow::statusChanged(const std::string& text, std::optional<app::StatusKind> kind) {
    if (kind)
        setStatusKind(*kind);
    m_controls.statusBar->setText(q(text));
    // Paint what is pending, so progress shows during long work, but take no
    // user input in the middle of it.
    if (kind)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::comparisonChanged() {
    rebuildSheetMenu();
    showCurrentSheet();
}

void MainWindow::shownSheetChanged() {
    const QString shown = QString::number(m_app.shownSheet());
    for (QAction* action : m_sheetGroup->actions())
        action->setChecked(action->data().toString() == shown);
    refreshView();
}

void MainWindow::settingsFileRead() {
    layOut(true);
    m_app.reloadDrawings();
}

void MainWindow::rebuildSheetMenu() {
    const QList<QAction*> entries = m_controls.sheetMenu->actions();
    for (int i = 0; i < entries.size() && i < 1000; ++i) {
        m_controls.sheetMenu->removeAction(entries[i]);
        m_sheetGroup->removeAction(entries[i]);
        entries[i]->deleteLater();
    }
    for (std::size_t i = 0; i < m_app.comparison().size(); ++i) {
        QAction* entry = m_controls.sheetMenu->addAction(QStringLiteral("Sheet %1").arg(i + 1));
        entry->setCheckable(true);
        entry->setData(QString::number(i));
        m_sheetGroup->addAction(entry);
        connect(entry, &QAction::triggered, this,
                [this, i] { guarded([&] { m_app.showSheet(i); }); });
    }
    // A new run's changes are numbered afresh.
    m_currentChange.reset();
    m_pendingChange.reset();
    refreshChangesList();
    m_app.showSheet(0);
}

void MainWindow::showCurrentSheet() {
    m_controls.view->canvas()->deleteAll();
    refreshGuide();
    if (checkSettings() > 0)
        return;
    if (m_app.comparison().empty())
        return;
    const std::size_t index = m_app.shownSheet();
    if (index >= m_app.comparison().size())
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
    m_controls.view->Open_Image(std::move(sheet), !changeWaits);
    m_controls.view->setShadedBoxes(m_app.ignoredAreasOnSheet(index));
    if (changeWaits) {
        m_currentChange = std::exchange(m_pendingChange, std::nullopt);
        zoomOntoChange(*m_currentChange);
    } else if (m_currentChange) {
        // Shown again (a refresh): fitted, still outlined.
        if (const compare::ChangeRegion* region = regionAt(*m_currentChange))
            m_controls.view->setMarkedBox(region->box);
        else if (const app::SheetSummary* whole = wholeSheetAt(*m_currentChange))
            m_controls.view->setMarkedBox(compare::SheetBox{0, 0, whole->width, whole->height});
    }
    refreshGuide();
}

void MainWindow::addIgnoredArea(const compare::SheetBox& box) {
    if (!m_controls.view->hasSheet() || m_app.comparison().empty())
        return;
    const std::size_t index = m_app.shownSheet();
    if (index >= m_app.comparison().size())
        return;
    compare::IgnoredArea area;
    area.sheet = static_cast<int>(index) + 1;
    area.x = box.x;
    area.y = box.y;
    area.width = box.width;
    area.height = box.height;
    area.pixels = true;
    compare::ComparisonFilters filters = m_app.comparisonFilters();
    filters.ignored.push_back(area);
    m_app.setComparisonFilters(filters);
    saveComparisonOptions(comparisonOptionsPath(m_app.homeFolder()), filters,
                          [this](const std::string& line) { m_app.printMessage(line); });
    for (ComparisonOptionsWindow* options : findChildren<ComparisonOptionsWindow*>())
        options->showIgnoredAreas();
    m_controls.view->setShadedBoxes(m_app.ignoredAreasOnSheet(index));
    const QString note = QStringLiteral("Ignored area added on sheet %1 (%2, %3, %4, %5 px); "
                                        "Settings > Comparison Options\u2026 to remove it")
                             .arg(area.sheet)
                             .arg(box.x)
                             .arg(box.y)
                             .arg(box.width)
                             .arg(box.height);
    if (!m_app.oldPages().empty() || !m_app.newPages().empty()) {
        m_ignoredAreaNote = note;
        m_app.compareDrawings();
    }
    m_app.setStatusText(note.toStdString());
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

void MainWindow::showMessageBox(const std::string& title, const std::string& text) {
    m_dialogs.information(this, q(title), q(text));
}

bool MainWindow::askOkCancel(const std::string& title, const std::string& text) {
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

void MainWindow::openSettingsFile() {
    const std::string path = fileName(m_dialogs.openFile(
        this, QString(), q(m_app.homeFolder()),
        {QStringLiteral("Settings Files (*.txt)"), QStringLiteral("All Files (*)")}));
    if (!path.empty())
        m_app.openSettingsFile(path);
}

// --- layout, refresh and validation -----------------------------------------

void MainWindow::layOut(bool update, bool sheetTile) {
    if (!m_built)
        return;
    const int width = m_client->width();
    const int height = m_client->height();
    if (!update && std::abs(width - m_laidOutSize.width()) <= 10 &&
        std::abs(height - m_laidOutSize.height()) <= 10)
        return;
    m_laidOutSize = QSize(width, height);

    const bool column = m_settings.showLeftColumn;
    const bool rows = m_settings.showFileNames;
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
        m_controls.view->canvas()->setConfiguredSize(canvasWidth, canvasHeight);
    m_controls.view->home_image(sheetTile);
    // The frame's natural size: the canvas and the view's two scrollbars.
    // Worked out here, as the layouts inside catch up only later.
    const auto* canvas = m_controls.view->canvas();
    m_controls.viewFrame->setGeometry(
        left, 10, canvas->configuredWidth() + m_controls.view->vbar()->sizeHint().width(),
        canvas->configuredHeight() + m_controls.view->hbar()->sizeHint().height());
}

void MainWindow::placeLeftColumn(bool shown) {
    struct Place {
        QWidget* widget;
        int x, y, width, height;
    };
    const Place places[] = {
        {m_controls.openOldButton, 12, 6, 160, 30},
        {m_controls.openNewButton, 12, 42, 160, 30},
        {m_controls.displayLabel, 12, 78, 160, 30},
        {m_controls.showOldRadio, 12, 102, 160, 30},
        {m_controls.showNewRadio, 12, 126, 160, 30},
        {m_controls.showBothRadio, 12, 150, 160, 30},
        {m_controls.highlightLabel, 10, 186, 110, 21},
        {m_controls.highlightCheck, 130, 186, 45, 23},
        {m_controls.separator, 10, 222, 160, 2},
        {m_controls.swapButton, 12, 234, 160, 30},
        {m_controls.reloadButton, 12, 270, 160, 30},
        {m_controls.clearButton, 12, 306, 160, 30},
    };
    for (const Place& p : places) {
        p.widget->setGeometry(p.x, p.y, p.width, p.height);
        p.widget->setVisible(shown);
    }
}

void MainWindow::placeFileRows(bool shown, int width, int height) {
    m_controls.newFileLabel->setGeometry(0, height - 70, 100, 30);
    m_controls.newFileField->setGeometry(110, height - 65, width - 120,
                                         m_controls.newFileField->sizeHint().height());
    m_controls.oldFileLabel->setGeometry(0, height - 50, 100, 30);
    m_controls.oldFileField->setGeometry(110, height - 45, width - 120,
                                         m_controls.oldFileField->sizeHint().height());
    for (QWidget* widget : {static_cast<QWidget*>(m_controls.newFileLabel),
                            static_cast<QWidget*>(m_controls.newFileField),
                            static_cast<QWidget*>(m_controls.oldFileLabel),
                            static_cast<QWidget*>(m_controls.oldFileField)})
        widget->setVisible(shown);
}

void MainWindow::placeStatusBar() {
    const int width = m_client->width();
    const int height = m_client->height();
    const int statusHeight = m_controls.statusBar->sizeHint().height();
    const bool cancellable = m_reads->reading();
    const int buttonWidth = cancellable ? m_controls.cancelReadButton->sizeHint().width() : 0;
    m_controls.statusBar->setGeometry(0, height - statusHeight, width - buttonWidth, statusHeight);
    m_controls.cancelReadButton->setGeometry(width - buttonWidth, height - statusHeight,
                                             buttonWidth, statusHeight);
    m_controls.cancelReadButton->setVisible(cancellable);
}

void MainWindow::showFileRow(bool oldSide) {
    QLineEdit* field = oldSide ? m_controls.oldFileField : m_controls.newFileField;
    const std::optional<app::FailedRead>& failed = m_app.failedRead(oldSide);
    QPalette palette = field->palette();
    if (failed) {
        field->setText(q(failed->path));
        field->setToolTip(q(failed->reason));
        palette.setColor(QPalette::Text, statusColour(app::StatusKind::Failure));
    } else {
        field->setText(q((oldSide ? m_settings.oldDrawingPath : m_settings.newDrawingPath).get()));
        field->setToolTip(QString());
        palette.setColor(QPalette::Text, this->palette().color(QPalette::Text));
    }
    field->setPalette(palette);
}

void MainWindow::refreshView() {
    // showCurrentSheet deletes the tile of the layout's fit before it could be
    // painted, so the fit makes none.
    layOut(true, false);
    showCurrentSheet();
}

int MainWindow::checkResolution() {
    bool ok = false;
    const double value = QString::fromStdString(m_settings.resolutionText.get()).trimmed().toDouble(&ok);
    if (!ok)
        return 3;
    if (value <= 0) {
        m_app.setStatusText(" Resolution should be greater than 0 ");
        return 2;
    }
    return 0;
}

int MainWindow::showResolutionCheck(QLineEdit* field, int calc_flag, int newValue) {
    // Colouring a field whose window has been closed fails; the rest of that
    // case's steps are then skipped, as its result still stands.
    auto colourField = [field](app::StatusKind kind) {
        if (!field)
            return false;
        setBackground(field, statusColour(kind));
        return true;
    };
    switch (calc_flag) {
    case 0:
        if (newValue == 2)
            return 0;
        setStatusKind(app::StatusKind::Plain);
        m_app.setStatusText(" ");
        colourField(app::StatusKind::Plain);
        return 1;
    case 3:
        if (colourField(app::StatusKind::Failure)) {
            setStatusKind(app::StatusKind::Failure);
            m_app.setStatusText(" Value should be a number. ");
        }
        return 1;
    default:
        setStatusKind(app::StatusKind::Failure);
        colourField(app::StatusKind::Failure);
        return 1;
    }
}

int MainWindow::checkSettings() {
    const int errors = showResolutionCheck(m_resolutionField, checkResolution(), 2);
    if (errors > 0) {
        setStatusKind(app::StatusKind::Failure);
        m_app.setStatusText(
            " Entry Error Detected: Check Entry Values in General Settings Window ");
    }
    return errors;
}

// --- the General Settings window -------------------------------------------

void MainWindow::openSettingsWindow() {
    m_settingsWindow = SettingsWindow::open(m_app, m_dialogs, *this);
}

SettingsWindow* MainWindow::settingsWindow() const {
    return m_settingsWindow;
}

void MainWindow::watchResolutionField(QLineEdit* field) {
    m_resolutionField = field;
    m_settings.resolutionText.trace([this](const std::string&) { resolutionWritten(); });
    showResolutionCheck(m_resolutionField, checkResolution(), 2);
}

void MainWindow::resolutionWritten() {
    showResolutionCheck(m_resolutionField, checkResolution(), 1);
}

// --- menus, keys and drops -----------------------------------------------

void MainWindow::openImageFile(bool oldSide) {
    const std::string path = (oldSide ? m_settings.oldDrawingPath : m_settings.newDrawingPath).get();
    const std::string folder = folderPart(path);
    const std::string initial = isDirectory(folder) ? folder : m_app.homeFolder();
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

void MainWindow::openOldDrawing() {
    openImageFile(true);
}
void MainWindow::openNewDrawing() {
    openImageFile(false);
}

void MainWindow::askToQuit() {
    if (m_dialogs.askOkCancel(this, QStringLiteral("Exit"), QStringLiteral("Exiting....")))
        quit();
}

void MainWindow::quit() {
    m_app.setStatusText("Exiting!");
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

void MainWindow::showAbout() {
    m_dialogs.information(this, QStringLiteral("About Tessaline"), aboutText());
}

void MainWindow::showKeysAndMouse() {
    m_dialogs.information(this, QStringLiteral("Keys and Mouse"), keysAndMouseText());
}

void MainWindow::saveFromMenu() {
    guarded([this] { m_app.saveResult(); });
}

void MainWindow::openHelpPage() {
    m_app.printMessage("No webpage yet.");
    m_dialogs.openUrl(QString::fromLatin1(helpAddress));
}

void MainWindow::sayF3Pressed() {
    m_app.printMessage("F3 Pressed");
}

void MainWindow::showNextSheet() {
    const std::size_t shown = m_app.shownSheet();
    if (shown + 1 < m_app.comparison().size())
        guarded([&] { m_app.showSheet(shown + 1); });
}

void MainWindow::showPreviousSheet() {
    const std::size_t shown = m_app.shownSheet();
    if (shown > 0)
        guarded([&] { m_app.showSheet(shown - 1); });
}

// --- finding the changes -----------------------------------------------------

std::vector<int> MainWindow::changeCounts() const {
    return app::changeCounts(m_app.sheetSummaries());
}

const app::SheetSummary* MainWindow::wholeSheetAt(const app::ChangePosition& position) const {
    const auto& summaries = m_app.sheetSummaries();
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
        m_controls.view->home_image();
        m_controls.view->setMarkedBox(compare::SheetBox{0, 0, whole->width, whole->height});
    } else if (const compare::ChangeRegion* region = regionAt(position)) {
        m_controls.view->showSheetBox(region->box, kChangeMargin);
    }
}

const compare::ChangeRegion* MainWindow::regionAt(const app::ChangePosition& position) const {
    const auto& summaries = m_app.sheetSummaries();
    if (position.sheet < 0 || static_cast<std::size_t>(position.sheet) >= summaries.size())
        return nullptr;
    const auto& changes = summaries[static_cast<std::size_t>(position.sheet)].changes;
    if (position.region < 0 || static_cast<std::size_t>(position.region) >= changes.size())
        return nullptr;
    return &changes[static_cast<std::size_t>(position.region)];
}

void MainWindow::stepChange(bool forward) {
    if (m_app.comparison().empty()) {
        m_app.showStatus("No comparison to find changes in");
        return;
    }
    const std::vector<int> counts = changeCounts();
    const int shown = static_cast<int>(m_app.shownSheet());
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
            const std::string last = std::to_string(m_app.comparison().size());
            text +=
                counts.size() + 1 == m_app.comparison().size()
                    ? " found yet: sheet " + last + " is still being compared"
                    : " found yet: sheets " + first + " to " + last + " are still being compared";
        }
        m_app.showStatus(text);
        return;
    }
    showChange(*position);
}

void MainWindow::showNextChange() {
    guarded([this] { stepChange(true); });
}

void MainWindow::showPreviousChange() {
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
    if (static_cast<std::size_t>(position.sheet) == m_app.shownSheet()) {
        m_currentChange = position;
        m_pendingChange.reset();
        if (m_controls.view->transform())
            zoomOntoChange(position);
        else
            m_pendingChange = position; // shown once the sheet is ready
        refreshGuide();
    } else {
        // Another sheet: chosen as the Sheet menu chooses it, so everything
        // that follows a sheet's selection follows; the change is shown once
        // that sheet is on show.
        m_pendingChange = position;
        for (QAction* entry : m_sheetGroup->actions())
            if (entry->data().toString() == QString::number(position.sheet)) {
                entry->trigger();
                break;
            }
    }
    // Last: the status bar lets pending paint work run, which now paints the
    // change.
    m_app.showStatus(text);
}

ChangesWindow* MainWindow::changesWindow() const {
    return m_changesWindow;
}

void MainWindow::showChangesList() {
    if (!m_changesWindow) {
        m_changesWindow = new ChangesWindow(this);
        m_changesWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_changesWindow, &ChangesWindow::changeChosen, this, [this](int sheet, int region) {
            guarded([&] { showChange(app::ChangePosition{sheet, region}); });
        });
        // N and P step through the changes from the list as well.
        connect(new QShortcut(QKeySequence(Qt::Key_N), m_changesWindow), &QShortcut::activated,
                this, &MainWindow::showNextChange);
        connect(new QShortcut(QKeySequence(Qt::Key_P), m_changesWindow), &QShortcut::activated,
                this, &MainWindow::showPreviousChange);
    }
    refreshChangesList();
    m_changesWindow->show();
    m_changesWindow->raise();
}

void MainWindow::refreshChangesList() {
    if (!m_changesWindow)
        return;
    std::vector<SheetChanges> sheets;
    for (const app::SheetSummary& summary : m_app.sheetSummaries())
        sheets.push_back(
            SheetChanges{summary.number - 1, summary.dpi, summary.changes, summary.presence});
    m_changesWindow->setChanges(sheets);
    if (m_currentChange)
        m_changesWindow->markCurrent(m_currentChange->sheet, m_currentChange->region);
}

void MainWindow::setGuideShown(bool shown) {
    m_guideShown = shown;
    if (m_controls.guideEntry)
        m_controls.guideEntry->setChecked(shown);
    refreshGuide();
}

void MainWindow::setGuidePlacement(const GuidePlacement& placement) {
    m_guide->setPlacement(placement);
    saveGuidePlacement(comparisonOptionsPath(m_app.homeFolder()), placement);
}

void MainWindow::refreshGuide() {
    if (!m_guide)
        return;
    const bool onShow = m_guideShown && !m_app.comparison().empty() && m_controls.view->transform();
    if (!onShow) {
        m_guide->hide();
        return;
    }
    GuideContent content;
    const std::size_t index = m_app.shownSheet();
    content.sheet = static_cast<int>(index) + 1;
    content.sheetCount = static_cast<int>(m_app.comparison().size());
    const std::vector<int> counts = changeCounts();
    content.changesHere = index < counts.size() ? counts[index] : 0;
    for (int count : counts)
        content.changesAll += count;
    content.allKnown = counts.size() >= m_app.comparison().size();
    content.zoom = m_controls.view->imscale();
    content.oldColour = colourOf(m_settings.oldColor);
    content.newColour = colourOf(m_settings.newColor);
    content.bothColour = colourOf(m_settings.bothColor);
    content.highlightColour = colourOf(m_settings.highlightColor);
    // The legend names only the colours the sheet on show can hold.
    const app::DisplayMode mode = m_settings.displayMode.get();
    content.oldInkShown = mode != app::DisplayMode::New;
    content.newInkShown = mode != app::DisplayMode::Old;
    content.halo = m_app.comparison().composition().highlight;
    content.aligning = m_app.comparison().filters().align;
    if (content.aligning && index < m_app.sheetAlignments().size()) {
        content.alignmentKnown = true;
        content.alignment = m_app.sheetAlignments()[index];
    }
    auto name = [](const std::string& path) {
        return app::Application::namesNoFile(path) || path.empty()
                   ? QString()
                   : QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    };
    content.oldName = name(m_settings.oldDrawingPath.get());
    content.newName = name(m_settings.newDrawingPath.get());
    m_guide->setContent(content);
    // Never over the change on show; a whole sheet cannot be kept clear of.
    const bool regionShown = m_currentChange && regionAt(*m_currentChange) &&
                             m_currentChange->sheet == static_cast<int>(index);
    m_guide->setAvoidedArea(regionShown ? m_controls.view->markedInWindow() : std::nullopt);
    m_guide->show();
    m_guide->raise();
}

void MainWindow::exportChangeReport() {
    if (m_app.comparison().empty()) {
        m_app.showMessageBox("Export Change Report", "There is no comparison to report.");
        return;
    }
    if (m_sheets->passRunning() || !m_app.summariesComplete()) {
        m_app.showStatus("The sheets are still being compared: export the report once "
                         "they are done",
                         app::StatusKind::Working);
        return;
    }
    const std::string newFolder = folderPart(m_settings.newDrawingPath.get());
    const std::string folder = isDirectory(newFolder) ? newFolder : m_app.homeFolder();
    const std::string target = askReportFileName(folder, m_app.defaultSaveBaseName() + ".json");
    if (target.empty())
        return;
    try {
        m_app.exportChangeReport(target);
    } catch (const std::exception& e) {
        m_app.showMessageBox("Export Change Report", e.what());
        return;
    }
    m_app.showStatus("Change Report Saved: " + target);
}

void MainWindow::dropOnNewSide(const QStringList& paths) {
    guarded([&] {
        if (paths.size() == 1)
            m_app.readDrawings({{false, fileName(paths[0])}});
        else if (paths.size() == 2)
            m_app.readDrawings({{true, fileName(paths[0])}, {false, fileName(paths[1])}});
    });
}

void MainWindow::dropOnOldSide(const QStringList& paths) {
    if (paths.size() == 1)
        guarded([&] { m_app.readDrawings({{true, fileName(paths[0])}}); });
    else
        dropOnNewSide(paths);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_client && event->type() == QEvent::Resize) {
        layOut(false);
        return false;
    }
    const bool oldTarget = watched == m_controls.openOldButton;
    const bool newTarget = watched == m_controls.openNewButton ||
                           (m_controls.view && watched == m_controls.view->canvas());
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
            dropOnOldSide(paths);
        else
            dropOnNewSide(paths);
        return true;
    }
    default:
        return QMainWindow::eventFilter(watched, event);
    }
}

} // namespace tessaline::ui
