/*
 * Places the main window's controls at fixed pixel positions, checks the resolution setting, and
 * opens the General Settings window. layOut places the left column, the file rows and the status
 * bar, then gives the canvas what remains; refreshView forces that layout and shows the current
 * sheet. checkResolution parses the setting, showResolutionCheck colours the field and sets the
 * status, and checkSettings adds a summary message. openSettingsWindow connects the new window's
 * resolutionFieldReady signal to watchResolutionField, which makes that window's field the one
 * checked and re-checks on each write.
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

// Where the main window's controls stand, the checks of the entries that it
// colours, and the General Settings window it opens.

namespace tessaline::ui {

// --- layout, refresh and validation -----------------------------------------

void MainWindow::layOut(bool update, bool sheetTile) {
    // Until the window is fully built there are no controls to place.
    if (!m_built)
        return;
    const int width = m_client->width();
    const int height = m_client->height();
    // Small resizes are skipped unless update is set. The base is the last laid-out size, so
    // drifts add up: laid out at 800×600, a resize to 805×607 is skipped, but one to 811×600 is
    // laid out again.
    if (!update && std::abs(width - m_laidOutSize.width()) <= 10 &&
        std::abs(height - m_laidOutSize.height()) <= 10)
        return;
    m_laidOutSize = QSize(width, height);

    const bool column = m_settings.showLeftColumn;
    const bool rows = m_settings.showFileNames;
    // With the column shown the canvas starts at x 185, clear of the column's 160-wide controls at
    // x 12; without it, at 20. File rows take 100 px at the bottom instead of 50.
    const int left = column ? 185 : 20;
    const int bottom = rows ? 100 : 50;
    placeLeftColumn(column);
    placeFileRows(rows, width, height);

    placeStatusBar();

    // Example: a 1000×700 client with both shown gives 1000 − 205 = 795 by 700 − 100 = 600.
    const int canvasWidth = width - (left + 20);
    const int canvasHeight = height - bottom;
    // On a non-positive size the view keeps its earlier configured size, and fitSheet still runs.
    if (canvasWidth < 1 || canvasHeight < 1)
        std::printf("can't set size\n");
    else
        m_controls.view->setConfiguredSize(QSize(canvasWidth, canvasHeight));
    m_controls.view->fitSheet(sheetTile);
    // The frame's natural size: the canvas and the view's two scrollbars.
    // Worked out here, as the layouts inside catch up only later.
    m_controls.viewFrame->setGeometry(QRect(QPoint(left, 10), m_controls.view->sizeHint()));
}

// Geometry is set even while hidden, so showing the column again needs no new placement.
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

// The new row stands above the old one, above the status bar. The fields start at x 110 and are
// width − 120 wide, leaving 10 px at the right.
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

// While reading, the bar gives up the cancel button's hinted width at the right. Otherwise
// buttonWidth is 0, so the bar spans the full width and the button is zero-wide and hidden.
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

// A failed read takes the row over: its path in the failure colour, with the reason as the
// tooltip. Otherwise the setting's path is shown in the window's text colour, with no tooltip.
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

// The text is trimmed and parsed: "300 " is Valid, while "0" or "-5" is NotPositive and sets its
// own status text. "abc" is NotANumber and sets no text here; showResolutionCheck writes that
// text.
MainWindow::ResolutionEntry MainWindow::checkResolution() {
    bool ok = false;
    const double value =
        QString::fromStdString(m_settings.resolutionText.get()).trimmed().toDouble(&ok);
    if (!ok)
        return ResolutionEntry::NotANumber;
    if (value <= 0) {
        m_app.setStatusText(" Resolution should be greater than 0 ");
        return ResolutionEntry::NotPositive;
    }
    return ResolutionEntry::Valid;
}

// Returns true when the entry is wrong. A Valid entry on Check returns at once, leaving the status
// and field as they are; on Written it clears the status and colours the field plain. For
// NotPositive the text comes from checkResolution, and only the kind and colour are set here.
bool MainWindow::showResolutionCheck(QLineEdit* field, ResolutionEntry entry,
                                     CheckOccasion occasion) {
    // Colouring a field whose window has been closed fails; the rest of that
    // case's steps are then skipped, as its result still stands.
    auto colourField = [field](app::StatusKind kind) {
        if (!field)
            return false;
        setBackground(field, statusColour(kind));
        return true;
    };
    switch (entry) {
    case ResolutionEntry::Valid:
        if (occasion == CheckOccasion::Check)
            return false;
        setStatusKind(app::StatusKind::Plain);
        m_app.setStatusText(" ");
        colourField(app::StatusKind::Plain);
        return false;
    case ResolutionEntry::NotANumber:
        if (colourField(app::StatusKind::Failure)) {
            setStatusKind(app::StatusKind::Failure);
            m_app.setStatusText(" Value should be a number. ");
        }
        return true;
    case ResolutionEntry::NotPositive:
        break;
    }
    setStatusKind(app::StatusKind::Failure);
    colourField(app::StatusKind::Failure);
    return true;
}

// On a wrong entry the specific message is replaced by a summary that points to the settings
// window.
bool MainWindow::checkSettings() {
    const bool wrong =
        showResolutionCheck(m_resolutionField, checkResolution(), CheckOccasion::Check);
    if (wrong) {
        setStatusKind(app::StatusKind::Failure);
        m_app.setStatusText(
            " Entry Error Detected: Check Entry Values in General Settings Window ");
    }
    return wrong;
}

// --- the General Settings window -------------------------------------------

void MainWindow::openSettingsWindow() {
    // Each call makes a new window, and m_settingsWindow points to the latest. The connect comes
    // before open, because open emits resolutionFieldReady at once.
    auto* window = new SettingsWindow(m_app, m_dialogs, *this);
    connect(window, &SettingsWindow::resolutionFieldReady, this, &MainWindow::watchResolutionField);
    m_settingsWindow = window;
    window->open();
}

SettingsWindow* MainWindow::settingsWindow() const {
    return m_settingsWindow;
}

// The initial check uses Check, so a valid value leaves the status bar as it is; each later write
// goes through resolutionWritten.
void MainWindow::watchResolutionField(QLineEdit* field) {
    m_resolutionField = field;
    m_settings.resolutionText.trace([this](const std::string&) { resolutionWritten(); });
    showResolutionCheck(m_resolutionField, checkResolution(), CheckOccasion::Check);
}

// Uses Written, so a now-valid value also clears an earlier error message and colour.
void MainWindow::resolutionWritten() {
    showResolutionCheck(m_resolutionField, checkResolution(), CheckOccasion::Written);
}

} // namespace tessaline::ui
