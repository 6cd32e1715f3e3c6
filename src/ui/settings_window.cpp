// The General Settings window: the resolution, the four colours and the
// Ghostscript path, edited straight into the settings values, and the button
// that writes the settings file.

#include "app/application.h"
#include "ui/colours.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>

namespace tessaline::ui {

namespace {

QString hexColor(const compare::Rgba& c) {
    return QString::asprintf("#%02x%02x%02x", c.r & 0xff, c.g & 0xff, c.b & 0xff);
}

// Calls `action` when mouse button 1 is released over the watched button;
// nothing else (no key, no other button) triggers it.
class ReleaseOfButtonOne : public QObject {
public:
    ReleaseOfButtonOne(QObject* parent, std::function<void()> action)
        : QObject(parent), m_action(std::move(action)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease &&
            static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton)
            m_action();
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> m_action;
};

} // namespace

void MainWindow::GEN_Settings_Window() {
    auto* window = new QWidget(this, Qt::Window);
    settingsWindow = window;
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowModality(Qt::ApplicationModal);
    window->setFixedSize(560, 360);
    window->setWindowTitle(QStringLiteral("Settings"));
    window->setWindowIconText(QStringLiteral("Settings"));

    // Label column at x 12 (110 wide), controls at 132, units at 197.
    constexpr int labelX = 12, labelWidth = 110, controlX = 132, unitX = 197;
    auto label = [&](const char* text, int y, int width) {
        auto* l = new QLabel(QString::fromUtf8(text), window);
        l->setGeometry(labelX, y, width, 21);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };

    Label_Resolution = label("Resolution", 30, labelWidth);
    Label_Resolution_u = new QLabel(QStringLiteral("DPI"), window);
    Label_Resolution_u->setGeometry(unitX, 30, 35, 21);
    Label_Resolution_u->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    auto* resolutionField = new QLineEdit(QString::fromStdString(m_app.resolution.get()), window);
    resolutionField->setGeometry(controlX, 30, 60, 23);
    connect(resolutionField, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_app.resolution.set(text.toStdString()); });
    m_app.resolution.trace([field = QPointer<QLineEdit>(resolutionField)](const std::string& v) {
        if (field && field->text().toStdString() != v)
            field->setText(QString::fromStdString(v));
    });
    Entry_Resolution = resolutionField;
    m_app.resolution.trace([this](const std::string&) { Entry_Resolution_Callback(); });
    entry_set(Entry_Resolution, Entry_Resolution_Check(), 2);

    struct ColourRow {
        const char* text;
        QPointer<QLabel>* label;
        QPointer<QPushButton>* button;
        void (MainWindow::*pick)();
        compare::Rgba* colour;
    };
    const ColourRow rows[] = {
        {"Old Color", &Label_Old_Color, &Old_Color_Button, &MainWindow::get_Old_Color,
         &m_app.OLD_COLOR},
        {"New Color", &Label_New_Color, &New_Color_Button, &MainWindow::get_New_Color,
         &m_app.NEW_COLOR},
        {"Highlight Color", &Label_Highlight_Color, &Highlight_Color_Button,
         &MainWindow::get_Highlight_Color, &m_app.HIGHLIGHT_COLOR},
        {"Both Color", &Label_Both_Color, &Both_Color_Button, &MainWindow::get_Both_Color,
         &m_app.BOTH_COLOR},
    };
    int y = 64;
    for (const ColourRow& row : rows) {
        *row.label = label(row.text, y, labelWidth);
        auto* button = new QPushButton(window);
        button->setGeometry(controlX, y, 50, 21);
        connect(button, &QPushButton::clicked, this, [this, pick = row.pick] { (this->*pick)(); });
        *row.button = button;
        y += 34;
    }
    for (const ColourRow& row : rows)
        setBackground(*row.button, QColor(hexColor(*row.colour)));

    Label_GS_path = label("Ghostscript Path", 200, labelWidth);
    Entry_GS_path = new QLineEdit(QString::fromStdString(m_app.gs_path.get()), window);
    Entry_GS_path->setGeometry(controlX, 200, 300, 23);
    connect(Entry_GS_path, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_app.gs_path.set(QFile::encodeName(text).toStdString());
    });

    Label_SaveConfig = label("Configuration File", 234, 113);
    GEN_SaveConfig = new QPushButton(QStringLiteral("Save"), window);
    GEN_SaveConfig->setGeometry(controlX, 234, 60, 21);
    GEN_SaveConfig->installEventFilter(
        new ReleaseOfButtonOne(GEN_SaveConfig, [this] { m_app.Write_Config_File(); }));

    window->show();
    GEN_Close = new QPushButton(QStringLiteral("Close"), window);
    const QPoint centre(window->width() / 2, window->height() - 30);
    GEN_Close->setGeometry(centre.x() - 65, centre.y() - 15, 130, 30);
    connect(GEN_Close, &QPushButton::clicked, this, [this] { Close_Current_Window_Click(); });
    GEN_Close->show();
}

void MainWindow::Entry_Resolution_Callback() {
    entry_set(Entry_Resolution, Entry_Resolution_Check(), 1);
}

void MainWindow::Close_Current_Window_Click() {
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    else if (settingsWindow)
        settingsWindow->close();
}

void MainWindow::pickColor(compare::Rgba& colour, QPushButton* button) {
    const std::optional<QColor> chosen =
        m_dialogs.chooseColor(settingsWindow, QColor(hexColor(colour)));
    if (!chosen)
        return;
    colour = {chosen->red(), chosen->green(), chosen->blue(), 255};
    if (button)
        setBackground(button, QColor(hexColor(colour)));
    if (!m_app.im.empty())
        guarded([this] { m_app.Reload_images(); });
}

void MainWindow::get_Old_Color() {
    pickColor(m_app.OLD_COLOR, Old_Color_Button);
}
void MainWindow::get_New_Color() {
    pickColor(m_app.NEW_COLOR, New_Color_Button);
}
void MainWindow::get_Highlight_Color() {
    pickColor(m_app.HIGHLIGHT_COLOR, Highlight_Color_Button);
}
void MainWindow::get_Both_Color() {
    pickColor(m_app.BOTH_COLOR, Both_Color_Button);
}

} // namespace tessaline::ui
