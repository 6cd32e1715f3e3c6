#pragma once

#include "compare/sheet.h"

#include <string>
#include <vector>

namespace tessaline::bench {

// The multi-page TIFF written the straightforward way, the yardstick of the
// result writer: libtiff's own Deflate encoder, whole strips of about 128 KB,
// one thread. `quality` is libtiff's Deflate level (-1: its default). Returns
// false when libtiff reports a failure.
bool writeTiffWithLibtiff(const std::string& path,
                          const std::vector<compare::ComposedSheet>& sheets, int quality = -1);

} // namespace tessaline::bench
