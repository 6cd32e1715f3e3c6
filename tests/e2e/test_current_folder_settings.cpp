// A Tessaline.txt found in the current folder may have come with a downloaded
// folder; the Ghostscript path it names is run only when it is a program the
// system installed. Runs the real executable in such a folder.

#include "run_tessaline.h"
#include "support/pdf_maker.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using tessaline::test::Outcome;
using tessaline::test::runTessaline;

bool writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

// The user nobody, to whom a download belongs when the test runs as root:
// the user's own files are what a downloaded folder is made of.
constexpr uid_t kNobody = 65534;

void giveToNobody(const QString& path) {
    ASSERT_EQ(::lchown(QFile::encodeName(path).constData(), kNobody, kNobody), 0)
        << path.toStdString();
}

class CurrentFolderSettings : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        root = QDir(dir.path()).canonicalPath();
        home = root + "/home";
        project = root + "/proj";
        drawings = project + "/drawings";
        ranMark = root + "/ran";
        for (const QString& folder : {home, drawings, project + "/tools", root + "/elsewhere"})
            ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(tessaline::test::makePdf(drawings + "/a.pdf", 1));
        // Each program of the download leaves a mark when it is run.
        const QByteArray program =
            "#!/bin/sh\ntouch '" + QFile::encodeName(ranMark) + "'\nexit 1\n";
        ASSERT_TRUE(writeFile(project + "/tools/gs", program, 0755));
        ASSERT_TRUE(writeFile(drawings + "/gs", program, 0755));
        ASSERT_TRUE(QFile::link(project + "/tools/gs", root + "/elsewhere/link-gs"));
        if (::geteuid() == 0)
            for (const QString& path : {project, project + "/tools", project + "/tools/gs",
                                        drawings, drawings + "/gs", drawings + "/a.pdf"})
                giveToNobody(path);
    }

    // Starts a batch run in the drawings' folder, with a Tessaline.txt there
    // naming `gsPath`.
    Outcome runWith(const QString& gsPath) {
        QFile::remove(drawings + "/Tessaline.txt");
        QFile::remove(ranMark);
        EXPECT_TRUE(writeFile(drawings + "/Tessaline.txt",
                              "(Tessaline_set resolution  36 )\n(Tessaline_set gs_path  \"" +
                                  QFile::encodeName(gsPath) + "\" )\n"));
        return runTessaline({"-t", "-1", "a.pdf", "-o", "out.tif"}, drawings, home);
    }

    QTemporaryDir dir;
    QString root, home, project, drawings, ranMark;
};

TEST_F(CurrentFolderSettings, NameOnlyAProgramThatTheSystemInstalled) {
    const QString downloadedGs = project + "/tools/gs";
    struct Case {
        QString gsPath;
        QString why; // empty: the program is used
    };
    std::vector<Case> cases{
        // Absolute, outside the current folder, but into the same download.
        {"/proc/self/cwd/../tools/gs", downloadedGs + " is not owned by root"},
        {"../tools/gs", downloadedGs + " is not owned by root"},
        // A bare name is the file in the current folder: PATH is never searched.
        {"gs", drawings + "/gs is not owned by root"},
        {root + "/elsewhere/link-gs", downloadedGs + " is not owned by root"},
        {tessaline::test::ghostscript(), {}},
    };
    if (::geteuid() == 0) {
        // Root's own program, in a folder its group may write to.
        const QString shared = root + "/shared";
        ASSERT_TRUE(QDir().mkpath(shared));
        ASSERT_EQ(::chmod(QFile::encodeName(shared).constData(), 0775), 0);
        ASSERT_TRUE(writeFile(shared + "/gs",
                              "#!/bin/sh\ntouch '" + QFile::encodeName(ranMark) + "'\nexit 1\n",
                              0755));
        cases.push_back({shared + "/gs", "others than root may change " + shared});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.gsPath.toStdString());
        const Outcome r = runWith(c.gsPath);
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_FALSE(QFile::exists(ranMark)) << "the named program ran";
        // Either way the drawing is rasterised by the system's Ghostscript.
        EXPECT_TRUE(QFile::exists(drawings + "/out.tif"));
        if (c.why.isEmpty())
            EXPECT_EQ(r.out, QString());
        else
            EXPECT_EQ(r.out, drawings + "/Tessaline.txt: gs_path \"" + c.gsPath + "\" not used (" +
                                 c.why + "); keeping \"" + tessaline::test::ghostscript() + "\"\n");
        QFile::remove(drawings + "/out.tif");
    }
}

} // namespace
