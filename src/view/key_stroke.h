#pragma once

#include "view/viewport.h"

#include <optional>

class QKeyEvent;

namespace tessaline::view {

// A key press as the keyboard scrolling sees it.
struct KeyStroke {
    // The key's Windows virtual-key code: letters 65-90 (A-Z), arrows 37-40,
    // keypad digits 96-105; 0 for keys outside these.
    int keyCode = 0;
    // Modifier bits: Shift 1, Control 4, Alt 8, Meta 64.
    int modifiers = 0;
};

// Recognises the key by the key rather than by the character it types: on X11
// and Wayland a letter is the layout's Latin letter, or the letter at that
// position of a US keyboard when the layout has no Latin letters; Caps Lock
// and Shift play no part. Keypad digits count as keypad keys only with
// Num Lock on (otherwise they arrive as arrows).
KeyStroke keyStrokeFrom(const QKeyEvent& event);

// One unit of scrolling along an axis: +1 right or down, -1 left or up.
struct KeyScroll {
    Axis axis = Axis::Horizontal;
    int units = 0;
    friend bool operator==(const KeyScroll&, const KeyScroll&) = default;
};

// The keyboard scrolling: D, the right arrow and keypad 6 scroll right; A,
// the left arrow and keypad 4 left; W, the up arrow and keypad 8 up; S, the
// down arrow and keypad 2 down.
class KeyScrolling {
public:
    // A key pressed: the scrolling it asks for, if any. A key whose modifiers
    // differ from the last ones kept by exactly the Control bit does nothing
    // and keeps nothing (Ctrl+S saves, and must not scroll as well); any other
    // key keeps its modifiers, whether it scrolls or not.
    std::optional<KeyScroll> press(const KeyStroke& key);
    // The modifier bits kept by the last key: 0 before any.
    int lastModifiers() const { return m_lastModifiers; }

private:
    int m_lastModifiers = 0;
};

} // namespace tessaline::view
