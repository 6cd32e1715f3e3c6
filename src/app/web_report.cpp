/*
 * Builds one self-contained HTML page describing a comparison. addSheet, called once per sheet,
 * records the sheet's resolution and, up to kMostThumbnailedChanges in all, three thumbnails per
 * change. The thumbnails are stored as PNG data URIs keyed by sheet index and change number.
 * commit renders the JSON change report of the whole summary into tables, a heading per sheet and
 * a block per change, looks the stored thumbnails up, and writes the page in one go through
 * AtomicFile. A thumbnail is a crop around a change's box, shrunk by averaging; the gray pages are
 * read directly and the composition a band of rows at a time.
 */
#include "app/web_report.h"

#include "app/change_texts.h"
#include "common/atomic_file.h"
#include "common/error.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <new>

namespace tessaline::app {

namespace {

// The longest side of a thumbnail, in pixels: three side by side fit a
// laptop's screen and an A4 page's width.
constexpr int kThumbnailSide = 220;
// Rows of the composition made at a time for a thumbnail.
constexpr int kBandRows = 64;

// A change's box with paper around it, so that the reader sees where it
// lies, and the whole number of sheet pixels that each thumbnail pixel
// averages.
struct Crop {
    // A half-open rectangle [x0, x1) × [y0, y1) in sheet pixels.
    int x0 = 0;
    int y0 = 0;
    int x1 = 0;
    int y1 = 0;
    int factor = 1;
    // Rounds up, so that a partly covered last block still gets a pixel: a 500-pixel span at
    // factor 3 gives 167.
    int width() const { return (x1 - x0 + factor - 1) / factor; }
    int height() const { return (y1 - y0 + factor - 1) / factor; }
};

Crop cropAround(const compare::SheetBox& box, int width, int height) {
    // The margin is at least 16 pixels, or a quarter of the box's longer side: a 400 × 100 box
    // gets 100. The crop is clamped to the sheet and keeps at least one pixel each way.
    const int margin = std::max(16, std::max(box.width, box.height) / 4);
    Crop crop;
    crop.x0 = std::clamp(box.x - margin, 0, width);
    crop.y0 = std::clamp(box.y - margin, 0, height);
    crop.x1 = std::clamp(box.x + box.width + margin, crop.x0 + 1, width);
    crop.y1 = std::clamp(box.y + box.height + margin, crop.y0 + 1, height);
    const int longest = std::max(crop.x1 - crop.x0, crop.y1 - crop.y0);
    // For example, a longest side of 600 gives (600 + 219) / 220 = 3, a thumbnail of at most 200
    // pixels.
    crop.factor = std::max(1, (longest + kThumbnailSide - 1) / kThumbnailSide);
    return crop;
}

// The crop of a sheet of `channels`-byte pixels whose rows rowAt gives, in
// order, each thumbnail pixel the average of the sheet pixels it covers.
QImage shrink(const Crop& crop, int channels,
              const std::function<const std::uint8_t*(int)>& rowAt) {
    QImage image(crop.width(), crop.height(),
                 channels == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    // A null image means the allocation failed; throwing bad_alloc lets addSheet's handler treat
    // it like any other lack of memory.
    if (image.isNull())
        throw std::bad_alloc();
    const auto outWidth = static_cast<std::size_t>(crop.width());
    // One running sum per output pixel and channel, and one count per output pixel.
    std::vector<std::uint32_t> sums(outWidth * static_cast<std::size_t>(channels));
    std::vector<std::uint32_t> counts(outWidth);
    for (int outY = 0; outY < crop.height(); ++outY) {
        std::fill(sums.begin(), sums.end(), 0);
        std::fill(counts.begin(), counts.end(), 0);
        // The last output row may cover fewer sheet rows, clipped at y1; the counts follow it, so
        // the average stays right. rowAt is asked for rows in increasing order, which the band
        // reader in addSheet relies on.
        const int yEnd = std::min(crop.y1, crop.y0 + (outY + 1) * crop.factor);
        for (int y = crop.y0 + outY * crop.factor; y < yEnd; ++y) {
            const std::uint8_t* row = rowAt(y);
            for (int x = crop.x0; x < crop.x1; ++x) {
                const auto out = static_cast<std::size_t>((x - crop.x0) / crop.factor);
                for (int c = 0; c < channels; ++c)
                    sums[out * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] +=
                        row[static_cast<std::size_t>(x) * static_cast<std::size_t>(channels) +
                            static_cast<std::size_t>(c)];
                ++counts[out];
            }
        }
        std::uint8_t* line = image.scanLine(outY);
        // Adding half the count rounds to nearest: a sum of 1000 over 3 pixels gives (1000 + 1) /
        // 3 = 333.
        for (std::size_t i = 0; i < sums.size(); ++i)
            line[i] = static_cast<std::uint8_t>(
                (sums[i] + counts[i / static_cast<std::size_t>(channels)] / 2) /
                counts[i / static_cast<std::size_t>(channels)]);
    }
    return image;
}

// A browser's 96 pixels per inch, written into every thumbnail: an image
// otherwise takes the screen's resolution in the window and a fixed one in
// a batch run, and the same comparison would not give the same page.
constexpr int kThumbnailDotsPerMetre = 3780;

// Taken by value because setting the resolution changes the image. The PNG is embedded as base64,
// so the page needs no files beside it.
std::string dataUri(QImage image) {
    image.setDotsPerMeterX(kThumbnailDotsPerMetre);
    image.setDotsPerMeterY(kThumbnailDotsPerMetre);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return "data:image/png;base64," + buffer.data().toBase64().toStdString();
}

std::string grayThumbnail(const compare::GraySheet* page, const compare::RowMap* rows,
                          const Crop& crop) {
    // With a non-empty row map, thumbnail row y reads page row rows[y], and the map's length
    // stands for the page's height.
    const bool mapped = rows && !rows->empty();
    const int height = mapped ? static_cast<int>(rows->size()) : page ? page->height() : 0;
    // Returns an empty string, shown as "none", when there is no page or the page does not reach
    // the crop.
    if (!page || page->width() < crop.x1 || height < crop.y1)
        return {};
    return dataUri(shrink(crop, 1, [page, rows, mapped](int y) {
        return page->row(mapped ? (*rows)[static_cast<std::size_t>(y)] : y);
    }));
}

// Replaces the five characters that matter in element text and in single- or double-quoted
// attributes.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// A change's words (--compare-text) under its description, with what each
// drawing reads there; nothing when they were not compared or read the same.
std::string wordsOf(const QJsonObject& change) {
    const QJsonValue said = change["text_change"];
    // A `text_change` that is not a string counts as empty.
    const std::string line = changeWordsLine(said.isString() ? said.toString().toStdString() : "",
                                             change["moved_text"].toBool());
    if (line.empty())
        return {};
    return "<p class=\"words\">" + escaped(line) +
           "<br>old: " + escaped(change["old_text"].toString().toStdString()) +
           "<br>new: " + escaped(change["new_text"].toString().toStdString()) + "</p>";
}

// Whole numbers print without decimals: 3.0 gives "3" and 2.5 gives "2.5". Null or missing values
// give an em dash; arrays and objects give compact JSON.
std::string text(const QJsonValue& value) {
    if (value.isString())
        return value.toString().toStdString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        return number == static_cast<double>(static_cast<long long>(number))
                   ? std::to_string(static_cast<long long>(number))
                   : QString::number(number).toStdString();
    }
    if (value.isBool())
        return value.toBool() ? "yes" : "no";
    if (value.isNull() || value.isUndefined())
        return "\u2014";
    return QJsonDocument(value.isArray() ? QJsonDocument(value.toArray())
                                         : QJsonDocument(value.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// For example, {"file": "a.pdf", "page": 2} gives "a.pdf p2".
std::string originText(const QJsonValue& origin) {
    if (!origin.isObject())
        return "\u2014";
    return text(origin.toObject()["file"]) + " p" + text(origin.toObject()["page"]);
}

std::string sheetStatus(const QJsonObject& sheet) {
    // Presence is checked first, then a size difference, then the count of changes.
    const QString present = sheet["present"].toString();
    if (present == "old")
        return "removed: only in the old drawing";
    if (present == "new")
        return "added: only in the new drawing";
    if (sheet.contains("old_size"))
        return "changed: the sheets' sizes differ";
    const auto changes =
        sheet["changes"].toArray().size() + sheet["unlisted_changes"]["count"].toInt();
    if (changes == 0)
        return "unchanged";
    return "changed: " + std::to_string(changes) + (changes == 1 ? " change" : " changes");
}

constexpr const char* kStyle = R"(
body { font-family: sans-serif; margin: 1.5em; color: #222; max-width: 80em; }
h1 { font-size: 1.5em; margin-bottom: 0.3em; }
h2 { font-size: 1.15em; margin: 1.6em 0 0.4em; border-bottom: 1px solid #bbb; }
table { border-collapse: collapse; margin: 0.4em 0 1em; }
th, td { border: 1px solid #ccc; padding: 0.25em 0.6em; text-align: left; vertical-align: top; }
th { background: #f0f0f0; }
.totals span { display: inline-block; margin-right: 2em; font-size: 1.1em; }
.changed { color: #a00; }
.change { display: flex; flex-wrap: wrap; gap: 0.8em; align-items: flex-start;
          margin: 0.6em 0; padding: 0.5em 0; border-top: 1px solid #e4e4e4; }
.change figure { margin: 0; text-align: center; }
.change img { border: 1px solid #999; image-rendering: auto; max-width: 220px; }
.change figcaption { font-size: 0.8em; color: #555; }
.numbers { font-size: 0.9em; min-width: 16em; }
.numbers p { margin: 0 0 0.3em; font-weight: bold; }
.none { display: inline-block; width: 8em; color: #888; }
@media print {
  body { margin: 0; max-width: none; }
  h2 { break-after: avoid; }
  .change { break-inside: avoid; }
}
)";

} // namespace

WebReport::WebReport(std::string path) : m_path(std::move(path)) {}

WebReport::~WebReport() = default;

void WebReport::addSheet(std::size_t index, const compare::GraySheet* oldPage,
                         const compare::RowMap* oldRows, const compare::GraySheet* newPage,
                         const compare::RowMap* newRows, int width, int height,
                         const SheetRowSource& composed,
                         const std::vector<compare::ChangeRegion>& changes, double dpi) {
    // Grows to cover the index; sheets never added keep 0, which commit treats as having no
    // resolution.
    if (m_dpi.size() <= index)
        m_dpi.resize(index + 1, 0);
    m_dpi[index] = dpi;
    try {
        std::vector<std::uint8_t> band;
        for (const compare::ChangeRegion& change : changes) {
            // Once the limit is reached, this sheet's remaining changes, and those of every later
            // sheet, get no thumbnails. A sheet with no area gets none either.
            if (m_thumbnailed == kMostThumbnailedChanges || width <= 0 || height <= 0)
                return;
            const Crop crop = cropAround(change.box, width, height);
            Thumbnails thumbnails;
            thumbnails.oldImage = grayThumbnail(oldPage, oldRows, crop);
            thumbnails.newImage = grayThumbnail(newPage, newRows, crop);
            // The composition's rows are made a band at a time, so that a
            // change as large as the sheet never holds the sheet whole.
            const std::size_t stride = 3 * static_cast<std::size_t>(width);
            // The band starts empty, so the first row asked for composes one.
            int bandY0 = 0;
            int bandY1 = 0;
            thumbnails.composedImage = dataUri(shrink(crop, 3, [&](int y) {
                // Rows come in increasing order within the crop, so each band is composed once.
                // The band ends at crop.y1, so no rows below the crop are made. The bounds are
                // reset per change, so band contents left over from an earlier change are never
                // reused.
                if (y < bandY0 || y >= bandY1) {
                    bandY0 = y;
                    bandY1 = std::min(crop.y1, y + kBandRows);
                    band.resize(stride * static_cast<std::size_t>(bandY1 - bandY0));
                    composed(bandY0, bandY1, band.data());
                }
                return band.data() + stride * static_cast<std::size_t>(y - bandY0);
            }));
            m_thumbnails[{index, change.number}] = std::move(thumbnails);
            ++m_thumbnailed;
        }
    } catch (const std::bad_alloc&) {
        // An allocation failure anywhere in thumbnailing goes to AtomicFile::fail with the
        // report's path and the reason.
        AtomicFile::fail(m_path, "out of memory");
    }
}

void WebReport::commit(const ComparisonSummary& summary) {
    // The sheets and changes listed come from the summary's report, not from what addSheet stored;
    // stored thumbnails are only looked up.
    const QJsonObject report = changeReportObject(summary);
    const QJsonObject options = report["options"].toObject();
    std::string page = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
                       "<title>Tessaline comparison</title>\n<style>";
    page += kStyle;
    page += "</style>\n</head>\n<body>\n<h1>Tessaline comparison</h1>\n";

    // What was compared, how, and what came of it.
    page += "<table class=\"drawings\">\n<tr><th></th><th>Drawing</th><th>Sheets</th>"
            "<th>Error</th></tr>\n";
    for (const char* side : {"old", "new"}) {
        const QJsonObject drawing = report[side].toObject();
        page += std::string("<tr><th>") + side + "</th><td>" + escaped(text(drawing["path"])) +
                "</td><td>" + text(drawing["sheets"]) + "</td><td>" +
                escaped(text(drawing["error"])) + "</td></tr>\n";
    }
    page += "</table>\n";
    if (!options.isEmpty()) {
        page += "<table class=\"options\">\n<tr><th>Option</th><th>Value</th></tr>\n";
        // Options appear in the QJsonObject's iteration order, which is sorted by key.
        for (auto it = options.begin(); it != options.end(); ++it)
            page += "<tr><td>" + escaped(it.key().toStdString()) + "</td><td>" +
                    escaped(text(it.value())) + "</td></tr>\n";
        page += "</table>\n";
    }
    const QJsonArray sheets = report["sheets"].toArray();
    page += "<p class=\"totals\"><span>Sheets: <b>" + std::to_string(sheets.size()) +
            "</b></span><span>Changed sheets: <b>" + text(report["changed_sheets"]) +
            "</b></span><span>Changes: <b>" + text(report["changes"]) + "</b></span></p>\n";
    if (report.contains("sheet_matching")) {
        const QJsonObject m = report["sheet_matching"].toObject();
        page += "<p class=\"totals\"><span>Pairs: <b>" + text(m["pairs"]) +
                "</b></span><span>Added: <b>" + text(m["added"]) + "</b></span><span>Removed: <b>" +
                text(m["removed"]) + "</b></span><span>Moved: <b>" + text(m["moved"]) +
                "</b></span></p>\n";
    }

    // The sheets view: every sheet's status, and with sheet matching what
    // each pairs.
    const bool matched = report.contains("sheet_matching");
    page += "<h2>Sheets</h2>\n<table class=\"sheets\">\n<tr><th>Sheet</th>";
    if (matched)
        page += "<th>Old sheet</th><th>New sheet</th><th>Matched by</th><th>Moved</th>";
    page += "<th>Size (px)</th><th>Status</th></tr>\n";
    for (const auto& value : sheets) {
        const QJsonObject sheet = value.toObject();
        const std::string number = text(sheet["number"]);
        // Links to the sheet's heading id that the later loop writes.
        page += "<tr><td><a href=\"#sheet-" + number + "\">" + number + "</a></td>";
        if (matched)
            page += "<td>" + escaped(originText(sheet["old_sheet"])) + "</td><td>" +
                    escaped(originText(sheet["new_sheet"])) + "</td><td>" + text(sheet["match"]) +
                    "</td><td>" + text(sheet["moved"]) + "</td>";
        page += "<td>" + text(sheet["width"]) + " \u00d7 " + text(sheet["height"]) + "</td><td" +
                (sheet["changed"].toBool() ? " class=\"changed\"" : "") + ">" +
                escaped(sheetStatus(sheet)) + "</td></tr>\n";
    }
    page += "</table>\n";

    // Every change of every sheet, with its thumbnails.
    for (qsizetype index = 0; index < sheets.size(); ++index) {
        const QJsonObject sheet = sheets[index].toObject();
        const QJsonArray changes = sheet["changes"].toArray();
        const std::string number = text(sheet["number"]);
        page += "<h2 id=\"sheet-" + number + "\">Sheet " + number + " \u2014 " +
                escaped(sheetStatus(sheet)) + "</h2>\n";
        const auto sheetIndex = static_cast<std::size_t>(index);
        // A sheet that addSheet never saw gets 0 and is described without a resolution.
        const double dpi = sheetIndex < m_dpi.size() ? m_dpi[sheetIndex] : 0;
        const std::vector<compare::ChangeRegion>& regions =
            sheetIndex < summary.sheets.size() ? summary.sheets[sheetIndex].changes
                                               : std::vector<compare::ChangeRegion>();
        // The summary's regions are paired with the report's changes by position, and the loop
        // stops at the shorter list.
        for (std::size_t c = 0; c < regions.size() && c < static_cast<std::size_t>(changes.size());
             ++c) {
            const compare::ChangeRegion& region = regions[c];
            const QJsonObject change = changes[static_cast<qsizetype>(c)].toObject();
            page += "<div class=\"change\" id=\"sheet-" + number + "-change-" +
                    std::to_string(region.number) + "\">\n";
            // Without stored thumbnails no figures are shown; a stored but empty image shows
            // "none".
            const auto found = m_thumbnails.find({sheetIndex, region.number});
            const auto figure = [&page](const std::string& image, const char* caption) {
                page += "<figure>";
                if (image.empty())
                    page += "<span class=\"none\">none</span>";
                else
                    page += "<img src=\"" + image + "\" alt=\"" + caption + "\">";
                page += std::string("<figcaption>") + caption + "</figcaption></figure>\n";
            };
            if (found != m_thumbnails.end()) {
                figure(found->second.oldImage, "old");
                figure(found->second.newImage, "new");
                figure(found->second.composedImage, "composition");
            }
            page += "<div class=\"numbers\"><p>" +
                    escaped(changeDescription(region, dpi > 0 ? std::optional<double>(dpi)
                                                              : std::nullopt)) +
                    "</p>" + wordsOf(change) + "box (px): " + escaped(text(change["box"])) +
                    "<br>box (mm): " + escaped(text(change["box_mm"])) +
                    "<br>old only: " + text(change["old_only"]) +
                    " px<br>new only: " + text(change["new_only"]) + " px</div>\n</div>\n";
        }
        if (sheet.contains("unlisted_changes"))
            page += "<p>" + text(sheet["unlisted_changes"]["count"]) +
                    " further changes are counted but not listed.</p>\n";
    }
    // m_thumbnailed never passes the limit, so equality means the cap was reached.
    if (m_thumbnailed == kMostThumbnailedChanges)
        page += "<p>Only the first " + std::to_string(kMostThumbnailedChanges) +
                " changes have thumbnails.</p>\n";
    page += "</body>\n</html>\n";

    // The page is built whole in memory and handed to AtomicFile in a single write before commit.
    AtomicFile file(m_path);
    file.write(page.data(), page.size());
    file.commit();
}

} // namespace tessaline::app
