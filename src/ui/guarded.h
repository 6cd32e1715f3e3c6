#pragma once

#include "app/frontend.h"

#include <exception>
#include <iostream>

namespace tessaline::ui {

// Runs an action started by the user; a failure inside it (memory exhausted
// while composing, a save that failed) goes to standard error and, on red, to
// the status bar of `frontend` instead of crossing the event loop.
template <typename F>
void guarded(app::Frontend& frontend, F&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        frontend.showStatus(e.what(), "red");
    }
}

} // namespace tessaline::ui
