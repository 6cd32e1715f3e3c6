#pragma once

// A real main window on a real Application, with scripted dialogs.

#include "app/application.h"
#include "support/test_images.h"
#include "ui/dialogs.h"
#include "ui/drawing_reads.h"
#include "ui/main_window.h"
#include "ui/sheet_store.h"
#include "view/canvas_image.h"

#include <QAction>
#include <QApplication>
#include <QDropEvent>
#include <QEventLoop>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QPoint>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <condition_variable>
#include <deque>
#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <sstream>

namespace tessaline::test {

// A 400 x 300 sheet of paper with a 10 x 10 square of ink at each of
// `squares` (their top-left corners).
inline compare::GraySheet sheetWithSquares(std::initializer_list<QPoint> squares) {
    compare::GraySheet sheet = filledSheet(400, 300, 255);
    for (const QPoint& at : squares)
        for (int y = at.y(); y < at.y() + 10; ++y)
            for (int x = at.x(); x < at.x() + 10; ++x)
                sheet.row(y)[x] = 0;
    return sheet;
}

// Answers the window's questions from a script and records what was asked.
class ScriptedDialogs : public ui::Dialogs {
public:
    QString openFile(QWidget*, const QString& title, const QString& folder,
                     const QStringList& filters) override {
        asked << "open " + folder + " " + filters.join('|');
        openTitles << title;
        return take(openAnswers);
    }
    QString chooseFolder(QWidget*, const QString& title, const QString& folder) override {
        asked << "folder " + folder;
        openTitles << title;
        return take(openAnswers);
    }
    QString saveFile(QWidget*, const QString& folder, const QString& name, const QString& filter,
                     const QString&) override {
        asked << "save " + folder + " " + name + " " + filter;
        return take(saveAnswers);
    }
    std::optional<QColor> chooseColor(QWidget* parent, const QColor& initial) override {
        asked << "colour " + initial.name();
        if (whileChoosingColour)
            whileChoosingColour(parent);
        if (colourAnswers.empty())
            return std::nullopt;
        QColor answer = colourAnswers.front();
        colourAnswers.pop_front();
        return answer;
    }
    void information(QWidget*, const QString& title, const QString& text) override {
        asked << "info " + title + ": " + text;
    }
    bool askOkCancel(QWidget*, const QString& title, const QString& text) override {
        asked << "ask " + title + ": " + text;
        return okAnswer;
    }
    bool openUrl(const QString& url) override {
        asked << "url " + url;
        return true;
    }

    std::deque<QString> openAnswers, saveAnswers;
    std::deque<QColor> colourAnswers;
    // Runs inside the colour chooser, as the user could while it is open.
    std::function<void(QWidget*)> whileChoosingColour;
    bool okAnswer = true;
    QStringList asked;
    // The titles of the open dialogs, in order.
    QStringList openTitles;

private:
    static QString take(std::deque<QString>& answers) {
        if (answers.empty())
            return {};
        QString answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Hands every status text the application shows to `seen`, while it lives.
class StatusWatch : public app::ApplicationObserver {
public:
    StatusWatch(app::Application& application, std::function<void(const std::string&)> seen)
        : m_app(application), m_seen(std::move(seen)) {
        m_app.addObserver(this);
    }
    ~StatusWatch() override { m_app.removeObserver(this); }
    StatusWatch(const StatusWatch&) = delete;
    StatusWatch& operator=(const StatusWatch&) = delete;
    void statusChanged(const std::string& text, std::optional<app::StatusKind>) override {
        m_seen(text);
    }

private:
    app::Application& m_app;
    std::function<void(const std::string&)> m_seen;
};

// Holds the worker's thread until the test opens it; open at the latest when
// the test ends, so that the window can stop its worker.
class Gate {
public:
    ~Gate() { open(); }
    void wait() {
        std::unique_lock<std::mutex> lock(m_lock);
        m_changed.wait(lock, [this] { return m_open; });
    }
    void open() {
        {
            const std::lock_guard<std::mutex> lock(m_lock);
            m_open = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        app = std::make_unique<app::Application>(dir.path().toStdString());
        app->setConsoleStreams(&out, &err);
        // Count comparison runs by their closing status text.
        runCounter = std::make_unique<StatusWatch>(*app, [this](const std::string& text) {
            if (text.rfind("Done Processing", 0) == 0)
                ++comparisons;
        });
        window = std::make_unique<ui::MainWindow>(*app, dialogs);
        window->show();
        setClientSize(780, 540);
    }
    // Lets the event loop run until the window reads and composes nothing any
    // more: the drawings read, the run's first sheet shown, its last one
    // composed, the sheet on show ready.
    void settle() {
        ui::DrawingReads& reads = window->reads();
        if (reads.busy()) {
            QEventLoop loop;
            QObject::connect(&reads, &ui::DrawingReads::idle, &loop, &QEventLoop::quit);
            QTimer::singleShot(60000, &loop, [&loop] {
                ADD_FAILURE() << "the reads did not end";
                loop.quit();
            });
            loop.exec();
        }
        ui::SheetStore& sheets = window->sheets();
        if (sheets.busy()) {
            QEventLoop loop;
            QObject::connect(&sheets, &ui::SheetStore::idle, &loop, &QEventLoop::quit);
            // A guard against a run that never ends, not a measure of time.
            QTimer::singleShot(60000, &loop, [&loop] {
                ADD_FAILURE() << "the comparison run did not end";
                loop.quit();
            });
            loop.exec();
        }
    }
    // Runs the event loop until `done` holds (a guard fails the test after a
    // minute; nothing here depends on how long anything takes).
    template <typename Done>
    void runUntil(const Done& done) {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        check.start(1);
        QTimer::singleShot(60000, &loop, [&] {
            ADD_FAILURE() << "the awaited state never came";
            loop.quit();
        });
        if (!done())
            loop.exec();
    }
    void setClientSize(int width, int height) {
        const QSize frame = window->size() - window->clientArea()->size();
        window->resize(QSize(width, height) + frame);
        QApplication::processEvents();
    }
    QString png(const QString& name, int width, int height) {
        QImage image(width, height, QImage::Format_RGB32);
        image.fill(Qt::white);
        image.setPixel(1, 1, qRgb(0, 0, 0));
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path, "PNG"));
        return path;
    }
    void drop(QWidget* target, const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent event(QPointF(5, 5), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &event);
    }
    QStringList sheetMenu() const {
        QStringList entries;
        for (QAction* action : window->controls().sheetMenu->actions())
            entries << (action->isSeparator() ? QStringLiteral("---") : action->text());
        return entries;
    }
    void pages(int oldCount, int newCount) {
        std::vector<compare::DrawingSheet> oldPages, newPages;
        for (int i = 0; i < oldCount; ++i)
            oldPages.emplace_back(test::filledSheet(60, 40, 255));
        for (int i = 0; i < newCount; ++i)
            newPages.emplace_back(test::filledSheet(60, 40, 0));
        app->setPages(std::move(oldPages), std::move(newPages));
        app->compareDrawings();
        settle();
    }

    QTemporaryDir dir;
    std::ostringstream out, err;
    ScriptedDialogs dialogs;
    std::unique_ptr<app::Application> app;
    std::unique_ptr<StatusWatch> runCounter;
    std::unique_ptr<ui::MainWindow> window;
    int comparisons = 0;
};

} // namespace tessaline::test
