#include "common/file_util.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

using tessaline::regularFileBeginsWith;

namespace {

void writeBytes(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(bytes), bytes.size());
}

} // namespace

// The check that sends a PDF without its extension to Ghostscript: it must
// look at the very first bytes, and never wait on something that is not a
// file (a named pipe with no writer would block an ordinary open for ever).
TEST(RegularFileBeginsWith, OnlyARegularFileThatStartsWithThePrefix) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto path = [&dir](const char* name) {
        return dir.filePath(QString::fromUtf8(name)).toStdString();
    };
    writeBytes(dir.filePath("pdf"), "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n");
    writeBytes(dir.filePath("exact"), "%PDF-");
    writeBytes(dir.filePath("cut"), "%PDF");
    writeBytes(dir.filePath("late"), " %PDF-1.4\n");
    writeBytes(dir.filePath("lower"), "%pdf-1.4\n");
    writeBytes(dir.filePath("empty"), QByteArray());
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_EQ(::mkfifo(path("pipe").c_str(), 0600), 0);
    ASSERT_TRUE(QFile::link(dir.filePath("pdf"), dir.filePath("link")));

    const struct {
        const char* name;
        bool begins;
    } cases[] = {
        {"pdf", true},    {"exact", true},  {"link", true},    {"cut", false},  {"late", false},
        {"lower", false}, {"empty", false}, {"folder", false}, {"pipe", false}, {"missing", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(regularFileBeginsWith(path(c.name), "%PDF-"), c.begins);
    }
    EXPECT_FALSE(regularFileBeginsWith("", "%PDF-"));
}
