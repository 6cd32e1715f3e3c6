/*
 * Builds and draws a small overlay guide in a corner of the view. guideText turns a GuideContent
 * into head lines, a collapsed one-line summary and a colour legend; ViewGuide rebuilds that text
 * when its content changes. place chooses the corner and the collapsed state each time the
 * content, placement, avoided area or the view's size changes, and paintEvent draws what place
 * chose. The wanted corner and collapsed flag are read and written as INI values by
 * loadGuidePlacement and saveGuidePlacement, both of which first check the path with
 * comparisonOptionsStoreProblem. The guide takes neither mouse input nor focus, so the view
 * beneath keeps them.
 */
#include "ui/view_guide.h"

#include "ui/comparison_options_window.h"

#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFontMetrics>
#include <QPainter>
#include <QSettings>

#include <array>
#include <cmath>

namespace tessaline::ui {

namespace {

// Space between the border and the text, and between a swatch and its label.
constexpr int kPadding = 6;
// Side length in pixels of each legend swatch.
constexpr int kSwatch = 10;
// The gap from the view's edges.
constexpr int kGap = 8;
// Nearly opaque: lines of the drawing beneath must not run through the text.
constexpr int kBackgroundAlpha = 240;

const QString cornerKey = QStringLiteral("guide/corner");
const QString collapsedKey = QStringLiteral("guide/collapsed");

struct CornerName {
    GuideCorner corner;
    const char* name;
};
// Names written to the settings file; a stored name missing from this table leaves the default
// corner.
constexpr std::array<CornerName, 4> cornerNames{{{GuideCorner::BottomLeft, "bottom-left"},
                                                 {GuideCorner::BottomRight, "bottom-right"},
                                                 {GuideCorner::TopLeft, "top-left"},
                                                 {GuideCorner::TopRight, "top-right"}}};

bool onLeft(GuideCorner corner) {
    return corner == GuideCorner::BottomLeft || corner == GuideCorner::TopLeft;
}
bool atBottom(GuideCorner corner) {
    return corner == GuideCorner::BottomLeft || corner == GuideCorner::BottomRight;
}
GuideCorner cornerAt(bool left, bool bottom) {
    if (bottom)
        return left ? GuideCorner::BottomLeft : GuideCorner::BottomRight;
    return left ? GuideCorner::TopLeft : GuideCorner::TopRight;
}

// Checks go from least to most known: unknown, one drawing, no confidence, not applied, applied;
// confidence prints with three decimals, so 0.91234 shows as 0.912.
QString alignmentLine(const GuideContent& c) {
    if (!c.alignmentKnown)
        return QStringLiteral("Alignment: not known yet");
    if (!c.alignment)
        return QStringLiteral("Not aligned: one drawing only");
    // A sheet too small to judge a shift on has no confidence.
    if (!c.alignment->confidence)
        return QStringLiteral("Not aligned: the sheet is too small to align");
    if (!c.alignment->applied)
        return QStringLiteral("Not aligned: confidence %1 (compared as it lies)")
            .arg(*c.alignment->confidence, 0, 'f', 3);
    return QStringLiteral("Aligned: shifted by (%1, %2) px, confidence %3")
        .arg(c.alignment->dx)
        .arg(c.alignment->dy)
        .arg(*c.alignment->confidence, 0, 'f', 3);
}

} // namespace

GuideText guideText(const GuideContent& c) {
    GuideText text;
    text.head << QStringLiteral("Sheet %1 of %2").arg(c.sheet).arg(c.sheetCount);
    if (!c.pairing.isEmpty())
        text.head << c.pairing;
    text.head << QStringLiteral("Changes: %1 on this sheet, %2 in all%3")
                     .arg(c.changesHere)
                     .arg(c.changesAll)
                     .arg(c.allKnown ? QString() : QStringLiteral(" so far"));
    // Joins the first head line and the changes line, for example "Sheet 2 of 5 · Changes: 3 on
    // this sheet, 7 in all"; it is built before the words, zoom and alignment lines are added, so
    // those appear only when expanded.
    text.collapsed = text.head[0] + QStringLiteral(" \u00b7 ") + text.head.back();
    // The guide takes no mouse input, so it says it rather than a tooltip.
    if (!c.words.isEmpty())
        text.head << QStringLiteral("Words: ") + c.words;
    // Zoom is a factor, so 1.25 reads "Zoom: 125 %".
    text.head << QStringLiteral("Zoom: %1 %").arg(std::lround(c.zoom * 100.0));
    if (c.aligning)
        text.head << alignmentLine(c);
    auto named = [](const QString& what, const QString& name) {
        return name.isEmpty() ? what : what + QStringLiteral(": ") + name;
    };
    if (c.oldInkShown)
        text.legend.push_back({c.oldColour, named(QStringLiteral("Old only"), c.oldName)});
    if (c.newInkShown)
        text.legend.push_back({c.newColour, named(QStringLiteral("New only"), c.newName)});
    // The common colour is always listed; the old, new and highlight entries depend on their
    // flags.
    text.legend.push_back({c.bothColour, QStringLiteral("Common")});
    if (c.halo)
        text.legend.push_back({c.highlightColour, QStringLiteral("Changed area")});
    return text;
}

QStringList guideLines(const GuideContent& content) {
    const GuideText text = guideText(content);
    // Head lines come first, then legend texts without their colours.
    QStringList lines = text.head;
    for (const GuideLegendEntry& entry : text.legend)
        lines << entry.text;
    return lines;
}

GuidePlacement loadGuidePlacement(const QString& path) {
    GuidePlacement placement;
    // What lies there is not the store (a named pipe would hold QSettings
    // in open() for ever); loading the options has said so already.
    if (!QFileInfo::exists(path) || comparisonOptionsStoreProblem(path))
        return placement;
    const QSettings stored(path, QSettings::IniFormat);
    const QString corner = stored.value(cornerKey).toString();
    for (const CornerName& known : cornerNames)
        if (corner == QLatin1String(known.name))
            placement.corner = known.corner;
    placement.collapsed = stored.value(collapsedKey, false).toBool();
    return placement;
}

void saveGuidePlacement(const QString& path, const GuidePlacement& placement) {
    if (comparisonOptionsStoreProblem(path))
        return;
    // Creates the parent folder before writing.
    QDir().mkpath(QFileInfo(path).path());
    QSettings stored(path, QSettings::IniFormat);
    for (const CornerName& known : cornerNames)
        if (known.corner == placement.corner)
            stored.setValue(cornerKey, QLatin1String(known.name));
    stored.setValue(collapsedKey, placement.collapsed);
    stored.sync();
}

ViewGuide::ViewGuide(QWidget* view) : QWidget(view) {
    // Clicks pass through to the view beneath, which is why the words appear as a text line rather
    // than a tooltip.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    // Watches the view's resizes so the guide keeps to its corner.
    view->installEventFilter(this);
    // Text for the default content, so the first place() has something to measure.
    m_text = guideText(m_content);
    place();
}

void ViewGuide::setContent(const GuideContent& content) {
    // Unchanged content skips measuring and repainting.
    if (content == m_content)
        return;
    m_content = content;
    m_text = guideText(content);
    place();
    update();
}

void ViewGuide::setPlacement(const GuidePlacement& placement) {
    if (placement == m_placement)
        return;
    m_placement = placement;
    place();
    update();
}

void ViewGuide::setAvoidedArea(const std::optional<QRectF>& area) {
    if (area == m_avoided)
        return;
    m_avoided = area;
    place();
    update();
}

// Expanded width is the widest head line or legend line, where a legend line adds the swatch and a
// gap; height is the line count times the line height, plus padding above and below. Five head
// lines and three legend entries at 15 pixels a line give 8 × 15 + 12 = 132.
QSize ViewGuide::sizeFor(bool collapsed) const {
    const QFontMetrics metrics(font());
    if (collapsed)
        return {metrics.horizontalAdvance(m_text.collapsed) + 2 * kPadding,
                metrics.height() + 2 * kPadding};
    int width = 0;
    for (const QString& line : m_text.head)
        width = std::max(width, metrics.horizontalAdvance(line));
    for (const GuideLegendEntry& entry : m_text.legend)
        width = std::max(width, metrics.horizontalAdvance(entry.text) + kSwatch + kPadding);
    const auto lines = static_cast<int>(m_text.head.size() + m_text.legend.size());
    return {width + 2 * kPadding, lines * metrics.height() + 2 * kPadding};
}

void ViewGuide::place() {
    const QWidget* view = parentWidget();
    auto rectAt = [view](GuideCorner corner, QSize size) {
        // In a 400-pixel-wide view, a 100-pixel guide on the right sits at x = 400 − 100 − 8 =
        // 292.
        const int x = onLeft(corner) ? kGap : view->width() - size.width() - kGap;
        const int y = atBottom(corner) ? view->height() - size.height() - kGap : kGap;
        return QRect(QPoint(x, y), size);
    };
    // The placement first, then the other corner of its edge, the corner
    // above or below it, and the one across.
    const GuideCorner wanted = m_placement.corner;
    // For a wanted bottom-left corner the order is bottom-left, bottom-right, top-left, top-right.
    const std::array<GuideCorner, 4> corners{wanted, cornerAt(!onLeft(wanted), atBottom(wanted)),
                                             cornerAt(onLeft(wanted), !atBottom(wanted)),
                                             cornerAt(!onLeft(wanted), !atBottom(wanted))};
    auto clear = [this](const QRect& at) {
        // A pixel's room, so that the guide's edge never touches the outline.
        return !m_avoided || !QRectF(at).adjusted(-1, -1, 1, 1).intersects(*m_avoided);
    };
    // If no corner is clear, the guide keeps the wanted corner and state even though it overlaps
    // the avoided area.
    m_corner = wanted;
    m_collapsedNow = m_placement.collapsed;
    bool found = false;
    // All corners are tried at the wanted size first, then collapsed; when the wanted state is
    // already collapsed, the second round repeats the first.
    for (bool collapsed : {m_placement.collapsed, true}) {
        for (GuideCorner corner : corners)
            if (clear(rectAt(corner, sizeFor(collapsed)))) {
                m_corner = corner;
                m_collapsedNow = collapsed;
                found = true;
                break;
            }
        if (found)
            break;
    }
    setGeometry(rectAt(m_corner, sizeFor(m_collapsedNow)));
}

bool ViewGuide::eventFilter(QObject* watched, QEvent* event) {
    // Only the view's resizes move the guide; the event is passed on, not consumed.
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void ViewGuide::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QColor(96, 96, 96));
    painter.setBrush(QColor(255, 255, 255, kBackgroundAlpha));
    // The rectangle is shrunk by one so that the outline's right and bottom edges fall inside the
    // widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
    const QFontMetrics metrics(font());
    int y = kPadding;
    painter.setPen(Qt::black);
    if (m_collapsedNow) {
        painter.drawText(kPadding, y + metrics.ascent(), m_text.collapsed);
        return;
    }
    for (const QString& line : m_text.head) {
        painter.drawText(kPadding, y + metrics.ascent(), line);
        y += metrics.height();
    }
    for (const GuideLegendEntry& entry : m_text.legend) {
        // The swatch is centred on its text line: with a 16-pixel line, its top is y + 3.
        const int top = y + (metrics.height() - kSwatch) / 2;
        painter.setPen(QColor(96, 96, 96));
        painter.setBrush(entry.colour);
        // Drawn one pixel smaller than kSwatch because an outlined rectangle covers one extra
        // pixel to the right and below.
        painter.drawRect(kPadding, top, kSwatch - 1, kSwatch - 1);
        painter.setPen(Qt::black);
        painter.drawText(kPadding + kSwatch + kPadding, y + metrics.ascent(), entry.text);
        y += metrics.height();
    }
}

} // namespace tessaline::ui
