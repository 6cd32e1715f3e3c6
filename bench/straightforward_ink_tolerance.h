#pragma once

#include "compare/comparison_filters.h"
#include "compare/sheet.h"

namespace tessaline::bench {

// The differences that count worked out the straightforward way, the
// yardstick of compare::countedDifferences: around every differing pixel,
// the disc of the ink tolerance is searched row by row, nearest rows first,
// for a value of the other sheet no lighter than the pixel's. Same arguments
// and result; a cost that grows with the area of the disc.
void straightforwardCountedDifferences(const compare::GraySheet& oldSheet,
                                       const compare::GraySheet& newSheet,
                                       const compare::SheetFilters& filters,
                                       compare::GraySheet& counted);

} // namespace tessaline::bench
