#include "compare/drawing_format.h"

#include <QBuffer>
#include <QImageReader>
#include <cstring>

namespace tessaline::compare {

bool isRecognisedRasterFormat(const QByteArray& head) {
    // Classic and big TIFF, both byte orders: libtiff's share of the reader.
    if (head.size() >= 4) {
        const char* h = head.constData();
        if (std::memcmp(h, "II*\0", 4) == 0 || std::memcmp(h, "MM\0*", 4) == 0 ||
            std::memcmp(h, "II+\0", 4) == 0 || std::memcmp(h, "MM\0+", 4) == 0)
            return true;
    }
    QByteArray bytes = head;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    return !QImageReader::imageFormat(&device).isEmpty();
}

} // namespace tessaline::compare
