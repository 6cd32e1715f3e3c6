#pragma once

#include <QColor>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace tessaline::ui {

// What the on-screen guide tells.
struct GuideContent {
    // 1-based; 0 of 0 when nothing is shown.
    int sheet = 0;
    int sheetCount = 0;
    // Change regions found on the sheet on show and on all sheets found so
    // far; `allKnown` false while the background pass has sheets to go.
    int changesHere = 0;
    int changesAll = 0;
    bool allKnown = true;
    // Canvas pixels per sheet pixel.
    double zoom = 1.0;
    // The four colours as currently set, and the two drawings' file names.
    QColor oldColour, newColour, bothColour, highlightColour;
    QString oldName, newName;
    friend bool operator==(const GuideContent&, const GuideContent&) = default;
};

// The guide's lines, in order: "Sheet i of N", the changes, the zoom, then
// the legend's four entries (old only, new only, common, changed area).
QStringList guideLines(const GuideContent& content);

// The on-screen guide: a small panel in the bottom-left corner of the widget
// it is made on (the sheet view's canvas), drawn over it as a child widget.
// It is never part of a composed sheet or a saved file, and takes no mouse
// input, which goes to the view beneath.
class ViewGuide : public QWidget {
    Q_OBJECT
public:
    explicit ViewGuide(QWidget* view);

    void setContent(const GuideContent& content);
    const GuideContent& content() const { return m_content; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void place();

    GuideContent m_content;
    QStringList m_lines;
};

} // namespace tessaline::ui
