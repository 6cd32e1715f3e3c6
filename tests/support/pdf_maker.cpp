/*
 * Builds a many-page test PDF by handing a short PostScript program to Ghostscript's pdfwrite
 * device.
 */
#include "support/pdf_maker.h"

#include <QProcess>

namespace tessaline::test {

bool makePdf(const QString& path, int pages) {
    QString program = QStringLiteral("<< /PageSize [200 100] >> setpagedevice ");
    for (int k = 0; k < pages; ++k)
        program += QStringLiteral("%1 40 20 20 rectfill showpage ").arg(20 + 40 * k);
    QProcess gs;
    // A '%' in the output name is doubled because Ghostscript reads '%d'-style page templates
    // there.
    gs.start(QString::fromLatin1(ghostscript()),
             {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
              "-sOutputFile=" + QString(path).replace('%', QStringLiteral("%%")), "-c", program});
    gs.closeWriteChannel();
    // False on a timeout after 60 seconds, a crash or a nonzero exit.
    return gs.waitForFinished(60000) && gs.exitStatus() == QProcess::NormalExit &&
           gs.exitCode() == 0;
}

} // namespace tessaline::test
