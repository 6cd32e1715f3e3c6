#pragma once

#include "app/change_report.h"
#include "compare/change_regions.h"

#include <QWidget>

#include <optional>
#include <vector>

class QTableWidget;

namespace tessaline::ui {

// The change regions of one composed sheet, as the list shows them.
struct SheetChanges {
    // 0-based, as the sheets are held.
    int sheetIndex = 0;
    // Pixels per inch, when known: sizes are then given in millimetres.
    std::optional<double> dpi;
    std::vector<compare::ChangeRegion> regions;
    // A sheet that only one drawing has is listed as one change, the whole
    // sheet (its regions, which it has none of, are not).
    app::SheetPresence presence = app::SheetPresence::Both;
};

// "List of Changes": every change region of every sheet in a table (sheet,
// number, size, old-only and new-only pixel counts; a sheet on one side only
// as one row that says so). Not modal: it stays open
// beside the main window, and choosing a row asks the main window to show
// that change.
class ChangesWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChangesWindow(QWidget* owner);

    // Replaces the rows.
    void setChanges(const std::vector<SheetChanges>& sheets);
    // Selects the row of a change without asking to show it again.
    void markCurrent(int sheetIndex, int regionIndex);

    QTableWidget* table() const { return m_table; }

    // The size column's text: "W x H mm" to a tenth when the resolution is
    // known, else "W x H px".
    static QString sizeText(const compare::SheetBox& box, const std::optional<double>& dpi);
    // What a whole-sheet change is: "new sheet only (whole sheet)" or "old
    // sheet only (whole sheet)"; empty for a sheet both drawings have.
    static QString wholeSheetText(app::SheetPresence presence);

signals:
    // A row was chosen: the sheet (0-based) and the region's index within it
    // (0-based, its number less one).
    void changeChosen(int sheetIndex, int regionIndex);

private:
    QTableWidget* m_table = nullptr;
    bool m_marking = false;
};

} // namespace tessaline::ui
