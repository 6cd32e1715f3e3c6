// Outputs whose names stand for something other than a plain file: a named
// pipe, a device, a link, a socket. Only a plain file is ever replaced; a pipe
// or a character device is written into, whole; anything else is an error.

#include "run_tessaline.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace {

using tessaline::test::Outcome;

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

// The file type bits of `path` itself (not of what a link leads to); 0 when
// it is not there.
mode_t typeOf(const QString& path) {
    struct stat info {};
    return ::lstat(encoded(path).constData(), &info) == 0 ? info.st_mode & S_IFMT : 0;
}

// Everything written into the named pipe `path` while `run` goes on. It never
// waits for a writer that does not come: the pipe is open for reading before
// `run` starts, and afterwards a writer of our own, which writes nothing, ends
// the wait of a reader that no writer reached (opened through the reader's
// descriptor, so that it reaches the pipe even if something took its name).
QByteArray readPipeWhile(const QString& path, const std::function<void()>& run) {
    const int fd = ::open(encoded(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    EXPECT_GE(fd, 0) << std::strerror(errno);
    if (fd < 0)
        return {};
    QByteArray bytes;
    std::thread reader([fd, &bytes] {
        char buffer[65536];
        for (;;) {
            // Until a writer has come and gone, an empty pipe is not at its
            // end: poll waits.
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, -1) < 0 && errno != EINTR)
                return;
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0)
                bytes.append(buffer, n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR))
                return;
        }
    });
    run();
    const std::string ownPipe = "/proc/self/fd/" + std::to_string(fd);
    const int writer = ::open(ownPipe.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0)
        ::close(writer);
    reader.join();
    ::close(fd);
    return bytes;
}

class OutputTarget : public tessaline::test::RunFolders {
protected:
    void SetUp() override {
        RunFolders::SetUp();
        for (const char* name : {"old.png", "new.png"}) {
            QImage image(60, 40, QImage::Format_RGB32);
            image.fill(Qt::white);
            image.setPixel(name[0] == 'o' ? 5 : 50, 20, qRgb(0, 0, 0));
            ASSERT_TRUE(image.save(file(QString::fromLatin1(name))));
        }
    }
    Outcome compare(const QStringList& outputs) {
        return run(QStringList{"-t", "-1", "old.png", "-2", "new.png"} + outputs);
    }
    // Temporary files of a run left in the working folder.
    QStringList leftovers() const {
        return QDir(work)
            .entryList(QDir::Files | QDir::Hidden | QDir::System)
            .filter(".tessaline-");
    }
};

TEST_F(OutputTarget, ANamedPipeIsWrittenIntoAndStaysAPipe) {
    struct Case {
        QStringList outputs;
        QString pipe;
        // What the reader of the pipe gets begins so.
        QByteArray begins;
    };
    const Case cases[] = {
        {{"--report", "report.json", "-o", "r.tif"}, "report.json", "{"},
        {{"-o", "result.tif"}, "result.tif", QByteArray("II*\0", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs.join(' ').toStdString());
        ASSERT_EQ(::mkfifo(encoded(file(c.pipe)).constData(), 0600), 0);
        Outcome r;
        const QByteArray read = readPipeWhile(file(c.pipe), [&] { r = compare(c.outputs); });
        EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
        EXPECT_TRUE(read.startsWith(c.begins)) << read.left(40).toStdString();
        EXPECT_EQ(typeOf(file(c.pipe)), S_IFIFO);
        if (c.begins == "{") {
            EXPECT_EQ(QJsonDocument::fromJson(read).object()["format"].toString(),
                      QStringLiteral("tessaline-report"));
        }
        EXPECT_EQ(leftovers(), QStringList());
        QFile::remove(file(c.pipe));
    }
}

TEST_F(OutputTarget, ACharacterDeviceIsWrittenIntoAndStaysADevice) {
    // A node of our own for the null device where the system lets us make
    // one (as root) and open it there; else /dev/null itself, which a run
    // that went wrong could only fail to replace (no rights in /dev).
    QString device = file(QStringLiteral("null"));
    const bool own = ::mknod(encoded(device).constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    const int probe = own ? ::open(encoded(device).constData(), O_WRONLY | O_CLOEXEC) : -1;
    if (probe >= 0)
        ::close(probe);
    else
        device = QStringLiteral("/dev/null");
    ASSERT_TRUE(QFile::link(device, file(QStringLiteral("null.tif"))));
    // Standard output is a pipe here: a link to it is how /dev/stdout names it.
    ASSERT_TRUE(
        QFile::link(QStringLiteral("/proc/self/fd/1"), file(QStringLiteral("stdout.json"))));

    const Outcome report = compare({"--report", device, "-o", "r.tif"});
    EXPECT_EQ(report.exitCode, 0) << report.err.toStdString();
    const Outcome result = compare({"-o", "null.tif"});
    EXPECT_EQ(result.exitCode, 0) << result.err.toStdString();
    const Outcome toStdout = compare({"--report", "stdout.json", "-o", "r.tif"});
    EXPECT_EQ(toStdout.exitCode, 0) << toStdout.err.toStdString();
    EXPECT_EQ(QJsonDocument::fromJson(toStdout.out.toUtf8()).object()["format"].toString(),
              QStringLiteral("tessaline-report"))
        << toStdout.out.toStdString();

    // Had the device been replaced, the test says so rather than going on.
    ASSERT_EQ(typeOf(device), S_IFCHR) << device.toStdString() << " is no longer a device";
    EXPECT_EQ(typeOf(file(QStringLiteral("null.tif"))), S_IFLNK);
    EXPECT_EQ(typeOf(file(QStringLiteral("stdout.json"))), S_IFLNK);
    EXPECT_EQ(leftovers(), QStringList());
}

TEST_F(OutputTarget, ALinkToAFileStaysALinkToTheNewContent) {
    QFile earlier(file(QStringLiteral("kept.json")));
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    ASSERT_TRUE(QFile::link(QStringLiteral("kept.json"), file(QStringLiteral("link.json"))));

    const Outcome r = compare({"--report", "link.json", "-o", "r.tif"});
    EXPECT_EQ(r.exitCode, 0) << r.err.toStdString();
    EXPECT_EQ(typeOf(file(QStringLiteral("link.json"))), S_IFLNK);
    QFile kept(file(QStringLiteral("kept.json")));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(QJsonDocument::fromJson(kept.readAll()).object()["format"].toString(),
              QStringLiteral("tessaline-report"));
}

TEST_F(OutputTarget, AnythingElseIsAnErrorAndStaysAsItWas) {
    // A socket, made as a server makes one.
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray socketPath = encoded(file(QStringLiteral("socket.tif")));
    ASSERT_LT(static_cast<std::size_t>(socketPath.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath.constData(),
                static_cast<std::size_t>(socketPath.size()));
    ASSERT_EQ(::bind(server, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(QDir(work).mkdir(QStringLiteral("folder.json")));

    struct Case {
        QStringList outputs;
        QString error;
        QString target;
        mode_t type;
    };
    const Case cases[] = {
        {{"-o", "socket.tif"},
         "Unable to write socket.tif: not a regular file",
         "socket.tif",
         S_IFSOCK},
        {{"--report", "socket.tif", "-o", "r.tif"},
         "Unable to write socket.tif: not a regular file",
         "socket.tif",
         S_IFSOCK},
        {{"--report", "folder.json", "-o", "r.tif"},
         "Unable to write folder.json: Is a directory",
         "folder.json",
         S_IFDIR},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.outputs.join(' ').toStdString());
        const Outcome r = compare(c.outputs);
        EXPECT_EQ(r.exitCode, 1);
        EXPECT_EQ(r.err, "tessaline: " + c.error + "\n");
        EXPECT_EQ(typeOf(file(c.target)), c.type);
        EXPECT_EQ(leftovers(), QStringList());
    }
    ::close(server);
}

} // namespace
