#pragma once

#include <QFile>
#include <QString>
#include <string>

namespace tessaline::ui {

// A text of the program's own (UTF-8) for a widget.
inline QString q(const std::string& text) {
    return QString::fromStdString(text);
}

// A file name as the bytes the system uses for it, which is what the rest of
// the program passes around.
inline std::string fileName(const QString& name) {
    return QFile::encodeName(name).toStdString();
}

} // namespace tessaline::ui
