#pragma once

#include "app/frontend.h"

class QWidget;

namespace tessaline::ui {

// The window's side of the frontend port: status texts let pending paint work
// run, questions and dialogs are Qt's standard ones, parented to the window.
class QtFrontend : public app::Frontend {
public:
    explicit QtFrontend(QWidget* window) : m_window(window) {}

    void status_message(const std::string& text, const std::string& color) override;
    void setStatusText(const std::string& text) override;
    void reset_sheet_numbers() override {}
    void Plot_Data() override {}
    void menu_Mode_Change() override {}
    void message_box(const std::string& title, const std::string& text) override;
    bool message_ask_ok_cancel(const std::string& title, const std::string& text) override;
    std::string askSaveFileName(const std::string& initialFolder,
                                const std::string& initialName) override;
    std::string askSettingsFileName(const std::string& initialFolder) override;

private:
    QWidget* m_window;
};

} // namespace tessaline::ui
