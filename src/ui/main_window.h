#pragma once

#include "app/frontend.h"
#include "compare/sheet.h"

#include <QMainWindow>
#include <QPointer>
#include <QString>
#include <exception>
#include <iostream>

class QAction;
class QActionGroup;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QRadioButton;
class QWidget;

namespace tessaline::app {
class Application;
}
namespace tessaline::view {
class CanvasImage;
}

namespace tessaline::ui {

class Dialogs;

// The main window. Every control sits at absolute pixel coordinates worked out
// from the client area's size (the window below its menu bar); the layout is
// redone when that size changes by more than 10 pixels, or when forced.
class MainWindow : public QMainWindow, public app::Frontend {
    Q_OBJECT
public:
    MainWindow(app::Application& application, Dialogs& dialogs, QWidget* parent = nullptr);
    ~MainWindow() override;

    // --- the port the application reports through -------------------------
    void status_message(const std::string& text, const std::string& color) override;
    void setStatusText(const std::string& text) override;
    void reset_sheet_numbers() override;
    void Plot_Data() override;
    void menu_Mode_Change() override;
    void message_box(const std::string& title, const std::string& text) override;
    bool message_ask_ok_cancel(const std::string& title, const std::string& text) override;
    std::string askSaveFileName(const std::string& initialFolder,
                                const std::string& initialName) override;
    std::string askSettingsFileName(const std::string& initialFolder) override;

    // --- layout, refresh and validation -----------------------------------
    // Lays the window out when the client area changed by more than 10
    // pixels since the last layout, or always when `update` is true.
    void Master_Configure(bool update = false);
    void menu_View_Refresh();
    // 0 valid, 2 a number of 0 or less, 3 not a number.
    int Entry_Resolution_Check();
    // Colours `field` and the status bar after a check; returns the number
    // of errors found (used by callers that pass `newValue` 2).
    int entry_set(QLineEdit* field, int calc_flag, int newValue);
    int Check_All_Variables();

    // --- menus, keys and drops ---------------------------------------------
    void menu_File_Open_IMAGE_File_old();
    void menu_File_Open_IMAGE_File_new();
    void menu_File_Quit();
    void Quit_Click();
    void menu_Help_About();
    void menu_Help_Web();
    void page_up();   // the next sheet (Page Down)
    void page_down(); // the previous sheet (Page Up)
    void KEY_F1() { menu_Help_About(); }
    void KEY_F2();
    void KEY_F3();
    void KEY_F5() { menu_View_Refresh(); }
    // A drop of local files onto a target of the new (old) side.
    void drop_new(const QStringList& paths);
    void drop_old(const QStringList& paths);
    // The About box's text.
    QString aboutText() const;

    // --- the General Settings window ---------------------------------------
    // Opens the modal settings window and returns once it is built.
    void GEN_Settings_Window();
    // The change notification of `resolution` that every opening adds.
    void Entry_Resolution_Callback();
    // Destroys the window that holds the input grab: the settings window.
    void Close_Current_Window_Click();
    void get_Old_Color();
    void get_New_Color();
    void get_Highlight_Color();
    void get_Both_Color();

    // The status bar's background colour name ("white", "yellow", "red"), or
    // "" before the first writer coloured it.
    QString statusColor() const { return m_statusColor; }
    QWidget* clientArea() const { return m_client; }

    // --- controls, in creation order --------------------------------------
    QWidget* PreviewCanvas_frame = nullptr;
    view::CanvasImage* Zoom_Canvas = nullptr;
    QLabel* statusbar = nullptr;
    QPushButton* Open_New_Button = nullptr;
    QPushButton* Open_Old_Button = nullptr;
    QPushButton* Clear_Image_Button = nullptr;
    QPushButton* Reload_Image_Button = nullptr;
    QPushButton* Swap_Image_Button = nullptr;
    QLabel* Label_highlight = nullptr;
    QCheckBox* Checkbutton_highlight = nullptr;
    QFrame* separator2 = nullptr;
    QLabel* Label_Display_Ops = nullptr;
    QRadioButton* Radio_Image_Old = nullptr;
    QRadioButton* Radio_Image_New = nullptr;
    QRadioButton* Radio_Image_Comb = nullptr;
    QLabel* Label_Old_File_Name = nullptr;
    QLabel* Label_New_File_Name = nullptr;
    QLineEdit* Text_Old_File = nullptr;
    QLineEdit* Text_New_File = nullptr;
    // The resolution field that validation colours: a hidden one of the main
    // window until the General Settings window points it at its own. Guarded:
    // after that window closes it names a destroyed field, and reads as null.
    QPointer<QLineEdit> Entry_Resolution;

    // The settings window's widgets, pointed at anew by every opening.
    QPointer<QWidget> settingsWindow;
    QPointer<QLabel> Label_Resolution, Label_Resolution_u, Label_Old_Color, Label_New_Color,
        Label_Highlight_Color, Label_Both_Color, Label_GS_path, Label_SaveConfig;
    QPointer<QPushButton> Old_Color_Button, New_Color_Button, Highlight_Color_Button,
        Both_Color_Button, GEN_SaveConfig, GEN_Close;
    QPointer<QLineEdit> Entry_GS_path;

    QMenu* top_File = nullptr;
    QMenu* top_Sheet = nullptr;
    QMenu* top_View = nullptr;
    QMenu* top_Settings = nullptr;
    QMenu* top_Help = nullptr;
    QActionGroup* sheetGroup = nullptr;

    // The client size at the last layout.
    int w = 0;
    int h = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildMenus();
    void setStatusColor(const QString& color);
    void openImageFile(bool oldSide);
    void placeLeftColumn(bool shown);
    void placeFileRows(bool shown, int width, int height);
    void pickColor(compare::Rgba& colour, QPushButton* button);
    // Runs an action started by the user; a failure inside it (memory
    // exhausted while composing, a save that failed) is reported instead of
    // crossing the event loop.
    template <typename F>
    void guarded(F&& action) {
        try {
            action();
        } catch (const std::exception& e) {
            std::cerr << e.what() << std::endl;
            status_message(e.what(), "red");
        }
    }

    app::Application& m_app;
    Dialogs& m_dialogs;
    QWidget* m_client = nullptr;
    QString m_statusColor;
};

// The built-in 16 x 16 window icon.
QIcon builtInIcon();

} // namespace tessaline::ui
