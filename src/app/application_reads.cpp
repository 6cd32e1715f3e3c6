#include "app/application.h"

#include "app/status_texts.h"
#include "common/file_util.h"

#include <new>
#include <sstream>
#include <string_view>
#include <utility>

// The reads of the drawing pair: a side read now or adopted from a read done
// elsewhere, the reports of what failed, and the failures that the closing
// status of the next comparison run tells.

namespace tessaline::app {

namespace {

std::string firstLine(const std::string& text) {
    return text.substr(0, text.find('\n'));
}

// The whole text on one line: its lines without the blanks around them, the
// empty ones left out, joined by ": ", or by a blank after a line that ends
// in a stop or a colon of its own.
std::string oneLine(const std::string& text) {
    std::string joined;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const std::size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos)
            continue;
        const std::size_t last = line.find_last_not_of(" \t\r");
        if (!joined.empty())
            joined +=
                std::string_view(".:!?").find(joined.back()) != std::string_view::npos ? " " : ": ";
        joined.append(line, first, last - first + 1);
    }
    return joined;
}

std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

} // namespace

void Application::readOldDrawing(const std::string& path) {
    readSide(true, path);
}

void Application::readNewDrawing(const std::string& path) {
    readSide(false, path);
}

void Application::setPages(std::vector<DrawingSheet> oldPages, std::vector<DrawingSheet> newPages) {
    m_oldPages = std::move(oldPages);
    m_newPages = std::move(newPages);
    // Pages given so pair by position, and have no text layer.
    m_setSheets[0].clear();
    m_setSheets[1].clear();
    m_sideRead[0].textLayer.reset();
    m_sideRead[1].textLayer.reset();
}

std::vector<DrawingSheet> Application::readDrawingFile(const std::string& path) {
    ReadReports reports;
    reports.started = [&] {
        showStatus(loadingText(path));
    };
    return reportRead(path, readDrawing(drawingSource(path), reports));
}

std::vector<DrawingSheet> Application::reportRead(const std::string& path, DrawingRead read) {
    m_readFailure.reset();
    m_readFailureShown.reset();
    m_readDpi.reset();
    m_readFile.reset();
    if (read.stamp)
        m_readFile = ReadFile{read.source, *read.stamp};
    m_readText.reset();
    beginReadSequence();
    if (!read.found) {
        reportNotFound(path);
        return {};
    }
    // Pages read before a failure count as well.
    if (read.failure)
        reportReadFailure(read.failure);
    m_readDpi = read.dpi;
    m_readText = std::move(read.textLayer);
    return std::move(read.sheets);
}

DrawingSource Application::drawingSource(const std::string& path) const {
    DrawingSource source;
    source.path = path;
    source.pdf = namesPdf(path);
    source.ghostscript = m_settings.ghostscriptPath.get();
    source.resolution = m_settings.resolutionText.get();
    source.pdfDpi = m_settings.resolutionDpi();
    // A batch run reads the text layers beside its reads (BatchRun::finish),
    // so that a streamed run reads its pages as ever.
    source.text = m_compareText && !m_batch;
    return source;
}

void Application::readDrawings(const std::vector<ReadRequest>& reads) {
    if (!m_batch && frontend().startReads(reads))
        return;
    for (const ReadRequest& request : reads)
        if (const std::optional<std::string> path = pathToRead(request)) {
            if (m_matchSheets)
                takeSetRead(request.oldSide, *path,
                            readDrawingSet(*path, [this](const std::string& file) {
                                return drawingSource(file);
                            }));
            else
                readSide(request.oldSide, *path);
        }
    compareDrawings();
}

std::optional<std::string> Application::pathToRead(const ReadRequest& request) {
    if (request.path)
        return request.path;
    std::optional<FailedRead>& failed = m_failedRead[request.oldSide ? 0 : 1];
    // The file that failed is the one the user asked for, and the one the
    // window shows: after it is mended, Reload reads it.
    const std::string path =
        failed ? failed->path
               : (request.oldSide ? m_settings.oldDrawingPath : m_settings.newDrawingPath).get();
    if (namesNoFile(path))
        return std::nullopt;
    if (!isRegularFile(path) && !(m_matchSheets && isDirectory(path))) {
        setStatusText("Image file not found: " + path + " ");
        const std::string reason = "Image file not found: " + path;
        noteReadFailure(reason);
        failed = FailedRead{path, reason};
        notify([](ApplicationObserver& observer) { observer.failedReadsChanged(); });
        return std::nullopt;
    }
    return path;
}

void Application::adoptRead(bool oldSide, const std::string& path, DrawingRead read) {
    takeRead(oldSide, path, reportRead(path, std::move(read)));
}

void Application::readSide(bool oldSide, const std::string& path) {
    takeRead(oldSide, path, readDrawingFile(path));
}

void Application::takeRead(bool oldSide, const std::string& path,
                           std::vector<DrawingSheet> sheets) {
    const int index = oldSide ? 0 : 1;
    std::vector<DrawingSheet>& side = oldSide ? m_oldPages : m_newPages;
    SideRead& read = m_sideRead[index];
    read.path = path;
    read.failure = m_readFailure;
    if (sheets.empty()) {
        read.sheets = static_cast<int>(side.size());
    } else {
        read.dpi = m_readDpi;
        read.textLayer = std::move(m_readText);
        read.sheets = static_cast<int>(sheets.size());
        side = std::move(sheets);
        m_setSheets[index].clear();
        read.pagesPath = path;
        read.pagesAsSet = false;
        read.pagesFiles.clear();
        if (m_readFile)
            read.pagesFiles.push_back(*m_readFile);
        (oldSide ? m_settings.oldDrawingPath : m_settings.newDrawingPath).set(path);
    }
    // After the path is written, which drops the failure of an earlier read.
    if (m_readFailureShown) {
        m_failedRead[index] = FailedRead{path, *m_readFailureShown};
        notify([](ApplicationObserver& observer) { observer.failedReadsChanged(); });
    }
}

void Application::adoptSetRead(bool oldSide, const std::string& path, SetRead read) {
    takeSetRead(oldSide, path, std::move(read));
}

void Application::takeSetRead(bool oldSide, const std::string& path, SetRead set,
                              std::vector<RunFile>* files) {
    const int index = oldSide ? 0 : 1;
    SideRead& read = m_sideRead[index];
    std::vector<DrawingSheet>& side = oldSide ? m_oldPages : m_newPages;
    std::optional<std::string> failure;
    std::optional<std::string> failureShown;
    for (const std::string& line : set.skipped)
        printMessage(line);
    if (set.listingFailure) {
        beginReadSequence();
        showStatus(*set.listingFailure, StatusKind::Failure);
        printMessage(*set.listingFailure);
        noteReadFailure(*set.listingFailure);
        failure = failureShown = set.listingFailure;
    }
    std::vector<SetSheet> sheets;
    std::optional<double> dpi;
    std::vector<ReadFile> readFiles;
    if (set.folderStamp) {
        DrawingSource folder;
        folder.path = path;
        readFiles.push_back({std::move(folder), *set.folderStamp});
    }
    const std::string role = oldSide ? "the old drawing" : "the new drawing";
    for (SetFileRead& file : set.files) {
        reportRead(file.file, std::move(file.read));
        if (m_readFile)
            readFiles.push_back(*m_readFile);
        if (m_readFailure && !failure) {
            failure = m_readFailure;
            failureShown = m_readFailureShown;
        }
        if (file.sheets.empty())
            continue;
        if (files)
            files->push_back({role, file.file});
        if (!dpi)
            dpi = m_readDpi;
        for (SetSheet& sheet : file.sheets)
            sheets.push_back(std::move(sheet));
    }
    // In the window, a folder without a drawing file would otherwise leave
    // the side as it was without a word.
    if (sheets.empty() && !failureShown && !m_batch) {
        const std::string text = "No drawing file in " + path;
        beginReadSequence();
        showStatus(text, StatusKind::Failure);
        noteReadFailure(text);
        failureShown = text;
    }
    read.path = path;
    read.failure = failure;
    if (sheets.empty()) {
        read.sheets = static_cast<int>(side.size());
    } else {
        read.dpi = dpi;
        read.textLayer.reset();
        read.setWords = set.text;
        read.sheets = static_cast<int>(sheets.size());
        // A batch run composes the sets' sheets alone.
        side.clear();
        if (!m_batch)
            for (const SetSheet& sheet : sheets)
                side.push_back(sheet.page);
        m_setSheets[index] = std::move(sheets);
        // The default result name is made from the sets' names: a folder
        // named "rev_c/" is "rev_c" there.
        std::string named = path;
        while (named.size() > 1 && named.back() == '/')
            named.pop_back();
        read.pagesPath = named;
        read.pagesAsSet = true;
        read.pagesFiles = std::move(readFiles);
        (oldSide ? m_settings.oldDrawingPath : m_settings.newDrawingPath).set(named);
    }
    // After the path is written, which drops the failure of an earlier read.
    if (failureShown && !m_batch) {
        m_failedRead[index] = FailedRead{path, *failureShown};
        notify([](ApplicationObserver& observer) { observer.failedReadsChanged(); });
    }
}

bool Application::namesPdf(const std::string& path) {
    // A PDF saved without its extension goes to Ghostscript too; no raster
    // format begins with these bytes.
    return upper(pathExtension(path)) == ".PDF" || regularFileBeginsWith(path, "%PDF-");
}

void Application::beginReadSequence() {
    // Reading one side, or both, or reloading, goes before a comparison
    // run: the first read after a run begins a new sequence, whose failures
    // alone colour the next run's closing status.
    if (!std::exchange(m_readsSinceRun, true))
        m_sequenceFailures.clear();
}

void Application::noteReadFailure(const std::string& text) {
    beginReadSequence();
    m_sequenceFailures.push_back(text);
}

void Application::reportNotFound(const std::string& path) {
    const std::string text = "Image file not found: " + path;
    showStatus(text, StatusKind::Failure);
    printMessage(text);
    m_readFailure = text;
    m_readFailureShown = text;
    noteReadFailure(text);
}

void Application::reportReadFailure(const std::exception_ptr& failure) {
    // The console line and the report keep the first line; the window has
    // room for the reason that follows it (what Ghostscript said, the
    // executable that could not run), and shows all of it.
    std::string text;
    std::string shown;
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        text = shown = "Image read failed: Not enough memory to read the drawing";
    } catch (const std::exception& e) {
        text = "Image read failed: " + firstLine(e.what());
        shown = "Image read failed: " + oneLine(e.what());
    }
    showStatus(shown, StatusKind::Failure);
    printMessage(text);
    m_readFailure = text;
    m_readFailureShown = shown;
    noteReadFailure(shown);
}

void Application::reportUnusedDrawings(const std::vector<std::string>& unusedDrawings) {
    // A file manager hands over every file that was selected; only two can
    // be compared.
    for (const std::string& unused : unusedDrawings)
        printMessage("Only two drawings are compared; not reading " + unused);
}

} // namespace tessaline::app
