/*
 * Turns a composed RGB sheet into a pixmap for painting: pictureOf wraps the sheet's bytes as an
 * RGB888 image and converts it, and when that yields a null pixmap it falls back to
 * pictureThroughPpm, which encodes the raster as a binary PPM in memory and decodes that.
 */
#include "view/tile_picture.h"

#include <QByteArray>
#include <QImage>

namespace tessaline::view {

QPixmap pictureOf(const compare::ComposedSheet& tile) {
    // The stride is passed so that any padding after each row is skipped.
    const QImage wrapped(tile.data(), tile.width(), tile.height(),
                         static_cast<qsizetype>(tile.stride()), QImage::Format_RGB888);
    QPixmap picture = QPixmap::fromImage(wrapped);
    if (picture.isNull())
        picture = pictureThroughPpm(tile);
    return picture;
}

QPixmap pictureThroughPpm(const compare::ComposedSheet& raster) {
    const QByteArray header = QByteArray("P6\n") + QByteArray::number(raster.width()) + ' ' +
                              QByteArray::number(raster.height()) + QByteArray("\n255\n");
    QByteArray encoded;
    encoded.reserve(header.size() + static_cast<qsizetype>(raster.byteCount()));
    encoded.append(header);
    encoded.append(reinterpret_cast<const char*>(raster.data()),
                   static_cast<qsizetype>(raster.byteCount()));
    QPixmap picture;
    // If decoding fails, the returned pixmap stays null.
    picture.loadFromData(encoded, "PPM");
    return picture;
}

} // namespace tessaline::view
