#pragma once

#include <QMainWindow>

namespace tessaline::app {
class Application;
}

namespace tessaline::ui {

// The main window: titled with the version, at least 780 x 540, with the
// program's icon.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(app::Application& application, QWidget* parent = nullptr);

private:
    app::Application& m_app;
};

// The built-in 16 x 16 window icon.
QIcon builtInIcon();

} // namespace tessaline::ui
