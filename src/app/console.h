#pragma once

#include "app/batch_progress.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tessaline::app {

// Where the program's console lines go: messages to standard output, a batch
// run's failures and progress to standard error. Tests point both elsewhere.
class Console {
public:
    // Standard output and standard error.
    Console();

    // Points the lines at `out` and `err`; `err` then counts as no terminal.
    void setStreams(std::ostream* out, std::ostream* err);
    std::ostream& out() const { return *m_out; }
    std::ostream& err() const { return *m_err; }
    // Whether standard error is a terminal, where a batch run shows its
    // progress unasked.
    bool errIsTerminal() const { return m_errIsTerminal; }
    // Messages go to the error stream from now on ("--report -" gives
    // standard output to the report); returns the stream they went to.
    std::ostream& moveMessagesToErr();

    // A batch run's progress, on the error stream.
    BatchProgress& progress() { return m_progress; }
    void setProgress(ProgressDisplay display) { m_progress = BatchProgress(m_err, display); }

    // Writes a message, and a line break after it with `newline`, once a
    // progress line is off the terminal.
    void print(const std::string& text, bool newline = true);
    // Writes "`command`: `text`" and a line break to the error stream, once a
    // progress line is off the terminal.
    void printError(const std::string& command, const std::string& text);

    // From startHolding() until stopHolding(), hold() keeps each message, in
    // order, instead of it being shown; stopHolding() hands them back.
    struct Message {
        std::string text;
        bool newline = true;
    };
    void startHolding();
    std::vector<Message> stopHolding();
    // Keeps the message while holding and returns true; false otherwise.
    bool hold(const std::string& text, bool newline);

private:
    std::ostream* m_out;
    std::ostream* m_err;
    bool m_errIsTerminal;
    BatchProgress m_progress;
    std::optional<std::vector<Message>> m_held;
};

} // namespace tessaline::app
