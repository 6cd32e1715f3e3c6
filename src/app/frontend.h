#pragma once

#include "app/drawing_read.h"
#include "compare/comparison.h"

#include <string>
#include <vector>

namespace tessaline::app {

// What Application asks of whoever shows it. The window implements it; batch
// mode plugs in one whose status and view calls do nothing; tests record.
class Frontend {
public:
    virtual ~Frontend() = default;

    // The status bar: a text on a background colour ("white", "yellow", "red").
    // Pending paint work may run; user input must not.
    virtual void showStatus(const std::string& text, const std::string& color) = 0;
    // The status bar's text alone, its colour unchanged.
    virtual void setStatusText(const std::string& text) = 0;
    // Rebuild the Sheet menu from the composed sheets and select the first.
    virtual void rebuildSheetMenu() = 0;
    // Show the selected composed sheet.
    virtual void showCurrentSheet() = 0;
    // Told of every comparison run, which replaces any run the frontend still
    // composes. Returns true when it takes the run over, to compose it in the
    // background: it then shows the run's status texts as its sheets are
    // composed, and hands the run to Application::adoptComparison once the
    // first sheet can be shown. On false the caller does the whole run.
    virtual bool startComparisonRun(const compare::Comparison& run) {
        (void)run;
        return false;
    }
    // Told of every read of drawings (Application::readDrawings). Returns
    // true when it takes the reads over, to do them in the background: it then
    // hands each finished read to Application::adoptRead, in order, and starts
    // the comparison run once they are all adopted. On false the caller reads
    // them at once.
    virtual bool startReads(const std::vector<ReadRequest>& reads) {
        (void)reads;
        return false;
    }
    // A side's failed read (Application::failedRead) was noted or dropped
    // without a write of that side's path.
    virtual void failedReadsChanged() {}
    // Lay the window out again for the current showLeftColumn/showFileNames.
    virtual void layOutAgain() = 0;
    // An information box with an OK button; returns when it is closed.
    virtual void showMessageBox(const std::string& title, const std::string& text) = 0;
    // An OK/Cancel question; true for OK.
    virtual bool askOkCancel(const std::string& title, const std::string& text) = 0;
    // The save dialog. Returns "" when cancelled.
    virtual std::string askSaveFileName(const std::string& initialFolder,
                                        const std::string& initialName) = 0;
    // The save dialog for a change report (JSON). Returns "" when cancelled.
    virtual std::string askReportFileName(const std::string& initialFolder,
                                          const std::string& initialName) {
        (void)initialFolder;
        (void)initialName;
        return {};
    }
    // The open dialog for a settings file. Returns "" when cancelled.
    virtual std::string askSettingsFileName(const std::string& initialFolder) = 0;
};

// Frontend of a run without a window: every call does nothing, questions are
// answered OK, dialogs are cancelled.
class NullFrontend : public Frontend {
public:
    void showStatus(const std::string&, const std::string&) override {}
    void setStatusText(const std::string&) override {}
    void rebuildSheetMenu() override {}
    void showCurrentSheet() override {}
    void layOutAgain() override {}
    void showMessageBox(const std::string&, const std::string&) override {}
    bool askOkCancel(const std::string&, const std::string&) override { return true; }
    std::string askSaveFileName(const std::string&, const std::string&) override { return {}; }
    std::string askSettingsFileName(const std::string&) override { return {}; }
};

} // namespace tessaline::app
