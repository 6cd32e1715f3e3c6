/*
 * Builds the single table of keys and gestures that the help shows, and renders it as text.
 * keysAndMouse() holds the rows in a function-local static that is built on the first call. Each
 * row holds either bound key sequences or a gesture phrase. keysAndMouseText() walks the rows and
 * asks each one's keysText() for its left part, which names every key through keyText().
 */
#include "ui/keys_and_mouse.h"

#include <QStringList>

namespace tessaline::ui {

// The comparison is of the whole sequence, so Ctrl+PageDown does not match here and keeps Qt's
// portable text.
QString keyText(const QKeySequence& key) {
    // Qt's own names shorten these two.
    if (key == QKeySequence(Qt::Key_PageDown))
        return QStringLiteral("Page Down");
    if (key == QKeySequence(Qt::Key_PageUp))
        return QStringLiteral("Page Up");
    // PortableText gives the same names whatever the platform or locale, for example
    // "Ctrl+Shift+O".
    return key.toString(QKeySequence::PortableText);
}

QString KeyHelpRow::keysText() const {
    // A gesture row has no keys, so its words stand in their place.
    if (keys.isEmpty())
        return gesture;
    QStringList names;
    for (const QKeySequence& key : keys)
        names << keyText(key);
    // Two keys become "+ or ="; a single key is just its name.
    return names.join(QStringLiteral(" or "));
}

const std::vector<KeyHelpRow>& keysAndMouse() {
    // Both helpers fill a KeyHelpRow in field order (keys, gesture, what) and leave the other of
    // the first two fields empty.
    auto keys = [](std::initializer_list<QKeySequence> bound, const char* what) {
        return KeyHelpRow{QList<QKeySequence>(bound), QString(), QString::fromUtf8(what)};
    };
    auto gesture = [](const char* how, const char* what) {
        return KeyHelpRow{{}, QString::fromUtf8(how), QString::fromUtf8(what)};
    };
    // Static, so it is built once and shared by every later call, and the returned reference stays
    // valid for the program's run. The order here is the order the help shows.
    static const std::vector<KeyHelpRow> rows{
        keys({QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_O)}, "open the old drawing"),
        keys({QKeySequence(Qt::CTRL | Qt::Key_O)}, "open the new drawing"),
        keys({QKeySequence(Qt::CTRL | Qt::Key_S)}, "save the composed sheets"),
        keys({QKeySequence(Qt::CTRL | Qt::Key_E)}, "export the change report"),
        keys({QKeySequence(Qt::Key_PageDown)}, "next sheet"),
        keys({QKeySequence(Qt::Key_PageUp)}, "previous sheet"),
        keys({QKeySequence(Qt::Key_N)}, "next change"),
        keys({QKeySequence(Qt::Key_P)}, "previous change"),
        keys({QKeySequence(Qt::Key_Plus), QKeySequence(Qt::Key_Equal)},
             "zoom in about the middle of the view"),
        keys({QKeySequence(Qt::Key_Minus)}, "zoom out about the middle of the view"),
        keys({QKeySequence(Qt::Key_1)}, "actual pixels (zoom 100 %)"),
        keys({QKeySequence(Qt::Key_F5)}, "refresh: lay the window out and fit the sheet again"),
        keys({QKeySequence(Qt::Key_F1)}, "About"),
        keys({QKeySequence(Qt::Key_F2)}, "General Settings"),
        keys({QKeySequence(Qt::Key_F3)}, "the console line \"F3 Pressed\""),
        keys({QKeySequence(Qt::Key_Escape)},
             "while a drawing is read: stop reading it, as the status bar's Cancel does"),
        gesture("W, A, S, D, the arrow keys or the keypad's 8, 4, 2, 6",
                "scroll up, left, down, right by a tenth of the view"),
        gesture("Mouse wheel, touchpad scrolling or pinch", "zoom about the pointer"),
        gesture("Right or middle drag", "pan the sheet"),
        gesture("Shift + left drag",
                "draw an ignored area on the sheet on show (Escape cancels it)"),
        gesture("Drop one file", "on the view or \"Open 'New' Image\": the new drawing; on "
                                 "\"Open 'Old' Image\": the old drawing"),
        gesture("Drop two files", "anywhere: the old drawing, then the new one"),
    };
    return rows;
}

QString keysAndMouseText() {
    QStringList lines;
    for (const KeyHelpRow& row : keysAndMouse())
        lines << row.keysText() + QStringLiteral(": ") + row.what;
    // Lines are joined with newlines, so there is no trailing newline, and an empty table would
    // give an empty string.
    return lines.join(QLatin1Char('\n'));
}

} // namespace tessaline::ui
