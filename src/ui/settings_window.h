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
class MainWindow;

// The General Settings window: the resolution, the four colours and the
// Ghostscript path, edited straight into the application's settings values
// (there is no copy, and closing undoes nothing), and the button that writes
// the settings file. A window of its own, 560 x 360 pixels and not resizable,
// modal for the whole application; it deletes itself when closed.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    // Builds a new window as a child window of `owner`, shows it and returns
    // it. Every call leaves two more change notifications on `resolution`
    // behind, which outlive the window: one keeps its field showing the
    // value, the other validates it (MainWindow::watchResolutionField).
    static SettingsWindow* open(app::Application& application, Dialogs& dialogs, MainWindow& owner);

    // The command of "Close": closes the window that holds the input grab,
    // which is this one while it is shown.
    void Close_Current_Window_Click();
    // The commands of the four colour buttons: the colour chooser, preset to
    // the current colour; a chosen colour is stored with alpha 255 and shown
    // on the button, and when composed sheets exist both drawings are read
    // and compared again at once.
    void get_Old_Color();
    void get_New_Color();
    void get_Highlight_Color();
    void get_Both_Color();

    // The widgets, in creation order. Children of this window, so they live
    // exactly as long as it does. Positions are in pixels within the window.
    QLabel* Label_Resolution = nullptr;
    QLabel* Label_Resolution_u = nullptr;
    QLineEdit* Entry_Resolution = nullptr;
    QLabel* Label_Old_Color = nullptr;
    QPushButton* Old_Color_Button = nullptr;
    QLabel* Label_New_Color = nullptr;
    QPushButton* New_Color_Button = nullptr;
    QLabel* Label_Highlight_Color = nullptr;
    QPushButton* Highlight_Color_Button = nullptr;
    QLabel* Label_Both_Color = nullptr;
    QPushButton* Both_Color_Button = nullptr;
    QLabel* Label_GS_path = nullptr;
    QLineEdit* Entry_GS_path = nullptr;
    QLabel* Label_SaveConfig = nullptr;
    QPushButton* GEN_SaveConfig = nullptr;
    // Made once the window is shown: it is centred on the shown size.
    QPushButton* GEN_Close = nullptr;

private:
    SettingsWindow(app::Application& application, Dialogs& dialogs, MainWindow& owner);
    void addCloseButton();
    void pickColor(compare::Rgba& colour, QPushButton* button);

    app::Application& m_app;
    Dialogs& m_dialogs;
    MainWindow& m_owner;
};

} // namespace tessaline::ui
