#pragma once

#include "app/application.h"

#include <exception>
#include <iostream>

namespace tessaline::ui {

// Runs an action started by the user; a failure inside it (memory exhausted
// while composing, a save that failed) goes to standard error and, as a
// failure, to the status text of `application` instead of crossing the event
// loop.
template <typename F>
void guarded(app::Application& application, F&& action) {
    try {
        action();
    } catch (const std::exception& e) {
        std::cerr << e.what() << std::endl;
        application.showStatus(e.what(), app::StatusKind::Failure);
    }
}

} // namespace tessaline::ui
