#pragma once

#include "app/application_observer.h"
#include "compare/sheet.h"

#include <QColor>
#include <QPalette>
#include <QWidget>

namespace tessaline::ui {

// The status bar's background for a kind of status text: white for plain
// news, yellow for work under way, red for a failure. A field whose value does
// not read, and a file row whose read failed, take the failure's red too.
inline QColor statusColour(app::StatusKind kind) {
    switch (kind) {
    case app::StatusKind::Working:
        return QColor(255, 255, 0);
    case app::StatusKind::Failure:
        return QColor(255, 0, 0);
    case app::StatusKind::Plain:
        break;
    }
    return QColor(255, 255, 255);
}

// A colour of ink as a widget shows it, its alpha left out.
inline QColor colourOf(const compare::Rgba& c) {
    return QColor(c.r, c.g, c.b);
}

// The grey around a sheet in the view.
inline QColor viewBackground() {
    return QColor(204, 204, 204);
}

// Paints a widget's background (and a text field's base) in one colour.
inline void setBackground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    palette.setColor(QPalette::Base, color);
    palette.setColor(QPalette::Button, color);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}

} // namespace tessaline::ui
