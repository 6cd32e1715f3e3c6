#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace tessaline::ui {

// Every modal question the window asks goes through here, so tests can script
// the answers instead of blocking on a real dialog.
class Dialogs {
public:
    virtual ~Dialogs() = default;

    // The open-file dialog. `filters` are Qt name filters ("PDF Files (*.pdf)").
    // Returns "" when cancelled.
    virtual QString openFile(QWidget* parent, const QString& title, const QString& folder,
                             const QStringList& filters) = 0;
    // The folder chooser, opening in `folder`. Returns "" when cancelled.
    virtual QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) = 0;
    // The save-file dialog with one file type. Returns "" when cancelled.
    virtual QString saveFile(QWidget* parent, const QString& folder, const QString& name,
                             const QString& filter, const QString& defaultSuffix) = 0;
    // The colour chooser preset to `initial`; nothing when cancelled.
    virtual std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) = 0;
    virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
    // True for OK, false for Cancel or a closed box.
    virtual bool askOkCancel(QWidget* parent, const QString& title, const QString& text) = 0;
    // Opens an address in the user's web browser.
    virtual bool openUrl(const QString& url) = 0;
};

// Qt's standard dialogs.
class QtDialogs : public Dialogs {
public:
    QString openFile(QWidget* parent, const QString& title, const QString& folder,
                     const QStringList& filters) override;
    QString chooseFolder(QWidget* parent, const QString& title, const QString& folder) override;
    QString saveFile(QWidget* parent, const QString& folder, const QString& name,
                     const QString& filter, const QString& defaultSuffix) override;
    std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) override;
    void information(QWidget* parent, const QString& title, const QString& text) override;
    bool askOkCancel(QWidget* parent, const QString& title, const QString& text) override;
    bool openUrl(const QString& url) override;
};

} // namespace tessaline::ui
