#pragma once

#include "ui/guarded.h"

#include <QMetaObject>
#include <QObject>
#include <deque>
#include <functional>
#include <utility>

namespace tessaline::ui {

// Reports made on a background thread, each handled on the thread of
// `receiver` (the GUI thread), in the order they were posted, even when
// handling one lets the event loop run (the status bar does): a report that
// arrives meanwhile waits for the one before it. A report that throws is
// reported as any failure of a user's action is, never past the event loop.
// Reports still queued when `receiver` is destroyed are dropped.
class ReportQueue {
public:
    ReportQueue(QObject& receiver, app::Application& application)
        : m_receiver(receiver), m_app(application) {}
    ReportQueue(const ReportQueue&) = delete;
    ReportQueue& operator=(const ReportQueue&) = delete;

    // Safe to call from any thread.
    void post(std::function<void()> report) {
        QMetaObject::invokeMethod(
            &m_receiver,
            [this, report = std::move(report)]() mutable {
                m_reports.push_back(std::move(report));
                handleWaiting();
            },
            Qt::QueuedConnection);
    }

private:
    void handleWaiting() {
        if (m_handling)
            return;
        m_handling = true;
        while (!m_reports.empty()) {
            const std::function<void()> report = std::move(m_reports.front());
            m_reports.pop_front();
            guarded(m_app, report);
        }
        m_handling = false;
    }

    QObject& m_receiver;
    app::Application& m_app;
    std::deque<std::function<void()>> m_reports;
    bool m_handling = false;
};

} // namespace tessaline::ui
