/*
 * Tests the natural sort order of drawing file names and the listing of a folder's drawings.
 * listDrawingFolder decides what counts as a drawing from each file's contents and file type, not
 * from its name. It returns the drawings and the skipped entries in separate lists, each skipped
 * entry with its reason.
 */
#include "common/error.h"
#include "sets/drawing_folder.h"
#include "support/pdf_maker.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>

using namespace tessaline;

TEST(DrawingFolder, NaturalOrder) {
    // The names are listed in strictly increasing order. Digit runs compare as numbers, and
    // letters compare without regard to case. Between equal numbers, fewer leading zeros come
    // first, as with A-10 before A-010. A number past 64 bits, as in the last name, still sorts
    // last.
    const std::vector<std::string> ordered = {"A-1.pdf",
                                              "A-2 rev B.pdf",
                                              "A-2 rev C.pdf",
                                              "a-3.pdf",
                                              "A-10.1.pdf",
                                              "A-10.pdf",
                                              "A-010.pdf",
                                              "A-100.pdf",
                                              "B-1.pdf",
                                              "b-2.pdf",
                                              "sheet 9",
                                              "sheet 00010",
                                              "sheet 99999999999999999999"};
    // Every pair is checked, including each name with itself, so naturalLess must be a strict
    // order: it must be false for equal names.
    for (std::size_t i = 0; i < ordered.size(); ++i)
        for (std::size_t j = 0; j < ordered.size(); ++j)
            EXPECT_EQ(sets::naturalLess(ordered[i], ordered[j]), i < j)
                << ordered[i] << " / " << ordered[j];
    // Total: names equal but for case still have an order.
    EXPECT_NE(sets::naturalLess("A-1", "a-1"), sets::naturalLess("a-1", "A-1"));
}

TEST(DrawingFolder, ListsDrawingsByContent) {
    QTemporaryDir dir;
    const auto path = [&](const char* name) {
        return dir.filePath(name);
    };
    const auto write = [&](const char* name, const QByteArray& bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    };
    // Each file's content is a PDF, whatever its name. The upper-case .PDF, the missing extension
    // and the leading dot test the name rules alone.
    ASSERT_TRUE(test::makePdf(path("A-10 rev B.pdf"), 1));
    ASSERT_TRUE(test::makePdf(path("A-2 rev B.PDF"), 1));
    ASSERT_TRUE(test::makePdf(path("no extension"), 1));
    ASSERT_TRUE(test::makePdf(path(".hidden.pdf"), 1));
    QImage image(8, 8, QImage::Format_Grayscale8);
    image.fill(255);
    ASSERT_TRUE(image.save(path("A-3 scan.png")));
    ASSERT_TRUE(image.save(path("A-4 scan.tif")));
    write("notes.txt", "A-101 is late\n");
    write("fake.pdf", "not a pdf at all");
    // The "%PDF" marker sits after 100 spaces and is still accepted. fake.pdf, whose text is not a
    // PDF, is skipped.
    write("late header.pdf", QByteArray(100, ' ') + "%PDF-1.4\n");
    write("empty.png", "");
    ASSERT_TRUE(QDir(dir.path()).mkdir("A-5 folder.pdf"));
    // A FIFO named .pdf must be skipped without being read, since opening it could block.
    ASSERT_EQ(::mkfifo(path("A-6 pipe.pdf").toLocal8Bit().constData(), 0600), 0);
    // A symlink to a PDF is listed under its own name.
    ASSERT_EQ(::symlink("A-2 rev B.PDF", path("A-7 link.pdf").toLocal8Bit().constData()), 0);

    const std::string folder = dir.path().toStdString();
    // The trailing slash must not show up as a doubled separator in the listed paths.
    const sets::FolderListing listing = sets::listDrawingFolder(folder + "/");
    const auto in = [&](const char* name) {
        return folder + "/" + name;
    };
    // Drawings come in natural order: A-2 before A-10, then names without a number.
    EXPECT_EQ(listing.drawings,
              (std::vector<std::string>{in("A-2 rev B.PDF"), in("A-3 scan.png"), in("A-4 scan.tif"),
                                        in("A-7 link.pdf"), in("A-10 rev B.pdf"),
                                        in("late header.pdf"), in("no extension")}));
    // Skipped entries are sorted by name too, each with the reason it was left out.
    EXPECT_EQ(listing.skipped,
              (std::vector<std::string>{"Skipping " + in(".hidden.pdf") + ": hidden",
                                        "Skipping " + in("A-5 folder.pdf") + ": a folder",
                                        "Skipping " + in("A-6 pipe.pdf") + ": not a regular file",
                                        "Skipping " + in("empty.png") + ": not a drawing file",
                                        "Skipping " + in("fake.pdf") + ": not a drawing file",
                                        "Skipping " + in("notes.txt") + ": not a drawing file"}));
    // A folder that does not exist throws Error.
    EXPECT_THROW(sets::listDrawingFolder(in("missing")), Error);
    try {
        sets::listDrawingFolder(in("notes.txt"));
    } catch (const Error& e) {
        // The message ends with the system's text for opening a file as a folder.
        EXPECT_EQ(std::string(e.what()),
                  "Unable to open folder " + in("notes.txt") + ": Not a directory");
    }
}
