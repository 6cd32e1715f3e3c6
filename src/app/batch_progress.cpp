/*
 * Writes batch progress to the stream it is given: progressDisplayFor picks the display,
 * progressText builds each line, and sheet() writes it either as a new line or over the in-place
 * one, whose length m_shown keeps so that clear() can blank it.
 */
#include "app/batch_progress.h"

#include <ostream>

namespace tessaline::app {

ProgressDisplay progressDisplayFor(bool asked, bool toTerminal) {
    // A terminal always gets the in-place line, asked for or not.
    if (toTerminal)
        return ProgressDisplay::InPlace;
    return asked ? ProgressDisplay::Lines : ProgressDisplay::None;
}

std::string progressText(std::size_t sheet, std::size_t count, const std::string& name) {
    std::string text = "Sheet " + std::to_string(sheet) + " of " + std::to_string(count);
    if (!name.empty())
        text += ": " + name;
    return text;
}

void BatchProgress::sheet(std::size_t sheet, std::size_t count, const std::string& name) {
    if (!m_err || m_display == ProgressDisplay::None)
        return;
    const std::string text = progressText(sheet, count, name);
    if (m_display == ProgressDisplay::Lines) {
        *m_err << text << '\n';
    } else {
        // A shorter text than the one shown (a run started again) leaves
        // none of the longer one behind.
        *m_err << '\r' << text;
        // Example: "Sheet 10 of 10" followed by "Sheet 9 of 10" pads one space and rewrites the
        // shorter text.
        if (text.size() < m_shown)
            *m_err << std::string(m_shown - text.size(), ' ') << '\r' << text;
        m_shown = text.size();
    }
    m_err->flush();
}

void BatchProgress::clear() {
    if (!m_err || m_shown == 0)
        return;
    *m_err << '\r' << std::string(m_shown, ' ') << '\r';
    m_err->flush();
    m_shown = 0;
}

} // namespace tessaline::app
