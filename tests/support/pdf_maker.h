#pragma once

#include <QString>

namespace tessaline::test {

// The Ghostscript that the tests run for real.
inline const char* ghostscript() {
    return "/usr/bin/gs";
}

// Writes a PDF of `pages` pages of 200 x 100 points to `path`, made by
// Ghostscript from PostScript. Page k (from 0) has a solid black square of
// 20 points at x = 20 + 40k, y = 40 (from the bottom), so pages can be told
// apart and put in order. Returns false when Ghostscript failed.
bool makePdf(const QString& path, int pages);

} // namespace tessaline::test
