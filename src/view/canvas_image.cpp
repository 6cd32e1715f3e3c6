#include "view/canvas_image.h"

#include "view/tile_picture.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace tessaline::view {

namespace {

// Fractions travel to the scrollbars as whole steps of this size.
constexpr int kScrollResolution = 1 << 20;

// Shows the slider over the fractions first..last (0..1) of the scroll region.
void showFractions(QScrollBar& bar, std::pair<double, double> fractions) {
    const auto [first, last] = fractions;
    const int page = static_cast<int>(std::lround((last - first) * kScrollResolution));
    bar.setRange(0, kScrollResolution - page);
    bar.setPageStep(page);
    bar.setValue(static_cast<int>(std::lround(first * kScrollResolution)));
}

// What a user's action on a scrollbar asks of the view. The scrollbar's own
// stepping is not what moves the view: the view answers with the fractions it
// ends up showing.
std::optional<ScrollCommand> commandFor(int action, const QScrollBar& bar) {
    using Unit = ScrollCommand::Unit;
    switch (action) {
    case QAbstractSlider::SliderSingleStepAdd:
        return ScrollCommand::scroll(1, Unit::Units);
    case QAbstractSlider::SliderSingleStepSub:
        return ScrollCommand::scroll(-1, Unit::Units);
    case QAbstractSlider::SliderPageStepAdd:
        return ScrollCommand::scroll(1, Unit::Pages);
    case QAbstractSlider::SliderPageStepSub:
        return ScrollCommand::scroll(-1, Unit::Pages);
    case QAbstractSlider::SliderToMinimum:
        return ScrollCommand::moveTo(0.0);
    case QAbstractSlider::SliderToMaximum:
        return ScrollCommand::moveTo(1.0);
    case QAbstractSlider::SliderMove:
        return ScrollCommand::moveTo(static_cast<double>(bar.sliderPosition()) / kScrollResolution);
    default:
        return std::nullopt;
    }
}

Box boxOf(const compare::SheetBox& box) {
    return {static_cast<double>(box.x), static_cast<double>(box.y),
            static_cast<double>(box.x + box.width), static_cast<double>(box.y + box.height)};
}

} // namespace

CanvasImage::CanvasImage(QWidget* parent)
    : QAbstractScrollArea(parent), m_background(palette().color(QPalette::Window)) {
    setFrameStyle(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A touch pan would move the scrollbars behind the view's back; the view
    // pans with the mouse.
    viewport()->ungrabGesture(Qt::PanGesture);
    viewport()->setAutoFillBackground(false);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    connect(horizontalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { scrollbarAction(Axis::Horizontal, action); });
    connect(verticalScrollBar(), &QAbstractSlider::actionTriggered, this,
            [this](int action) { scrollbarAction(Axis::Vertical, action); });
    m_viewport.setWindowSize(viewport()->width(), viewport()->height());
    viewMoved();
}

void CanvasImage::setBackground(const QColor& colour) {
    m_background = colour;
    viewport()->update();
}

void CanvasImage::setConfiguredSize(QSize size) {
    m_configured = size;
    updateGeometry();
}

QSize CanvasImage::sizeHint() const {
    return m_configured + QSize(verticalScrollBar()->sizeHint().width(),
                                horizontalScrollBar()->sizeHint().height());
}

void CanvasImage::openSheet(const compare::ComposedSheet& sheet) {
    if (!m_ownPyramid)
        m_ownPyramid = std::make_shared<Pyramid>();
    buildPyramid(sheet, *m_ownPyramid);
    openPyramid(m_ownPyramid, true);
}

void CanvasImage::openSheet(std::shared_ptr<const Pyramid> pyramid, bool withTile) {
    m_ownPyramid.reset();
    openPyramid(std::move(pyramid), withTile);
}

void CanvasImage::openPyramid(std::shared_ptr<const Pyramid> pyramid, bool withTile) {
    m_pyramid = std::move(pyramid);
    const compare::ComposedSheet& sheet = m_pyramid->front();
    m_viewport.openSheet(sheet.width(), sheet.height(), static_cast<int>(m_pyramid->size()));
    m_marked.reset();
    m_shadedBoxes.clear();
    m_bandStart.reset();
    m_wheel.reset();
    fitSheet(withTile);
    setFocus();
}

void CanvasImage::clear() {
    m_viewport.clear();
    m_tile = QPixmap();
    viewMoved();
}

const Pyramid& CanvasImage::pyramid() const {
    static const Pyramid none;
    return m_pyramid ? *m_pyramid : none;
}

void CanvasImage::fitSheet(bool withTile) {
    const std::optional<double> fitted =
        m_viewport.fit(m_configured.width(), m_configured.height());
    if (!fitted)
        return;
    // The redraws on the way only settle the scroll region: their tiles would
    // be replaced before anything is painted, so only the last one makes one.
    setZoom(*fitted, false);
    m_viewport.scrollHome();
    viewMoved();
    redrawView(withTile);
}

void CanvasImage::zoomTo(double zoom) {
    setZoom(zoom, true);
}

void CanvasImage::setZoom(double zoom, bool withTile) {
    if (zoom <= 0.0) {
        std::printf("SCALE (%f) IS LESS THAN OR EQUAL TO 0.0\n", zoom);
        std::fflush(stdout);
        zoom = 1.0;
    }
    m_viewport.zoomTo(zoom);
    viewMoved();
    redrawView(withTile);
}

void CanvasImage::redraw() {
    redrawView(true);
}

void CanvasImage::redrawView(bool withTile) {
    if (!m_pyramid || m_pyramid->empty() || !m_viewport.settleRegion())
        return;
    viewMoved();
    if (!withTile)
        return;
    const std::optional<VisibleTile> wanted = m_viewport.tileToShow();
    if (!wanted)
        return;
    const compare::ComposedSheet& level = (*m_pyramid)[static_cast<std::size_t>(wanted->level)];
    const compare::ComposedSheet* made = nullptr;
    try {
        made = &m_tileMaker.make(level, wanted->crop, wanted->width, wanted->height,
                                 wanted->magnified ? Filter::Nearest : Filter::Lanczos);
    } catch (const std::exception&) {
        // Out of memory for the tile: the previous one stays, as when nothing
        // of the sheet is visible. Redraws run inside event handlers, which
        // must not let an exception through to the event loop.
        return;
    }
    m_tile = pictureOf(*made);
    m_viewport.placeTile(wanted->at);
    emit viewChanged();
}

void CanvasImage::viewMoved() {
    showFractions(*horizontalScrollBar(), m_viewport.axis(Axis::Horizontal).fractions());
    showFractions(*verticalScrollBar(), m_viewport.axis(Axis::Vertical).fractions());
    viewport()->update();
}

QSize CanvasImage::tileSize() const {
    return m_viewport.tileInWindow() ? m_tile.size() : QSize();
}

// --- What the user does ------------------------------------------------------

void CanvasImage::scroll(Axis axis, const ScrollCommand& command) {
    m_viewport.scroll(axis, command);
    viewMoved();
    redrawView(true);
}

void CanvasImage::scrollbarAction(Axis axis, int action) {
    const QScrollBar& bar =
        axis == Axis::Horizontal ? *horizontalScrollBar() : *verticalScrollBar();
    if (const std::optional<ScrollCommand> command = commandFor(action, bar))
        scroll(axis, *command);
}

void CanvasImage::panFrom(QPoint windowPosition) {
    m_viewport.markPan(windowPosition.x(), windowPosition.y());
}

void CanvasImage::panTo(QPoint windowPosition) {
    m_viewport.panTo(windowPosition.x(), windowPosition.y());
    viewMoved();
    redrawView(true);
}

void CanvasImage::wheel(QPointF windowPosition, WheelStep step) {
    if (!m_viewport.wheel({windowPosition.x(), windowPosition.y()}, step))
        return;
    viewMoved();
    redrawView(true);
}

void CanvasImage::wheelDelta(QPointF windowPosition, int delta) {
    const int notches = m_wheel.add(delta);
    if (notches == 0) {
        wheel(windowPosition, WheelStep::None);
        return;
    }
    for (int i = 0; i < std::abs(notches); ++i)
        wheel(windowPosition, notches > 0 ? WheelStep::In : WheelStep::Out);
}

void CanvasImage::zoomAbout(QPointF windowPosition, double zoom) {
    if (!m_viewport.zoomAbout({windowPosition.x(), windowPosition.y()}, zoom))
        return;
    viewMoved();
    redrawView(true);
}

QPointF CanvasImage::windowMiddle() const {
    return {m_viewport.windowWidth() / 2.0, m_viewport.windowHeight() / 2.0};
}

void CanvasImage::zoomIn() {
    zoomAbout(windowMiddle(), zoom() * Viewport::kZoomStep);
}

void CanvasImage::zoomOut() {
    zoomAbout(windowMiddle(), zoom() / Viewport::kZoomStep);
}

void CanvasImage::actualPixels() {
    zoomAbout(windowMiddle(), 1.0);
}

void CanvasImage::handleKey(const KeyStroke& key) {
    if (const std::optional<KeyScroll> step = m_keys.press(key))
        scroll(step->axis, ScrollCommand::scroll(step->units, ScrollCommand::Unit::Units));
}

// --- Overlays ----------------------------------------------------------------

void CanvasImage::showSheetBox(const compare::SheetBox& box, double margin) {
    if (!m_viewport.transform())
        return;
    const ZoomTarget target = m_viewport.zoomOnto(boxOf(box), margin);
    setZoom(target.zoom, false);
    m_viewport.centreOn(target.centre);
    m_marked = box;
    viewMoved();
    redrawView(true);
}

void CanvasImage::setMarkedBox(std::optional<compare::SheetBox> box) {
    m_marked = box;
    viewport()->update();
}

std::optional<QRectF> CanvasImage::markedInWindow() const {
    if (!m_marked)
        return std::nullopt;
    const std::optional<ViewTransform> view = m_viewport.transform();
    if (!view)
        return std::nullopt;
    // view::Box, as QFrame's Box shape would hide it here.
    const view::Box marked = boxOf(*m_marked);
    const Point a = view->mapToView({marked.x1, marked.y1});
    const Point b = view->mapToView({marked.x2, marked.y2});
    // A step outside the box's pixels, so the outline covers none of them;
    // where the box reaches past the window (a whole sheet fitted, a change
    // larger than the view), along the window's edge instead, so that it
    // still shows there.
    const QRectF window(QPointF(1, 1),
                        QPointF(m_viewport.windowWidth() - 1, m_viewport.windowHeight() - 1));
    const QRectF outline =
        QRectF(QPointF(a.x - 2, a.y - 2), QPointF(b.x + 1, b.y + 1)).intersected(window);
    if (outline.isEmpty())
        return std::nullopt;
    return outline;
}

void CanvasImage::setShadedBoxes(std::vector<compare::SheetBox> boxes) {
    m_shadedBoxes = std::move(boxes);
    viewport()->update();
}

std::vector<QRectF> CanvasImage::shadedInWindow() const {
    std::vector<QRectF> shaded;
    if (m_shadedBoxes.empty())
        return shaded;
    const std::optional<ViewTransform> view = m_viewport.transform();
    if (!view)
        return shaded;
    for (const compare::SheetBox& box : m_shadedBoxes) {
        const view::Box area = boxOf(box);
        const Point a = view->mapToView({area.x1, area.y1});
        const Point b = view->mapToView({area.x2, area.y2});
        shaded.emplace_back(QPointF(a.x, a.y), QPointF(b.x, b.y));
    }
    return shaded;
}

std::optional<QRectF> CanvasImage::rubberBand() const {
    if (!m_bandStart)
        return std::nullopt;
    return QRectF(*m_bandStart, m_bandEnd).normalized();
}

// --- Events ------------------------------------------------------------------

void CanvasImage::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), m_background);
    if (const std::optional<Point> at = m_viewport.tileInWindow(); at && !m_tile.isNull())
        painter.drawPixmap(QPoint(static_cast<int>(at->x), static_cast<int>(at->y)), m_tile);
    // A light wash, so the drawing under it still reads, with a thin edge of
    // a colour that neither ink nor the highlight uses.
    painter.setPen(QPen(QColor(0, 150, 170), 1));
    painter.setBrush(QColor(120, 150, 220, 51));
    for (const QRectF& box : shadedInWindow())
        painter.drawRect(box);
    if (const std::optional<QRectF> outline = markedInWindow()) {
        // Black dashes on white, two pixels wide: whatever lies beneath
        // (paper, any ink colour, the halo), one of the two stands out from
        // it, where a line of one colour vanishes on ink of that colour or
        // near it.
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
        painter.drawRect(*outline);
        QPen dashes(Qt::black, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        dashes.setDashPattern({3.0, 3.0});
        painter.setPen(dashes);
        painter.drawRect(*outline);
    }
    if (const std::optional<QRectF> band = rubberBand()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(QColor(0, 150, 170), 1, Qt::DashLine));
        painter.drawRect(*band);
    }
}

void CanvasImage::resizeEvent(QResizeEvent*) {
    m_viewport.setWindowSize(viewport()->width(), viewport()->height());
    viewMoved();
    redrawView(true);
}

// The band takes only the left button with Shift and the Escape that cancels
// it; everything else goes on exactly as without it. Presses, motions and
// releases are otherwise left unaccepted, as a plain widget leaves them.
void CanvasImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && (event->modifiers() & Qt::ShiftModifier) &&
        m_viewport.transform()) {
        m_bandStart = event->position();
        m_bandEnd = event->position();
        viewport()->update();
        event->accept();
        return;
    }
    if (event->button() == Qt::RightButton || event->button() == Qt::MiddleButton)
        panFrom(event->position().toPoint());
    QAbstractScrollArea::mousePressEvent(event);
}

void CanvasImage::mouseMoveEvent(QMouseEvent* event) {
    if (m_bandStart && (event->buttons() & Qt::LeftButton)) {
        m_bandEnd = event->position();
        viewport()->update();
    }
    // Panning with another button held goes on while a band is drawn.
    if (event->buttons() & (Qt::RightButton | Qt::MiddleButton))
        panTo(event->position().toPoint());
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CanvasImage::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_bandStart || event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseReleaseEvent(event);
        return;
    }
    event->accept();
    const QPointF start = *std::exchange(m_bandStart, std::nullopt);
    const QPointF end = event->position();
    viewport()->update();
    if (std::abs(end.x() - start.x()) < kMinBandSide ||
        std::abs(end.y() - start.y()) < kMinBandSide)
        return;
    const std::optional<ViewTransform> view = m_viewport.transform();
    if (!view)
        return;
    if (const auto box = sheetPixelsUnder(*view, {start.x(), start.y()}, {end.x(), end.y()},
                                          sheetWidth(), sheetHeight()))
        emit areaDrawn(*box);
}

void CanvasImage::wheelEvent(QWheelEvent* event) {
    // A touchpad may send pixels alone; either kind adds up to notches.
    const int delta =
        event->angleDelta().y() != 0 ? event->angleDelta().y() : event->pixelDelta().y();
    wheelDelta(event->position(), delta);
    event->accept();
}

void CanvasImage::keyPressEvent(QKeyEvent* event) {
    if (m_bandStart && event->key() == Qt::Key_Escape) {
        m_bandStart.reset();
        viewport()->update();
        event->accept();
        return;
    }
    const KeyStroke key = keyStrokeFrom(*event);
    QTimer::singleShot(0, this, [this, key] { handleKey(key); });
    // The key goes on to the window, as it would without the scrolling.
    event->ignore();
}

bool CanvasImage::viewportEvent(QEvent* event) {
    if (event->type() == QEvent::NativeGesture) {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() == Qt::ZoomNativeGesture) {
            // The gesture's value is the change of scale since its last event.
            zoomAbout(gesture->position(), zoom() * (1.0 + gesture->value()));
            gesture->accept();
            return true;
        }
    }
    return QAbstractScrollArea::viewportEvent(event);
}

} // namespace tessaline::view
