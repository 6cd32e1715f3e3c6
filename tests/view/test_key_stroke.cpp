/*
 * Checks how Qt key events become key strokes carrying a Windows virtual-key code and a modifier
 * mask, and how KeyScrolling turns a run of strokes into one-unit scrolls. keyStrokeFrom is fed
 * synthetic QKeyEvents with chosen native scan codes and keysyms, so the cases show which of the
 * event's fields decide the code. The scrolling test pushes one KeyScrolling through every step in
 * order, because each press is judged against the modifiers kept from the presses before it.
 */
#include "view/key_stroke.h"

#include <QKeyEvent>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

using namespace tessaline;
using view::Axis;
using view::KeyScroll;

TEST(KeyStrokeFrom, RecognisesTheKeyNotTheCharacter) {
    struct Case {
        std::string what;
        int key;
        Qt::KeyboardModifiers modifiers;
        quint32 scanCode, keysym;
        int keyCode;
    };
    // A Latin letter decides for itself: French A gives 65 although its scan code, 24, is where US
    // has Q, and Caps Lock's 'D' still gives 68. A Cyrillic or Greek keysym gives the code of the
    // key at that position, 68 for scan code 40. With both native codes 0, the Qt key alone gives
    // 83 for S. Keypad 6 gives 102 with Num Lock on but 39, the right arrow's code, with it off.
    // The top-row digit and F5 give 0.
    const std::vector<Case> cases = {
        {"D", Qt::Key_D, Qt::NoModifier, 40, 'd', 68},
        {"D with Caps Lock", Qt::Key_D, Qt::NoModifier, 40, 'D', 68},
        {"D's key on a Cyrillic layout", 0x432, Qt::NoModifier, 40, 0x6d7, 68},
        {"W's key on a Greek layout", 0x3c2, Qt::NoModifier, 25, 0x7f3, 87},
        {"A on a French layout, where US has Q", Qt::Key_A, Qt::NoModifier, 24, 'a', 65},
        {"S without native codes", Qt::Key_S, Qt::NoModifier, 0, 0, 83},
        {"right arrow", Qt::Key_Right, Qt::NoModifier, 114, 0xff53, 39},
        {"up arrow", Qt::Key_Up, Qt::NoModifier, 111, 0xff52, 38},
        {"keypad 6, Num Lock on", Qt::Key_6, Qt::KeypadModifier, 85, 0xffb6, 102},
        {"keypad 6, Num Lock off", Qt::Key_Right, Qt::KeypadModifier, 85, 0xff98, 39},
        {"keypad 2", Qt::Key_2, Qt::KeypadModifier, 88, 0xffb2, 98},
        {"digit 6 above the letters", Qt::Key_6, Qt::NoModifier, 15, '6', 0},
        {"F5", Qt::Key_F5, Qt::NoModifier, 71, 0xffc2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The last argument, the native modifiers, is 0 in every case, so only the key, the Qt
        // modifiers, the scan code and the keysym can make a difference.
        const QKeyEvent press(QEvent::KeyPress, c.key, c.modifiers, c.scanCode, c.keysym, 0);
        EXPECT_EQ(view::keyStrokeFrom(press).keyCode, c.keyCode);
    }
    const QKeyEvent all(QEvent::KeyPress, Qt::Key_D,
                        Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier |
                            Qt::MetaModifier | Qt::KeypadModifier,
                        40, 'D', 0);
    // Five modifiers are held, yet only four bits are expected, so one of the five adds nothing to
    // the mask; Shift is 1 and Control 4, as the next test lists.
    EXPECT_EQ(view::keyStrokeFrom(all).modifiers, 1 + 4 + 8 + 64);
}

TEST(KeyScrolling, ScrollsOneUnitPerKeyAndIgnoresAKeyThatOnlyAddsControl) {
    struct Step {
        std::string what;
        view::KeyStroke key;
        std::optional<KeyScroll> scroll;
        int kept;
    };
    // Windows virtual-key codes: D 68, A 65, W 87, S 83, E 69, the arrows
    // left 37, up 38, right 39, down 40, keypad 2/4/6/8 98/100/102/104.
    // Modifier bits: Shift 1, Control 4.
    const std::vector<Step> steps = {
        {"D", {68, 0}, KeyScroll{Axis::Horizontal, 1}, 0},
        {"right", {39, 0}, KeyScroll{Axis::Horizontal, 1}, 0},
        {"keypad 6", {102, 0}, KeyScroll{Axis::Horizontal, 1}, 0},
        {"A", {65, 0}, KeyScroll{Axis::Horizontal, -1}, 0},
        {"left", {37, 0}, KeyScroll{Axis::Horizontal, -1}, 0},
        {"keypad 4", {100, 0}, KeyScroll{Axis::Horizontal, -1}, 0},
        {"W", {87, 0}, KeyScroll{Axis::Vertical, -1}, 0},
        {"up", {38, 0}, KeyScroll{Axis::Vertical, -1}, 0},
        {"keypad 8", {104, 0}, KeyScroll{Axis::Vertical, -1}, 0},
        {"S", {83, 0}, KeyScroll{Axis::Vertical, 1}, 0},
        {"down", {40, 0}, KeyScroll{Axis::Vertical, 1}, 0},
        {"keypad 2", {98, 0}, KeyScroll{Axis::Vertical, 1}, 0},
        {"control-right after a key without it", {39, 4}, std::nullopt, 0},
        {"right again", {39, 0}, KeyScroll{Axis::Horizontal, 1}, 0},
        {"shift-right", {39, 1}, KeyScroll{Axis::Horizontal, 1}, 1},
        {"control-shift-right", {39, 5}, std::nullopt, 1},
        {"control-right after shift", {39, 4}, KeyScroll{Axis::Horizontal, 1}, 4},
        {"control-S while control is kept", {83, 4}, KeyScroll{Axis::Vertical, 1}, 4},
        {"shift-E, no scrolling key, keeps its modifiers", {69, 1}, std::nullopt, 1},
        {"a key outside the table", {0, 0}, std::nullopt, 0},
    };
    // One KeyScrolling serves every step, so each expected result depends on the modifiers kept by
    // the step before, and reordering the table changes what is tested.
    view::KeyScrolling keys;
    EXPECT_EQ(keys.lastModifiers(), 0);
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        // A press whose modifiers are exactly the kept ones plus Control yields nothing and leaves
        // the kept ones alone: after 0, mask 4 is ignored and 0 stays; after 1, mask 5 is ignored
        // and 1 stays. Mask 4 after 1 is not 1 plus Control, so it scrolls and keeps 4, and
        // control-S after 4 scrolls too. Every other press replaces the kept modifiers, even
        // shift-E, which scrolls nothing.
        EXPECT_EQ(keys.press(step.key), step.scroll);
        EXPECT_EQ(keys.lastModifiers(), step.kept);
    }
}
