#pragma once

#include <QColor>
#include <QPalette>
#include <QString>
#include <QWidget>

namespace tessaline::ui {

// The colour names the window uses: "grey80", "white", "yellow", "red".
inline QColor namedColor(const QString& name) {
    if (name == QLatin1String("yellow"))
        return QColor(255, 255, 0);
    if (name == QLatin1String("red"))
        return QColor(255, 0, 0);
    if (name == QLatin1String("grey80"))
        return QColor(204, 204, 204);
    return QColor(255, 255, 255);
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
