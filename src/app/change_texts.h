#pragma once

#include "compare/change_regions.h"

#include <optional>
#include <string>

namespace tessaline::app {

// What one change of a sheet at `dpi` pixels per inch (none: unknown) says
// to a reader of the annotated PDF and of the web report, in one line:
// "Change 3: 12 × 4 mm, 3881 px removed, 3216 px added" (the box in pixels
// when the resolution is unknown). Both outputs take it from here, so that
// whatever else a change comes to tell is added in one place.
std::string changeDescription(const compare::ChangeRegion& change, std::optional<double> dpi);

// What the words of a change say, as both outputs add it under the change's
// description: "Words: S235 → S355", "Words: moved: NOTE 4 (text moved,
// nothing else)". Empty when the words read the same or were not compared.
std::string changeWordsLine(const std::string& textChange, bool movedOnly);

// "Sheet 3", with the name the result gives the sheet's page after a colon
// when it has one ("Sheet 3: A-112 (by number)").
std::string sheetTitle(int number, const std::string& pageName);

} // namespace tessaline::app
