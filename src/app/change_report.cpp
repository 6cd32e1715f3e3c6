/*
 * Turns a ComparisonSummary into the JSON change report and the batch exit status.
 * changeReportObject walks the sheets once, building each sheet's object (size, presence, change
 * regions in pixels and, given a positive dpi, millimetres) while it totals changed sheets and
 * changes. Keys for compared words, unlisted regions, size differences, pairing, alignment,
 * options and sheet matching are added only when the summary has them. changeReportJson indents
 * that object; writeChangeReport hands the bytes to AtomicFile and commits after the single write.
 * exitCodeFor reads the same summary: 2 when the result was not written or either drawing has an
 * error, 1 when any sheet changed, else 0.
 */
#include "app/change_report.h"

#include "common/atomic_file.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringDecoder>

#include <cmath>

namespace tessaline::app {

namespace {

QJsonValue optionalText(const std::optional<std::string>& text) {
    return text ? QJsonValue(QString::fromStdString(*text)) : QJsonValue(QJsonValue::Null);
}

bool isUtf8(const QByteArray& bytes) {
    // A stateless decoder takes the bytes in one call, so hasError reports any byte sequence
    // anywhere in the name that is not valid UTF-8.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

QJsonObject drawingObject(const DrawingSummary& drawing) {
    // File names are bytes; the locale's file-name encoding turns them into
    // text as the rest of the program shows them.
    const QByteArray name = QByteArray::fromStdString(drawing.path);
    QJsonObject object{{"path", QFile::decodeName(name)},
                       {"sheets", drawing.sheets},
                       {"error", optionalText(drawing.error)}};
    // A name that is not UTF-8 reads with U+FFFD for each byte that is not
    // text, so that two names could read the same: its bytes tell them apart.
    if (!isUtf8(name))
        object["path_bytes"] = QString::fromLatin1(name.toBase64());
    return object;
}

QJsonArray sizeArray(const PageSize& size) {
    return QJsonArray{size.width, size.height};
}

// Millimetres to a hundredth, so that the numbers read as measured, not as
// binary fractions.
double millimetres(int pixels, double dpi) {
    // Rounds to two decimals after converting. For example, 100 pixels at 300 dpi gives 2540 / 300
    // = 8.4667 mm; times 100 that is 846.67, which rounds to 847, so the result is 8.47.
    return std::round(pixels * 25.4 / dpi * 100.0) / 100.0;
}

QJsonValue boxInMillimetres(const compare::SheetBox& box, const std::optional<double>& dpi) {
    // With no dpi, or one that is not positive, the box has no millimetre form and is written as
    // null; this also keeps the division in millimetres away from zero.
    if (!dpi || *dpi <= 0)
        return QJsonValue(QJsonValue::Null);
    return QJsonArray{millimetres(box.x, *dpi), millimetres(box.y, *dpi),
                      millimetres(box.width, *dpi), millimetres(box.height, *dpi)};
}

const char* presenceName(SheetPresence presence) {
    // The switch lists every enumerator so that the compiler can flag a missing one; Both, and any
    // value outside the enumerators, end up as "both".
    switch (presence) {
    case SheetPresence::OldOnly:
        return "old";
    case SheetPresence::NewOnly:
        return "new";
    case SheetPresence::Both:
        break;
    }
    return "both";
}

QJsonObject measureObject(const compare::Measure& measure) {
    // A measure given in pixels is labelled "px"; every other measure is labelled "mm".
    return QJsonObject{{"value", measure.value}, {"unit", measure.pixels ? "px" : "mm"}};
}

// The filters as the command line gave them: only those that are on.
QJsonObject optionsObject(const compare::ComparisonFilters& filters) {
    QJsonObject options;
    // Each filter adds its key only when it is set, so an unused filter leaves no trace in
    // "options".
    if (filters.align)
        options["align"] = true;
    if (filters.inkTolerance)
        options["ink_tolerance"] = measureObject(*filters.inkTolerance);
    if (filters.minArea)
        options["min_area"] = measureObject(*filters.minArea);
    if (!filters.ignored.empty()) {
        QJsonArray areas;
        for (const compare::IgnoredArea& area : filters.ignored)
            areas.append(QJsonObject{
                {"sheet", area.sheet ? QJsonValue(area.sheet) : QJsonValue(QJsonValue::Null)},
                {"box", QJsonArray{area.x, area.y, area.width, area.height}},
                {"unit", area.pixels ? "px" : "mm"}});
        options["ignore"] = areas;
    }
    return options;
}

// `field` picks which of the region's three strings to read. The result is null when the sheet has
// no words, or when `region` lies past the words' regions, which may be fewer than the change
// regions.
QJsonValue textValue(const std::optional<text::SheetWords>& words, std::size_t region,
                     const std::string text::RegionWords::*field) {
    if (!words || region >= words->regions.size())
        return QJsonValue(QJsonValue::Null);
    return QString::fromStdString(words->regions[region].*field);
}

QJsonValue unmarkedValue(const SheetSummary& sheet) {
    // A sheet whose words were not compared gives null; otherwise each unmarked change is written
    // with its box in pixels and in millimetres.
    if (!sheet.words)
        return QJsonValue(QJsonValue::Null);
    QJsonArray changes;
    for (const text::UnmarkedChange& change : sheet.words->unmarked) {
        const compare::SheetBox& b = change.box;
        changes.append(QJsonObject{{"box", QJsonArray{b.x, b.y, b.width, b.height}},
                                   {"box_mm", boxInMillimetres(b, sheet.dpi)},
                                   {"old_text", QString::fromStdString(change.oldText)},
                                   {"new_text", QString::fromStdString(change.newText)},
                                   {"text_change", QString::fromStdString(change.change)}});
    }
    return changes;
}

} // namespace

// A side with no sheet gives null. The file name is decoded with the locale's file-name encoding,
// the same way drawing paths are.
QJsonValue originValue(const std::optional<SetSheetOrigin>& origin) {
    if (!origin)
        return QJsonValue(QJsonValue::Null);
    return QJsonObject{{"file", QFile::decodeName(QByteArray::fromStdString(origin->file))},
                       {"page", origin->page}};
}

QJsonValue pairedByValue(SheetPairing::By by) {
    // Nothing gives null, so "match" is always present on a paired sheet even when neither rule
    // paired it.
    switch (by) {
    case SheetPairing::By::Number:
        return "number";
    case SheetPairing::By::Content:
        return "content";
    case SheetPairing::By::Nothing:
        break;
    }
    return QJsonValue(QJsonValue::Null);
}

QJsonObject changeReportObject(const ComparisonSummary& summary) {
    QJsonArray sheets;
    int changedSheets = 0;
    // The changes total is 64-bit because it sums, over all sheets, each sheet's listed regions
    // plus its unlisted count.
    qint64 changes = 0;
    for (std::size_t index = 0; index < summary.sheets.size(); ++index) {
        const SheetSummary& sheet = summary.sheets[index];
        QJsonArray regions;
        for (std::size_t r = 0; r < sheet.changes.size(); ++r) {
            const compare::ChangeRegion& region = sheet.changes[r];
            const compare::SheetBox& b = region.box;
            QJsonObject regionObject{{"number", region.number},
                                     {"box", QJsonArray{b.x, b.y, b.width, b.height}},
                                     {"box_mm", boxInMillimetres(b, sheet.dpi)},
                                     {"old_only", static_cast<qint64>(region.oldOnly)},
                                     {"new_only", static_cast<qint64>(region.newOnly)}};
            // Only a report that compared the words has their keys, so
            // that every other report reads as it always did.
            if (summary.compareText) {
                const std::optional<text::SheetWords>& words = sheet.words;
                // The same bounds test that textValue applies; it guards the read of movedOnly,
                // which otherwise would be null.
                const bool has = words && r < words->regions.size();
                regionObject["old_text"] = textValue(words, r, &text::RegionWords::oldText);
                regionObject["new_text"] = textValue(words, r, &text::RegionWords::newText);
                regionObject["text_change"] = textValue(words, r, &text::RegionWords::change);
                regionObject["moved_text"] =
                    has ? QJsonValue(words->regions[r].movedOnly) : QJsonValue(QJsonValue::Null);
            }
            regions.append(regionObject);
        }
        changedSheets += sheet.changed() ? 1 : 0;
        // Unlisted regions count toward the total: a sheet with 3 listed regions and 5 unlisted
        // ones adds 8.
        changes += static_cast<qint64>(sheet.changes.size()) + sheet.unlisted.count;
        QJsonObject sheetObject{
            {"number", sheet.number},
            {"width", sheet.width},
            {"height", sheet.height},
            {"dpi", sheet.dpi ? QJsonValue(*sheet.dpi) : QJsonValue(QJsonValue::Null)},
            {"present", presenceName(sheet.presence)},
            {"changed", sheet.changed()},
            {"changes", regions}};
        if (sheet.sizesDiffer()) {
            sheetObject["old_size"] = sizeArray(*sheet.oldSize);
            sheetObject["new_size"] = sizeArray(*sheet.newSize);
        }
        // Only a sheet with more regions than are listed has the key, so
        // every other report reads as it always did.
        if (sheet.unlisted.count > 0)
            sheetObject["unlisted_changes"] =
                QJsonObject{{"count", static_cast<qint64>(sheet.unlisted.count)},
                            {"old_only", static_cast<qint64>(sheet.unlisted.oldOnly)},
                            {"new_only", static_cast<qint64>(sheet.unlisted.newOnly)}};
        if (summary.compareText)
            sheetObject["text_changes"] = unmarkedValue(sheet);
        if (sheet.pairing) {
            sheetObject["old_sheet"] = originValue(sheet.pairing->oldSheet);
            sheetObject["new_sheet"] = originValue(sheet.pairing->newSheet);
            sheetObject["match"] = pairedByValue(sheet.pairing->by);
            sheetObject["moved"] = sheet.pairing->moved;
        }
        if (summary.filters.align) {
            // The alignments may hold fewer entries than there are sheets. A missing entry reads
            // as a default SheetAlignment, and its confidence is written as null because `found`
            // is empty.
            const std::optional<compare::SheetAlignment> found =
                index < summary.alignments.size() ? summary.alignments[index] : std::nullopt;
            const compare::SheetAlignment a = found.value_or(compare::SheetAlignment{});
            // An alignment that was not applied reports the offset [0, 0], whatever dx and dy
            // hold.
            sheetObject["offset"] = a.applied ? QJsonArray{a.dx, a.dy} : QJsonArray{0, 0};
            sheetObject["aligned"] = a.applied;
            sheetObject["align_confidence"] =
                found && a.confidence ? QJsonValue(*a.confidence) : QJsonValue(QJsonValue::Null);
        }
        sheets.append(sheetObject);
    }
    QJsonObject report{{"format", "tessaline-report"},
                       {"version", 1},
                       {"old", drawingObject(summary.oldDrawing)},
                       {"new", drawingObject(summary.newDrawing)},
                       {"sheets", sheets},
                       {"changed_sheets", changedSheets},
                       {"changes", changes}};
    // Compared words count as an option, so a run with no filters but with --compare-text still
    // gets an "options" object holding just compare_text.
    if (summary.filters.any() || summary.compareText) {
        QJsonObject options = optionsObject(summary.filters);
        if (summary.compareText)
            options["compare_text"] = true;
        report["options"] = options;
    }
    // Present only for a set comparison, where a matching was made; every other report has no
    // sheet_matching key.
    if (const std::optional<SheetMatchingCounts>& m = summary.matching)
        report["sheet_matching"] = QJsonObject{{"pairs", static_cast<qint64>(m->pairs)},
                                               {"added", static_cast<qint64>(m->added)},
                                               {"removed", static_cast<qint64>(m->removed)},
                                               {"moved", static_cast<qint64>(m->moved)}};
    return report;
}

QByteArray changeReportJson(const ComparisonSummary& summary) {
    return QJsonDocument(changeReportObject(summary)).toJson(QJsonDocument::Indented);
}

void writeChangeReport(const ComparisonSummary& summary, const std::string& path) {
    const QByteArray json = changeReportJson(summary);
    // The write goes through AtomicFile and is committed only after the whole JSON has been
    // written, so the report is written whole or not at all.
    AtomicFile file(path);
    file.write(json.constData(), static_cast<std::size_t>(json.size()));
    file.commit();
}

int exitCodeFor(const ComparisonSummary& summary, bool resultWritten) {
    // The error checks come first, so a failed write or a drawing error gives 2 even when sheets
    // changed; an empty sheet list with no errors gives 0.
    if (!resultWritten || summary.oldDrawing.error || summary.newDrawing.error)
        return 2;
    for (const SheetSummary& sheet : summary.sheets)
        if (sheet.changed())
            return 1;
    return 0;
}

} // namespace tessaline::app
