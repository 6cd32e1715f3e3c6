/*
 * Builds and drives the main window. The constructor wires up keys, zoom shortcuts, the signals of
 * the sheet store and of the view, and the application's observer and frontend hooks, then lays
 * out the first view. The application calls back through the frontend methods (status, comparison,
 * shown sheet, reads, dialogs), and the window turns these calls into widget changes. User actions
 * from menus, shortcuts and drops go back to the application, mostly through guarded, so that an
 * exception becomes a failure status. Drawing reads go through DrawingReads and sheet composing
 * through SheetStore; a sheet that is not yet composed is shown later, when sheetReady names the
 * sheet still on show.
 */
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
#include "ui/qt_text.h"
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

// Two overlapping sheets, one blue and one red, their common part black.
constexpr const char* iconPng =
    "iVBORw0KGgoAAAANSUhEUgAAABAAAAAQCAYAAAAf8/9hAAAACXBIWXMAAA7EAAAOxAGVKw4bAAAATklEQVQ4jWP8/"
    "4vhPwMFgIWBgYGBkY1YMxgZkXn/fzH8Z6LEdgYGBoaBN4AFuzAjVtH/DJgBPvBeGAYGQGMBLYVhCW2auWDgDWCkNDsD"
    "ACg9DhQsv4vUAAAAAElFTkSuQmCC";

// The first two appear in aboutText; the third is what openHelpPage hands to the dialogs to open.
const char* const makerEmail = "tessaline@kelvane.example";
const char* const makerSite = "http://www.kelvane.example/";
const char* const helpAddress = "http://www.kelvane.example/tessaline/tessaline.html.html";

// The local files of a drop, or nothing when anything else is in it.
QStringList localFiles(const QMimeData* mime) {
    QStringList paths;
    // A drag without URLs, such as plain text, gives an empty list, and the drag handling refuses
    // that.
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl& url : mime->urls()) {
        // A single non-local URL empties the whole list, so a mixed drop is refused rather than
        // read in part.
        if (!url.isLocalFile())
            return {};
        paths << url.toLocalFile();
    }
    return paths;
}

} // namespace

QIcon builtInIcon() {
    QPixmap pixmap;
    // Decodes the embedded base64 PNG. A failed load gives a null icon, which the constructor
    // checks before setting it.
    if (!pixmap.loadFromData(QByteArray::fromBase64(iconPng), "PNG"))
        return {};
    return QIcon(pixmap);
}

// m_sheets and m_reads are made in the initializer list, before any of the connections below use
// them.
MainWindow::MainWindow(app::Application& application, Dialogs& dialogs, QWidget* parent)
    : QMainWindow(parent), m_app(application), m_settings(application.settings()),
      m_dialogs(dialogs), m_sheets(std::make_unique<SheetStore>(application)),
      m_reads(std::make_unique<DrawingReads>(application)) {
    // A sheet that was not ready when it was to be shown is shown when it is,
    // unless the user has moved on.
    connect(m_sheets.get(), &SheetStore::sheetReady, this, [this](std::size_t index) {
        // The index is compared with the sheet on show when the signal arrives, so a sheet
        // composed after the user paged elsewhere is not drawn.
        if (index == m_app.shownSheet())
            guarded([this] { showCurrentSheet(); });
    });
    // A side's path is set once its pages are read; the memory for composing
    // them gets ready meanwhile, often while the other side is still read.
    for (app::Var<std::string>* side : {&m_settings.oldDrawingPath, &m_settings.newDrawingPath})
        side->trace([this, side](const std::string&) {
            // Only the traced side's pages are used, and its first page sizes the store's memory.
            // A side with no pages prepares nothing.
            const auto& pages =
                side == &m_settings.oldDrawingPath ? m_app.oldPages() : m_app.newPages();
            if (!pages.empty())
                m_sheets->prepareFor(pages.front());
        });
    m_client = new QWidget(this);
    setCentralWidget(m_client);

    // Keys act wherever the focus is inside the window.
    auto bindKey = [this](const QKeySequence& key, void (MainWindow::*handler)()) {
        // The shortcut is parented to the window, so it lives as long as the window and fires with
        // focus in any child.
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
    // The guide's placement is read from the comparison options file in the home folder, the same
    // path addIgnoredArea saves its filters to.
    m_guide->setPlacement(loadGuidePlacement(comparisonOptionsPath(m_app.homeFolder())));
    buildMenus();
    // The filter sees the client's resizes, which eventFilter turns into layOut(false).
    m_client->installEventFilter(this);
    // Zooms run through guarded, so a failure while rescaling becomes a status rather than an
    // exception crossing the event loop.
    auto bindZoom = [this](Qt::Key key, void (*zoom)(view::CanvasImage&)) {
        auto* shortcut = new QShortcut(QKeySequence(key), this);
        connect(shortcut, &QShortcut::activated, this,
                [this, zoom] { guarded([&] { zoom(*m_controls.view); }); });
    };
    // Both + and = zoom in, matching the help's "+ or =" row.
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

    // The window is hooked into the application only once its controls, guide and menus exist, so
    // callbacks find them built. The destructor undoes the two hooks in reverse order.
    m_app.addObserver(this);
    m_app.setFrontend(this);
    m_built = true;
    // The height adds the menu bar's height, so the client area itself gets about 780 by 540, the
    // minimum set below.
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

// Unhooks from the application before the members are destroyed, so no later callback reaches a
// half-destroyed window.
MainWindow::~MainWindow() {
    m_app.setFrontend(nullptr);
    m_app.removeObserver(this);
}

// --- what the application tells ----------------------------------------------

void MainWindow::setStatusKind(app::StatusKind kind) {
    // The kind is remembered and also colours the status bar's background.
    m_statusKind = kind;
    setBackground(m_controls.statusBar, statusColour(kind));
}

void MainWindow::statusChanged(const std::string& text, std::optional<app::StatusKind> kind) {
    // With a kind this is a new status. Text alone only replaces the words: the colour stays and
    // pending events are not processed.
    if (kind)
        setStatusKind(*kind);
    m_controls.statusBar->setText(q(text));
    // Paint what is pending, so progress shows during long work, but take no
    // user input in the middle of it.
    if (kind)
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void MainWindow::comparisonChanged() {
    // rebuildSheetMenu ends by asking for sheet 0, then the sheet on show is drawn for the new
    // comparison.
    rebuildSheetMenu();
    showCurrentSheet();
}

void MainWindow::shownSheetChanged() {
    const QString shown = QString::number(m_app.shownSheet());
    // Entries keep their index as text in data(), so the entry equal to the shown index is checked
    // and the rest are unchecked.
    for (QAction* action : m_sheetGroup->actions())
        action->setChecked(action->data().toString() == shown);
    if (m_changesWindow)
        m_changesWindow->markSheet(static_cast<int>(m_app.shownSheet()));
    refreshView();
}

void MainWindow::settingsFileRead() {
    // The window is laid out for the settings just read, then the drawings they name are read
    // again.
    layOut(true);
    m_app.reloadDrawings();
}

void MainWindow::matchSheetsChanged() {
    const bool on = m_app.matchSheets();
    // The folder entries work only with Match sheets on; otherwise their tooltip says where to
    // turn it on.
    for (QAction* entry : {m_controls.openOldFolderEntry, m_controls.openNewFolderEntry}) {
        entry->setEnabled(on);
        entry->setToolTip(on ? QStringLiteral("Read a folder of drawing files as a drawing set, "
                                              "then compare")
                             : QStringLiteral("Turn on Settings > Comparison Options\u2026 > "
                                              "Match sheets to compare folders"));
    }
}

void MainWindow::rebuildSheetMenu() {
    // The actions are copied before removal, and deleteLater frees each one once control returns
    // to the event loop.
    const QList<QAction*> entries = m_controls.sheetMenu->actions();
    for (int i = 0; i < entries.size() && i < 1000; ++i) {
        m_controls.sheetMenu->removeAction(entries[i]);
        m_sheetGroup->removeAction(entries[i]);
        entries[i]->deleteLater();
    }
    const app::MatchedSets* sets = m_app.matchedSets();
    // One entry per compared sheet. With matched sets, entry i is labelled by its pair only while
    // i is within the sets; past their end, or without sets, the label is "Sheet n", counted from
    // 1, so index 2 reads "Sheet 3".
    for (std::size_t i = 0; i < m_app.comparison().size(); ++i) {
        // Matched sets: each entry by what it pairs, "3: A-103 \u2194 A-103".
        const QString text =
            sets && i < sets->size()
                ? QStringLiteral("%1: %2").arg(i + 1).arg(q(app::entryLabel(
                      sets->oldSheet(i), sets->newSheet(i), sets->matching.entries[i].moved)))
                : QStringLiteral("Sheet %1").arg(i + 1);
        QAction* entry = m_controls.sheetMenu->addAction(text);
        entry->setCheckable(true);
        // The index is stored as text, which shownSheetChanged compares against.
        entry->setData(QString::number(i));
        m_sheetGroup->addAction(entry);
        // i is captured by value, so each entry shows its own sheet.
        connect(entry, &QAction::triggered, this,
                [this, i] { guarded([&] { m_app.showSheet(i); }); });
    }
    // A new run's changes are numbered afresh.
    m_navigation.current.reset();
    m_navigation.pending.reset();
    refreshChangesList();
    // Shows the first sheet of the new run; the shownSheetChanged callback then checks its entry.
    m_app.showSheet(0);
}

void MainWindow::showCurrentSheet() {
    // The view is cleared first, so every early return below leaves an empty view rather than the
    // last sheet. That happens when checkSettings() returns true, when there is no comparison,
    // when the index is out of range, or when the sheet is still composing; in the last case
    // sheetReady draws it later.
    m_controls.view->clear();
    refreshGuide();
    if (checkSettings())
        return;
    if (m_app.comparison().empty())
        return;
    const std::size_t index = m_app.shownSheet();
    if (index >= m_app.comparison().size())
        return;
    const int shown = static_cast<int>(index);
    // Another sheet shown by other means (Page Down, the Sheet menu): the
    // next change is looked for from there.
    if (m_navigation.current && m_navigation.current->sheet != shown)
        m_navigation.current.reset();
    // A sheet still being composed is shown when it is ready.
    ReadySheet sheet = m_sheets->sheet(index);
    if (!sheet)
        return;
    // A change chosen for this sheet still waits if it exists in the current comparison. If so,
    // the sheet opens without fitting and the view zooms onto the change.
    const bool changeWaits = m_navigation.pending && m_navigation.pending->sheet == shown &&
                             m_navigation.exists(*m_navigation.pending);
    // A change to show zooms at once: the fit's tile would never be seen.
    m_controls.view->openSheet(std::move(sheet), !changeWaits);
    // Shades the ignored areas that fall on this sheet.
    m_controls.view->setShadedBoxes(m_app.ignoredAreasOnSheet(index));
    if (changeWaits) {
        // pending moves into current and is cleared, so a later refresh of this sheet only
        // outlines the change instead of zooming again.
        m_navigation.current = std::exchange(m_navigation.pending, std::nullopt);
        zoomOntoChange(*m_navigation.current);
    } else if (m_navigation.current) {
        // Shown again (a refresh): fitted, still outlined.
        if (const compare::ChangeRegion* region = m_navigation.regionAt(*m_navigation.current))
            m_controls.view->setMarkedBox(region->box);
        else if (const app::SheetSummary* whole = m_navigation.wholeSheetAt(*m_navigation.current))
            m_controls.view->setMarkedBox(compare::SheetBox{0, 0, whole->width, whole->height});
    }
    // Runs again now that a sheet is open, since the first call saw the cleared view.
    refreshGuide();
}

void MainWindow::addIgnoredArea(const compare::SheetBox& box) {
    // A drawn box counts only while a sheet of a comparison is on show.
    if (!m_controls.view->hasSheet() || m_app.comparison().empty())
        return;
    const std::size_t index = m_app.shownSheet();
    if (index >= m_app.comparison().size())
        return;
    compare::IgnoredArea area;
    // Areas count sheets from 1, so index 0 gives sheet 1. The box is kept in pixels, as the
    // note's "px" says.
    area.sheet = static_cast<int>(index) + 1;
    area.x = box.x;
    area.y = box.y;
    area.width = box.width;
    area.height = box.height;
    area.pixels = true;
    // The filters are copied, extended, set back on the application and written to the comparison
    // options file, with any message line printed through the application.
    compare::ComparisonFilters filters = m_app.comparisonFilters();
    filters.ignored.push_back(area);
    m_app.setComparisonFilters(filters);
    saveComparisonOptions(comparisonOptionsPath(m_app.homeFolder()), filters,
                          [this](const std::string& line) { m_app.printMessage(line); });
    // Any open options window lists the new area at once.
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
    // With a drawing on either side a new comparison runs, and the note waits for passFinished so
    // that the run's closing status does not hide it. Without drawings the note is only set as the
    // status below.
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
    // Always reports acceptance: DrawingReads itself queues a job behind the one under way.
    m_reads->start(reads);
    return true;
}

void MainWindow::failedReadsChanged() {
    // Both file rows are redrawn, since either side's failures may have changed.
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

std::string MainWindow::askOutputFileName(const std::string& initialFolder,
                                          const std::string& initialName, const QString& filter,
                                          const QString& suffix) {
    return fileName(m_dialogs.saveFile(this, q(initialFolder), q(initialName), filter, suffix));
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
    // An empty path means the dialog was cancelled, and nothing is opened.
    if (!path.empty())
        m_app.openSettingsFile(path);
}

// --- menus, keys and drops -----------------------------------------------

void MainWindow::openImageFile(bool oldSide) {
    const std::string path =
        (oldSide ? m_settings.oldDrawingPath : m_settings.newDrawingPath).get();
    const std::string folder = folderPart(path);
    // The dialog starts in the folder of the side's current drawing while that folder exists, else
    // in the home folder.
    const std::string initial = isDirectory(folder) ? folder : m_app.homeFolder();
    const QString title =
        oldSide ? QStringLiteral("Open Old Drawing") : QStringLiteral("Open New Drawing");
    const QString chosen = m_dialogs.openFile(this, title, q(initial),
                                              {QStringLiteral("PDF Files (*.pdf)"),
                                               QStringLiteral("Image Files (*.png *.tif)"),
                                               QStringLiteral("All Files (*)")});
    if (chosen.isEmpty())
        return;
    // One request, for the chosen side only; the other side is not read again.
    guarded([&] { m_app.readDrawings({{oldSide, fileName(chosen)}}); });
}

void MainWindow::openFolder(bool oldSide) {
    // Guards calls that arrive while Match sheets is off, whatever their source.
    if (!m_app.matchSheets())
        return;
    // Where the side's set is: the folder itself, or the file's folder.
    const std::string path =
        (oldSide ? m_settings.oldDrawingPath : m_settings.newDrawingPath).get();
    // A folder path starts the dialog there, a file's path starts it in that file's folder, and
    // anything else starts it in the home folder.
    const std::string initial = isDirectory(path)               ? path
                                : isDirectory(folderPart(path)) ? folderPart(path)
                                                                : m_app.homeFolder();
    const QString title =
        oldSide ? QStringLiteral("Open Old Folder") : QStringLiteral("Open New Folder");
    const QString chosen = m_dialogs.chooseFolder(this, title, q(initial));
    if (chosen.isEmpty())
        return;
    guarded([&] { m_app.readDrawings({{oldSide, fileName(chosen)}}); });
}

void MainWindow::openOldFolder() {
    openFolder(true);
}
void MainWindow::openNewFolder() {
    openFolder(false);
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
    // qVersion() gives the running library's version as dotted numbers. It is rebuilt from its
    // first three parts, so a string with fewer parts leaves the version empty.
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
    // The four-string arg fills %1 to %4, then the int fills %5: 8 * sizeof(void*) is 64 on a
    // 64-bit build and 32 on a 32-bit one.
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
    // A failed save becomes a failure status instead of an exception crossing the event loop.
    guarded([this] { m_app.saveResult(); });
}

void MainWindow::openHelpPage() {
    m_app.printMessage("No webpage yet.");
    m_dialogs.openUrl(QString::fromLatin1(helpAddress));
}

void MainWindow::sayF3Pressed() {
    // Matches the help's F3 row: only a console line.
    m_app.printMessage("F3 Pressed");
}

void MainWindow::showNextSheet() {
    const std::size_t shown = m_app.shownSheet();
    // Moves only within the comparison's sheets, so Page Down on the last sheet does nothing.
    if (shown + 1 < m_app.comparison().size())
        guarded([&] { m_app.showSheet(shown + 1); });
}

void MainWindow::showPreviousSheet() {
    const std::size_t shown = m_app.shownSheet();
    // The check keeps the unsigned index from wrapping below zero on the first sheet.
    if (shown > 0)
        guarded([&] { m_app.showSheet(shown - 1); });
}

void MainWindow::dropOnNewSide(const QStringList& paths) {
    // One path goes to the new side. Two paths go to the old side and then the new one, in the
    // order the drop lists them. Any other count reads nothing.
    guarded([&] {
        if (paths.size() == 1)
            m_app.readDrawings({{false, fileName(paths[0])}});
        else if (paths.size() == 2)
            m_app.readDrawings({{true, fileName(paths[0])}, {false, fileName(paths[1])}});
    });
}

void MainWindow::dropOnOldSide(const QStringList& paths) {
    // A single file dropped on the old button reads the old side; two files are handled as they
    // are anywhere else.
    if (paths.size() == 1)
        guarded([&] { m_app.readDrawings({{true, fileName(paths[0])}}); });
    else
        dropOnNewSide(paths);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
    // Client resizes re-lay the window but return false, so the client still handles the event
    // itself.
    if (watched == m_client && event->type() == QEvent::Resize) {
        layOut(false);
        return false;
    }
    const bool oldTarget = watched == m_controls.openOldButton;
    // The old button is the only old-side target; the new button and the view's canvas are
    // new-side targets.
    const bool newTarget = watched == m_controls.openNewButton ||
                           (m_controls.view && watched == m_controls.view->canvas());
    if (!oldTarget && !newTarget)
        return QMainWindow::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        // QDragEnterEvent derives from QDragMoveEvent, which derives from QDropEvent, so one cast
        // serves both event types.
        auto* drag = static_cast<QDropEvent*>(event);
        const QStringList paths = localFiles(drag->mimeData());
        // Only one or two local files are accepted, so anything else shows as a refused drop.
        if (paths.size() == 1 || paths.size() == 2)
            drag->acceptProposedAction();
        else
            drag->ignore();
        // Returning true keeps the watched widget from handling the drag itself.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        const QStringList paths = localFiles(drop->mimeData());
        // The path count was already checked while dragging, and a count other than one or two
        // reads nothing in the drop handlers.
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
