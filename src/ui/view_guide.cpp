#include "ui/view_guide.h"

#include <QEvent>
#include <QFontMetrics>
#include <QPainter>

#include <cmath>

namespace tessaline::ui {

namespace {

constexpr int kPadding = 6;
constexpr int kSwatch = 10;
// Lines above the legend: sheet, changes, zoom.
constexpr int kHeadLines = 3;
// The gap from the view's edges.
constexpr int kGap = 8;

} // namespace

QStringList guideLines(const GuideContent& c) {
    QStringList lines;
    lines << QStringLiteral("Sheet %1 of %2").arg(c.sheet).arg(c.sheetCount);
    lines << QStringLiteral("Changes: %1 on this sheet, %2 in all%3")
                 .arg(c.changesHere)
                 .arg(c.changesAll)
                 .arg(c.allKnown ? QString() : QStringLiteral(" so far"));
    lines << QStringLiteral("Zoom: %1 %").arg(std::lround(c.zoom * 100.0));
    auto named = [](const QString& what, const QString& name) {
        return name.isEmpty() ? what : what + QStringLiteral(": ") + name;
    };
    lines << named(QStringLiteral("Old only"), c.oldName);
    lines << named(QStringLiteral("New only"), c.newName);
    lines << QStringLiteral("Common");
    lines << QStringLiteral("Changed area");
    return lines;
}

ViewGuide::ViewGuide(QWidget* view) : QWidget(view) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    view->installEventFilter(this);
    m_lines = guideLines(m_content);
    place();
}

void ViewGuide::setContent(const GuideContent& content) {
    if (content == m_content)
        return;
    m_content = content;
    m_lines = guideLines(content);
    place();
    update();
}

void ViewGuide::place() {
    const QFontMetrics metrics(font());
    int width = 0;
    for (int i = 0; i < m_lines.size(); ++i)
        width = std::max(width, metrics.horizontalAdvance(m_lines[i]) +
                                    (i >= kHeadLines ? kSwatch + kPadding : 0));
    const int height = static_cast<int>(m_lines.size()) * metrics.height();
    const QSize size(width + 2 * kPadding, height + 2 * kPadding);
    const QWidget* view = parentWidget();
    setGeometry(kGap, view->height() - size.height() - kGap, size.width(), size.height());
}

bool ViewGuide::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ViewGuide::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(96, 96, 96));
    painter.setBrush(QColor(255, 255, 255, 225));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QFontMetrics metrics(font());
    const QColor swatches[] = {m_content.oldColour, m_content.newColour, m_content.bothColour,
                               m_content.highlightColour};
    int y = kPadding;
    for (int i = 0; i < m_lines.size(); ++i, y += metrics.height()) {
        int x = kPadding;
        if (i >= kHeadLines) {
            const int top = y + (metrics.height() - kSwatch) / 2;
            painter.setPen(QColor(96, 96, 96));
            painter.setBrush(swatches[i - kHeadLines]);
            painter.drawRect(x, top, kSwatch - 1, kSwatch - 1);
            x += kSwatch + kPadding;
        }
        painter.setPen(Qt::black);
        painter.drawText(x, y + metrics.ascent(), m_lines[i]);
    }
}

} // namespace tessaline::ui
