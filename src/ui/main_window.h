#pragma once

#include "app/application.h"
#include "app/change_navigation.h"
#include "app/frontend.h"
#include "ui/change_navigation.h"
#include "ui/guarded.h"
#include "ui/view_guide.h"

#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class QActionGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tessaline::app {
class Application;
}
namespace tessaline::view {
class CanvasImage;
}

namespace tessaline::ui {

class ChangesWindow;
class Dialogs;
class DrawingReads;
class SettingsWindow;
class SheetStore;

// The main window. Every control sits at absolute pixel coordinates worked out
// from the client area's size (the window below its menu bar); the layout is
// redone when that size changes by more than 10 pixels, or when forced.
class MainWindow : public QMainWindow, public app::ApplicationObserver, private app::Frontend {
    Q_OBJECT
public:
    MainWindow(app::Application& application, Dialogs& dialogs, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- what the application tells ------------------------------------------
    void statusChanged(const std::string& text, std::optional<app::StatusKind> kind) override;
    // The Sheet menu is rebuilt (the first sheet selected), and the sheet
    // shown.
    void comparisonChanged() override;
    // The Sheet menu's entry is checked, and the window laid out and the
    // sheet shown again.
    void shownSheetChanged() override;
    // The file rows show each side's failed read, or its path.
    void failedReadsChanged() override;
    // The window is laid out again for the values read, and the drawings
    // read again.
    void settingsFileRead() override;
    // File > Open Old/New Folder are there to use while Match sheets is on.
    void matchSheetsChanged() override;

    // --- commands ------------------------------------------------------------
    // A forced layout, then the current sheet shown again.
    void refreshView();
    // Shows the sheet on show again, once it is ready.
    void showCurrentSheet();
    void openOldDrawing();
    void openNewDrawing();
    // File > Open Old (New) Folder: a folder of drawing files, read as a
    // drawing set. A folder is a set only while Match sheets is on, so the
    // entries are enabled only then.
    void openOldFolder();
    void openNewFolder();
    // Asks before closing the window.
    void askToQuit();
    void showAbout();
    void openHelpPage();
    // Every key, drag and gesture of the window, in an information box.
    void showKeysAndMouse();
    // Page Down and Page Up.
    void showNextSheet();
    void showPreviousSheet();

    // --- finding the changes -------------------------------------------------
    // The next (N) and previous (P) change region across the sheets whose
    // regions the background pass has found; at either end, or while the
    // pass has sheets to go, the status bar says so.
    void showNextChange();
    void showPreviousChange();
    // Opens (or raises) the list of every change; it is refreshed when a
    // comparison run's pass ends.
    void showChangesList();
    // Shows change `position`: its sheet is selected through the Sheet
    // menu's entry when another is on show, then the view zooms onto the
    // region's box with the halo's reach around it and outlines it (a sheet
    // on one side only, one change as a whole: fitted and outlined).
    void showChange(const app::ChangePosition& position);
    // The change on show, if any.
    std::optional<app::ChangePosition> currentChange() const { return m_navigation.current; }
    // Writes the change report of the comparison on show (File menu), once
    // the background pass has found every sheet's regions.
    void exportChangeReport();
    // Writes the comparison on show as the annotated PDF of --pdf, or as the
    // web report of --web-report (File menu), once the background pass has
    // found every sheet's regions.
    void exportPdf();
    void exportWebReport();
    // Shows or hides the on-screen guide (View menu, on at start).
    void setGuideShown(bool shown);
    // Puts the guide in a corner, on one line or whole (View menu), and
    // keeps that for the next start.
    void setGuidePlacement(const GuidePlacement& placement);
    // Makes `box` (pixels of the sheet on show, as a Shift + left drag on the
    // view gives it) an ignored area of that sheet: added to the
    // application's comparison filters, stored as the Comparison Options
    // window stores them, shown in that window if it is open, and, with
    // drawings loaded, compared again at once. The status bar says so, and
    // says it again when the new comparison's pass ends.
    void addIgnoredArea(const compare::SheetBox& box);

    // --- the General Settings window ---------------------------------------
    // Opens a new modal settings window and returns once it is shown.
    void openSettingsWindow();
    // The settings window opened last, or null once it has closed.
    SettingsWindow* settingsWindow() const;
    // Makes `field` the resolution field that validation colours, adds one
    // more change notification on `resolution` that validates it after every
    // write, then validates once, recolouring nothing when the value is valid.
    // Each settings window calls this with its own field. Nothing removes the
    // notifications: after n calls, every write validates n times, each time
    // colouring the field of the last call; once that field is destroyed it
    // reads as null, and the validation skips what it would have coloured.
    void watchResolutionField(QLineEdit* field);

    // --- what the tests read -------------------------------------------------
    // The kind of the status text shown, which its background colour tells;
    // nothing before the first was shown.
    std::optional<app::StatusKind> statusKind() const { return m_statusKind; }
    QWidget* clientArea() const { return m_client; }
    // The client area's size at the last layout, in pixels.
    QSize laidOutSize() const { return m_laidOutSize; }
    // The comparison runs and the composed sheets kept ready to show.
    SheetStore& sheets() const { return *m_sheets; }
    // The reads of drawings under way or waiting.
    DrawingReads& reads() const { return *m_reads; }
    // The on-screen guide over the view, and the list of changes (null until
    // first opened, and once closed).
    ViewGuide* guide() const { return m_guide; }
    ChangesWindow* changesWindow() const;

    // The controls, in creation order, and the menus. The tests check where
    // they stand and drive them; nothing else outside the window uses them.
    struct Controls {
        // The frame of the sheet view, and the view.
        QWidget* viewFrame = nullptr;
        view::CanvasImage* view = nullptr;
        QLabel* statusBar = nullptr;
        // At the status bar's right end while drawings are read; Escape too.
        QPushButton* cancelReadButton = nullptr;
        QPushButton* openNewButton = nullptr;
        QPushButton* openOldButton = nullptr;
        QPushButton* clearButton = nullptr;
        QPushButton* reloadButton = nullptr;
        QPushButton* swapButton = nullptr;
        QLabel* highlightLabel = nullptr;
        QCheckBox* highlightCheck = nullptr;
        QFrame* separator = nullptr;
        QLabel* displayLabel = nullptr;
        QRadioButton* showOldRadio = nullptr;
        QRadioButton* showNewRadio = nullptr;
        QRadioButton* showBothRadio = nullptr;
        QLabel* oldFileLabel = nullptr;
        QLabel* newFileLabel = nullptr;
        QLineEdit* oldFileField = nullptr;
        QLineEdit* newFileField = nullptr;
        QMenu* fileMenu = nullptr;
        QMenu* sheetMenu = nullptr;
        QMenu* changesMenu = nullptr;
        QMenu* viewMenu = nullptr;
        QMenu* settingsMenu = nullptr;
        QMenu* helpMenu = nullptr;
        // View > Show Guide.
        QAction* guideEntry = nullptr;
        // File > Open Old Folder, Open New Folder.
        QAction* openOldFolderEntry = nullptr;
        QAction* openNewFolderEntry = nullptr;
    };
    const Controls& controls() const { return m_controls; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // --- what the window does for the application ----------------------------
    // Every comparison run in the window is composed in the background.
    bool startComparisonRun(const compare::Comparison& run) override;
    // And every read of drawings is read in the background.
    bool startReads(const std::vector<app::ReadRequest>& reads) override;
    void showMessageBox(const std::string& title, const std::string& text) override;
    bool askOkCancel(const std::string& title, const std::string& text) override;
    std::string askSaveFileName(const std::string& initialFolder,
                                const std::string& initialName) override;
    std::string askReportFileName(const std::string& initialFolder, const std::string& initialName);
    // The save dialog for a file of `filter` ("PDF (*.pdf)") whose default
    // suffix is `suffix`.
    std::string askOutputFileName(const std::string& initialFolder, const std::string& initialName,
                                  const QString& filter, const QString& suffix);
    // What the Export entries share: `title` names the entry in its boxes,
    // `what` the file in its status text; `write` writes it to the path the
    // user chose, whose default name ends in `suffix`.
    void exportFile(const std::string& title, const std::string& what, const QString& filter,
                    const QString& suffix, const std::function<void(const std::string&)>& write);
    // File > Load Settings From File: the open dialog, then the file read.
    void openSettingsFile();

    void buildControls();
    void buildMenus();
    void setStatusKind(app::StatusKind kind);
    // Rebuilds the Sheet menu from the comparison's sheets and selects the
    // first.
    void rebuildSheetMenu();

    // --- layout and validation ------------------------------------------------
    // Lays the window out when the client area changed by more than 10
    // pixels since the last layout, or always when `update` is true. Without
    // `sheetTile`, the refitted sheet gets no new tile, for a caller that
    // shows a sheet anew right after.
    void layOut(bool update = false, bool sheetTile = true);
    void placeLeftColumn(bool shown);
    void placeFileRows(bool shown, int width, int height);
    // The status bar along the bottom, the Cancel button at its end while
    // drawings are read.
    void placeStatusBar();
    // A side's file row: the side's path, or, after a failed read, the file
    // that failed, in red, its tooltip the reason.
    void showFileRow(bool oldSide);
    // What the resolution entry holds.
    enum class ResolutionEntry { Valid, NotPositive, NotANumber };
    // Why the entry is checked: on its own (a valid value changes nothing
    // shown), or after a write (a valid value clears the marks of an earlier
    // wrong one).
    enum class CheckOccasion { Check, Written };
    ResolutionEntry checkResolution();
    // Colours `field` and the status bar after a check; true when the entry
    // is wrong.
    bool showResolutionCheck(QLineEdit* field, ResolutionEntry entry, CheckOccasion occasion);
    // The check before a sheet is shown; true when an entry is wrong.
    bool checkSettings();
    // The change notification of `resolution` that every settings window adds.
    void resolutionWritten();

    // --- menus, keys and drops ----------------------------------------------
    void openImageFile(bool oldSide);
    void openFolder(bool oldSide);
    void quit();
    // F3, which has no command: a console line says it was pressed.
    void sayF3Pressed();
    // File > Save, from its key.
    void saveFromMenu();
    // A drop of local files onto a target of the new (old) side.
    void dropOnNewSide(const QStringList& paths);
    void dropOnOldSide(const QStringList& paths);
    // The About box's text.
    QString aboutText() const;
    void stepChange(bool forward);
    // Zooms onto a change of the sheet on show and outlines it: a region
    // with the halo's reach around it, a whole sheet fitted.
    void zoomOntoChange(const app::ChangePosition& position);
    void refreshGuide();
    void refreshChangesList();

    // Reports a failure of `action` in this window's status bar.
    template <typename F>
    void guarded(F&& action) {
        ui::guarded(m_app, std::forward<F>(action));
    }

    app::Application& m_app;
    app::Settings& m_settings;
    Dialogs& m_dialogs;
    std::unique_ptr<SheetStore> m_sheets;
    std::unique_ptr<DrawingReads> m_reads;
    QWidget* m_client = nullptr;
    std::optional<app::StatusKind> m_statusKind;
    // Set once the window is built: the layout waits until then.
    bool m_built = false;

    // The resolution field that validation colours: a hidden one of this
    // window until a settings window hands over its own. Guarded: once that
    // window has closed it reads as null.
    QPointer<QLineEdit> m_resolutionField;
    QPointer<SettingsWindow> m_settingsWindow;

    ViewGuide* m_guide = nullptr;
    bool m_guideShown = true;
    QPointer<ChangesWindow> m_changesWindow;
    // The change on show and one waiting for its sheet.
    ChangeNavigation m_navigation{m_app};
    // What the status bar says once the comparison after an added ignored
    // area has finished its pass; empty otherwise.
    QString m_ignoredAreaNote;

    Controls m_controls;
    QActionGroup* m_sheetGroup = nullptr;

    // The client area's size at the last layout.
    QSize m_laidOutSize{0, 0};
};

// The built-in 16 x 16 window icon.
QIcon builtInIcon();

} // namespace tessaline::ui
