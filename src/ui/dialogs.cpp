/*
 * Answers each Dialogs question with one blocking Qt standard dialog or message box, turning a
 * cancel into an empty string, nothing or false.
 */
#include "ui/dialogs.h"

#include <QColorDialog>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QUrl>

namespace tessaline::ui {

QString QtDialogs::openFile(QWidget* parent, const QString& title, const QString& folder,
                            const QStringList& filters) {
    // Qt takes several name filters as one string joined by ";;".
    return QFileDialog::getOpenFileName(parent, title, folder, filters.join(QStringLiteral(";;")));
}

QString QtDialogs::chooseFolder(QWidget* parent, const QString& title, const QString& folder) {
    return QFileDialog::getExistingDirectory(parent, title, folder);
}

QString QtDialogs::saveFile(QWidget* parent, const QString& folder, const QString& name,
                            const QString& filter, const QString& defaultSuffix) {
    // A dialog object rather than the static getSaveFileName, which takes no default suffix.
    QFileDialog dialog(parent);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(folder);
    dialog.setNameFilter(filter);
    dialog.setDefaultSuffix(defaultSuffix);
    dialog.selectFile(name);
    // An empty QString for a rejected dialog or one with no file chosen; otherwise the first file
    // chosen.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

std::optional<QColor> QtDialogs::chooseColor(QWidget* parent, const QColor& initial) {
    const QColor chosen = QColorDialog::getColor(initial, parent);
    // QColorDialog::getColor gives an invalid colour when cancelled.
    if (!chosen.isValid())
        return std::nullopt;
    return chosen;
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
    QMessageBox::information(parent, title, text);
}

bool QtDialogs::askOkCancel(QWidget* parent, const QString& title, const QString& text) {
    // OK is the default button; any other answer, closing the box included, gives false.
    return QMessageBox::question(parent, title, text, QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Ok) == QMessageBox::Ok;
}

bool QtDialogs::openUrl(const QString& url) {
    return QDesktopServices::openUrl(QUrl(url));
}

} // namespace tessaline::ui
