#pragma once

#include <QByteArray>

#include <optional>

namespace tessaline::compare {

// The resolution that a PNG, JPEG or BMP file states for its image, in dots
// per inch, read from the one header field that holds it:
// - PNG: the pHYs chunk before the image data, in dots per metre (unit 1);
// - JPEG: the JFIF segment's density in dots per inch or per centimetre,
//   else the Exif segment's XResolution and YResolution in its
//   ResolutionUnit (inches when it has none, or centimetres);
// - BMP: biXPelsPerMeter and biYPelsPerMeter of a header of 40 bytes or more.
// Dots per metre cannot hold a whole number of dots per inch: a value that
// is the nearest whole dots per metre to a whole dpi reads as that dpi
// (11811 as 300, not 299.9994).
//
// Nothing when the file states none, states an aspect ratio only (unit 0),
// states 0 or different resolutions across and down, is cut short before
// the field, or is of another format: the image readers report a made-up
// 72 or 96 dpi for such files, which would put millimetres wrong. Only the
// bytes are read; any bytes give an answer.
std::optional<double> statedResolution(const QByteArray& file);

} // namespace tessaline::compare
