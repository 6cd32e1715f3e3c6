#include "ui/changes_window.h"

#include <QHeaderView>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

namespace tessaline::ui {

namespace {

enum Column { SheetColumn, NumberColumn, SizeColumn, OldColumn, NewColumn, ColumnCount };
// Where a row's change is kept, on its first cell.
constexpr int kSheetRole = Qt::UserRole;
constexpr int kRegionRole = Qt::UserRole + 1;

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
    m_table = new QTableWidget(0, ColumnCount, this);
    m_table->setHorizontalHeaderLabels({QStringLiteral("Sheet"), QStringLiteral("Change"),
                                        QStringLiteral("Size"), QStringLiteral("Old only"),
                                        QStringLiteral("New only")});
    m_table->verticalHeader()->hide();
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->horizontalHeader()->setStretchLastSection(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    layout->addWidget(m_table);
    resize(460, 360);
    // A click, or the arrow keys moving the selection: each shows its change.
    connect(m_table, &QTableWidget::currentCellChanged, this, [this](int row) {
        if (m_marking || row < 0)
            return;
        const QTableWidgetItem* first = m_table->item(row, SheetColumn);
        emit changeChosen(first->data(kSheetRole).toInt(), first->data(kRegionRole).toInt());
    });
}

QString ChangesWindow::sizeText(const compare::SheetBox& box, const std::optional<double>& dpi) {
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
    return {};
}

void ChangesWindow::setChanges(const std::vector<SheetChanges>& sheets) {
    const QSignalBlocker quiet(m_table);
    m_table->clearSpans();
    m_table->setRowCount(0);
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
            m_table->setSpan(row, NumberColumn, 1, ColumnCount - NumberColumn);
            ++row;
            continue;
        }
        for (std::size_t i = 0; i < sheet.regions.size(); ++i) {
            const compare::ChangeRegion& region = sheet.regions[i];
            m_table->insertRow(row);
            QTableWidgetItem* first = cell(QString::number(sheet.sheetIndex + 1), true);
            first->setData(kSheetRole, sheet.sheetIndex);
            first->setData(kRegionRole, static_cast<int>(i));
            m_table->setItem(row, SheetColumn, first);
            m_table->setItem(row, NumberColumn, cell(QString::number(region.number), true));
            m_table->setItem(row, SizeColumn, cell(sizeText(region.box, sheet.dpi), false));
            m_table->setItem(row, OldColumn, cell(QString::number(region.oldOnly), true));
            m_table->setItem(row, NewColumn, cell(QString::number(region.newOnly), true));
            ++row;
        }
    }
    m_table->resizeColumnsToContents();
}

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
