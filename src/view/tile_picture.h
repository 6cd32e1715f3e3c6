#pragma once

#include "compare/sheet.h"

#include <QPixmap>

namespace tessaline::view {

// The picture the window toolkit paints for an RGB tile: converted directly,
// or through pictureThroughPpm when the direct conversion fails.
QPixmap pictureOf(const compare::ComposedSheet& tile);

// Turns an RGB raster into a pixmap by way of a PPM image encoded in memory.
QPixmap pictureThroughPpm(const compare::ComposedSheet& raster);

} // namespace tessaline::view
