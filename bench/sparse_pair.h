#pragma once

#include "compare/sheet.h"

#include <utility>

namespace tessaline::bench {

// A pair of drawing-like sheets: a border, a grid of thin lines and text-like
// blocks of ink on paper, identical but for `changedFraction` of the area,
// where the new sheet has moved and added strokes. Deterministic.
std::pair<compare::GraySheet, compare::GraySheet> sparsePair(int width, int height,
                                                             double changedFraction);

} // namespace tessaline::bench
