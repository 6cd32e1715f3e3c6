/*
 * Routes console lines through two stream pointers that start as standard output and standard
 * error. print and printError first clear the shared progress line, and an optional holding list
 * collects messages between startHolding and stopHolding.
 */
#include "app/console.h"

#include <iostream>
#include <unistd.h>

namespace tessaline::app {

Console::Console()
    : m_out(&std::cout), m_err(&std::cerr), m_errIsTerminal(::isatty(STDERR_FILENO) == 1) {}

void Console::setStreams(std::ostream* out, std::ostream* err) {
    m_out = out;
    m_err = err;
    m_errIsTerminal = false;
}

// Both pointers then name the error stream, so every later print lands there too.
std::ostream& Console::moveMessagesToErr() {
    std::ostream& before = *m_out;
    m_out = m_err;
    return before;
}

void Console::print(const std::string& text, bool newline) {
    // The message may go to the terminal that shows the progress.
    m_progress.clear();
    *m_out << text;
    if (newline)
        *m_out << '\n';
    m_out->flush();
}

void Console::printError(const std::string& command, const std::string& text) {
    m_progress.clear();
    *m_err << command << ": " << text << std::endl;
}

void Console::startHolding() {
    m_held.emplace();
}

std::vector<Console::Message> Console::stopHolding() {
    // Without an earlier startHolding, this hands back an empty list.
    std::vector<Message> held = m_held ? std::move(*m_held) : std::vector<Message>();
    m_held.reset();
    return held;
}

bool Console::hold(const std::string& text, bool newline) {
    if (!m_held)
        return false;
    m_held->push_back({text, newline});
    return true;
}

} // namespace tessaline::app
