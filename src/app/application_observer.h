#pragma once

#include <optional>
#include <string>

namespace tessaline::app {

// What a status text tells, which the window shows as the status bar's
// colour: plain news (white), work under way (yellow), a failure (red).
enum class StatusKind { Plain, Working, Failure };

// What an Application tells whoever shows it, as a document tells its views:
// added with Application::addObserver, taken off with removeObserver, and
// told in the order added. Every notice has an empty default. Batch mode has
// no observer.
class ApplicationObserver {
public:
    virtual ~ApplicationObserver() = default;

    // The status text changed: with a kind, to be shown at once (pending paint
    // work may run, user input must not); without one, the text alone
    // changed and the kind shown stays.
    virtual void statusChanged(const std::string& text, std::optional<StatusKind> kind) {
        (void)text;
        (void)kind;
    }
    // The comparison was replaced (a run's result, or none after Clear): its
    // sheets are others, and the first is to be shown.
    virtual void comparisonChanged() {}
    // Another sheet of the comparison is to be shown (Application::showSheet),
    // or the same one again.
    virtual void shownSheetChanged() {}
    // A side's failed read (Application::failedRead) was noted or dropped
    // without a write of that side's path.
    virtual void failedReadsChanged() {}
    // Match sheets was turned on or off (Application::setMatchSheets).
    virtual void matchSheetsChanged() {}
    // Compare text was turned on or off (Application::setCompareText).
    virtual void compareTextChanged() {}
    // A settings file was read; its values are in place.
    virtual void settingsFileRead() {}
};

} // namespace tessaline::app
