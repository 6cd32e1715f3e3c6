#pragma once

#include "app/drawing_read.h"
#include "compare/comparison.h"

#include <string>
#include <vector>

namespace tessaline::app {

// What only a window does for Application: composing and reading in the
// background, and asking the user. Without one (batch mode, tests that attach
// none) the defaults hold: the caller does runs and reads itself, questions are
// answered OK and dialogs cancelled.
class Frontend {
public:
    virtual ~Frontend() = default;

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
    // An information box with an OK button; returns when it is closed.
    virtual void showMessageBox(const std::string& title, const std::string& text) {
        (void)title;
        (void)text;
    }
    // An OK/Cancel question; true for OK.
    virtual bool askOkCancel(const std::string& title, const std::string& text) {
        (void)title;
        (void)text;
        return true;
    }
    // The save dialog for a result. Returns "" when cancelled.
    virtual std::string askSaveFileName(const std::string& initialFolder,
                                        const std::string& initialName) {
        (void)initialFolder;
        (void)initialName;
        return {};
    }
};

} // namespace tessaline::app
