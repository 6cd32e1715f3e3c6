#pragma once

#include "app/change_report.h"
#include "compare/change_regions.h"

#include <QWidget>

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

class QTabWidget;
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
    // The sheets view's account: the sheet's name (with matched drawing
    // sets, what it pairs; empty otherwise), whether the pair is out of the
    // old set's order, the regions found beyond those listed, and whether
    // its two pages differ in size.
    QString name{};
    bool moved = false;
    std::int64_t unlisted = 0;
    bool sizesDiffer = false;
    // With Compare text, what the words say around each region (one for
    // each, in the same order); nothing when the sheet has no words.
    std::optional<text::SheetWords> words{};
};

// "List of Changes": every change region of every sheet in a table (sheet,
// number, size, old-only and new-only pixel counts, and with Compare text
// what changed in words, the words before and after in the cell's tooltip;
// a sheet on one side only as one row that says so), and beside it, on a tab of its own, the sheets
// view: every sheet with its name and status. Not modal: it stays open
// beside the main window; choosing a row of changes asks the main window to
// show that change, choosing a sheet's row to show that sheet.
class ChangesWindow : public QWidget {
    Q_OBJECT
public:
    explicit ChangesWindow(QWidget* owner);

    // Replaces the rows.
    void setChanges(const std::vector<SheetChanges>& sheets);
    // Selects the row of a change without asking to show it again.
    void markCurrent(int sheetIndex, int regionIndex);
    // Selects the row of sheet `sheetIndex` in the sheets view, likewise.
    void markSheet(int sheetIndex);

    QTableWidget* table() const { return m_table; }
    // The sheets view (Sheet, Name, Status), on the tab after the changes.
    QTableWidget* sheetsTable() const { return m_sheets; }
    QTabWidget* tabs() const { return m_tabs; }

    // A sheet's status in the sheets view: "unchanged", "changed (N
    // changes)" (regions listed and beyond), "changed (sizes differ)",
    // "added" (new sheet only), "removed" (old sheet only); a moved pair's
    // begins "moved, ".
    static QString sheetStatus(const SheetChanges& sheet);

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
    // A row of the sheets view was chosen: that sheet (0-based).
    void sheetChosen(int sheetIndex);

private:
    void fillSheets(const std::vector<SheetChanges>& sheets);

    QTabWidget* m_tabs = nullptr;
    QTableWidget* m_table = nullptr;
    QTableWidget* m_sheets = nullptr;
    bool m_marking = false;
};

} // namespace tessaline::ui
