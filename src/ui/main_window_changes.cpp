/*
 * Finds and shows the changes a comparison found: stepping to the next or previous change region,
 * showing a chosen change, the list-of-changes window, the on-screen guide's content and the
 * change report's export. The change on show and one waiting for its sheet live in m_navigation.
 * showChange sets the current position when its sheet is on show; otherwise it sets the pending
 * one and triggers that sheet's Sheet menu entry, so the sheet is selected first. Zooming needs
 * the view to have a transform, and without one the position waits as pending. refreshGuide and
 * refreshChangesList rebuild their whole content from the application on each call, and do nothing
 * while their window is absent.
 */
#include "ui/main_window.h"

#include <variant>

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

// Finding the changes from the main window: Next and Previous Change, the
// list of changes, the on-screen guide and the change report's export.

namespace tessaline::ui {

namespace {

// The margin around a change's box when it is shown, in sheet pixels: about
// the reach of the highlight's halo, so the highlight shows whole.
constexpr double kChangeMargin = 25.0;

} // namespace

// --- finding the changes -----------------------------------------------------

void MainWindow::zoomOntoChange(const app::ChangePosition& position) {
    // A whole-sheet change is checked first, and the region lookup runs only when there is none;
    // when neither matches, nothing is zoomed or marked.
    if (const app::SheetSummary* whole = m_navigation.wholeSheetAt(position)) {
        // The change is the sheet: all of it in view, outlined.
        m_controls.view->fitSheet();
        // The marked box spans the whole sheet from its origin: a 3400 x 2200 sheet gives the box
        // {0, 0, 3400, 2200}.
        m_controls.view->setMarkedBox(compare::SheetBox{0, 0, whole->width, whole->height});
    } else if (const compare::ChangeRegion* region = m_navigation.regionAt(position)) {
        // The box is widened by kChangeMargin sheet pixels on showing, so the halo around the
        // region stays in view.
        m_controls.view->showSheetBox(region->box, kChangeMargin);
    }
}

void MainWindow::stepChange(bool forward) {
    // With no comparison there are no sheets to step through, so the status bar says so and
    // nothing is asked of the navigation.
    if (m_app.comparison().empty()) {
        m_app.showStatus("No comparison to find changes in");
        return;
    }
    // The step gives either a text for the status bar (at an end, or while the pass still has
    // sheets to go) or the position to show; the sheet on show and whether the pass runs decide
    // which.
    const auto step =
        m_navigation.step(forward, static_cast<int>(m_app.shownSheet()), m_sheets->passRunning());
    if (const auto* text = std::get_if<std::string>(&step)) {
        m_app.showStatus(*text);
        return;
    }
    showChange(std::get<app::ChangePosition>(step));
}

void MainWindow::showNextChange() {
    // A failure while stepping is reported in the status bar rather than escaping the key or menu
    // handler.
    guarded([this] { stepChange(true); });
}

void MainWindow::showPreviousChange() {
    guarded([this] { stepChange(false); });
}

void MainWindow::showChange(const app::ChangePosition& position) {
    // A position that no longer exists, such as one from a list filled before a new comparison, is
    // ignored without a word.
    if (!m_navigation.exists(position))
        return;
    // The text is taken before any sheet switch, so it reflects the pass's state at this call.
    const std::string text = m_navigation.describe(position, m_sheets->passRunning());
    // The list marks the change at once, even when its sheet still has to be selected.
    if (m_changesWindow)
        m_changesWindow->markCurrent(position.sheet, position.region);
    if (static_cast<std::size_t>(position.sheet) == m_app.shownSheet()) {
        m_navigation.current = position;
        // An earlier waiting position is dropped, since this one is now current.
        m_navigation.pending.reset();
        // Without a transform the view has not laid this sheet out yet, so the zoom waits as
        // pending.
        if (m_controls.view->transform())
            zoomOntoChange(position);
        else
            m_navigation.pending = position; // shown once the sheet is ready
        refreshGuide();
    } else {
        // Another sheet: chosen as the Sheet menu chooses it, so everything
        // that follows a sheet's selection follows; the change is shown once
        // that sheet is on show.
        m_navigation.pending = position;
        // Each entry's data holds the sheet's index as a string; when none matches, the position
        // is only left pending.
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
    // The list deletes itself on close, and the guarded pointer then reads null, so a reopening
    // builds a new window with new connections.
    if (!m_changesWindow) {
        m_changesWindow = new ChangesWindow(this);
        m_changesWindow->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_changesWindow, &ChangesWindow::changeChosen, this, [this](int sheet, int region) {
            guarded([&] { showChange(app::ChangePosition{sheet, region}); });
        });
        connect(m_changesWindow, &ChangesWindow::sheetChosen, this, [this](int sheet) {
            // A sheet chosen in the list is shown without choosing any change in it.
            guarded([&] { m_app.showSheet(static_cast<std::size_t>(sheet)); });
        });
        // N and P step through the changes from the list as well.
        connect(new QShortcut(QKeySequence(Qt::Key_N), m_changesWindow), &QShortcut::activated,
                this, &MainWindow::showNextChange);
        // Both shortcuts belong to the list window, so they go with it when it closes.
        connect(new QShortcut(QKeySequence(Qt::Key_P), m_changesWindow), &QShortcut::activated,
                this, &MainWindow::showPreviousChange);
    }
    // Refilled on each open, so a raised list shows the latest summaries.
    refreshChangesList();
    m_changesWindow->show();
    m_changesWindow->raise();
}

void MainWindow::refreshChangesList() {
    if (!m_changesWindow)
        return;
    std::vector<SheetChanges> sheets;
    const app::MatchedSets* sets = m_app.matchedSets();
    for (const app::SheetSummary& summary : m_app.sheetSummaries()) {
        // Summary numbers count from 1 and the list's index from 0: sheet number 3 gives index 2.
        SheetChanges sheet{summary.number - 1, summary.dpi, summary.changes, summary.presence};
        const auto index = static_cast<std::size_t>(sheet.sheetIndex);
        // Names and moved flags come from the matched sets only for indexes they cover; other
        // sheets keep the defaults.
        if (sets && index < sets->size()) {
            sheet.moved = sets->matching.entries[index].moved;
            sheet.name =
                q(app::entryLabel(sets->oldSheet(index), sets->newSheet(index), sheet.moved));
        }
        sheet.unlisted = summary.unlisted.count;
        sheet.sizesDiffer = summary.sizesDiffer();
        sheet.words = summary.words;
        sheets.push_back(std::move(sheet));
    }
    m_changesWindow->setChanges(sheets);
    // The marks are set again because setChanges replaces the list's content.
    if (m_navigation.current)
        m_changesWindow->markCurrent(m_navigation.current->sheet, m_navigation.current->region);
    m_changesWindow->markSheet(static_cast<int>(m_app.shownSheet()));
}

void MainWindow::setGuideShown(bool shown) {
    m_guideShown = shown;
    // The View menu's entry may not exist yet; the flag is kept either way.
    if (m_controls.guideEntry)
        m_controls.guideEntry->setChecked(shown);
    refreshGuide();
}

void MainWindow::setGuidePlacement(const GuidePlacement& placement) {
    // The placement is written to the comparison options file in the home folder, so the next
    // start uses it.
    m_guide->setPlacement(placement);
    saveGuidePlacement(comparisonOptionsPath(m_app.homeFolder()), placement);
}

void MainWindow::refreshGuide() {
    if (!m_guide)
        return;
    // Shown only when wanted, with a comparison and a sheet laid out in the view; otherwise
    // hidden.
    const bool onShow = m_guideShown && !m_app.comparison().empty() && m_controls.view->transform();
    if (!onShow) {
        m_guide->hide();
        return;
    }
    GuideContent content;
    const std::size_t index = m_app.shownSheet();
    content.sheet = static_cast<int>(index) + 1;
    content.sheetCount = static_cast<int>(m_app.comparison().size());
    const std::vector<int> counts = m_navigation.counts();
    // Counts cover only the sheets whose regions the pass has found: with 2 counts for 5 sheets,
    // sheet 4 shows 0 here and allKnown is false.
    content.changesHere = index < counts.size() ? counts[index] : 0;
    for (int count : counts)
        content.changesAll += count;
    content.allKnown = counts.size() >= m_app.comparison().size();
    content.zoom = m_controls.view->zoom();
    content.oldColour = colourOf(m_settings.oldColor);
    content.newColour = colourOf(m_settings.newColor);
    content.bothColour = colourOf(m_settings.bothColor);
    content.highlightColour = colourOf(m_settings.highlightColor);
    // The legend names only the colours the sheet on show can hold.
    const app::DisplayMode mode = m_settings.displayMode.get();
    // Mode New hides the old ink and Old hides the new; any other mode shows both.
    content.oldInkShown = mode != app::DisplayMode::New;
    content.newInkShown = mode != app::DisplayMode::Old;
    content.halo = m_app.comparison().composition().highlight;
    content.aligning = m_app.comparison().filters().align;
    // The alignment is given only while aligning is on and the sheet has an alignment entry.
    if (content.aligning && index < m_app.sheetAlignments().size()) {
        content.alignmentKnown = true;
        content.alignment = m_app.sheetAlignments()[index];
    }
    // Only the file's name, without its folder, is shown; an empty path or one namesNoFile flags
    // gives no name.
    auto name = [](const std::string& path) {
        return app::Application::namesNoFile(path) || path.empty()
                   ? QString()
                   : QFileInfo(QFile::decodeName(QByteArray::fromStdString(path))).fileName();
    };
    content.oldName = name(m_settings.oldDrawingPath.get());
    content.newName = name(m_settings.newDrawingPath.get());
    // Matched sets: the sheet's pairing, and its own files in the legend.
    if (const app::MatchedSets* sets = m_app.matchedSets(); sets && index < sets->size()) {
        const app::SetSheet* oldSheet = sets->oldSheet(index);
        const app::SetSheet* newSheet = sets->newSheet(index);
        content.pairing =
            q(app::entryDescription(sets->matching.entries[index], oldSheet, newSheet));
        // With matched sets each side's name comes from that sheet's own source file, and a side
        // without this sheet gets no name.
        content.oldName = oldSheet ? name(oldSheet->identity.source.file) : QString();
        content.newName = newSheet ? name(newSheet->identity.source.file) : QString();
    }
    // Never over the change on show; a whole sheet cannot be kept clear of.
    const bool regionShown = m_navigation.current && m_navigation.regionAt(*m_navigation.current) &&
                             m_navigation.current->sheet == static_cast<int>(index);
    if (regionShown && index < m_app.sheetSummaries().size()) {
        const std::optional<text::SheetWords>& words = m_app.sheetSummaries()[index].words;
        const auto region = static_cast<std::size_t>(m_navigation.current->region);
        // The change's words are used only when the region's index falls within the sheet's word
        // regions.
        if (words && region < words->regions.size())
            content.words = QString::fromStdString(words->regions[region].change);
    }
    m_guide->setContent(content);
    m_guide->setAvoidedArea(regionShown ? m_controls.view->markedInWindow() : std::nullopt);
    m_guide->show();
    m_guide->raise();
}

void MainWindow::exportChangeReport() {
    if (m_app.comparison().empty()) {
        m_app.showMessageBox("Export Change Report", "There is no comparison to report.");
        return;
    }
    // The report needs every sheet's summary, so while the pass runs the status bar asks the user
    // to wait.
    if (m_sheets->passRunning() || !m_app.summariesComplete()) {
        m_app.showStatus("The sheets are still being compared: export the report once "
                         "they are done",
                         app::StatusKind::Working);
        return;
    }
    const std::string newFolder = folderPart(m_settings.newDrawingPath.get());
    // The dialog opens in the new drawing's folder when that exists, otherwise in the home folder.
    const std::string folder = isDirectory(newFolder) ? newFolder : m_app.homeFolder();
    const std::string target = askReportFileName(folder, m_app.defaultSaveBaseName() + ".json");
    // An empty name means the dialog was cancelled.
    if (target.empty())
        return;
    // A failed write shows its message in a box, and no Saved status follows.
    try {
        m_app.exportChangeReport(target);
    } catch (const std::exception& e) {
        m_app.showMessageBox("Export Change Report", e.what());
        return;
    }
    m_app.showStatus("Change Report Saved: " + target);
}

} // namespace tessaline::ui
