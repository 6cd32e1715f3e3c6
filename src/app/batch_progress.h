#pragma once

#include <cstddef>
#include <iosfwd>
#include <string>

namespace tessaline::app {

// How a batch run shows which sheet it is at.
enum class ProgressDisplay {
    // Nothing: a run whose standard error goes to a pipe or a file, unless
    // asked for.
    None,
    // One line written over in place and taken off when the run ends: a
    // terminal.
    InPlace,
    // A line a sheet: asked for with standard error not a terminal, so that a
    // log file stays readable.
    Lines,
};

// The display for a run that asked for progress (`asked`) or not, whose
// standard error is a terminal or not.
ProgressDisplay progressDisplayFor(bool asked, bool toTerminal);

// The progress text of sheet `sheet` (from 1) of `count`: "Sheet 12 of 40",
// and with a `name` "Sheet 12 of 40: A-112".
std::string progressText(std::size_t sheet, std::size_t count, const std::string& name = {});

// A batch run's progress on standard error, never on standard output. Whoever
// writes another line to the same terminal calls clear() first, so that the
// line begins at the start of a clean line.
class BatchProgress {
public:
    BatchProgress() = default;
    BatchProgress(std::ostream* err, ProgressDisplay display) : m_err(err), m_display(display) {}

    // Sheet `sheet` (from 1) of `count`, known by `name` when it is not
    // empty, is being compared.
    void sheet(std::size_t sheet, std::size_t count, const std::string& name = {});
    // Takes an in-place line off the terminal; the next sheet writes it
    // again.
    void clear();

private:
    std::ostream* m_err = nullptr;
    ProgressDisplay m_display = ProgressDisplay::None;
    // The characters of the in-place line now on the terminal.
    std::size_t m_shown = 0;
};

} // namespace tessaline::app
