#pragma once

#include "compare/change_regions.h"
#include "compare/sheet.h"
#include "view/canvas_model.h"
#include "view/pyramid.h"
#include "view/viewport.h"

#include <QColor>
#include <QFrame>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QRectF>
#include <QScrollBar>
#include <QSize>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class QKeyEvent;

namespace tessaline::view {

// The drawing surface of the sheet view: a CanvasModel shown in a widget,
// with the pictures of its image items. Painting is all it does by itself.
class SheetCanvas : public QWidget {
    Q_OBJECT
public:
    explicit SheetCanvas(QWidget* parent = nullptr);

    CanvasModel& model() { return m_model; }
    const CanvasModel& model() const { return m_model; }

    // The colour around and behind the sheet.
    void setBackground(const QColor& colour);
    QColor background() const { return m_background; }

    // The size, in pixels, that the canvas asks of its layout. The actual size
    // (width(), height()) follows when the layout next runs.
    void setConfiguredSize(int width, int height);
    int configuredWidth() const { return m_configured.width(); }
    int configuredHeight() const { return m_configured.height(); }

    // An image item showing `picture` with its top-left corner at (x, y), in
    // canvas coordinates, on top of all other items.
    ItemId createImage(double x, double y, const QPixmap& picture);
    // The picture of an image item; null for other ids.
    QPixmap imageOf(ItemId id) const;
    void deleteItem(ItemId id);
    // Deletes every item: the canvas shows its background only.
    void deleteAll();

    QSize sizeHint() const override { return m_configured; }

    // Where an outline goes over the pictures, in window pixels, asked at
    // each paint; none draws nothing. The outline is painted on the widget
    // only, never into a picture.
    void setOutlineSource(std::function<std::optional<QRectF>()> source) {
        m_outline = std::move(source);
        update();
    }
    // Rectangles shaded and outlined under that outline, and a rubber band
    // drawn over everything, in window pixels, asked at each paint; painted
    // on the widget only, like the outline.
    void setShadedSource(std::function<std::vector<QRectF>()> source) {
        m_shaded = std::move(source);
        update();
    }
    void setBandSource(std::function<std::optional<QRectF>()> source) {
        m_band = std::move(source);
        update();
    }

signals:
    // The actual size has changed.
    void resized();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CanvasModel m_model;
    QColor m_background;
    QSize m_configured{400, 300};
    std::unordered_map<ItemId, QPixmap> m_pictures;
    std::function<std::optional<QRectF>()> m_outline;
    std::function<std::vector<QRectF>()> m_shaded;
    std::function<std::optional<QRectF>()> m_band;
};

// A scrollbar that only a grid layout may place, and that stays shown.
// User actions on it are not applied to the slider directly: they come out as
// commands, and the view answers with set().
class AutoScrollbar : public QScrollBar {
    Q_OBJECT
public:
    AutoScrollbar(Qt::Orientation orientation, QWidget* parent);

    // Shows the slider over the fractions first..last (0..1) of the scroll
    // region.
    void set(double first, double last);

    // Always throw tessaline::Error "Cannot use pack with the widget
    // AutoScrollbar" (or "place").
    template <typename... Options>
    [[noreturn]] void pack(const Options&...) {
        refuseLayout("pack");
    }
    template <typename... Options>
    [[noreturn]] void place(const Options&...) {
        refuseLayout("place");
    }

signals:
    void command(const tessaline::view::ScrollCommand& command);

private:
    [[noreturn]] static void refuseLayout(const char* manager);
    void onAction(int action);
};

// A key press as the keyboard scrolling sees it.
struct KeyStroke {
    // The key's Windows virtual-key code: letters 65-90 (A-Z), arrows 37-40,
    // keypad digits 96-105; 0 for keys outside these.
    int keycode = 0;
    // Modifier bits: Shift 1, Control 4, Alt 8, Meta 64.
    int state = 0;
};

// Recognises the key by the key rather than by the character it types: on X11
// and Wayland a letter is the layout's Latin letter, or the letter at that
// position of a US keyboard when the layout has no Latin letters; Caps Lock
// and Shift play no part. Keypad digits count as keypad keys only with
// Num Lock on (otherwise they arrive as arrows).
KeyStroke keyStrokeFrom(const QKeyEvent& event);

// The sheet view: a canvas with two scrollbars in a frame, showing one composed
// sheet at a zoom between the fitted one and MaxZoom. The wheel, a touchpad's
// scrolling and a pinch zoom about the pointer, the right or middle button
// drags the sheet, the scrollbars and the keys D/A/W/S, the arrows and keypad
// 6/4/8/2 scroll. The left button dragged with Shift held draws a rubber band
// and reports the sheet pixels under it (areaDrawn); the left button without
// Shift does nothing.
//
// Each redraw cuts the visible part out of the pyramid level that suits the
// zoom and resamples it to exactly the visible size; that tile is the only
// picture on the canvas.
//
// A Qt child of `parent`: deleted with it (or earlier, by delete, which also
// removes the frame).
class CanvasImage : public QObject {
    Q_OBJECT
public:
    explicit CanvasImage(QWidget* parent);
    ~CanvasImage() override;

    // Puts the frame in cell (row, column) of the parent's grid layout,
    // filling the cell; creates a grid layout without margins on a parent that
    // has no layout yet. Throws tessaline::Error when the parent has a layout
    // of another kind. Within the frame the canvas takes all extra space.
    void grid(int row, int column, int rowSpan = 1, int columnSpan = 1);
    // Always throw tessaline::Error "Cannot use pack with the widget
    // CanvasImage" (or "place").
    template <typename... Options>
    [[noreturn]] void pack(const Options&...) {
        refuseLayout("pack");
    }
    template <typename... Options>
    [[noreturn]] void place(const Options&...) {
        refuseLayout("place");
    }

    // Shows `sheet` fitted into the canvas, top-left corner at the window's
    // top-left, and takes the keyboard focus. The view keeps its own copy. The
    // caller deletes all canvas items first. Throws tessaline::Error when the
    // sheet's pyramid does not fit in memory; the view then stays as it was.
    void Open_Image(const compare::ComposedSheet& sheet);
    // The same for a sheet whose pyramid is made already (makePyramid): the
    // view shares it instead of copying the sheet, and reads it until the next
    // sheet is opened. `pyramid` holds at least level 0.
    // Without `withTile`, the fit makes no tile: for a caller that zooms
    // elsewhere at once (a change shown on another sheet).
    void Open_Image(std::shared_ptr<const Pyramid> pyramid, bool withTile = true);
    // Fits the current sheet into the canvas's configured size (not the
    // actual one), resetting zoom and pan. Does nothing before the first
    // Open_Image. Without `withTile`, the fit makes no tile: for a caller that
    // deletes the canvas items before anything is painted.
    void home_image(bool withTile = true);
    // Sets the zoom to s canvas pixels per sheet pixel, scaling about the
    // canvas origin. s <= 0 writes "SCALE (s) IS LESS THAN OR EQUAL TO 0.0" to
    // standard output and zooms to 1.
    void zoom_to(double s);
    // True unless (x, y), in canvas coordinates, lies strictly inside the
    // sheet's rectangle; true as well when that rectangle has been deleted.
    bool outside(double x, double y) const;
    // Called after each change of zoom, before the redraw; draws nothing.
    void redraw_figures();
    // Redraw: sets the scroll region around the sheet and the window and
    // shows the visible part of the sheet as a new tile.
    void show_image();

    // Event handlers, each followed by a redraw where it moves anything.
    // A scrollbar's command for the horizontal (vertical) view.
    void scroll_x(const ScrollCommand& command);
    void scroll_y(const ScrollCommand& command);
    // Panning: the press of the right or middle button, at a window position...
    void move_from(QPoint windowPosition);
    // ...and each motion with it held: the sheet follows the pointer exactly.
    void move_to(QPoint windowPosition);
    // One wheel step at a window position.
    using WheelStep = view::WheelStep;
    void wheel(QPointF windowPosition, WheelStep step);
    // One wheel or touchpad event's delta (angle units, or a touchpad's
    // pixels, positive away from the user): every 120 units, added up over
    // events, are one step; an event that completes none redraws without
    // zooming.
    void wheelDelta(QPointF windowPosition, int delta);
    // Zooms about the middle of the window: one wheel step in or out, or to
    // actual pixels (zoom 1), within the zoom's limits.
    void zoomIn();
    void zoomOut();
    void actualPixels();
    // Zooms to `s` about a window position, within the zoom's limits (a pinch).
    void zoomAbout(QPointF windowPosition, double s);
    // Shows `box` (sheet pixels) widened by `margin` sheet pixels on each
    // side in the middle of the window, filling about two thirds of it
    // (Viewport::zoomOnto), and outlines the box.
    void showSheetBox(const compare::SheetBox& box, double margin);
    // The outlined box, in sheet pixels; opening a sheet clears it.
    void setMarkedBox(std::optional<compare::SheetBox> box);
    std::optional<compare::SheetBox> markedBox() const { return m_marked; }
    // Where its outline is drawn, in window pixels (the canvas widget's):
    // none when nothing is marked or the box is out of view.
    std::optional<QRectF> markedInWindow() const;
    // Boxes of the sheet on show (sheet pixels) that are lightly shaded and
    // outlined over the view: the ignored areas. Opening a sheet clears them.
    void setShadedBoxes(std::vector<compare::SheetBox> boxes);
    const std::vector<compare::SheetBox>& shadedBoxes() const { return m_shadedBoxes; }
    // The rubber band being drawn with Shift and the left button, in window
    // pixels; none when no drag is under way.
    std::optional<QRectF> rubberBand() const;
    // The least width and height, in window pixels, of a rubber band that
    // counts; a smaller one is a click, and cancelled.
    static constexpr int kMinBandSide = 4;
    // The keyboard scrolling; key presses on the canvas reach it when the
    // event loop is next idle.
    void keystroke(const KeyStroke& key);

    // The widgets. The main window sets the canvas's background and configured
    // size, deletes its items and takes file drops on it.
    SheetCanvas* canvas() const { return m_canvas; }
    QFrame* imframe() const { return m_frame; }
    AutoScrollbar* hbar() const { return m_hbar; }
    AutoScrollbar* vbar() const { return m_vbar; }

    // The zoom: canvas pixels per sheet pixel.
    double imscale() const { return m_viewport.imscale(); }
    // The zoom step of one wheel notch.
    static constexpr double delta() { return Viewport::delta(); }
    // The largest zoom, delta() to the 7th power.
    double MaxZoom() const { return m_viewport.MaxZoom(); }
    // The fitted zoom of the last home_image.
    double MinZoom() const { return m_viewport.MinZoom(); }
    Filter filter() const { return Filter::Lanczos; }
    static constexpr int reduction() { return 2; }
    // Modifier bits of the last key that the keyboard scrolling handled.
    int previous_state() const { return m_previousState; }
    // The sheet's size in pixels; 1 x 1 before the first sheet.
    int imwidth() const { return m_viewport.imwidth(); }
    int imheight() const { return m_viewport.imheight(); }
    // Whether a sheet has ever been opened (the copy is pyramid level 0).
    bool hasSheet() const { return m_viewport.hasSheet(); }
    const Pyramid& pyramid() const;
    // The level chosen for the zoom (negative for level 0 when magnifying),
    // and canvas pixels per pixel of the level read.
    int curr_img() const { return m_viewport.level().curr_img; }
    double scale() const { return m_viewport.level().scale; }
    // The mapping between sheet, canvas and window as the view stands; none
    // while the canvas holds no sheet rectangle.
    std::optional<ViewTransform> transform() const;
    // The invisible rectangle that spans the sheet on the canvas (0: none yet).
    ItemId container() const { return m_container; }
    // The image item of the newest tile (0: none yet).
    ItemId currentTile() const { return m_tile; }

signals:
    // After every redraw: the zoom or what the window shows may have changed.
    void viewChanged();
    // A rubber band was released over the sheet: the sheet pixels under it,
    // clipped to the sheet (sheetPixelsUnder). Not sent for a band smaller
    // than kMinBandSide, one cancelled with Escape, or one off the sheet.
    void areaDrawn(const tessaline::compare::SheetBox& box);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    [[noreturn]] static void refuseLayout(const char* manager);
    std::vector<QRectF> shadedInWindow() const;
    // The rubber band's mouse events; true when the event is the band's.
    bool bandEvent(QEvent* event);
    void applyZoom(const std::optional<ZoomStep>& step);
    // The sheet rectangle's coordinates; none once the caller has deleted it.
    std::optional<Box> sheetBox() const;
    void zoomTo(double s, bool withTile);
    void scaleItems(const ZoomStep& step);
    void redraw(bool withTile);

    QPointer<QFrame> m_frame;
    SheetCanvas* m_canvas = nullptr;
    AutoScrollbar* m_hbar = nullptr;
    AutoScrollbar* m_vbar = nullptr;

    Viewport m_viewport;
    int m_previousState = 0;
    void openPyramid(std::shared_ptr<const Pyramid> pyramid, bool withTile = true);

    // The pyramid on show, and the one the view made itself from a sheet it
    // was handed (shared with nobody else, so its buffers are reused).
    std::shared_ptr<const Pyramid> m_pyramid;
    std::shared_ptr<Pyramid> m_ownPyramid;
    ItemId m_container = 0;
    ItemId m_tile = 0;
    TileMaker m_tileMaker;
    WheelAccumulator m_wheel;
    std::optional<compare::SheetBox> m_marked;
    std::vector<compare::SheetBox> m_shadedBoxes;
    // Where the rubber band was started and where the pointer is now, in
    // window pixels, while a band is drawn.
    std::optional<QPointF> m_bandStart;
    QPointF m_bandEnd;
};

// Turns an RGB raster into a pixmap by way of a PPM image encoded in memory:
// the route taken when the direct conversion fails.
QPixmap Imaging_Free(const compare::ComposedSheet& raster);

} // namespace tessaline::view
