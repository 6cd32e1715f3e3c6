/*
 * Builds the List of Changes window: a table of change rows and a table of sheets, on two tabs.
 * setChanges rebuilds both tables from the SheetChanges it is given. It keeps each row's sheet
 * index and region index as data on the row's first cell. Choosing a row reads that data back and
 * emits changeChosen or sheetChosen. markCurrent and markSheet select a row on the main window's
 * behalf, and raise m_marking meanwhile, so that the selection handlers do not ask again to show
 * what is already on show.
 */
#include "ui/changes_window.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace tessaline::ui {

namespace {

// The enum order is the column order. WordsColumn also serves as the column count when no sheet
// has words; ColumnCount is the count when one does.
enum Column {
    SheetColumn,
    NumberColumn,
    SizeColumn,
    OldColumn,
    NewColumn,
    WordsColumn,
    ColumnCount
};
enum SheetsColumn { SheetNumberColumn, NameColumn, StatusColumn, SheetsColumnCount };
// Where a row's change is kept, on its first cell.
constexpr int kSheetRole = Qt::UserRole;
// Rows of the sheets view carry only kSheetRole. Rows of the changes table carry both roles, a
// whole-sheet row with region 0.
constexpr int kRegionRole = Qt::UserRole + 1;

// A cell is selectable but has no ItemIsEditable flag, so the tables cannot be typed into. Numbers
// are right-aligned so that their digits line up.
QTableWidgetItem* cell(const QString& text, bool number) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
    if (number)
        item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return item;
}

} // namespace

ChangesWindow::ChangesWindow(QWidget* owner) : QWidget(owner, Qt::Window) {
    setWindowTitle(QStringLiteral("List of Changes"));
    // The words' column is there only while a sheet has words.
    m_table = new QTableWidget(0, WordsColumn, this);
    // Only five labels are given: the Words header is set by setChanges when it adds that column.
    m_table->setHorizontalHeaderLabels({QStringLiteral("Sheet"), QStringLiteral("Change"),
                                        QStringLiteral("Size"), QStringLiteral("Old only"),
                                        QStringLiteral("New only")});
    m_table->verticalHeader()->hide();
    // With whole-row, single selection, each choice moves the current cell to one row, which the
    // handlers below turn into one signal.
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_sheets = new QTableWidget(0, SheetsColumnCount, this);
    m_sheets->setHorizontalHeaderLabels(
        {QStringLiteral("Sheet"), QStringLiteral("Name"), QStringLiteral("Status")});
    m_sheets->verticalHeader()->hide();
    m_sheets->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_sheets->setSelectionMode(QAbstractItemView::SingleSelection);
    m_sheets->horizontalHeader()->setStretchLastSection(true);
    m_tabs = new QTabWidget(this);
    m_tabs->addTab(m_table, QStringLiteral("Changes"));
    m_tabs->addTab(m_sheets, QStringLiteral("Sheets"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_tabs);
    resize(460, 360);
    // A click, or the arrow keys moving the selection: each shows its change.
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) {
        // The row is negative when no cell is current, as after the rows are cleared. m_marking
        // stops rows selected by markCurrent from being asked for again.
        if (m_marking || row < 0)
            return;
        // Every row, a whole-sheet row too, has an item in SheetColumn holding both roles, so this
        // item is always there.
        const QTableWidgetItem* first = m_table->item(row, SheetColumn);
        emit changeChosen(first->data(kSheetRole).toInt(), first->data(kRegionRole).toInt());
    });
    connect(m_sheets, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (m_marking || row < 0)
            return;
        // The sheet index comes from the cell's data, not from the row number.
        emit sheetChosen(m_sheets->item(row, SheetNumberColumn)->data(kSheetRole).toInt());
    });
}

// A one-sided sheet returns its word at once, whatever its regions. Otherwise, 2 listed regions
// and 3 unlisted on a moved pair read "moved, changed (5 changes)", and one change reads "changed
// (1 change)".
QString ChangesWindow::sheetStatus(const SheetChanges& sheet) {
    QString status;
    switch (sheet.presence) {
    case app::SheetPresence::NewOnly:
        return QStringLiteral("added");
    case app::SheetPresence::OldOnly:
        return QStringLiteral("removed");
    case app::SheetPresence::Both:
        break;
    }
    // The sum is 64-bit because `unlisted` is.
    const std::int64_t changes = static_cast<std::int64_t>(sheet.regions.size()) + sheet.unlisted;
    if (changes > 0)
        status = QStringLiteral("changed (%1 change%2)")
                     .arg(changes)
                     .arg(changes == 1 ? QString() : QStringLiteral("s"));
    else if (sheet.sizesDiffer)
        status = QStringLiteral("changed (sizes differ)");
    else
        status = QStringLiteral("unchanged");
    return sheet.moved ? QStringLiteral("moved, ") + status : status;
}

void ChangesWindow::fillSheets(const std::vector<SheetChanges>& sheets) {
    // The blocker keeps the rebuild from firing currentCellChanged, so refilling emits no
    // sheetChosen.
    const QSignalBlocker quiet(m_sheets);
    m_sheets->setRowCount(0);
    bool named = false;
    for (const SheetChanges& sheet : sheets) {
        const int row = m_sheets->rowCount();
        m_sheets->insertRow(row);
        QTableWidgetItem* first = cell(QString::number(sheet.sheetIndex + 1), true);
        // markSheet and the selection handler find a sheet's row by this data, so the row order
        // need not follow the sheet index.
        first->setData(kSheetRole, sheet.sheetIndex);
        m_sheets->setItem(row, SheetNumberColumn, first);
        m_sheets->setItem(row, NameColumn, cell(sheet.name, false));
        m_sheets->setItem(row, StatusColumn, cell(sheetStatus(sheet), false));
        named = named || !sheet.name.isEmpty();
    }
    // Sheets paired by position have no names of their own.
    m_sheets->setColumnHidden(NameColumn, !named);
    // Widths are fitted after all rows are in, once and not row by row.
    m_sheets->resizeColumnsToContents();
}

void ChangesWindow::markSheet(int sheetIndex) {
    // setCurrentCell fires currentCellChanged, and the handler runs while the flag is still up.
    // When no row holds the sheet, the selection stays as it was.
    m_marking = true;
    for (int row = 0; row < m_sheets->rowCount(); ++row)
        if (m_sheets->item(row, SheetNumberColumn)->data(kSheetRole).toInt() == sheetIndex) {
            m_sheets->setCurrentCell(row, SheetNumberColumn);
            break;
        }
    m_marking = false;
}

QString ChangesWindow::sizeText(const compare::SheetBox& box, const std::optional<double>& dpi) {
    // 25.4 mm to the inch: a box 300 px wide at 150 dpi is 300 × 25.4 / 150 = 50.8 mm. A missing
    // or non-positive resolution falls back to pixels.
    if (dpi && *dpi > 0)
        return QStringLiteral("%1 x %2 mm")
            .arg(box.width * 25.4 / *dpi, 0, 'f', 1)
            .arg(box.height * 25.4 / *dpi, 0, 'f', 1);
    return QStringLiteral("%1 x %2 px").arg(box.width).arg(box.height);
}

QString ChangesWindow::wholeSheetText(app::SheetPresence presence) {
    switch (presence) {
    case app::SheetPresence::OldOnly:
        return QStringLiteral("old sheet only (whole sheet)");
    case app::SheetPresence::NewOnly:
        return QStringLiteral("new sheet only (whole sheet)");
    case app::SheetPresence::Both:
        break;
    }
    // Reached only for Both, which gives an empty text.
    return {};
}

void ChangesWindow::setChanges(const std::vector<SheetChanges>& sheets) {
    // Signals stay blocked through the rebuild. clearSpans removes the spans of earlier
    // whole-sheet rows before the rows go, so no span is carried over onto a new row.
    const QSignalBlocker quiet(m_table);
    m_table->clearSpans();
    m_table->setRowCount(0);
    // One sheet with words adds the Words column for all of them. Rows of sheets without words
    // leave its cell empty.
    const bool anyWords = std::any_of(sheets.begin(), sheets.end(),
                                      [](const SheetChanges& s) { return s.words.has_value(); });
    m_table->setColumnCount(anyWords ? ColumnCount : WordsColumn);
    if (anyWords)
        m_table->setHorizontalHeaderItem(WordsColumn,
                                         new QTableWidgetItem(QStringLiteral("Words")));
    int row = 0;
    for (const SheetChanges& sheet : sheets) {
        if (sheet.presence != app::SheetPresence::Both) {
            // No size or pixel counts of its own: one text across those
            // columns, so the row reads "Sheet 3: new sheet only (whole sheet)".
            m_table->insertRow(row);
            QTableWidgetItem* first = cell(QString::number(sheet.sheetIndex + 1), true);
            first->setData(kSheetRole, sheet.sheetIndex);
            first->setData(kRegionRole, 0);
            m_table->setItem(row, SheetColumn, first);
            m_table->setItem(row, NumberColumn, cell(wholeSheetText(sheet.presence), false));
            // The span runs from NumberColumn to the last column: 4 columns without words, 5 with
            // them.
            m_table->setSpan(row, NumberColumn, 1, m_table->columnCount() - NumberColumn);
            ++row;
            continue;
        }
        for (std::size_t i = 0; i < sheet.regions.size(); ++i) {
            const compare::ChangeRegion& region = sheet.regions[i];
            m_table->insertRow(row);
            QTableWidgetItem* first = cell(QString::number(sheet.sheetIndex + 1), true);
            first->setData(kSheetRole, sheet.sheetIndex);
            // The region role is the index into sheet.regions, which is what changeChosen sends;
            // the number shown is region.number.
            first->setData(kRegionRole, static_cast<int>(i));
            m_table->setItem(row, SheetColumn, first);
            m_table->setItem(row, NumberColumn, cell(QString::number(region.number), true));
            m_table->setItem(row, SizeColumn, cell(sizeText(region.box, sheet.dpi), false));
            m_table->setItem(row, OldColumn, cell(QString::number(region.oldOnly), true));
            m_table->setItem(row, NewColumn, cell(QString::number(region.newOnly), true));
            // Words pair with regions by index. A shorter words list leaves the Words cell empty
            // for the regions beyond it.
            if (sheet.words && i < sheet.words->regions.size()) {
                const text::RegionWords& words = sheet.words->regions[i];
                QTableWidgetItem* item = cell(QString::fromStdString(words.change), false);
                item->setToolTip(QStringLiteral("Old: %1\nNew: %2")
                                     .arg(QString::fromStdString(words.oldText),
                                          QString::fromStdString(words.newText)));
                m_table->setItem(row, WordsColumn, item);
            }
            ++row;
        }
    }
    m_table->resizeColumnsToContents();
    // The sheets view is rebuilt from the same list, so both tabs always show one run.
    fillSheets(sheets);
}

// A row matches only when both roles match. A whole-sheet row matches with regionIndex 0. The flag
// works as in markSheet.
void ChangesWindow::markCurrent(int sheetIndex, int regionIndex) {
    m_marking = true;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* first = m_table->item(row, SheetColumn);
        if (first->data(kSheetRole).toInt() == sheetIndex &&
            first->data(kRegionRole).toInt() == regionIndex) {
            m_table->setCurrentCell(row, SheetColumn);
            break;
        }
    }
    m_marking = false;
}

} // namespace tessaline::ui
