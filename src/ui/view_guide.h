#pragma once

#include "compare/comparison_filters.h"

#include <QColor>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>
#include <vector>

namespace tessaline::ui {

// What the on-screen guide tells.
struct GuideContent {
    // 1-based; 0 of 0 when nothing is shown.
    int sheet = 0;
    int sheetCount = 0;
    // With matched drawing sets: what the sheet on show pairs
    // (app::entryDescription); empty otherwise.
    QString pairing;
    // Changes found on the sheet on show and on all sheets found so far (a
    // sheet on one side only counts as one); `allKnown` false while the
    // background pass has sheets to go.
    int changesHere = 0;
    int changesAll = 0;
    bool allKnown = true;
    // Canvas pixels per sheet pixel.
    double zoom = 1.0;
    // The four colours as currently set, and the two drawings' file names.
    QColor oldColour, newColour, bothColour, highlightColour;
    QString oldName, newName;
    // Which colours the sheet on show can hold: the display mode leaves out
    // one drawing's own ink ("Show Old", "Show New"), and the halo is there
    // only while changes are highlighted.
    bool oldInkShown = true;
    bool newInkShown = true;
    bool halo = true;
    // With alignment on: whether the sheet on show has been aligned yet, and
    // how (nothing for a sheet on one side only).
    bool aligning = false;
    bool alignmentKnown = false;
    std::optional<compare::SheetAlignment> alignment;
    // With Compare text, what changed in words in the change on show
    // (text::RegionWords::change); empty otherwise.
    QString words;
    friend bool operator==(const GuideContent&, const GuideContent&) = default;
};

// One entry of the guide's legend: a colour and what it means.
struct GuideLegendEntry {
    QColor colour;
    QString text;
};

// The guide's text: the lines above the legend ("Sheet i of N", what it
// pairs when the sheets are matched sets, the changes, what changed in words
// in the change on show ("Words: S235 → S355"), the zoom, with alignment on
// how the sheet was aligned), then the legend's
// entries for the colours the sheet on show can hold (old only, new only,
// common, changed area).
struct GuideText {
    QStringList head;
    std::vector<GuideLegendEntry> legend;
    // The guide collapsed: the sheet and the changes on one line.
    QString collapsed;
};
GuideText guideText(const GuideContent& content);
// The head lines, then the legend's texts.
QStringList guideLines(const GuideContent& content);

// The corner of the view the guide keeps to.
enum class GuideCorner { BottomLeft, BottomRight, TopLeft, TopRight };

// How the user wants the guide: its corner and whether it is collapsed to
// one line. Kept with the Comparison Options (comparisonOptionsPath), under
// `guide/corner` ("bottom-left", "bottom-right", "top-left", "top-right")
// and `guide/collapsed`.
struct GuidePlacement {
    GuideCorner corner = GuideCorner::BottomLeft;
    bool collapsed = false;
    friend bool operator==(const GuidePlacement&, const GuidePlacement&) = default;
};
// The stored placement; the default for whatever is not stored or does not
// read.
GuidePlacement loadGuidePlacement(const QString& path);
// Stores it beside whatever else the file holds.
void saveGuidePlacement(const QString& path, const GuidePlacement& placement);

// The on-screen guide: a small panel in a corner of the widget it is made on
// (the sheet view's canvas), drawn over it as a child widget. It is never part
// of a composed sheet or a saved file, and takes no mouse input, which goes to
// the view beneath. It keeps off an area of the view it is told to avoid (the
// change on show): it takes another corner then, collapsed if only that
// clears the area.
class ViewGuide : public QWidget {
    Q_OBJECT
public:
    explicit ViewGuide(QWidget* view);

    void setContent(const GuideContent& content);
    const GuideContent& content() const { return m_content; }
    void setPlacement(const GuidePlacement& placement);
    const GuidePlacement& placement() const { return m_placement; }
    // An area of the view, in its pixels, that the guide must not cover;
    // none: the guide sits where placed.
    void setAvoidedArea(const std::optional<QRectF>& area);
    // Where the guide sits now, and whether it shows one line: the
    // placement, unless the avoided area made it move.
    GuideCorner corner() const { return m_corner; }
    bool collapsedNow() const { return m_collapsedNow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();
    QSize sizeFor(bool collapsed) const;

    GuideContent m_content;
    GuideText m_text;
    GuidePlacement m_placement;
    std::optional<QRectF> m_avoided;
    GuideCorner m_corner = GuideCorner::BottomLeft;
    bool m_collapsedNow = false;
};

} // namespace tessaline::ui
