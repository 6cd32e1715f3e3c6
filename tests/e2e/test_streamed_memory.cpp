// A batch run streams its drawings: its peak memory, as the system counts
// the finished process, is the same for drawings of 2 sheets and of 24,
// where reading whole would hold 130 MB more gray sheets.

#include "support/tiff_fixture.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Finished {
    int exitCode = -1;
    long peakKiB = 0;
};

// Runs the executable in `folder` with a home folder of its own, no display
// and standard input closed, and waits for it.
Finished runCounted(const std::vector<std::string>& arguments, const QString& folder) {
    const std::string work = QFile::encodeName(folder).toStdString();
    const std::string home = "HOME=" + work;
    std::vector<char*> argv;
    std::string executable = TESSALINE_EXECUTABLE;
    argv.push_back(executable.data());
    std::vector<std::string> words = arguments;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    // Made before fork: the child may only call what is safe after it.
    std::vector<std::string> variables{home};
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        if (entry.rfind("HOME=", 0) != 0 && entry.rfind("DISPLAY=", 0) != 0)
            variables.push_back(entry);
    }
    std::vector<char*> envp;
    for (std::string& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        if (::chdir(work.c_str()) != 0)
            ::_exit(126);
        ::close(0);
        ::execve(executable.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    Finished finished;
    int status = 0;
    rusage usage{};
    if (child > 0 && ::wait4(child, &status, 0, &usage) == child) {
        finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        finished.peakKiB = usage.ru_maxrss;
    }
    return finished;
}

// A 1-bit drawing of `pages` pages of `kWidth` x `kHeight` pixels (3 MB each
// as gray sheets by default), a frame and a line that moves from page to page
// and with `seed`.
template <int kWidth = 2000, int kHeight = 1500>
bool writeDrawing(const QString& path, int pages, int seed,
                  std::uint16_t compression = COMPRESSION_PACKBITS) {
    constexpr int kRowBytes = kWidth / 8;
    std::vector<tessaline::test::TiffPage> drawing;
    for (int p = 0; p < pages; ++p) {
        tessaline::test::TiffPage page;
        page.width = kWidth;
        page.height = kHeight;
        page.bitsPerSample = 1;
        page.photometric = PHOTOMETRIC_MINISWHITE;
        page.compression = compression;
        page.data.assign(static_cast<std::size_t>(kRowBytes) * kHeight, 0);
        for (int y = 0; y < kHeight; ++y) {
            std::uint8_t* row = page.data.data() + static_cast<std::size_t>(y) * kRowBytes;
            row[0] |= 0x80;
            row[kRowBytes - 1] |= 0x01;
            if (y == 0 || y == kHeight - 1 || y == 100 + 37 * p + seed)
                std::fill(row, row + kRowBytes, std::uint8_t{0xFF});
        }
        drawing.push_back(std::move(page));
    }
    return tessaline::test::writeTiff(path, drawing);
}

TEST(StreamedMemory, DoesNotGrowWithTheNumberOfSheets) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    long peak[2] = {};
    const int pages[2] = {2, 24};
    for (int i = 0; i < 2; ++i) {
        const QString old = QStringLiteral("old%1.tif").arg(pages[i]);
        const QString revised = QStringLiteral("new%1.tif").arg(pages[i]);
        ASSERT_TRUE(writeDrawing(dir.filePath(old), pages[i], 0));
        ASSERT_TRUE(writeDrawing(dir.filePath(revised), pages[i], 5));
        const Finished run = runCounted(
            {"-t", "-1", old.toStdString(), "-2", revised.toStdString(), "-o", "result.tif"},
            dir.path());
        ASSERT_EQ(run.exitCode, 0);
        peak[i] = run.peakKiB;
    }
    // Reading whole would add 22 pages of 3 MB on each side; streaming adds
    // only the files held, a few kilobytes a page.
    EXPECT_LT(peak[1] - peak[0], 16 * 1024)
        << "2 sheets: " << peak[0] << " KiB, 24 sheets: " << peak[1] << " KiB";
    EXPECT_GT(peak[0], 0);
}

// The drawing files are read as their pages are, not held whole: 24 pages of
// an uncompressed 1-bit drawing are 36 MB a file, which holding both files
// would add to the peak.
TEST(StreamedMemory, LargeDrawingFilesAreNotHeldWhole) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's allocator keeps large blocks it was given back (36 MB
    // here), so its peak is not the program's; the release build measures.
    GTEST_SKIP() << "peak memory is the sanitizer allocator's";
#endif
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    long peak[2] = {};
    const int pages[2] = {2, 24};
    for (int i = 0; i < 2; ++i) {
        const QString old = QStringLiteral("old%1.tif").arg(pages[i]);
        const QString revised = QStringLiteral("new%1.tif").arg(pages[i]);
        ASSERT_TRUE((writeDrawing<4000, 3000>(dir.filePath(old), pages[i], 0, COMPRESSION_NONE)));
        ASSERT_TRUE(
            (writeDrawing<4000, 3000>(dir.filePath(revised), pages[i], 5, COMPRESSION_NONE)));
        const Finished run = runCounted(
            {"-t", "-1", old.toStdString(), "-2", revised.toStdString(), "-o", "result.tif"},
            dir.path());
        ASSERT_EQ(run.exitCode, 0);
        peak[i] = run.peakKiB;
    }
    EXPECT_LT(peak[1] - peak[0], 16 * 1024)
        << "2 sheets: " << peak[0] << " KiB, 24 sheets: " << peak[1] << " KiB";
}

TEST(StreamedMemory, FindingTheRegionsOfATallSheetTakesLittleMore) {
    // Sheets of 1 x 2,000,000 pixels, one blank, one with every other row
    // marked: one region, whose halo joins all the marks, of 2,000,000
    // changed runs, a row each. Holding every run until the sheet was done
    // took some 200 MB more than the comparison alone; joining them a few
    // rows at a time as they are found takes a few.
    constexpr int kRows = 2000000;
    tessaline::test::TiffPage blank;
    blank.width = 1;
    blank.height = kRows;
    blank.bitsPerSample = 1;
    blank.photometric = PHOTOMETRIC_MINISWHITE;
    blank.compression = COMPRESSION_ADOBE_DEFLATE;
    blank.data.assign(kRows, 0);
    tessaline::test::TiffPage marked = blank;
    for (int y = 0; y < kRows; y += 2)
        marked.data[static_cast<std::size_t>(y)] = 0x80;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(tessaline::test::writeTiff(dir.filePath("blank.tif"), {blank}));
    ASSERT_TRUE(tessaline::test::writeTiff(dir.filePath("marked.tif"), {marked}));
    const std::vector<std::string> compare{"-1", "blank.tif", "-2", "marked.tif", "-o", "r.tif"};
    std::vector<std::string> reporting{"-t", "--report", "report.json"};
    reporting.insert(reporting.end(), compare.begin(), compare.end());
    std::vector<std::string> plain{"-t"};
    plain.insert(plain.end(), compare.begin(), compare.end());

    const Finished without = runCounted(plain, dir.path());
    const Finished with = runCounted(reporting, dir.path());
    ASSERT_EQ(without.exitCode, 0);
    ASSERT_EQ(with.exitCode, 0);
    EXPECT_LT(with.peakKiB - without.peakKiB, 32 * 1024)
        << "without regions: " << without.peakKiB << " KiB, with: " << with.peakKiB << " KiB";

    QFile written(dir.filePath("report.json"));
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    const QJsonObject sheet =
        QJsonDocument::fromJson(written.readAll()).object()["sheets"].toArray()[0].toObject();
    const QJsonArray changes = sheet["changes"].toArray();
    ASSERT_EQ(changes.size(), 1);
    EXPECT_EQ(changes[0].toObject()["box"].toArray(), (QJsonArray{0, 0, 1, kRows - 1}));
    EXPECT_EQ(changes[0].toObject()["new_only"].toInt(), kRows / 2);
}

} // namespace
