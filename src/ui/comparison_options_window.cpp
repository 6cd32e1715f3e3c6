/*
 * Keeps the comparison options in an INI file under the home folder, and runs the Comparison
 * Options window that edits them. Every read or write first asks comparisonOptionsStoreProblem
 * whether the path holds a small regular file, so a pipe or other special file is neither waited
 * on nor replaced. Loading then falls back to all options off; storing leaves the file alone and
 * reports why. In the window, a toggled box or a finished edit runs apply(), which parses every
 * field, shows the first problem in red, or else hands the new filters to the application, stores
 * them and compares again. Match sheets and Compare text are stored and set on their own.
 */
#include "ui/comparison_options_window.h"

#include "app/application.h"
#include "common/file_util.h"
#include "ui/guarded.h"
#include "ui/qt_text.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace tessaline::ui {

namespace {

// A minimum area as its field shows it: the field's label says square
// millimetres, so a number alone is millimetres ("1", "2.5"); pixels keep
// their "px". Both read back as they were.
QString areaText(const compare::Measure& area) {
    // A millimetre measure whose text ends in "mm" loses the suffix, to suit the field's label. A
    // pixel measure keeps "px", so parseMeasure reads either back to the same measure.
    QString text = q(compare::measureText(area));
    if (!area.pixels && text.endsWith(QStringLiteral("mm")))
        text.chop(2);
    return text;
}

// The stored choices are a few hundred bytes; a file larger than this is
// not theirs.
constexpr std::size_t kMaxStoreBytes = std::size_t{1} << 20;

} // namespace

// QSettings opens the file to read it before it reads or stores anything,
// and would wait there for ever on a named pipe; storing, it writes a new
// file and renames it over the old one, which would put a regular file in
// the place of whatever was there.
std::optional<std::string> comparisonOptionsStoreProblem(const QString& path) {
    // No file yet is no problem: loading then uses the defaults, and storing creates the file.
    if (!QFileInfo::exists(path))
        return std::nullopt;
    std::string bytes;
    // The whole file is read, up to kMaxStoreBytes, only to learn whether it can be. The bytes
    // themselves are dropped.
    switch (readSmallFile(QFile::encodeName(path).toStdString(), kMaxStoreBytes, bytes)) {
    case SmallFileRead::Read:
        return std::nullopt;
    case SmallFileRead::TooLarge:
        // 1 << 20 bytes is the 1 MiB the message names.
        return path.toStdString() + " is larger than 1 MiB";
    case SmallFileRead::Unreadable:
        break;
    }
    return path.toStdString() + " is not a regular file that can be read";
}

QString comparisonOptionsPath(const std::string& homeDir) {
    // homeDir is used as given, with the fixed relative path appended.
    return q(homeDir) + QStringLiteral("/.config/tessaline/comparison_options.conf");
}

compare::ComparisonFilters
loadComparisonOptions(const QString& path, const std::function<void(const std::string&)>& report) {
    compare::ComparisonFilters filters;
    // A file there that may not be read is reported, and every option stays off.
    if (const auto why = comparisonOptionsStoreProblem(path)) {
        if (report)
            report("Comparison options not read: " + *why + "; all are off");
        return filters;
    }
    // A missing file gives the defaults without a word.
    if (!QFileInfo::exists(path))
        return filters;
    const QSettings stored(path, QSettings::IniFormat);
    std::string error;
    // A value that does not read leaves its option off. The parse error goes unreported, since
    // `error` is never shown here.
    filters.align = stored.value(QStringLiteral("align"), false).toBool();
    if (stored.contains(QStringLiteral("ink_tolerance"))) {
        filters.inkTolerance = compare::parseMeasure(
            stored.value(QStringLiteral("ink_tolerance")).toString().toStdString(), error);
        // A tolerance outside the accepted range is dropped, not clamped.
        if (filters.inkTolerance && compare::inkToleranceProblem(*filters.inkTolerance))
            filters.inkTolerance.reset();
    }
    if (stored.contains(QStringLiteral("min_area")))
        filters.minArea = compare::parseMeasure(
            stored.value(QStringLiteral("min_area")).toString().toStdString(), error);
    // Each stored area is parsed on its own: a bad one is skipped and the rest are kept.
    for (const QString& text : stored.value(QStringLiteral("ignore")).toStringList())
        if (const auto area = compare::parseIgnoredArea(text.toStdString(), error))
            filters.ignored.push_back(*area);
    return filters;
}

namespace {

// The options store at `path` opened to be written, or null, after `report`
// was told why, when the file there may not be replaced.
std::unique_ptr<QSettings>
openStoreForWriting(const QString& path, const std::function<void(const std::string&)>& report) {
    // The problem is reported and nothing is written, so a file that is too large or not regular
    // stays exactly as it was.
    if (const auto why = comparisonOptionsStoreProblem(path)) {
        if (report)
            report("Comparison options not stored: " + *why + ", which is left as it is");
        return nullptr;
    }
    // Creates the folders along the path, so that QSettings has a place to write the file.
    QDir().mkpath(QFileInfo(path).path());
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

} // namespace

void saveComparisonOptions(const QString& path, const compare::ComparisonFilters& filters,
                           const std::function<void(const std::string&)>& report) {
    const std::unique_ptr<QSettings> stored = openStoreForWriting(path, report);
    if (!stored)
        return;
    // The file keeps other choices of the window too (the guide's place).
    for (const char* key : {"align", "ink_tolerance", "min_area", "ignore"})
        stored->remove(QLatin1String(key));
    // Only the four filter keys are cleared before writing. An option now off thus leaves no old
    // value to be read back, while the switches and the window's other keys stay.
    stored->setValue(QStringLiteral("align"), filters.align);
    if (filters.inkTolerance)
        stored->setValue(QStringLiteral("ink_tolerance"),
                         q(compare::measureText(*filters.inkTolerance)));
    if (filters.minArea)
        stored->setValue(QStringLiteral("min_area"), q(compare::measureText(*filters.minArea)));
    QStringList areas;
    for (const compare::IgnoredArea& area : filters.ignored)
        areas << q(compare::ignoredAreaText(area));
    // An empty list is not written. With the key removed, loading then reads no ignored areas.
    if (!areas.isEmpty())
        stored->setValue(QStringLiteral("ignore"), areas);
    // sync writes the file now, not when the QSettings object is destroyed.
    stored->sync();
}

namespace {

// Both switches live in the same file as the filters, under their own keys.
const QString matchSheetsKey = QStringLiteral("match_sheets");
const QString compareTextKey = QStringLiteral("compare_text");

bool loadSwitch(const QString& path, const QString& key) {
    // A missing file and a file that may not be read both give "off", without a report.
    // loadComparisonOptions does report such a file.
    if (!QFileInfo::exists(path) || comparisonOptionsStoreProblem(path))
        return false;
    return QSettings(path, QSettings::IniFormat).value(key, false).toBool();
}

void saveSwitch(const QString& path, const QString& key, bool on,
                const std::function<void(const std::string&)>& report) {
    // Only this switch's key is written, so the filters and the other switch stay as stored.
    const std::unique_ptr<QSettings> stored = openStoreForWriting(path, report);
    if (!stored)
        return;
    stored->setValue(key, on);
    stored->sync();
}

} // namespace

bool loadMatchSheets(const QString& path) {
    return loadSwitch(path, matchSheetsKey);
}

void saveMatchSheets(const QString& path, bool on,
                     const std::function<void(const std::string&)>& report) {
    saveSwitch(path, matchSheetsKey, on, report);
}

bool loadCompareText(const QString& path) {
    return loadSwitch(path, compareTextKey);
}

void saveCompareText(const QString& path, bool on,
                     const std::function<void(const std::string&)>& report) {
    saveSwitch(path, compareTextKey, on, report);
}

// The window deletes itself when closed (WA_DeleteOnClose), so the pointer returned is good only
// while it is open.
ComparisonOptionsWindow* ComparisonOptionsWindow::open(app::Application& application,
                                                       QWidget* owner) {
    auto* window = new ComparisonOptionsWindow(application, owner);
    window->show();
    return window;
}

ComparisonOptionsWindow::ComparisonOptionsWindow(app::Application& application, QWidget* owner)
    : QWidget(owner, Qt::Window), m_app(application) {
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Comparison Options"));
    // The controls start from the filters the application holds, not from the file.
    const compare::ComparisonFilters& filters = m_app.comparisonFilters();
    auto* grid = new QGridLayout(this);

    m_controls.alignCheck =
        new QCheckBox(QStringLiteral("Align the new sheet onto the old one"), this);
    m_controls.alignCheck->setChecked(filters.align);
    grid->addWidget(m_controls.alignCheck, 0, 0, 1, 2);

    m_controls.toleranceCheck = new QCheckBox(QStringLiteral("Ink tolerance (mm, or px)"), this);
    m_controls.toleranceCheck->setChecked(filters.inkTolerance.has_value());
    // While tolerance is off, the field shows "0.3mm", so ticking the box applies that at once.
    m_controls.toleranceField = new QLineEdit(
        q(filters.inkTolerance ? compare::measureText(*filters.inkTolerance) : "0.3mm"), this);
    grid->addWidget(m_controls.toleranceCheck, 1, 0);
    grid->addWidget(m_controls.toleranceField, 1, 1);

    m_controls.minAreaCheck =
        new QCheckBox(QStringLiteral("Minimum change area (mm\u00b2, or px)"), this);
    m_controls.minAreaCheck->setChecked(filters.minArea.has_value());
    // Likewise "1", read as 1 mm², stands ready while the minimum area is off.
    m_controls.minAreaField =
        new QLineEdit(filters.minArea ? areaText(*filters.minArea) : QStringLiteral("1"), this);
    grid->addWidget(m_controls.minAreaCheck, 2, 0);
    grid->addWidget(m_controls.minAreaField, 2, 1);

    grid->addWidget(new QLabel(QStringLiteral("Ignored areas ([sheet:]x,y,w,h mm, or px; "
                                              "separated by spaces)"),
                               this),
                    3, 0, 1, 2);
    m_controls.ignoreField = new QLineEdit(this);
    // The field is filled after it exists, from the application's current ignored areas.
    showIgnoredAreas();
    grid->addWidget(m_controls.ignoreField, 4, 0, 1, 2);

    m_controls.matchSheetsCheck = new QCheckBox(QStringLiteral("Match sheets"), this);
    m_controls.matchSheetsCheck->setChecked(m_app.matchSheets());
    grid->addWidget(m_controls.matchSheetsCheck, 5, 0, 1, 2);

    m_controls.compareTextCheck = new QCheckBox(QStringLiteral("Compare text"), this);
    m_controls.compareTextCheck->setChecked(m_app.compareText());
    grid->addWidget(m_controls.compareTextCheck, 6, 0, 1, 2);

    m_controls.problemLabel = new QLabel(this);
    m_controls.problemLabel->setStyleSheet(QStringLiteral("color: red"));
    m_controls.problemLabel->setWordWrap(true);
    grid->addWidget(m_controls.problemLabel, 7, 0, 1, 2);

    m_controls.closeButton = new QPushButton(QStringLiteral("Close"), this);
    grid->addWidget(m_controls.closeButton, 8, 1, Qt::AlignRight);

    const std::pair<QWidget*, const char*> tips[] = {
        {m_controls.alignCheck, "Shift each new sheet onto the old one before comparing, for scans "
                                "that lie a little aside."},
        {m_controls.toleranceCheck, "Ink of one drawing this close to ink of the other is no "
                                    "difference (at most 10 mm or 100 px)."},
        {m_controls.toleranceField, "A length: 0.3 (millimetres), 0.3mm or 2px. Enter applies it."},
        {m_controls.minAreaCheck, "Drop changes whose differing pixels cover less than this area."},
        {m_controls.minAreaField, "An area: 1 (square millimetres) or 20px. Enter applies it."},
        {m_controls.ignoreField,
         "Rectangles where differences are no changes: x,y,w,h from the "
         "sheet's top-left corner, in mm or with px; 2:x,y,w,h for sheet 2 "
         "only. Shift + left drag on the view adds one. Enter applies them."},
        {m_controls.matchSheetsCheck,
         "Compare two drawing sets: pair their sheets by sheet number, then by content, "
         "whatever their order; a sheet in one set only is added or withdrawn. A set is a "
         "drawing file of several sheets, or a folder of drawing files (File > Open Old "
         "Folder\u2026)."},
        {m_controls.compareTextCheck,
         "Read the words of PDF drawings too, and say for each change what they read before "
         "and after (\"S235 \u2192 S355\"), and which changes are words that only moved. "
         "Reading the words takes a second pass over each PDF."},
        {m_controls.closeButton, "Close this window; the choices stay in effect and are kept."},
    };
    // The tips contain non-ASCII characters (the arrow, the ellipsis), hence fromUtf8.
    for (const auto& [control, tip] : tips)
        control->setToolTip(QString::fromUtf8(tip));

    connect(m_controls.closeButton, &QPushButton::clicked, this, &QWidget::close);
    // Only these three boxes go through apply(); the two switches below bypass it.
    for (QCheckBox* box :
         {m_controls.alignCheck, m_controls.toleranceCheck, m_controls.minAreaCheck})
        connect(box, &QCheckBox::toggled, this, [this] { apply(); });
    // The switch is stored first, then set on the application through guarded. It is not compared
    // with the filters or checked against other fields.
    connect(m_controls.matchSheetsCheck, &QCheckBox::toggled, this, [this](bool on) {
        saveMatchSheets(comparisonOptionsPath(m_app.homeFolder()), on,
                        [this](const std::string& line) { m_app.printMessage(line); });
        guarded(m_app, [&] { m_app.setMatchSheets(on); });
    });
    connect(m_controls.compareTextCheck, &QCheckBox::toggled, this, [this](bool on) {
        saveCompareText(comparisonOptionsPath(m_app.homeFolder()), on,
                        [this](const std::string& line) { m_app.printMessage(line); });
        guarded(m_app, [&] { m_app.setCompareText(on); });
    });
    // editingFinished comes on Return or when the field loses focus, so leaving a field applies it
    // too.
    for (QLineEdit* entry :
         {m_controls.toleranceField, m_controls.minAreaField, m_controls.ignoreField})
        connect(entry, &QLineEdit::editingFinished, this, [this] { apply(); });
}

void ComparisonOptionsWindow::showIgnoredAreas() {
    QStringList areas;
    for (const compare::IgnoredArea& area : m_app.comparisonFilters().ignored)
        areas << q(compare::ignoredAreaText(area));
    // Areas are joined by single spaces, the separator apply() splits on.
    m_controls.ignoreField->setText(areas.join(QLatin1Char(' ')));
}

void ComparisonOptionsWindow::makeRoomForProblem() {
    // A window's least size leaves out what wrapped text needs at its width,
    // so a reason of two lines or more would be cut off: the window grows to
    // the height its contents need at the width it has.
    layout()->activate();
    const int needed = layout()->totalHeightForWidth(width());
    // The window only grows here, never shrinks.
    if (needed > height())
        resize(width(), needed);
}

void ComparisonOptionsWindow::apply() {
    // The filters are built afresh from all the controls, so an option whose box is off ends up
    // absent.
    compare::ComparisonFilters filters;
    std::string error;
    // Each `return fail(...)` ends apply before anything is set or stored. The filters in effect
    // stay until every field reads.
    auto fail = [this](const QString& what, const std::string& why) {
        m_controls.problemLabel->setText(what + QStringLiteral(": ") + q(why));
        makeRoomForProblem();
    };
    filters.align = m_controls.alignCheck->isChecked();
    if (m_controls.toleranceCheck->isChecked()) {
        filters.inkTolerance =
            compare::parseMeasure(m_controls.toleranceField->text().toStdString(), error);
        // `error` is overwritten by the range check, or by "" when the value is in range, so a
        // parse failure and an out-of-range value both reach `fail`.
        if (filters.inkTolerance)
            error = compare::inkToleranceProblem(*filters.inkTolerance).value_or("");
        if (!error.empty())
            return fail(QStringLiteral("Ink tolerance"), error);
    }
    if (m_controls.minAreaCheck->isChecked()) {
        filters.minArea =
            compare::parseMeasure(m_controls.minAreaField->text().toStdString(), error);
        // The minimum area has no range check; only a parse failure stops it.
        if (!filters.minArea)
            return fail(QStringLiteral("Minimum change area"), error);
    }
    for (const QString& text :
         m_controls.ignoreField->text().split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const auto area = compare::parseIgnoredArea(text.toStdString(), error);
        if (!area)
            return fail(QStringLiteral("Ignored areas"), error);
        filters.ignored.push_back(*area);
    }
    // The red text clears only once every field reads.
    m_controls.problemLabel->clear();
    // Unchanged filters are neither stored nor compared again, so Enter on an unchanged field does
    // nothing.
    if (filters == m_app.comparisonFilters())
        return;
    m_app.setComparisonFilters(filters);
    saveComparisonOptions(comparisonOptionsPath(m_app.homeFolder()), filters,
                          [this](const std::string& line) { m_app.printMessage(line); });
    // The drawings are compared again only when a side has pages loaded; otherwise the new filters
    // wait for the next comparison.
    if (!m_app.oldPages().empty() || !m_app.newPages().empty())
        m_app.compareDrawings();
}

} // namespace tessaline::ui
