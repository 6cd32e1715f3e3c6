#pragma once

#include "compare/comparison_filters.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaline::app {
class Application;
}

namespace tessaline::ui {

// Where the window's choices are kept between sessions: an INI file of
// QSettings in the user's configuration folder, `homeDir`/.config/tessaline,
// apart from the settings file (Tessaline.txt), which knows nothing of them.
// The guide's place is kept there too (loadGuidePlacement).
QString comparisonOptionsPath(const std::string& homeDir);
// Why the store at `path` may be neither read nor replaced (something other
// than a regular file of at most 1 MiB lies there), or nothing when it may,
// also when there is none yet.
std::optional<std::string> comparisonOptionsStoreProblem(const QString& path);
// The stored choices; all off when there are none. A stored value that does
// not read is left out. When something other than a regular file of at most
// 1 MiB lies at `path` (a named pipe, a device, a folder), nothing is read,
// the choices are all off, and `report` hears one line saying why.
compare::ComparisonFilters
loadComparisonOptions(const QString& path,
                      const std::function<void(const std::string&)>& report = {});
// Stores the choices, replacing the ones stored before. When something other
// than a regular file of at most 1 MiB lies at `path`, it is left as it is,
// nothing is stored, and `report` hears one line saying why.
void saveComparisonOptions(const QString& path, const compare::ComparisonFilters& filters,
                           const std::function<void(const std::string&)>& report = {});

// Whether the sheets of the two drawings are matched as drawing sets, as
// stored at `path` under `match_sheets` (off when not stored, or when the
// store cannot be read).
bool loadMatchSheets(const QString& path);
// Stores it beside the other choices; `report` as saveComparisonOptions.
void saveMatchSheets(const QString& path, bool on,
                     const std::function<void(const std::string&)>& report = {});

// Whether the words of PDF drawings are compared, stored under
// `compare_text` as Match sheets is.
bool loadCompareText(const QString& path);
void saveCompareText(const QString& path, bool on,
                     const std::function<void(const std::string&)>& report = {});

// The Comparison Options window (Settings menu): alignment, ink tolerance,
// minimum area and ignored areas. Every change that reads well becomes the
// application's comparison filters at once, is stored, and, when drawings
// are loaded, compares them again; a value that does not read is named in
// red and changes nothing. Match sheets and Compare text are stored and
// applied (Application::setMatchSheets, setCompareText) as soon as they are
// clicked. A window of its
// own that deletes itself when closed.
class ComparisonOptionsWindow : public QWidget {
    Q_OBJECT
public:
    // Builds the window as a child window of `owner`, showing the
    // application's filters, and shows it.
    static ComparisonOptionsWindow* open(app::Application& application, QWidget* owner);

    // Reads the widgets and acts as said above.
    void apply();
    // Shows the application's ignored areas in the ignore field, after they were
    // changed elsewhere (drawn on the view).
    void showIgnoredAreas();

    struct Controls {
        QCheckBox* alignCheck = nullptr;
        QCheckBox* toleranceCheck = nullptr;
        // A length: "0.3", "0.3mm", "2px".
        QLineEdit* toleranceField = nullptr;
        QCheckBox* minAreaCheck = nullptr;
        // An area in square millimetres (a number alone), or pixels with px.
        QLineEdit* minAreaField = nullptr;
        // Areas separated by spaces, each "[SHEET:]X,Y,W,H[mm|px]".
        QLineEdit* ignoreField = nullptr;
        // Match sheets: pair the sheets of two drawing sets by their
        // numbers and content instead of by position.
        QCheckBox* matchSheetsCheck = nullptr;
        // Compare text: the words of PDF drawings, for each change.
        QCheckBox* compareTextCheck = nullptr;
        // Why the last change did not take; empty when it did.
        QLabel* problemLabel = nullptr;
        QPushButton* closeButton = nullptr;
    };
    const Controls& controls() const { return m_controls; }

private:
    ComparisonOptionsWindow(app::Application& application, QWidget* owner);
    // Grows the window so that the problem label shows all its lines.
    void makeRoomForProblem();

    app::Application& m_app;
    Controls m_controls;
};

} // namespace tessaline::ui
