/*
 * Implements the app's frontend hooks with Qt. A status message only runs pending events, without
 * user input; some hooks do nothing. Message boxes and file dialogs are Qt's standard ones,
 * parented to m_window so they sit over it.
 */
#include "ui/qt_frontend.h"

#include <QCoreApplication>
#include <QFileDialog>
#include <QMessageBox>
#include <QWidget>

namespace tessaline::ui {

namespace {
QString q(const std::string& text) {
    return QString::fromStdString(text);
}
} // namespace

// Both arguments are ignored; no text is shown here.
void QtFrontend::status_message(const std::string&, const std::string&) {
    // Let the new text and any pending redraw appear during long work, without
    // taking user input in the middle of it.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtFrontend::setStatusText(const std::string&) {}

void QtFrontend::message_box(const std::string& title, const std::string& text) {
    QMessageBox::information(m_window, q(title), q(text));
}

bool QtFrontend::message_ask_ok_cancel(const std::string& title, const std::string& text) {
    return QMessageBox::question(m_window, q(title), q(text),
                                 QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

std::string QtFrontend::askSaveFileName(const std::string& initialFolder,
                                        const std::string& initialName) {
    // The default suffix makes a typed name "plan" come back as "plan.tif". Cancel, or no
    // selection, gives an empty string.
    QFileDialog dialog(m_window);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDirectory(q(initialFolder));
    dialog.setNameFilter(QStringLiteral("TIFF Image (*.tif)"));
    dialog.setDefaultSuffix(QStringLiteral("tif"));
    dialog.selectFile(q(initialName));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first().toStdString();
}

std::string QtFrontend::askSettingsFileName(const std::string& initialFolder) {
    // A cancelled dialog gives an empty QString, and so an empty std::string.
    return QFileDialog::getOpenFileName(m_window, QString(), q(initialFolder),
                                        QStringLiteral("Settings Files (*.txt);;All Files (*)"))
        .toStdString();
}

} // namespace tessaline::ui
