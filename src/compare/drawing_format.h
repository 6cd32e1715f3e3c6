#pragma once

#include <QByteArray>

namespace tessaline::compare {

// Whether the drawing reader (readRasterDrawing, DrawingPages) recognises
// the format of a file from its first bytes, as it decides: a TIFF by its
// signature, anything else by Qt's image readers from the content, never
// from a name. `head` is the file's beginning; the first 4 KiB are plenty
// for every format the readers know. A file whose format is recognised may
// still fail to read.
bool isRecognisedRasterFormat(const QByteArray& head);

} // namespace tessaline::compare
