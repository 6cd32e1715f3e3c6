#include "view/canvas_image.h"

#include "common/error.h"

#include <QByteArray>
#include <QFrame>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>

namespace tessaline::view {

namespace {

// Fractions travel to the scrollbar as whole steps of this size.
constexpr int kScrollResolution = 1 << 20;

// Modifier bits of the keyboard scrolling's state.
constexpr int kShiftBit = 1;
constexpr int kControlBit = 4;
constexpr int kAltBit = 8;
constexpr int kMetaBit = 64;

// Windows virtual-key codes of the keys that scroll.
constexpr int kVkLeft = 37, kVkUp = 38, kVkRight = 39, kVkDown = 40;
constexpr int kVkNumpad0 = 96;
constexpr int kVkA = 65, kVkD = 68, kVkS = 83, kVkW = 87;
constexpr int kVkNumpad2 = 98, kVkNumpad4 = 100, kVkNumpad6 = 102, kVkNumpad8 = 104;

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// The letter at each key position of a US keyboard, by XKB key code (the
// evdev code plus 8), for layouts that type no Latin letters.
int letterAtPosition(quint32 xkbKeycode) {
    static constexpr struct {
        quint32 keycode;
        char letter;
    } positions[] = {
        {24, 'Q'}, {25, 'W'}, {26, 'E'}, {27, 'R'}, {28, 'T'}, {29, 'Y'}, {30, 'U'},
        {31, 'I'}, {32, 'O'}, {33, 'P'}, {38, 'A'}, {39, 'S'}, {40, 'D'}, {41, 'F'},
        {42, 'G'}, {43, 'H'}, {44, 'J'}, {45, 'K'}, {46, 'L'}, {52, 'Z'}, {53, 'X'},
        {54, 'C'}, {55, 'V'}, {56, 'B'}, {57, 'N'}, {58, 'M'},
    };
    for (const auto& position : positions)
        if (position.keycode == xkbKeycode)
            return position.letter;
    return 0;
}
#endif

int windowsKeyCode(const QKeyEvent& event) {
#if defined(Q_OS_WIN)
    if (event.nativeVirtualKey() != 0)
        return static_cast<int>(event.nativeVirtualKey());
#endif
    switch (event.key()) {
    case Qt::Key_Left:
        return kVkLeft;
    case Qt::Key_Up:
        return kVkUp;
    case Qt::Key_Right:
        return kVkRight;
    case Qt::Key_Down:
        return kVkDown;
    default:
        break;
    }
    if ((event.modifiers() & Qt::KeypadModifier) && event.key() >= Qt::Key_0 &&
        event.key() <= Qt::Key_9)
        return kVkNumpad0 + (event.key() - Qt::Key_0);
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // The native virtual key is the XKB keysym, whose Latin letters are ASCII.
    const quint32 keysym = event.nativeVirtualKey();
    if (keysym >= 'a' && keysym <= 'z')
        return static_cast<int>(keysym - 'a' + 'A');
    if (keysym >= 'A' && keysym <= 'Z')
        return static_cast<int>(keysym);
    if (int letter = letterAtPosition(event.nativeScanCode()))
        return letter;
#endif
    if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return event.key();
    return 0;
}

int modifierState(Qt::KeyboardModifiers modifiers) {
    int state = 0;
    if (modifiers & Qt::ShiftModifier)
        state |= kShiftBit;
    if (modifiers & Qt::ControlModifier)
        state |= kControlBit;
    if (modifiers & Qt::AltModifier)
        state |= kAltBit;
    if (modifiers & Qt::MetaModifier)
        state |= kMetaBit;
    return state;
}

} // namespace

KeyStroke keyStrokeFrom(const QKeyEvent& event) {
    return {windowsKeyCode(event), modifierState(event.modifiers())};
}

QPixmap Imaging_Free(const compare::ComposedSheet& raster) {
    const QByteArray header = QByteArray("P6\n") + QByteArray::number(raster.width()) + ' ' +
                              QByteArray::number(raster.height()) + QByteArray("\n255\n");
    QByteArray encoded;
    encoded.reserve(header.size() + static_cast<qsizetype>(raster.byteCount()));
    encoded.append(header);
    encoded.append(reinterpret_cast<const char*>(raster.data()),
                   static_cast<qsizetype>(raster.byteCount()));
    QPixmap picture;
    picture.loadFromData(encoded, "PPM");
    return picture;
}

// ---------------------------------------------------------------------------

SheetCanvas::SheetCanvas(QWidget* parent)
    : QWidget(parent), m_background(palette().color(QPalette::Window)) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    m_model.setWindowSize(width(), height());
    m_model.setChangeListener([this] { update(); });
}

void SheetCanvas::setBackground(const QColor& colour) {
    m_background = colour;
    update();
}

void SheetCanvas::setConfiguredSize(int width, int height) {
    m_configured = QSize(width, height);
    updateGeometry();
}

ItemId SheetCanvas::createImage(double x, double y, const QPixmap& picture) {
    const ItemId id = m_model.createImage(x, y);
    m_pictures[id] = picture;
    return id;
}

QPixmap SheetCanvas::imageOf(ItemId id) const {
    auto it = m_pictures.find(id);
    return it == m_pictures.end() ? QPixmap() : it->second;
}

void SheetCanvas::deleteItem(ItemId id) {
    m_pictures.erase(id);
    m_model.deleteItem(id);
}

void SheetCanvas::deleteAll() {
    m_pictures.clear();
    m_model.deleteAll();
}

void SheetCanvas::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_background);
    for (const CanvasItem& item : m_model.items()) {
        if (item.kind != CanvasItem::Kind::Image)
            continue;
        auto picture = m_pictures.find(item.id);
        if (picture == m_pictures.end())
            continue;
        const QPoint at(static_cast<int>(std::lround(item.coords[0] - m_model.originX())),
                        static_cast<int>(std::lround(item.coords[1] - m_model.originY())));
        painter.drawPixmap(at, picture->second);
    }
    if (m_shaded) {
        // A light wash, so the drawing under it still reads, with a thin
        // edge of a colour that neither ink nor the highlight uses.
        painter.setPen(QPen(QColor(0, 150, 170), 1));
        painter.setBrush(QColor(120, 150, 220, 51));
        for (const QRectF& box : m_shaded())
            painter.drawRect(box);
    }
    if (m_outline) {
        if (const std::optional<QRectF> outline = m_outline()) {
            // Black dashes on white, two pixels wide: whatever lies beneath
            // (paper, any ink colour, the halo), one of the two stands out
            // from it, where a line of one colour vanishes on ink of that
            // colour or near it.
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
            painter.drawRect(*outline);
            QPen dashes(Qt::black, 2, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
            dashes.setDashPattern({3.0, 3.0});
            painter.setPen(dashes);
            painter.drawRect(*outline);
        }
    }
    if (m_band) {
        if (const std::optional<QRectF> band = m_band()) {
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(QColor(0, 150, 170), 1, Qt::DashLine));
            painter.drawRect(*band);
        }
    }
}

void SheetCanvas::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_model.setWindowSize(width(), height());
    emit resized();
}

// ---------------------------------------------------------------------------

AutoScrollbar::AutoScrollbar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {
    setRange(0, 0);
    setPageStep(kScrollResolution);
    connect(this, &QAbstractSlider::actionTriggered, this, &AutoScrollbar::onAction);
}

void AutoScrollbar::set(double first, double last) {
    show();
    const int page = static_cast<int>(std::lround((last - first) * kScrollResolution));
    setRange(0, kScrollResolution - page);
    setPageStep(page);
    setValue(static_cast<int>(std::lround(first * kScrollResolution)));
}

void AutoScrollbar::refuseLayout(const char* manager) {
    throw Error(std::string("Cannot use ") + manager + " with the widget AutoScrollbar");
}

void AutoScrollbar::onAction(int action) {
    using Unit = ScrollCommand::Unit;
    switch (action) {
    case SliderSingleStepAdd:
        emit command(ScrollCommand::scroll(1, Unit::Units));
        break;
    case SliderSingleStepSub:
        emit command(ScrollCommand::scroll(-1, Unit::Units));
        break;
    case SliderPageStepAdd:
        emit command(ScrollCommand::scroll(1, Unit::Pages));
        break;
    case SliderPageStepSub:
        emit command(ScrollCommand::scroll(-1, Unit::Pages));
        break;
    case SliderToMinimum:
        emit command(ScrollCommand::moveTo(0.0));
        break;
    case SliderToMaximum:
        emit command(ScrollCommand::moveTo(1.0));
        break;
    case SliderMove:
        emit command(
            ScrollCommand::moveTo(static_cast<double>(sliderPosition()) / kScrollResolution));
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------

CanvasImage::CanvasImage(QWidget* parent) : QObject(parent) {
    m_frame = new QFrame(parent);
    auto* layout = new QGridLayout(m_frame);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_hbar = new AutoScrollbar(Qt::Horizontal, m_frame);
    m_vbar = new AutoScrollbar(Qt::Vertical, m_frame);
    layout->addWidget(m_hbar, 1, 0);
    layout->addWidget(m_vbar, 0, 1);
    m_canvas = new SheetCanvas(m_frame);
    m_canvas->model().setXScrollCommand([bar = QPointer(m_hbar)](double first, double last) {
        if (bar)
            bar->set(first, last);
    });
    m_canvas->model().setYScrollCommand([bar = QPointer(m_vbar)](double first, double last) {
        if (bar)
            bar->set(first, last);
    });
    layout->addWidget(m_canvas, 0, 0);
    layout->setRowStretch(0, 1);
    layout->setColumnStretch(0, 1);
    // Settle the frame's layout now so that the first reports to the
    // scrollbars describe real sizes.
    layout->activate();
    connect(m_hbar, &AutoScrollbar::command, this, &CanvasImage::scroll_x);
    connect(m_vbar, &AutoScrollbar::command, this, &CanvasImage::scroll_y);
    connect(m_canvas, &SheetCanvas::resized, this, &CanvasImage::show_image);
    m_canvas->installEventFilter(this);
    m_canvas->setOutlineSource([this] { return markedInWindow(); });
    m_canvas->setShadedSource([this] { return shadedInWindow(); });
    m_canvas->setBandSource([this] { return rubberBand(); });
}

CanvasImage::~CanvasImage() {
    delete m_frame.data();
}

void CanvasImage::grid(int row, int column, int rowSpan, int columnSpan) {
    QWidget* parent = m_frame->parentWidget();
    auto* layout = qobject_cast<QGridLayout*>(parent->layout());
    if (!layout) {
        if (parent->layout())
            throw Error("CanvasImage can only be placed in a grid layout");
        layout = new QGridLayout(parent);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
    }
    layout->addWidget(m_frame, row, column, rowSpan, columnSpan);
}

void CanvasImage::refuseLayout(const char* manager) {
    throw Error(std::string("Cannot use ") + manager + " with the widget CanvasImage");
}

void CanvasImage::Open_Image(const compare::ComposedSheet& sheet) {
    if (!m_ownPyramid)
        m_ownPyramid = std::make_shared<Pyramid>();
    buildPyramid(sheet, *m_ownPyramid);
    openPyramid(m_ownPyramid);
}

void CanvasImage::Open_Image(std::shared_ptr<const Pyramid> pyramid, bool withTile) {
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
    m_container = m_canvas->model().createRectangle(0, 0, sheet.width(), sheet.height());
    home_image(withTile);
    m_canvas->setFocus();
}

const Pyramid& CanvasImage::pyramid() const {
    static const Pyramid none;
    return m_pyramid ? *m_pyramid : none;
}

void CanvasImage::home_image(bool withTile) {
    const std::optional<double> fitted =
        m_viewport.fit(m_canvas->configuredWidth(), m_canvas->configuredHeight());
    if (!fitted)
        return;
    // Scrolling to the far corner and back lets the scroll region catch up
    // with the new zoom before the view goes to its start. The redraws on the
    // way only settle the region: their tiles would be replaced before
    // anything is painted, so only the last redraw makes one.
    zoomTo(*fitted, false);
    CanvasModel& model = m_canvas->model();
    model.xview(ScrollCommand::scroll(1000, ScrollCommand::Unit::Units));
    model.yview(ScrollCommand::scroll(1000, ScrollCommand::Unit::Units));
    redraw(false);
    model.xview(ScrollCommand::scroll(-1000, ScrollCommand::Unit::Units));
    model.yview(ScrollCommand::scroll(-1000, ScrollCommand::Unit::Units));
    redraw(false);
    model.xview(ScrollCommand::moveTo(0.0));
    model.yview(ScrollCommand::moveTo(0.0));
    redraw(withTile);
}

void CanvasImage::zoom_to(double s) {
    zoomTo(s, true);
}

void CanvasImage::zoomTo(double s, bool withTile) {
    if (s <= 0.0) {
        std::printf("SCALE (%f) IS LESS THAN OR EQUAL TO 0.0\n", s);
        std::fflush(stdout);
        s = 1.0;
    }
    scaleItems(m_viewport.zoomTo(s));
    redraw_figures();
    redraw(withTile);
}

void CanvasImage::scaleItems(const ZoomStep& step) {
    m_canvas->model().scaleAll(step.about.x, step.about.y, step.factor, step.factor);
}

std::optional<Box> CanvasImage::sheetBox() const {
    const std::vector<double> box = m_canvas->model().coords(m_container);
    if (box.size() < 4)
        return std::nullopt;
    return Box{box[0], box[1], box[2], box[3]};
}

std::optional<ViewTransform> CanvasImage::transform() const {
    const std::optional<Box> box = sheetBox();
    if (!box)
        return std::nullopt;
    const CanvasModel& model = m_canvas->model();
    return m_viewport.transform(*box, Point{model.canvasx(0), model.canvasy(0)},
                                model.windowWidth(), model.windowHeight());
}

bool CanvasImage::outside(double x, double y) const {
    const std::optional<Box> box = sheetBox();
    return !box || !box->containsStrictly({x, y});
}

void CanvasImage::redraw_figures() {}

void CanvasImage::show_image() {
    redraw(true);
}

void CanvasImage::redraw(bool withTile) {
    const std::optional<ViewTransform> view = transform();
    if (!view || !m_pyramid || m_pyramid->empty())
        return;
    const RedrawPlan plan = m_viewport.redraw(*view);
    m_canvas->model().setScrollRegion(plan.scrollRegion);
    if (!withTile || !plan.tile)
        return;

    const VisibleTile& wanted = *plan.tile;
    const compare::ComposedSheet& level = (*m_pyramid)[static_cast<std::size_t>(wanted.level)];
    const compare::ComposedSheet* made = nullptr;
    try {
        made = &m_tileMaker.make(level, wanted.crop.x1, wanted.crop.y1, wanted.crop.x2,
                                 wanted.crop.y2, wanted.width, wanted.height,
                                 wanted.magnified ? Filter::Nearest : Filter::Lanczos);
    } catch (const std::exception&) {
        // Out of memory for the tile: the previous one stays, as when nothing
        // of the sheet is visible. Redraws run inside event handlers, which
        // must not let an exception through to the event loop.
        return;
    }
    const compare::ComposedSheet& tile = *made;

    const QImage wrapped(tile.data(), tile.width(), tile.height(),
                         static_cast<qsizetype>(tile.stride()), QImage::Format_RGB888);
    QPixmap picture = QPixmap::fromImage(wrapped);
    if (picture.isNull())
        picture = Imaging_Free(tile);

    const ItemId item = m_canvas->createImage(wanted.at.x, wanted.at.y, picture);
    m_canvas->model().lower(item);
    // Only the newest tile is shown; its predecessor goes with its item.
    if (m_tile)
        m_canvas->deleteItem(m_tile);
    m_tile = item;
    emit viewChanged();
}

void CanvasImage::scroll_x(const ScrollCommand& command) {
    m_canvas->model().xview(command);
    show_image();
}

void CanvasImage::scroll_y(const ScrollCommand& command) {
    m_canvas->model().yview(command);
    show_image();
}

void CanvasImage::move_from(QPoint windowPosition) {
    m_canvas->model().scanMark(windowPosition.x(), windowPosition.y());
}

void CanvasImage::move_to(QPoint windowPosition) {
    m_canvas->model().scanDragTo(windowPosition.x(), windowPosition.y(), 1.0);
    show_image();
}

void CanvasImage::wheel(QPointF windowPosition, WheelStep step) {
    // Without the sheet's rectangle every point counts as outside it.
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return;
    const std::optional<ZoomStep> zoom =
        m_viewport.wheel(*view, Point{windowPosition.x(), windowPosition.y()}, step);
    if (!zoom)
        return;
    scaleItems(*zoom);
    redraw_figures();
    show_image();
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

void CanvasImage::applyZoom(const std::optional<ZoomStep>& step) {
    if (!step)
        return;
    scaleItems(*step);
    redraw_figures();
    show_image();
}

void CanvasImage::zoomAbout(QPointF windowPosition, double s) {
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return;
    applyZoom(m_viewport.zoomAbout(*view, Point{windowPosition.x(), windowPosition.y()}, s));
}

void CanvasImage::zoomIn() {
    const CanvasModel& model = m_canvas->model();
    zoomAbout(QPointF(model.windowWidth() / 2.0, model.windowHeight() / 2.0), imscale() * delta());
}

void CanvasImage::zoomOut() {
    const CanvasModel& model = m_canvas->model();
    zoomAbout(QPointF(model.windowWidth() / 2.0, model.windowHeight() / 2.0), imscale() / delta());
}

void CanvasImage::actualPixels() {
    const CanvasModel& model = m_canvas->model();
    zoomAbout(QPointF(model.windowWidth() / 2.0, model.windowHeight() / 2.0), 1.0);
}

void CanvasImage::showSheetBox(const compare::SheetBox& box, double margin) {
    if (!transform())
        return;
    CanvasModel& model = m_canvas->model();
    const Box sheetBoxWanted{static_cast<double>(box.x), static_cast<double>(box.y),
                             static_cast<double>(box.x + box.width),
                             static_cast<double>(box.y + box.height)};
    const ZoomTarget target =
        m_viewport.zoomOnto(sheetBoxWanted, margin, model.windowWidth(), model.windowHeight());
    zoomTo(target.imscale, false);
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return;
    const Point origin = centredOrigin(*view, target.centre);
    // The window may reach past the sheet's edge to centre a change near
    // it: the scroll region takes in that window first, as a redraw with
    // the window there would make it.
    const Box window{origin.x, origin.y, origin.x + model.windowWidth(),
                     origin.y + model.windowHeight()};
    model.setScrollRegion(scrollRegionFor(view->sheetOnCanvas(), window));
    model.scanMark(0, 0);
    model.scanDragTo(static_cast<int>(model.originX() - origin.x),
                     static_cast<int>(model.originY() - origin.y), 1.0);
    m_marked = box;
    redraw(true);
    m_canvas->update();
}

void CanvasImage::setMarkedBox(std::optional<compare::SheetBox> box) {
    m_marked = box;
    m_canvas->update();
}

std::optional<QRectF> CanvasImage::markedInWindow() const {
    if (!m_marked)
        return std::nullopt;
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return std::nullopt;
    const Point a =
        view->mapToView({static_cast<double>(m_marked->x), static_cast<double>(m_marked->y)});
    const Point b = view->mapToView({static_cast<double>(m_marked->x + m_marked->width),
                                     static_cast<double>(m_marked->y + m_marked->height)});
    // A step outside the box's pixels, so the outline covers none of them;
    // where the box reaches past the window (a whole sheet fitted, a change
    // larger than the view), along the window's edge instead, so that it
    // still shows there.
    const CanvasModel& model = m_canvas->model();
    const QRectF window(QPointF(1, 1), QPointF(model.windowWidth() - 1, model.windowHeight() - 1));
    const QRectF outline =
        QRectF(QPointF(a.x - 2, a.y - 2), QPointF(b.x + 1, b.y + 1)).intersected(window);
    if (outline.isEmpty())
        return std::nullopt;
    return outline;
}

void CanvasImage::setShadedBoxes(std::vector<compare::SheetBox> boxes) {
    m_shadedBoxes = std::move(boxes);
    m_canvas->update();
}

std::vector<QRectF> CanvasImage::shadedInWindow() const {
    std::vector<QRectF> shaded;
    if (m_shadedBoxes.empty())
        return shaded;
    const std::optional<ViewTransform> view = transform();
    if (!view)
        return shaded;
    for (const compare::SheetBox& box : m_shadedBoxes) {
        const Point a = view->mapToView({static_cast<double>(box.x), static_cast<double>(box.y)});
        const Point b = view->mapToView(
            {static_cast<double>(box.x + box.width), static_cast<double>(box.y + box.height)});
        shaded.emplace_back(QPointF(a.x, a.y), QPointF(b.x, b.y));
    }
    return shaded;
}

std::optional<QRectF> CanvasImage::rubberBand() const {
    if (!m_bandStart)
        return std::nullopt;
    return QRectF(*m_bandStart, m_bandEnd).normalized();
}

bool CanvasImage::bandEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton || !(mouse->modifiers() & Qt::ShiftModifier) ||
            !transform())
            return false;
        m_bandStart = mouse->position();
        m_bandEnd = mouse->position();
        m_canvas->update();
        return true;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_bandStart || !(mouse->buttons() & Qt::LeftButton))
            return false;
        m_bandEnd = mouse->position();
        m_canvas->update();
        // Not the band's alone: panning with another button held goes on.
        return false;
    }
    case QEvent::MouseButtonRelease: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (!m_bandStart || mouse->button() != Qt::LeftButton)
            return false;
        const QPointF start = *std::exchange(m_bandStart, std::nullopt);
        const QPointF end = mouse->position();
        m_canvas->update();
        if (std::abs(end.x() - start.x()) < kMinBandSide ||
            std::abs(end.y() - start.y()) < kMinBandSide)
            return true;
        const std::optional<ViewTransform> view = transform();
        if (!view)
            return true;
        if (const auto box = sheetPixelsUnder(*view, {start.x(), start.y()}, {end.x(), end.y()},
                                              imwidth(), imheight()))
            emit areaDrawn(*box);
        return true;
    }
    case QEvent::KeyPress:
        if (!m_bandStart || static_cast<QKeyEvent*>(event)->key() != Qt::Key_Escape)
            return false;
        m_bandStart.reset();
        m_canvas->update();
        return true;
    default:
        return false;
    }
}

void CanvasImage::keystroke(const KeyStroke& key) {
    if (key.state - m_previousState == kControlBit)
        return;
    m_previousState = key.state;
    CanvasModel& model = m_canvas->model();
    using Unit = ScrollCommand::Unit;
    switch (key.keycode) {
    case kVkD:
    case kVkRight:
    case kVkNumpad6:
        model.xview(ScrollCommand::scroll(1, Unit::Units));
        break;
    case kVkA:
    case kVkLeft:
    case kVkNumpad4:
        model.xview(ScrollCommand::scroll(-1, Unit::Units));
        break;
    case kVkW:
    case kVkUp:
    case kVkNumpad8:
        model.yview(ScrollCommand::scroll(-1, Unit::Units));
        break;
    case kVkS:
    case kVkDown:
    case kVkNumpad2:
        model.yview(ScrollCommand::scroll(1, Unit::Units));
        break;
    default:
        return;
    }
    show_image();
}

bool CanvasImage::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_canvas)
        return QObject::eventFilter(watched, event);
    // The band takes only the left button with Shift and the Escape that
    // cancels it; everything else goes on below exactly as without it.
    if (bandEvent(event)) {
        event->accept();
        return true;
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::RightButton || mouse->button() == Qt::MiddleButton)
            move_from(mouse->position().toPoint());
        break;
    }
    case QEvent::MouseMove: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->buttons() & (Qt::RightButton | Qt::MiddleButton))
            move_to(mouse->position().toPoint());
        break;
    }
    case QEvent::Wheel: {
        auto* turn = static_cast<QWheelEvent*>(event);
        // A touchpad may send pixels alone; either kind adds up to notches.
        const int delta =
            turn->angleDelta().y() != 0 ? turn->angleDelta().y() : turn->pixelDelta().y();
        wheelDelta(turn->position(), delta);
        turn->accept();
        return true;
    }
    case QEvent::NativeGesture: {
        auto* gesture = static_cast<QNativeGestureEvent*>(event);
        if (gesture->gestureType() != Qt::ZoomNativeGesture)
            break;
        // The gesture's value is the change of scale since its last event.
        zoomAbout(gesture->position(), imscale() * (1.0 + gesture->value()));
        gesture->accept();
        return true;
    }
    case QEvent::KeyPress: {
        const KeyStroke key = keyStrokeFrom(*static_cast<QKeyEvent*>(event));
        QTimer::singleShot(0, this, [this, key] { keystroke(key); });
        break;
    }
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace tessaline::view
