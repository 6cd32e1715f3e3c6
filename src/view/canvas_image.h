#pragma once

#include "compare/change_regions.h"
#include "compare/sheet.h"
#include "view/key_stroke.h"
#include "view/pyramid.h"
#include "view/viewport.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPixmap>
#include <QPointF>
#include <QRectF>
#include <QSize>
#include <memory>
#include <optional>
#include <vector>

namespace tessaline::view {

// The sheet view: one composed sheet in a scrollable window, with two
// scrollbars that are always shown, at a zoom between the fitted one and the
// largest. The wheel, a touchpad's scrolling and a pinch zoom about the
// pointer, the right or middle button drags the sheet, the scrollbars and the
// keys D/A/W/S, the arrows and keypad 6/4/8/2 scroll. The left button dragged
// with Shift held draws a rubber band and reports the sheet pixels under it
// (areaDrawn); the left button without Shift does nothing.
//
// The geometry is a Viewport's; the widget turns events into its calls and
// paints. Each redraw cuts the visible part out of the pyramid level that
// suits the zoom and resamples it to exactly the visible size; that tile is
// the only picture painted, over the background colour. Over it go, on the
// widget only and never into a picture, the ignored areas (lightly shaded),
// the outline of the marked box and the rubber band.
//
// Window coordinates below are those of canvas(), the area the sheet is
// painted in.
class CanvasImage : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CanvasImage(QWidget* parent = nullptr);

    // The area the sheet is painted in (the scroll area's viewport), between
    // the two scrollbars: the parent of overlays, and a target for drops.
    QWidget* canvas() const { return viewport(); }

    // The colour around and behind the sheet.
    void setBackground(const QColor& colour);
    QColor background() const { return m_background; }
    // The size, in pixels, that fits use for the canvas and that the canvas
    // asks of its layout. The actual size follows when the layout next runs.
    void setConfiguredSize(QSize size);
    QSize configuredSize() const { return m_configured; }

    // Shows `sheet` fitted into the canvas, top-left corner at the window's
    // top-left, and takes the keyboard focus. The view keeps its own copy.
    // Throws tessaline::Error when the sheet's pyramid does not fit in memory;
    // the view then stays as it was.
    void openSheet(const compare::ComposedSheet& sheet);
    // The same for a sheet whose pyramid is made already (makePyramid): the
    // view shares it instead of copying the sheet, and reads it until the next
    // sheet is opened. `pyramid` holds at least level 0. Without `withTile`,
    // the fit makes no tile: for a caller that zooms elsewhere at once (a
    // change shown on another sheet).
    void openSheet(std::shared_ptr<const Pyramid> pyramid, bool withTile = true);
    // Takes the sheet off the view, which shows its background only until
    // the next openSheet: redraws and the wheel do nothing meanwhile, and a
    // fit works out the zoom from the last sheet's size.
    void clear();
    // Fits the last sheet into the canvas's configured size (not the actual
    // one), resetting zoom and pan. Does nothing before the first sheet.
    // Without `withTile`, the fit makes no tile: for a caller that clears the
    // view before anything is painted.
    void fitSheet(bool withTile = true);
    // Sets the zoom to `zoom` canvas pixels per sheet pixel, scaling about
    // the canvas origin. A zoom <= 0 writes "SCALE (zoom) IS LESS THAN OR
    // EQUAL TO 0.0" to standard output and zooms to 1.
    void zoomTo(double zoom);
    // Sets the scroll region around the sheet and the window and shows the
    // visible part of the sheet as a new tile.
    void redraw();

    // What the user's actions do, each followed by a redraw where it moves
    // anything.
    // A scrollbar's command along one axis.
    void scroll(Axis axis, const ScrollCommand& command);
    // Panning: the press of the right or middle button, at a window position...
    void panFrom(QPoint windowPosition);
    // ...and each motion with it held: the sheet follows the pointer exactly.
    void panTo(QPoint windowPosition);
    // One wheel step at a window position (Viewport::wheel).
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
    // Zooms to `zoom` about a window position, within the zoom's limits (a
    // pinch).
    void zoomAbout(QPointF windowPosition, double zoom);
    // The keyboard scrolling (KeyScrolling); key presses on the view reach
    // it when the event loop is next idle.
    void handleKey(const KeyStroke& key);

    // Shows `box` (sheet pixels) widened by `margin` sheet pixels on each
    // side in the middle of the window, filling about two thirds of it
    // (Viewport::zoomOnto), and outlines the box.
    void showSheetBox(const compare::SheetBox& box, double margin);
    // The outlined box, in sheet pixels; opening a sheet clears it.
    void setMarkedBox(std::optional<compare::SheetBox> box);
    std::optional<compare::SheetBox> markedBox() const { return m_marked; }
    // Where its outline is drawn, in window pixels: none when nothing is
    // marked, no sheet is on show or the box is out of view.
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

    // Whether a sheet has ever been opened.
    bool hasSheet() const { return m_viewport.hasSheet(); }
    // The last sheet's size in pixels; 1 x 1 before the first sheet.
    int sheetWidth() const { return m_viewport.sheetWidth(); }
    int sheetHeight() const { return m_viewport.sheetHeight(); }
    // The pyramid of the last sheet; empty before the first.
    const Pyramid& pyramid() const;
    // The zoom (canvas pixels per sheet pixel), its limits and the pyramid
    // level read for it (Viewport).
    double zoom() const { return m_viewport.zoom(); }
    double maxZoom() const { return m_viewport.maxZoom(); }
    double minZoom() const { return m_viewport.minZoom(); }
    const LevelChoice& level() const { return m_viewport.level(); }
    // The geometry as the view stands: the mapping is none while no sheet is
    // on show.
    const Viewport& viewGeometry() const { return m_viewport; }
    std::optional<ViewTransform> transform() const { return m_viewport.transform(); }
    // The size of the tile on show; empty while there is none.
    QSize tileSize() const;

    QSize sizeHint() const override;

signals:
    // After every redraw that made a tile: the zoom or what the window shows
    // may have changed.
    void viewChanged();
    // A rubber band was released over the sheet: the sheet pixels under it,
    // clipped to the sheet (sheetPixelsUnder). Not sent for a band smaller
    // than kMinBandSide, one cancelled with Escape, or one off the sheet.
    void areaDrawn(const tessaline::compare::SheetBox& box);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;

private:
    void openPyramid(std::shared_ptr<const Pyramid> pyramid, bool withTile);
    void setZoom(double zoom, bool withTile);
    void redrawView(bool withTile);
    // After the geometry has changed: the scrollbars follow it and the canvas
    // is painted again.
    void viewMoved();
    void scrollbarAction(Axis axis, int action);
    QPointF windowMiddle() const;
    std::vector<QRectF> shadedInWindow() const;

    Viewport m_viewport;
    KeyScrolling m_keys;
    WheelAccumulator m_wheel;
    QColor m_background;
    QSize m_configured{400, 300};

    // The pyramid on show, and the one the view made itself from a sheet it
    // was handed (shared with nobody else, so its buffers are reused).
    std::shared_ptr<const Pyramid> m_pyramid;
    std::shared_ptr<Pyramid> m_ownPyramid;
    TileMaker m_tileMaker;
    // The tile's picture; painted while the viewport places a tile.
    QPixmap m_tile;

    std::optional<compare::SheetBox> m_marked;
    std::vector<compare::SheetBox> m_shadedBoxes;
    // Where the rubber band was started and where the pointer is now, in
    // window pixels, while a band is drawn.
    std::optional<QPointF> m_bandStart;
    QPointF m_bandEnd;
};

} // namespace tessaline::view
