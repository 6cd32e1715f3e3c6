#include "common/cleanup.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <thread>

using namespace tessaline;

namespace {

// An interruption's clean-up that starts while a folder is being made waits
// until the folder is registered, and then removes it: there is no moment
// in which the folder exists unregistered. (Had the registry's lock been
// free while the folder was made, the clean-up could run in between, and
// then block nothing: the folder would outlive the program.)
TEST(Cleanup, AFolderIsMadeAndRegisteredInOneStep) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    const std::string folder = base.filePath(QStringLiteral("made")).toStdString();
    std::thread interruption;
    CleanupGuard guard = cleanupFolderMadeBy([&] {
        if (::mkdir(folder.c_str(), 0700) != 0)
            return std::string();
        interruption = std::thread([] { cleanUpEverything(); });
        return folder;
    });
    interruption.join();
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(folder)));

    // Made nothing, registered nothing: a folder of that name made later is
    // nobody's to remove.
    guard = cleanupFolderMadeBy([] { return std::string(); });
    ASSERT_EQ(::mkdir(folder.c_str(), 0700), 0);
    cleanUpEverything();
    EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(folder)));
}

} // namespace
