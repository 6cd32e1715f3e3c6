#pragma once

#include "compare/change_regions.h"
#include "compare/sheet.h"

#include <vector>

namespace tessaline::compare {

// Composes the two gray sheets of one sheet index into one RGB sheet: ink only
// the old sheet has in OLD_COLOR, ink only the new one has in NEW_COLOR, ink in
// both (bitwise OR of the values) in BOTH_COLOR, and, when HIGHLIGHT is on and
// both sheets are present, a halo in HIGHLIGHT_COLOR under every pixel that the
// Gaussian blur (standard deviation n pixels) of the XOR difference reaches.
//
// Either sheet may be null, never both. Sheets of different sizes are cut to
// their common top-left rectangle; a missing sheet stands as blank paper and
// switches the halo off. Colours are painted by the masked-fill rule onto a
// white, fully transparent canvas whose alpha is dropped at the end, so the
// result is exact integer arithmetic. Pure: neither input is changed. The work
// is shared among the machine's cores; the call returns when it is done.
//
// When `regions` is given, it receives the sheet's change regions, found in
// the same pass whether or not the halo is painted; none when a sheet is
// missing. The composed pixels are the same either way.
ComposedSheet image_op_blur(const GraySheet* old_sheet, const GraySheet* new_sheet, bool HIGHLIGHT,
                            Rgba OLD_COLOR, Rgba NEW_COLOR, Rgba BOTH_COLOR, Rgba HIGHLIGHT_COLOR,
                            int n, std::vector<ChangeRegion>* regions = nullptr);

} // namespace tessaline::compare
