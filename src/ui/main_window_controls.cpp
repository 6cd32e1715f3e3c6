/*
 * Builds the main window's widgets and its menu bar, placing none of them; layOut places them
 * later. buildControls creates the canvas view in its frame, the status bar with its cancel
 * button, the left column of buttons, the check box and radio buttons, and the two file-name rows.
 * Each of these controls is tied both ways to a setting Var: a click sets the Var, and the
 * callbacks registered with trace keep the control in step and ask the application to compare
 * again. buildMenus adds the menu commands, each run through guarded. buildMenus must run after
 * buildControls, because it uses the view and the two open buttons as drop targets.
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
#include <QGridLayout>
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

// The main window's controls and menus, made once when it is built.

namespace tessaline::ui {

namespace {

// A menu entry shows `key` beside its text. The key is bound by the window's
// own shortcuts; this one is active only while the menu itself has the
// focus, so a key press never reaches both.
void showKey(QAction* action, const QKeySequence& key) {
    action->setShortcut(key);
    action->setShortcutContext(Qt::WidgetShortcut);
}

} // namespace

// Every widget is a child of m_client, and only the view frame has a layout, so nothing is
// positioned here; the starting states come from the current settings.
void MainWindow::buildControls() {
    m_controls.viewFrame = new QWidget(m_client);
    m_controls.view = new view::CanvasImage(m_controls.viewFrame);
    // With a zero-margin grid the canvas fills the whole frame; layOut gives the frame its
    // geometry from the view's size hint.
    auto* viewLayout = new QGridLayout(m_controls.viewFrame);
    viewLayout->setContentsMargins(0, 0, 0, 0);
    viewLayout->addWidget(m_controls.view, 0, 0);
    m_controls.view->setBackground(viewBackground());

    m_controls.statusBar = new QLabel(m_client);
    m_controls.statusBar->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_controls.statusBar->setLineWidth(1);
    m_controls.statusBar->setText(q(m_app.statusText()));
    m_controls.cancelReadButton = new QPushButton(QStringLiteral("Cancel"), m_client);
    m_controls.cancelReadButton->setToolTip(QStringLiteral("Stop reading the drawing (Escape)"));
    // The button starts hidden. placeStatusBar shows it only while m_reads->reading() is true.
    m_controls.cancelReadButton->hide();
    connect(m_controls.cancelReadButton, &QPushButton::clicked, this,
            [this] { m_reads->cancel(); });
    // A shortcut of the button acts only while the button is shown: Escape is
    // left to the view at other times.
    connect(new QShortcut(QKeySequence(Qt::Key_Escape), m_controls.cancelReadButton),
            &QShortcut::activated, this, [this] { m_reads->cancel(); });
    // Starting or ending a read changes whether the cancel button takes room at the right end of
    // the status bar, so the bar is placed again.
    connect(m_reads.get(), &DrawingReads::readingChanged, this, [this] { placeStatusBar(); });

    // Makes a button whose click calls a member handler with no arguments, through a pointer to
    // member. Unlike the clear, reload and swap buttons below, the handler is called directly and
    // not through guarded.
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
    // In a button's text "&&" shows one ampersand, since a single & would mark the mnemonic
    // letter.
    m_controls.swapButton = new QPushButton(QStringLiteral("Swap 'Old' && 'New'"), m_client);
    connect(m_controls.swapButton, &QPushButton::clicked, this,
            [this] { guarded([this] { m_app.swapDrawings(); }); });

    m_controls.highlightLabel = new QLabel(QStringLiteral("Highlight Changes"), m_client);
    m_controls.highlightLabel->setAlignment(Qt::AlignCenter);
    // The text is a single space. The visible words are the separate highlightLabel, which
    // placeLeftColumn puts to the left of the box.
    m_controls.highlightCheck = new QCheckBox(QStringLiteral(" "), m_client);
    m_controls.highlightCheck->setChecked(m_settings.highlight);
    // clicked is emitted only for user clicks and not by setChecked, so the trace below that sets
    // the box does not feed back into set.
    connect(m_controls.highlightCheck, &QCheckBox::clicked, this,
            [this](bool checked) { guarded([&] { m_settings.highlight.set(checked); }); });
    // The View menu's "Highlight Differences" entry writes the same Var, so this keeps the box in
    // step when the value changes there.
    m_settings.highlight.trace([this](bool on) { m_controls.highlightCheck->setChecked(on); });
    m_settings.highlight.trace([this](bool) { guarded([this] { m_app.compareDrawings(); }); });

    m_controls.separator = new QFrame(m_client);
    m_controls.separator->setFrameStyle(QFrame::HLine | QFrame::Sunken);
    m_controls.separator->setLineWidth(1);

    m_controls.displayLabel = new QLabel(QStringLiteral("Display Options:"), m_client);
    m_controls.displayLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Makes one radio button of the display mode. It starts checked if the current mode matches,
    // and a click sets that mode.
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
    // The group, owned by the window, makes the three buttons exclusive, so checking one unchecks
    // the others.
    auto* displayGroup = new QButtonGroup(this);
    for (QRadioButton* r :
         {m_controls.showOldRadio, m_controls.showNewRadio, m_controls.showBothRadio})
        displayGroup->addButton(r);
    // All three are set on every change, so exactly one ends checked and it matches the mode,
    // whoever set it.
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
    // Makes a read-only, frameless field whose Base colour is taken from the Window colour, so it
    // looks like a label but its text can still be selected. A change to the path runs showFileRow
    // for that side, which shows either the path or a failed read in the failure colour.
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

    // This is a hidden stand-alone field, never placed. Until watchResolutionField swaps in the
    // settings window's field, resolution checks colour it, and nobody sees the result.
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
    // Tooltips are set in one pass after all the controls exist, since the table needs their
    // pointers.
    for (const auto& [control, tip] : tips)
        control->setToolTip(QString::fromUtf8(tip));
}

// Fills the menu bar with File, Sheet, Changes, View, Settings and Help. Entries that have keys
// show them through showKey. The window's own shortcuts do the binding; the keys set here act only
// while the menu has the focus.
void MainWindow::buildMenus() {
    QMenuBar* bar = menuBar();
    m_controls.fileMenu = bar->addMenu(QStringLiteral("File"));
    // Generic lambda, so each call can take a handler of a different lambda type. Each trigger
    // runs guarded(handler). The action is returned so showKey or an m_controls member can take
    // it.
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
    // Unlike most entries, the two folder entries are kept in m_controls, so other members can
    // reach them after building.
    m_controls.openOldFolderEntry =
        command(m_controls.fileMenu, "Open Old Folder\u2026", [this] { openOldFolder(); });
    m_controls.openNewFolderEntry =
        command(m_controls.fileMenu, "Open New Folder\u2026", [this] { openNewFolder(); });
    matchSheetsChanged();
    showKey(command(m_controls.fileMenu, "Save", [this] { m_app.saveResult(); }),
            QKeySequence(Qt::CTRL | Qt::Key_S));
    showKey(command(m_controls.fileMenu, "Export Change Report\u2026",
                    [this] { exportChangeReport(); }),
            QKeySequence(Qt::CTRL | Qt::Key_E));
    command(m_controls.fileMenu, "Export PDF\u2026", [this] { exportPdf(); });
    command(m_controls.fileMenu, "Export Web Report\u2026", [this] { exportWebReport(); });
    command(m_controls.fileMenu, "Exit", [this] { askToQuit(); });

    // The Sheet menu starts with only a separator. m_sheetGroup holds no entries here, and being
    // exclusive it lets at most one of the entries later added to it be checked.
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
    // This entry and the left column's check box both follow m_settings.highlight, so toggling
    // either updates the other through its trace.
    check("Highlight Differences", m_settings.highlight);
    check("Show Left Column", m_settings.showLeftColumn);
    check("Show File Names", m_settings.showFileNames);
    // The guide's visibility is the window member m_guideShown and not a traced setting, so the
    // entry is kept in m_controls and a toggle goes to setGuideShown.
    m_controls.guideEntry = m_controls.viewMenu->addAction(QStringLiteral("Show Guide"));
    m_controls.guideEntry->setCheckable(true);
    m_controls.guideEntry->setChecked(m_guideShown);
    connect(m_controls.guideEntry, &QAction::triggered, this,
            [this](bool on) { setGuideShown(on); });
    // The placement is read once, only to set the starting checks of the "One Line" and corner
    // entries.
    const GuidePlacement placement = m_guide->placement();
    QAction* collapsed = m_controls.viewMenu->addAction(QStringLiteral("Guide on One Line"));
    collapsed->setCheckable(true);
    collapsed->setChecked(placement.collapsed);
    // The current placement is read at trigger time and only collapsed is changed, so a corner
    // picked since building is kept. Example: from {TopLeft, false}, picking Bottom Right and then
    // One Line gives {BottomRight, true}.
    connect(collapsed, &QAction::triggered, this, [this](bool on) {
        GuidePlacement wanted = m_guide->placement();
        wanted.collapsed = on;
        guarded([&] { setGuidePlacement(wanted); });
    });
    QMenu* corners = m_controls.viewMenu->addMenu(QStringLiteral("Guide Corner"));
    // A QActionGroup is exclusive by default, so exactly one corner entry stays checked.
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
        // corner = corner copies the structured binding's value into the closure, since a
        // structured binding cannot be captured by name before C++20.
        connect(entry, &QAction::triggered, this, [this, corner = corner] {
            GuidePlacement wanted = m_guide->placement();
            wanted.corner = corner;
            guarded([&] { setGuidePlacement(wanted); });
        });
    }
    m_controls.viewMenu->addSeparator();
    // The zoom commands call the view directly, but still through guarded, because command wraps
    // them.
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

    // The canvas and both open buttons accept drops, and the window filters their events. As their
    // tips say, a file dropped on the old button becomes the old drawing, and one dropped on the
    // new button or the view becomes the new drawing.
    for (QWidget* target : {static_cast<QWidget*>(m_controls.view->canvas()),
                            static_cast<QWidget*>(m_controls.openNewButton),
                            static_cast<QWidget*>(m_controls.openOldButton)}) {
        target->setAcceptDrops(true);
        target->installEventFilter(this);
    }
}

} // namespace tessaline::ui
