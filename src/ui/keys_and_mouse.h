#pragma once

#include <QKeySequence>
#include <QList>
#include <QString>

#include <vector>

namespace tessaline::ui {

// One line of Help > Keys and Mouse: the keys that do something (or, for
// what has no key, the mouse gesture or the keys as words) and what it does.
struct KeyHelpRow {
    // The bound keys, in the order they are named; empty for a gesture.
    QList<QKeySequence> keys;
    // Said instead when there are no bound keys: "Shift + left drag".
    QString gesture;
    QString what;
    // "F1", "+ or =", or the gesture.
    QString keysText() const;
};

// Every key, drag and gesture of the main window, in the order the help
// shows them. The one list: the help box shows it, and README's table of
// keys and mouse mirrors it row for row (a test holds the two together).
const std::vector<KeyHelpRow>& keysAndMouse();

// The help box's text: one line per row, "keys: what".
QString keysAndMouseText();

// A key as the help names it: "Ctrl+Shift+O", "Page Down".
QString keyText(const QKeySequence& key);

} // namespace tessaline::ui
