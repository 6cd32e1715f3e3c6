/*
 * Turns a Qt key event into a platform-independent stroke (a Windows virtual-key code plus
 * modifier bits) and maps strokes to one-unit scroll steps. keyStrokeFrom combines windowsKeyCode
 * and modifierBits. KeyScrolling::press takes the strokes in order and keeps the last modifiers,
 * so whether a press scrolls depends on the press before it.
 */
#include "view/key_stroke.h"

#include <QKeyEvent>

namespace tessaline::view {

namespace {

// Modifier bits of KeyStroke::modifiers.
constexpr int kShiftBit = 1;
constexpr int kControlBit = 4;
constexpr int kAltBit = 8;
constexpr int kMetaBit = 64;

// Windows virtual-key codes of the keys that scroll.
constexpr int kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40;
constexpr int kKeyA = 65, kKeyD = 68, kKeyS = 83, kKeyW = 87;
constexpr int kKeyNumpad0 = 96;
constexpr int kKeyNumpad2 = 98, kKeyNumpad4 = 100, kKeyNumpad6 = 102, kKeyNumpad8 = 104;

#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
// The letter at each key position of a US keyboard, by XKB key code (the
// evdev code plus 8), for layouts that type no Latin letters.
int letterAtPosition(quint32 xkbKeycode) {
    static constexpr struct {
        quint32 keycode;
        char letter;
    } positions[] = {
        {24, 'Q'}, {25, 'W'}, {26, 'E'}, {27, 'R'}, {28, 'T'}, {29, 'Y'}, {30, 'U'},
        {31, 'I'}, {32, 'O'}, {33, 'P'}, {38, 'A'}, {39, 'S'}, {40, 'D'}, {41, 'F'},
        {42, 'G'}, {43, 'H'}, {44, 'J'}, {45, 'K'}, {46, 'L'}, {52, 'Z'}, {53, 'X'},
        {54, 'C'}, {55, 'V'}, {56, 'B'}, {57, 'N'}, {58, 'M'},
    };
    // A linear search over the letter keys; an unknown key code returns 0, which the caller's if
    // treats as no letter.
    for (const auto& position : positions)
        if (position.keycode == xkbKeycode)
            return position.letter;
    return 0;
}
#endif

int windowsKeyCode(const QKeyEvent& event) {
#if defined(Q_OS_WIN)
    // On Windows the native virtual key already is the wanted code; 0 means none, so Qt's key
    // decides instead.
    if (event.nativeVirtualKey() != 0)
        return static_cast<int>(event.nativeVirtualKey());
#endif
    switch (event.key()) {
    case Qt::Key_Left:
        return kKeyLeft;
    case Qt::Key_Up:
        return kKeyUp;
    case Qt::Key_Right:
        return kKeyRight;
    case Qt::Key_Down:
        return kKeyDown;
    default:
        break;
    }
    // A keypad digit maps by offset: Key_6 with the keypad modifier gives 96 + 6 = 102,
    // kKeyNumpad6.
    if ((event.modifiers() & Qt::KeypadModifier) && event.key() >= Qt::Key_0 &&
        event.key() <= Qt::Key_9)
        return kKeyNumpad0 + (event.key() - Qt::Key_0);
#if !defined(Q_OS_WIN) && !defined(Q_OS_MACOS)
    // The native virtual key is the XKB keysym, whose Latin letters are ASCII.
    const quint32 keysym = event.nativeVirtualKey();
    // Lower case folds to upper case ('d' becomes 68, kKeyD), so Caps Lock and Shift give the same
    // code.
    if (keysym >= 'a' && keysym <= 'z')
        return static_cast<int>(keysym - 'a' + 'A');
    if (keysym >= 'A' && keysym <= 'Z')
        return static_cast<int>(keysym);
    if (int letter = letterAtPosition(event.nativeScanCode()))
        return letter;
#endif
    // Qt's Key_A to Key_Z have the ASCII values of the capital letters, which are also their
    // virtual-key codes.
    if (event.key() >= Qt::Key_A && event.key() <= Qt::Key_Z)
        return event.key();
    return 0;
}

int modifierBits(Qt::KeyboardModifiers modifiers) {
    int bits = 0;
    if (modifiers & Qt::ShiftModifier)
        bits |= kShiftBit;
    if (modifiers & Qt::ControlModifier)
        bits |= kControlBit;
    if (modifiers & Qt::AltModifier)
        bits |= kAltBit;
    if (modifiers & Qt::MetaModifier)
        bits |= kMetaBit;
    return bits;
}

} // namespace

KeyStroke keyStrokeFrom(const QKeyEvent& event) {
    return {windowsKeyCode(event), modifierBits(event.modifiers())};
}

std::optional<KeyScroll> KeyScrolling::press(const KeyStroke& key) {
    // The test is a subtraction: after Shift (1), Shift+Control (5) gives 5 - 1 = 4 and is
    // ignored. m_lastModifiers is left as it was, so the same stroke is ignored each time it is
    // repeated.
    if (key.modifiers - m_lastModifiers == kControlBit)
        return std::nullopt;
    // Kept even for keys that do not scroll, so a lone modifier press sets the base for the next
    // test.
    m_lastModifiers = key.modifiers;
    switch (key.keyCode) {
    case kKeyD:
    case kKeyRight:
    case kKeyNumpad6:
        return KeyScroll{Axis::Horizontal, 1};
    case kKeyA:
    case kKeyLeft:
    case kKeyNumpad4:
        return KeyScroll{Axis::Horizontal, -1};
    case kKeyW:
    case kKeyUp:
    case kKeyNumpad8:
        return KeyScroll{Axis::Vertical, -1};
    case kKeyS:
    case kKeyDown:
    case kKeyNumpad2:
        return KeyScroll{Axis::Vertical, 1};
    default:
        return std::nullopt;
    }
}

} // namespace tessaline::view
