#include "ui/main_window.h"

#include "app/application.h"
#include "app/settings.h"

#include <QByteArray>
#include <QIcon>
#include <QPixmap>

namespace tessaline::ui {

namespace {

// Two overlapping sheets, one blue and one red, with their common part black.
constexpr const char* iconGif =
    "R0lGODlhEAAQAPIAAP///wAA/wAAAP8AAAAAAAAAAAAAAAAAACH5BAEAAAAALAAAAAAQABAAAAM0"
    "CLrc/jAqQKu9OM/KtxhAKHrkGAgEoa5qy75wLKOzPN8rAUBF/u8AN+3Rcu+ILkUCQlM5HQkAOw==";

} // namespace

QIcon builtInIcon() {
    QPixmap pixmap;
    if (!pixmap.loadFromData(QByteArray::fromBase64(iconGif), "GIF"))
        return {};
    return QIcon(pixmap);
}

MainWindow::MainWindow(app::Application& application, QWidget* parent)
    : QMainWindow(parent), m_app(application) {
    setWindowTitle(QStringLiteral("Tessaline V") + QString::fromLatin1(app::version));
    setWindowIconText(QStringLiteral("Tessaline"));
    setMinimumSize(780, 540);
    resize(780, 540);
    const QIcon icon = builtInIcon();
    if (!icon.isNull())
        setWindowIcon(icon);
}

} // namespace tessaline::ui
