/*
 * Builds the General Settings window: a fixed-size, application-modal window with the resolution
 * field, four colour buttons, the Ghostscript path field and a save button. The fields write their
 * settings on each user edit, and a trace writes resolution changes made elsewhere back into the
 * field. The colour buttons open a chooser through Dialogs, store the pick in the settings,
 * repaint the button, and recompose the drawings when a comparison exists. After construction,
 * open must be called: it hands the resolution field to the main window, shows the window, and
 * only then adds the Close button sized to it.
 */
#include "ui/settings_window.h"

#include "app/application.h"
#include "ui/colours.h"
#include "ui/dialogs.h"
#include "ui/guarded.h"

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

// Each channel is masked to its low 8 bits and alpha is dropped: {255, 128, 0, ...} gives
// "#ff8000".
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
    // The base result is returned, so the release still reaches the button.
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

void SettingsWindow::open() {
    // Emitted before show, so the main window checks and colours the field before it appears.
    emit resolutionFieldReady(m_controls.resolutionField);
    show();
    addCloseButton();
}

SettingsWindow::SettingsWindow(app::Application& application, Dialogs& dialogs, QWidget& owner)
    : QWidget(&owner, Qt::Window), m_app(application), m_dialogs(dialogs) {
    // Closing deletes the window, which is why pickColor copies what it needs first. Application
    // modality blocks input to the main window meanwhile.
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

    m_controls.resolutionLabel = label("Resolution", 30, labelWidth);
    m_controls.resolutionUnitLabel = new QLabel(QStringLiteral("DPI"), this);
    m_controls.resolutionUnitLabel->setGeometry(unitX, 30, 35, 21);
    m_controls.resolutionUnitLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_controls.resolutionField =
        new QLineEdit(QString::fromStdString(m_app.settings().resolutionText.get()), this);
    m_controls.resolutionField->setGeometry(controlX, 30, 60, 23);
    // textEdited is emitted only for user edits and not by setText, so the trace's setText does
    // not write the setting back.
    connect(m_controls.resolutionField, &QLineEdit::textEdited, this, [this](const QString& text) {
        m_app.settings().resolutionText.set(text.toStdString());
    });
    // Nothing removes this notification, so it outlives the field it fills.
    m_app.settings().resolutionText.trace(
        [field = QPointer<QLineEdit>(m_controls.resolutionField)](const std::string& v) {
            // The comparison skips the user's own edit when it traces back with the same text, so
            // setText does not move the cursor while typing. The QPointer is null once the field
            // is deleted.
            if (field && field->text().toStdString() != v)
                field->setText(QString::fromStdString(v));
        });

    // One colour row: where to store its label and button, the member that picks its colour, and
    // the setting's colour.
    struct ColourRow {
        const char* text;
        QLabel** label;
        QPushButton** button;
        void (SettingsWindow::*pick)();
        const compare::Rgba* colour;
    };
    const ColourRow rows[] = {
        {"Old Color", &m_controls.oldColorLabel, &m_controls.oldColorButton,
         &SettingsWindow::chooseOldColor, &m_app.settings().oldColor},
        {"New Color", &m_controls.newColorLabel, &m_controls.newColorButton,
         &SettingsWindow::chooseNewColor, &m_app.settings().newColor},
        {"Highlight Color", &m_controls.highlightColorLabel, &m_controls.highlightColorButton,
         &SettingsWindow::chooseHighlightColor, &m_app.settings().highlightColor},
        {"Both Color", &m_controls.bothColorLabel, &m_controls.bothColorButton,
         &SettingsWindow::chooseBothColor, &m_app.settings().bothColor},
    };
    // Rows stand 34 px apart, at y 64, 98, 132 and 166; the Ghostscript row follows at 200.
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

    m_controls.ghostscriptLabel = label("Ghostscript Path", 200, labelWidth);
    m_controls.ghostscriptField =
        new QLineEdit(QString::fromStdString(m_app.settings().ghostscriptPath.get()), this);
    m_controls.ghostscriptField->setGeometry(controlX, 200, 300, 23);
    connect(m_controls.ghostscriptField, &QLineEdit::textEdited, this, [this](const QString& text) {
        // Stored as the system's bytes for the path, like qt_text.h's fileName.
        m_app.settings().ghostscriptPath.set(QFile::encodeName(text).toStdString());
    });

    m_controls.saveLabel = label("Configuration File", 234, 113);
    m_controls.saveButton = new QPushButton(QStringLiteral("Save"), this);
    m_controls.saveButton->setGeometry(controlX, 234, 60, 21);
    // The filter is a child of the button and is deleted with it. Saving runs on a left-button
    // release, not on clicked, so the keyboard does not save.
    m_controls.saveButton->installEventFilter(
        new ReleaseOfButtonOne(m_controls.saveButton, [this] { m_app.writeSettingsFile(); }));

    const std::pair<QWidget*, const char*> tips[] = {
        {m_controls.resolutionField, "Pixels per inch at which PDF drawings are read."},
        {m_controls.oldColorButton, "Choose the colour of ink only the old drawing has."},
        {m_controls.newColorButton, "Choose the colour of ink only the new drawing has."},
        {m_controls.highlightColorButton, "Choose the colour of the halo around changes."},
        {m_controls.bothColorButton, "Choose the colour of ink both drawings have."},
        {m_controls.ghostscriptField, "The Ghostscript program that reads PDF drawings."},
        {m_controls.saveButton, "Write these settings to Tessaline.txt in the home folder."},
    };
    for (const auto& [control, tip] : tips)
        control->setToolTip(QString::fromUtf8(tip));
}

// For the fixed 560×360 size the centre is (280, 330), so the button covers 215..345 by 315..345.
// show() is needed because a child added to a visible widget stays hidden until shown.
void SettingsWindow::addCloseButton() {
    // Centred on the size the window really has once shown.
    m_controls.closeButton = new QPushButton(QStringLiteral("Close"), this);
    m_controls.closeButton->setToolTip(QStringLiteral("Close this window (F2 opens it again)."));
    const QPoint centre(width() / 2, height() - 30);
    m_controls.closeButton->setGeometry(centre.x() - 65, centre.y() - 15, 130, 30);
    connect(m_controls.closeButton, &QPushButton::clicked, this, [this] { closeCurrentWindow(); });
    m_controls.closeButton->show();
}

void SettingsWindow::closeCurrentWindow() {
    // Closes the active modal widget, which may be this window or a modal above it. This window is
    // closed only when none is active.
    if (QWidget* modal = QApplication::activeModalWidget())
        modal->close();
    else
        close();
}

// colour refers into the settings, so the pick is stored there directly, with alpha 255.
// Cancelling leaves it unchanged.
void SettingsWindow::pickColor(compare::Rgba& colour, QPushButton* button) {
    // The chooser runs an event loop of its own, in which this window may be
    // closed and deleted; what is needed after it must not live in the window.
    app::Application& application = m_app;
    const QPointer<QPushButton> shown(button);
    const std::optional<QColor> chosen = m_dialogs.chooseColor(this, QColor(hexColor(colour)));
    if (!chosen)
        return;
    colour = {chosen->red(), chosen->green(), chosen->blue(), 255};
    // The button may have been deleted while the chooser ran; it is repainted only if it still
    // exists.
    if (shown)
        showColour(shown, QColor(hexColor(colour)));
    // Without a comparison there is nothing to recompose.
    if (!application.comparison().empty())
        guarded(application, [&application] { application.recomposeDrawings(); });
}

void SettingsWindow::chooseOldColor() {
    pickColor(m_app.settings().oldColor, m_controls.oldColorButton);
}
void SettingsWindow::chooseNewColor() {
    pickColor(m_app.settings().newColor, m_controls.newColorButton);
}
void SettingsWindow::chooseHighlightColor() {
    pickColor(m_app.settings().highlightColor, m_controls.highlightColorButton);
}
void SettingsWindow::chooseBothColor() {
    pickColor(m_app.settings().bothColor, m_controls.bothColorButton);
}

} // namespace tessaline::ui
