/*
 * Writes and reads a comparison plan as one JSON object per line: a header with the settings, the
 * comparison options, the two drawings and, for sheet pairing, the matching counts, then one
 * object per pair in order. setPlanText produces the text and readSetPlan checks it strictly,
 * field by field, throwing an Error whose message names the plan and the line at fault. Each field
 * reader refuses a missing key or a value of the wrong kind and never assumes a default.
 * pairNumber checks a pair index given as text against a plan's pair count.
 */
#include "app/set_plan.h"

#include "app/command_line.h"
#include "common/error.h"
#include "common/file_util.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QList>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace tessaline::app {

namespace {

constexpr const char* kFormat = "tessaline-plan";
// A plan of 10,000 pairs is a few megabytes.
constexpr std::size_t kMaxPlanBytes = std::size_t{1} << 28;

// File paths are kept as bytes; Qt's file-name decoding and encoding turn them into JSON text and
// back.
QString fileText(const std::string& path) {
    return QFile::decodeName(QByteArray::fromStdString(path));
}

std::string fileBytes(const QString& text) {
    return QFile::encodeName(text).toStdString();
}

QJsonArray colourArray(const Rgba& colour) {
    return QJsonArray{colour.r, colour.g, colour.b, colour.a};
}

// Compact JSON escapes line breaks inside strings, so each object fills exactly one line, and
// readSetPlan can split the text at line breaks.
QByteArray line(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Reading: each check throws what is wrong, which readSetPlan prefixes with
// the plan's path and line.
[[noreturn]] void bad(const std::string& what) {
    throw Error(what);
}

// Every field reader starts here, so a missing key is refused by name.
QJsonValue field(const QJsonObject& object, const char* key) {
    if (!object.contains(QLatin1String(key)))
        bad(std::string("no \"") + key + "\"");
    return object.value(QLatin1String(key));
}

QJsonObject objectField(const QJsonObject& object, const char* key) {
    const QJsonValue value = field(object, key);
    if (!value.isObject())
        bad(std::string("\"") + key + "\" is not an object");
    return value.toObject();
}

QString textField(const QJsonObject& object, const char* key) {
    const QJsonValue value = field(object, key);
    // An empty string counts as no text.
    if (!value.isString() || value.toString().isEmpty())
        bad(std::string("\"") + key + "\" is not a text");
    return value.toString();
}

bool switchField(const QJsonObject& object, const char* key) {
    const QJsonValue value = field(object, key);
    if (!value.isBool())
        bad(std::string("\"") + key + "\" is not true or false");
    return value.toBool();
}

// A whole number from `least` to `most`: JSON numbers are doubles, so one
// with a fraction or out of range is refused, not rounded.
long long wholeField(const QJsonObject& object, const char* key, long long least, long long most) {
    // 3.0 gives 3; 2.5 fails the floor test; 1e20 with most 1 << 30 fails the range test, before
    // any conversion.
    const QJsonValue value = field(object, key);
    const double number = value.toDouble(-1.5);
    // The range first: a double beyond long long's is not converted.
    if (!value.isDouble() || !(number >= static_cast<double>(least)) ||
        !(number <= static_cast<double>(most)) || number != std::floor(number))
        bad(std::string("\"") + key + "\" is not a whole number from " + std::to_string(least) +
            " to " + std::to_string(most));
    return static_cast<long long>(number);
}

Rgba colourField(const QJsonObject& object, const char* key) {
    const QJsonValue value = field(object, key);
    const QJsonArray array = value.toArray();
    int channels[4] = {};
    // Exactly four entries, each a whole number from 0 to 255; the loop stops at the first bad
    // channel, so [255, 0, 0.5, 255] is refused at the third.
    bool ok = value.isArray() && array.size() == 4;
    for (qsizetype i = 0; ok && i < 4; ++i) {
        const double channel = array[i].toDouble(-1);
        ok =
            array[i].isDouble() && channel >= 0 && channel <= 255 && channel == std::floor(channel);
        if (ok)
            channels[i] = static_cast<int>(channel);
    }
    if (!ok)
        bad(std::string("\"") + key + "\" is not four channels from 0 to 255");
    return Rgba{channels[0], channels[1], channels[2], channels[3]};
}

DrawingSummary drawingField(const QJsonObject& object, const char* key) {
    const QJsonObject drawing = objectField(object, key);
    DrawingSummary summary;
    // A side not named has an empty path.
    const QJsonValue path = field(drawing, "path");
    // Read with field rather than textField, so an empty path is accepted.
    if (!path.isString())
        bad("\"path\" is not a text");
    summary.path = fileBytes(path.toString());
    summary.sheets = static_cast<int>(wholeField(drawing, "sheets", 0, 1 << 30));
    return summary;
}

std::optional<SetSheetOrigin> originField(const QJsonObject& object, const char* key) {
    const QJsonValue value = field(object, key);
    // null means no sheet on this side; an object needs a non-empty file and a page from 1.
    if (value.isNull())
        return std::nullopt;
    if (!value.isObject())
        bad(std::string("\"") + key + "\" is neither a sheet nor null");
    const QJsonObject origin = value.toObject();
    return SetSheetOrigin{fileBytes(textField(origin, "file")),
                          static_cast<int>(wholeField(origin, "page", 1, 1 << 30))};
}

std::vector<std::string> filterWordsField(const QJsonObject& object,
                                          compare::ComparisonFilters& filters) {
    const QJsonValue value = field(object, "options");
    if (!value.isArray())
        bad("\"options\" is not a list");
    std::vector<std::string> words;
    for (const auto& word : value.toArray()) {
        if (!word.isString())
            bad("\"options\" holds something that is not a text");
        words.push_back(word.toString().toStdString());
    }
    // The comparison options alone: a plan can ask for nothing else.
    const CommandLine parsed = parseCommandLine(words);
    // The words are parsed as a command line would be, then held to three rules: only options a,
    // k, m and g; every word starts with "--"; one option per word, so a value given as a separate
    // word such as "5" is refused.
    const bool onlyFilters =
        std::all_of(parsed.options.begin(), parsed.options.end(), [](const Option& o) {
            return o.name == 'a' || o.name == 'k' || o.name == 'm' || o.name == 'g';
        });
    std::size_t optionWords = 0;
    for (const std::string& word : words)
        optionWords += word.starts_with("--") ? 1 : 0;
    if (!parsed.ok || !onlyFilters || optionWords != words.size() ||
        parsed.options.size() != words.size())
        bad("\"options\" are not comparison options" +
            (parsed.error.empty() ? std::string() : ": " + parsed.error));
    // Only the parsed filters are stored, beside the words, which setPlanText writes back as they
    // came.
    filters = parsed.filters;
    return words;
}

void readHeader(const QJsonObject& header, SetPlan& plan, std::size_t& pairs) {
    // Format and version are checked first, so a file that is not a plan is reported as such, not
    // by its first missing setting.
    if (field(header, "format") != QJsonValue(kFormat))
        bad(std::string("not a plan (no \"format\": \"") + kFormat + "\")");
    if (wholeField(header, "version", 0, 1 << 30) != 1)
        bad("a plan of another version");
    const QString pairing = textField(header, "pairing");
    if (pairing != "sheets" && pairing != "position")
        bad("\"pairing\" is neither \"sheets\" nor \"position\"");
    plan.matchSheets = pairing == "sheets";
    pairs = static_cast<std::size_t>(wholeField(header, "pairs", 0, 1 << 30));
    const QJsonObject settings = objectField(header, "settings");
    plan.resolution = textField(settings, "resolution").toStdString();
    plan.oldColor = colourField(settings, "old_color");
    plan.newColor = colourField(settings, "new_color");
    plan.bothColor = colourField(settings, "both_color");
    plan.highlightColor = colourField(settings, "highlight_color");
    plan.highlight = switchField(settings, "highlight");
    const std::optional<DisplayMode> mode =
        displayModeOfWord(textField(settings, "image_display").toStdString());
    if (!mode)
        bad("\"image_display\" is not a display mode");
    plan.displayMode = *mode;
    plan.filterWords = filterWordsField(header, plan.filters);
    plan.oldDrawing = drawingField(header, "old");
    plan.newDrawing = drawingField(header, "new");
    // Matching counts are read only for sheet pairing; a position plan's header may lack
    // sheet_matching, and any it has is ignored.
    if (plan.matchSheets) {
        const QJsonObject m = objectField(header, "sheet_matching");
        const auto count = [&m](const char* key) {
            return static_cast<std::size_t>(wholeField(m, key, 0, 1 << 30));
        };
        plan.matching =
            SheetMatchingCounts{count("pairs"), count("added"), count("removed"), count("moved")};
    }
}

PlannedPair readPair(const QJsonObject& object, std::size_t index, bool matchSheets) {
    if (static_cast<std::size_t>(wholeField(object, "pair", 0, 1 << 30)) != index)
        bad("\"pair\" is not " + std::to_string(index) + ": the pairs are out of order");
    PlannedPair pair;
    pair.oldSheet = originField(object, "old");
    pair.newSheet = originField(object, "new");
    if (!pair.oldSheet && !pair.newSheet)
        bad("a pair with neither an old nor a new sheet");
    const QJsonValue match = field(object, "match");
    if (match == QJsonValue("number"))
        pair.by = SheetPairing::By::Number;
    else if (match == QJsonValue("content"))
        pair.by = SheetPairing::By::Content;
    else if (!match.isNull())
        bad("\"match\" is none of \"number\", \"content\" and null");
    pair.moved = switchField(object, "moved");
    // Only sheets on both sides are paired by something; by position
    // nothing is matched.
    const bool paired = pair.oldSheet && pair.newSheet;
    // A match kind is needed exactly when both sides hold a sheet and the plan pairs by sheets,
    // and moved only when both sides do; an old-only pair with match "number" is refused, as is
    // any match in a position plan.
    if ((pair.by != SheetPairing::By::Nothing) != (paired && matchSheets) ||
        (pair.moved && !paired))
        bad("\"match\" or \"moved\" does not fit the sheets paired");
    return pair;
}

} // namespace

// One compact header line, then one line per pair carrying its index, each ended by a line break,
// which is the layout readSetPlan demands.
QByteArray setPlanText(const SetPlan& plan) {
    QJsonArray options;
    for (const std::string& word : plan.filterWords)
        options.append(QString::fromStdString(word));
    QJsonObject header{
        {"format", kFormat},
        {"version", 1},
        {"pairing", plan.matchSheets ? "sheets" : "position"},
        {"pairs", static_cast<qint64>(plan.pairs.size())},
        {"settings", QJsonObject{{"resolution", QString::fromStdString(plan.resolution)},
                                 {"old_color", colourArray(plan.oldColor)},
                                 {"new_color", colourArray(plan.newColor)},
                                 {"both_color", colourArray(plan.bothColor)},
                                 {"highlight_color", colourArray(plan.highlightColor)},
                                 {"highlight", plan.highlight},
                                 {"image_display", displayModeWord(plan.displayMode)}}},
        {"options", options},
        {"old",
         QJsonObject{{"path", fileText(plan.oldDrawing.path)}, {"sheets", plan.oldDrawing.sheets}}},
        {"new", QJsonObject{{"path", fileText(plan.newDrawing.path)},
                            {"sheets", plan.newDrawing.sheets}}}};
    // sheet_matching is written only when the plan holds counts.
    if (plan.matching)
        header["sheet_matching"] =
            QJsonObject{{"pairs", static_cast<qint64>(plan.matching->pairs)},
                        {"added", static_cast<qint64>(plan.matching->added)},
                        {"removed", static_cast<qint64>(plan.matching->removed)},
                        {"moved", static_cast<qint64>(plan.matching->moved)}};
    QByteArray text = line(header);
    for (std::size_t i = 0; i < plan.pairs.size(); ++i) {
        const PlannedPair& pair = plan.pairs[i];
        text += line(QJsonObject{{"pair", static_cast<qint64>(i)},
                                 {"old", originValue(pair.oldSheet)},
                                 {"new", originValue(pair.newSheet)},
                                 {"match", pairedByValue(pair.by)},
                                 {"moved", pair.moved}});
    }
    return text;
}

SetPlan readSetPlan(const std::string& path) {
    std::string text;
    switch (readSmallFile(path, kMaxPlanBytes, text)) {
    case SmallFileRead::Read:
        break;
    case SmallFileRead::Unreadable:
        throw Error("Bad plan " + path + ": it cannot be read");
    case SmallFileRead::TooLarge:
        throw Error("Bad plan " + path + ": it is too large to be a plan");
    }
    // Text that ends in a line break splits into its lines plus an empty last piece: a header and
    // one pair give three pieces, the last empty.
    const QList<QByteArray> lines = QByteArray::fromStdString(text).split('\n');
    SetPlan plan;
    std::size_t pairs = 0;
    std::size_t number = 0;
    // The line a fault is on, from 1; none for the plan as a whole.
    std::size_t faultLine = 0;
    try {
        // Every line is a line of the plan, ended by a line break.
        if (lines.size() < 2 || !lines.back().isEmpty())
            bad("it does not end in a line break");
        for (number = 0; number + 1 < static_cast<std::size_t>(lines.size()); ++number) {
            faultLine = number + 1;
            QJsonParseError error{};
            const QJsonDocument document =
                QJsonDocument::fromJson(lines[static_cast<qsizetype>(number)], &error);
            if (error.error != QJsonParseError::NoError || !document.isObject())
                bad("not a JSON object");
            if (number == 0)
                readHeader(document.object(), plan, pairs);
            else if (number > pairs)
                bad("more pairs than the header's " + std::to_string(pairs));
            else
                plan.pairs.push_back(readPair(document.object(), number - 1, plan.matchSheets));
        }
        // Cleared so a wrong pair count is blamed on the plan as a whole, not on its last line.
        faultLine = 0;
        if (plan.pairs.size() != pairs) {
            bad(std::to_string(plan.pairs.size()) + " pairs where the header says " +
                std::to_string(pairs));
        }
    } catch (const Error& e) {
        const std::string where =
            faultLine == 0 ? std::string() : "line " + std::to_string(faultLine) + ": ";
        throw Error("Bad plan " + path + ": " + where + e.what());
    }
    return plan;
}

std::size_t pairNumber(const std::string& text, const std::string& origin, std::size_t pairs) {
    std::size_t value = 0;
    const char* end = text.data() + text.size();
    // from_chars must take the whole text: an empty text, one like "12a" that stops early, and a
    // number too large for size_t are refused.
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end)
        throw Error(origin + " is not a whole number: \"" + text + "\"");
    // Valid numbers run from 0 to pairs - 1: with 10 pairs, 10 is refused, and a plan of no pairs
    // refuses every number.
    if (value >= pairs)
        throw Error(origin + " is " + text + ", but the plan has " + std::to_string(pairs) +
                    " pairs (0 to " + std::to_string(pairs == 0 ? 0 : pairs - 1) + ")");
    return value;
}

} // namespace tessaline::app
