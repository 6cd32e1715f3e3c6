/*
 * Merges per-pair change reports, one JSON file per pair named by its index in a folder, into the
 * single report the whole run would write. Each report is read and checked to be a tessaline
 * report of exactly this plan's pair, and its one sheet is renumbered to the pair's place. Pairs
 * that fail a check become problem lines and missing_pairs entries instead. The totals of changed
 * sheets and changes are recounted from the sheets kept, and the rest of the report comes from the
 * plan's summary.
 */
#include "app/set_merge.h"

#include "common/file_util.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <optional>

namespace tessaline::app {

namespace {

// A pair's report lists at most a few thousand regions.
constexpr std::size_t kMaxPairReportBytes = std::size_t{1} << 26;

// With no sheet planned the report must hold null; otherwise an object whose file, decoded as Qt
// decodes file names, and whose page both match.
bool sameOrigin(const QJsonValue& reported, const std::optional<SetSheetOrigin>& planned) {
    if (!planned)
        return reported.isNull();
    const QJsonObject origin = reported.toObject();
    return reported.isObject() &&
           origin.value("file") ==
               QJsonValue(QFile::decodeName(QByteArray::fromStdString(planned->file))) &&
           origin.value("page") == QJsonValue(planned->page);
}

// Pair `index`'s sheet from its report, or why there is none.
std::optional<QJsonObject> pairSheet(const SetPlan& plan, const std::string& path,
                                     std::size_t index, std::string& problem) {
    std::string text;
    // A report too large to read is called unreadable, like one that does not parse; only one that
    // cannot be read at all counts as missing.
    switch (readSmallFile(path, kMaxPairReportBytes, text)) {
    case SmallFileRead::Read:
        break;
    case SmallFileRead::Unreadable:
        problem = "missing (no report " + path + ")";
        return std::nullopt;
    case SmallFileRead::TooLarge:
        problem = "unreadable report " + path;
        return std::nullopt;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(text), &error);
    const QJsonObject report = document.object();
    if (error.error != QJsonParseError::NoError || !document.isObject() ||
        report.value("format") != QJsonValue("tessaline-report")) {
        problem = "unreadable report " + path;
        return std::nullopt;
    }
    // An error text on either side means the pair ran but could not be compared; that text is
    // passed on.
    for (const char* side : {"old", "new"}) {
        const QJsonValue failure = report.value(side).toObject().value("error");
        if (failure.isString()) {
            problem = "failed: " + failure.toString().toStdString();
            return std::nullopt;
        }
    }
    const QJsonArray sheets = report.value("sheets").toArray();
    const QJsonObject sheet = sheets.first().toObject();
    const PlannedPair& planned = plan.pairs[index];
    // A pair's report names the pair's files as its drawings, whichever way
    // the plan paired them.
    const auto sideOf = [](const std::optional<SetSheetOrigin>& origin) {
        // An absent side is matched against an empty path.
        return QJsonValue(origin ? QFile::decodeName(QByteArray::fromStdString(origin->file))
                                 : QString());
    };
    // Exactly one sheet, numbered 1 as a one-pair run numbers it, the same two paths and, when the
    // plan matched sheets, the same sheet origins; anything else belongs to another pair or plan.
    const bool ofThisPair =
        sheets.size() == 1 && sheet.value("number") == QJsonValue(1) &&
        report.value("old").toObject().value("path") == sideOf(planned.oldSheet) &&
        report.value("new").toObject().value("path") == sideOf(planned.newSheet) &&
        (!plan.matchSheets || (sameOrigin(sheet.value("old_sheet"), planned.oldSheet) &&
                               sameOrigin(sheet.value("new_sheet"), planned.newSheet)));
    if (!ofThisPair) {
        problem = "the report " + path + " is not of this pair";
        return std::nullopt;
    }
    return sheet;
}

} // namespace

std::string pairReportPath(const std::string& folder, std::size_t pair) {
    return folder + "/" + std::to_string(pair) + ".json";
}

MergedReport mergePairReports(const SetPlan& plan, const std::string& folder) {
    MergedReport merged;
    QJsonArray sheets;
    QJsonArray missing;
    qint64 changedSheets = 0;
    qint64 changes = 0;
    for (std::size_t index = 0; index < plan.pairs.size(); ++index) {
        std::string problem;
        std::optional<QJsonObject> sheet =
            pairSheet(plan, pairReportPath(folder, index), index, problem);
        if (!sheet) {
            merged.problems.push_back("pair " + std::to_string(index) + ": " + problem);
            missing.append(QJsonObject{{"pair", static_cast<qint64>(index)},
                                       {"reason", QString::fromStdString(problem)}});
            continue;
        }
        // Numbered as the whole run numbers its sheets, from 1.
        (*sheet)["number"] = static_cast<qint64>(index + 1);
        // Pair 4's sheet, numbered 1 in its own report, is now sheet 5.
        changedSheets += sheet->value("changed").toBool() ? 1 : 0;
        // The changes counted are the listed ones plus those the report counts without listing
        // them.
        changes += sheet->value("changes").toArray().size() +
                   sheet->value("unlisted_changes").toObject().value("count").toInteger();
        sheets.append(*sheet);
    }
    ComparisonSummary summary;
    summary.oldDrawing = plan.oldDrawing;
    summary.newDrawing = plan.newDrawing;
    summary.filters = plan.filters;
    summary.matching = plan.matching;
    // Drawings, filters and matching counts come from the plan, so a partial merge has the same
    // header as the whole run's report.
    QJsonObject report = changeReportObject(summary);
    report["sheets"] = sheets;
    report["changed_sheets"] = changedSheets;
    report["changes"] = changes;
    // Only a merge with pairs missing has the key: a whole merge reads as
    // the whole run's report.
    if (!missing.isEmpty())
        report["missing_pairs"] = missing;
    merged.json = QJsonDocument(report).toJson(QJsonDocument::Indented);
    return merged;
}

} // namespace tessaline::app
