#include "ui/settings_window.h"

#include "app/application.h"
#include "ui/colours.h"
#include "ui/dialogs.h"
#include "ui/guarded.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <functional>

namespace tessaline::ui {

namespace {

QString hexColor(const compare::Rgba& c) {
    return QString::asprintf("#%02x%02x%02x", c.r & 0xff, c.g & 0xff, c.b & 0xff);
}

// Paints a colour button in exactly its colour. The palette alone is not
// enough: styles shade a button's face (a gradient that showed pure blue as
// 129,129,252), while a style sheet's background is painted flat.
void showColour(QPushButton* button, const QColor& colour) {
    setBackground(button, colour);
    button->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; border: 1px solid #5a5a5a; }")
            .arg(colour.name()));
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

SettingsWindow* SettingsWindow::open(app::Application& application, Dialogs& dialogs,
                                     MainWindow& owner) {
    auto* window = new SettingsWindow(application, dialogs, owner);
    window->show();
    window->addCloseButton();
    return window;
}

SettingsWindow::SettingsWindow(app::Application& application, Dialogs& dialogs, MainWindow& owner)
    : QWidget(&owner, Qt::Window), m_app(application), m_dialogs(dialogs), m_owner(owner) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(560, 360);
    setWindowTitle(QStringLiteral("Settings"));
    setWindowIconText(QStringLiteral("Settings"));

    // Label column at x 12 (110 wide), controls at 132, units at 197.
    constexpr int labelX = 12, labelWidth = 110, controlX = 132, unitX = 197;
    auto label = [this](const char* text, int y, int width) {
        auto* l = new QLabel(QString::fromUtf8(text), this);
        l->setGeometry(labelX, y, width, 21);
        l->setAlignment(Qt::AlignCenter);
        return l;
    };

    Label_Resolution = label("Resolution", 30, labelWidth);
    Label_Resolution_u = new QLabel(QStringLiteral("DPI"), this);
    Label_Resolution_u->setGeometry(unitX, 30, 35, 21);
    Label_Resolution_u->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Entry_Resolution = new QLineEdit(QString::fromStdString(m_app.resolution.get()), this);
    Entry_Resolution->setGeometry(controlX, 30, 60, 23);
    connect(Entry_Resolution, &QLineEdit::textEdited, this,
            [this](const QString& text) { m_app.resolution.set(text.toStdString()); });
    // Nothing removes this notification, so it outlives the field it fills.
    m_app.resolution.trace([field = QPointer<QLineEdit>(Entry_Resolution)](const std::string& v) {
        if (field && field->text().toStdString() != v)
            field->setText(QString::fromStdString(v));
    });
    m_owner.watchResolutionField(Entry_Resolution);

    struct ColourRow {
        const char* text;
        QLabel** label;
        QPushButton** button;
        void (SettingsWindow::*pick)();
        const compare::Rgba* colour;
    };
    const ColourRow rows[] = {
        {"Old Color", &Label_Old_Color, &Old_Color_Button, &SettingsWindow::get_Old_Color,
         &m_app.OLD_COLOR},
        {"New Color", &Label_New_Color, &New_Color_Button, &SettingsWindow::get_New_Color,
         &m_app.NEW_COLOR},
        {"Highlight Color", &Label_Highlight_Color, &Highlight_Color_Button,
         &SettingsWindow::get_Highlight_Color, &m_app.HIGHLIGHT_COLOR},
        {"Both Color", &Label_Both_Color, &Both_Color_Button, &SettingsWindow::get_Both_Color,
         &m_app.BOTH_COLOR},
    };
    int y = 64;
    for (const ColourRow& row : rows) {
        *row.label = label(row.text, y, labelWidth);
        auto* button = new QPushButton(this);
        button->setGeometry(controlX, y, 50, 21);
        connect(button, &QPushButton::clicked, this, [this, pick = row.pick] { (this->*pick)(); });
        *row.button = button;
        y += 34;
    }
    for (const ColourRow& row : rows)
        showColour(*row.button, QColor(hexColor(*row.colour)));

    Label_GS_path = label("Ghostscript Path", 200, labelWidth);
    Entry_GS_path = new QLineEdit(QString::fromStdString(m_app.gs_path.get()), this);
    Entry_GS_path->setGeometry(controlX, 200, 300, 23);
    connect(Entry_GS_path, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_app.gs_path.set(QFile::encodeName(text).toStdString());
    });

    Label_SaveConfig = label("Configuration File", 234, 113);
    GEN_SaveConfig = new QPushButton(QStringLiteral("Save"), this);
    GEN_SaveConfig->setGeometry(controlX, 234, 60, 21);
    GEN_SaveConfig->installEventFilter(
        new ReleaseOfButtonOne(GEN_SaveConfig, [this] { m_app.Write_Config_File(); }));

    const std::pair<QWidget*, const char*> tips[] = {
        {Entry_Resolution, "Pixels per inch at which PDF drawings are read."},
        {Old_Color_Button, "Choose the colour of ink only the old drawing has."},
        {New_Color_Button, "Choose the colour of ink only the new drawing has."},
        {Highlight_Color_Button, "Choose the colour of the halo around changes."},
        {Both_Color_Button, "Choose the colour of ink both drawings have."},
        {Entry_GS_path, "The Ghostscript program that reads PDF drawings."},
        {GEN_SaveConfig, "Write these settings to Tessaline.txt in the home folder."},
    };
    for (const auto& [control, tip] : tips)
        control->setToolTip(QString::fromUtf8(tip));
}

void SettingsWindow::addCloseButton() {
    // Centred on the size the window really has once shown.
    GEN_Close = new QPushButton(QStringLiteral("Close"), this);
    GEN_Close->setToolTip(QStringLiteral("Close this window (F2 opens it again)."));
    const QPoint centre(width() / 2, height() - 30);
    GEN_Close->setGeometry(centre.x() - 65, centre.y() - 15, 130, 30);
    connect(GEN_Close, &QPushButton::clicked, this, [this] { Close_Current_Window_Click(); });
    GEN_Close->show();
}

void SettingsWindow::Close_Current_Window_Click() {
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    else
        close();
}

void SettingsWindow::pickColor(compare::Rgba& colour, QPushButton* button) {
    // The chooser runs an event loop of its own, in which this window may be
    // closed and deleted; what is needed after it must not live in the window.
    app::Application& application = m_app;
    MainWindow& owner = m_owner;
    const QPointer<QPushButton> shown(button);
    const std::optional<QColor> chosen = m_dialogs.chooseColor(this, QColor(hexColor(colour)));
    if (!chosen)
        return;
    colour = {chosen->red(), chosen->green(), chosen->blue(), 255};
    if (shown)
        showColour(shown, QColor(hexColor(colour)));
    if (!application.im.empty())
        guarded(owner, [&application] { application.Reload_images(); });
}

void SettingsWindow::get_Old_Color() {
    pickColor(m_app.OLD_COLOR, Old_Color_Button);
}
void SettingsWindow::get_New_Color() {
    pickColor(m_app.NEW_COLOR, New_Color_Button);
}
void SettingsWindow::get_Highlight_Color() {
    pickColor(m_app.HIGHLIGHT_COLOR, Highlight_Color_Button);
}
void SettingsWindow::get_Both_Color() {
    pickColor(m_app.BOTH_COLOR, Both_Color_Button);
}

} // namespace tessaline::ui
