#pragma once

#include "compare/sheet.h"

#include <QWidget>

class QLabel;
class QLineEdit;
class QPushButton;

namespace tessaline::app {
class Application;
}

namespace tessaline::ui {

class Dialogs;

// The General Settings window: the resolution, the four colours and the
// Ghostscript path, edited straight into the application's settings values
// (there is no copy, and closing undoes nothing), and the button that writes
// the settings file. A window of its own, 560 x 360 pixels and not resizable,
// modal for the whole application; it deletes itself when closed.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // A new window, a child window of `owner`, not shown yet. It leaves a
    // change notification on `resolution` behind that outlives it and keeps
    // its field showing the value.
    SettingsWindow(app::Application& application, Dialogs& dialogs, QWidget& owner);

    // Tells resolutionFieldReady, then shows the window.
    void open();

    // The command of "Close": closes the window that holds the input grab,
    // which is this one while it is shown.
    void closeCurrentWindow();
    // The commands of the four colour buttons: the colour chooser, preset to
    // the current colour; a chosen colour is stored with alpha 255 and shown
    // on the button, and when composed sheets exist both drawings are read
    // and compared again at once.
    void chooseOldColor();
    void chooseNewColor();
    void chooseHighlightColor();
    void chooseBothColor();

    // The widgets, in creation order. Children of this window, so they live
    // exactly as long as it does.
    struct Controls {
        QLabel* resolutionLabel = nullptr;
        // "DPI" after the field.
        QLabel* resolutionUnitLabel = nullptr;
        QLineEdit* resolutionField = nullptr;
        QLabel* oldColorLabel = nullptr;
        QPushButton* oldColorButton = nullptr;
        QLabel* newColorLabel = nullptr;
        QPushButton* newColorButton = nullptr;
        QLabel* highlightColorLabel = nullptr;
        QPushButton* highlightColorButton = nullptr;
        QLabel* bothColorLabel = nullptr;
        QPushButton* bothColorButton = nullptr;
        QLabel* ghostscriptLabel = nullptr;
        QLineEdit* ghostscriptField = nullptr;
        QLabel* saveLabel = nullptr;
        QPushButton* saveButton = nullptr;
        // Made once the window is shown: it is centred on the shown size.
        QPushButton* closeButton = nullptr;
    };
    const Controls& controls() const { return m_controls; }

signals:
    // The resolution field is there, for whoever validates what it holds
    // (the main window, which adds a notification of its own on
    // `resolution`).
    void resolutionFieldReady(QLineEdit* field);

private:
    void addCloseButton();
    void pickColor(compare::Rgba& colour, QPushButton* button);

    app::Application& m_app;
    Dialogs& m_dialogs;
    Controls m_controls;
};

} // namespace tessaline::ui
