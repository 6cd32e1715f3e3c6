#pragma once

#include "compare/drawing_sheet.h"
#include "pdf/ghostscript.h"
#include "sets/sheet_matching.h"
#include "support/pdf_maker.h"

#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessaline::test {

// The drawing set of drawing_set.ps (twelve A2 sheets sharing one frame and
// title block, A-001 to M-101) made into PDFs by Ghostscript.
inline const char* const kSetNumbers[] = {"A-001", "A-101", "A-102", "A-103", "A-201", "A-301",
                                          "A-401", "A-402", "E-101", "E-102", "S-201", "M-101"};
inline const char* const kSetTitles[] = {
    "DRAWING LIST",      "GROUND FLOOR PLAN",   "FIRST FLOOR PLAN", "SECOND FLOOR PLAN",
    "ELEVATIONS",        "SECTION A-A",         "DOOR SCHEDULE",    "WINDOW SCHEDULE",
    "LIGHTING CIRCUITS", "SINGLE LINE DIAGRAM", "STEEL DETAILS",    "DUCTWORK LEVEL 1"};

// Writes revision B (rev 0) or C (rev 1) of the set to `pdf`: every sheet,
// or only sheet `only` (from 1); without a text layer when `noText`.
inline bool makeSetPdf(const QString& pdf, int rev, int only = 0, bool noText = false) {
    QProcess gs;
    gs.start(QString::fromLatin1(ghostscript()),
             {"-q", "-dSAFER", "-dNOPAUSE", "-dBATCH", "-sDEVICE=pdfwrite",
              QStringLiteral("-dREV=%1").arg(rev), QStringLiteral("-dONLY=%1").arg(only),
              noText ? QStringLiteral("-dNOTEXT=true") : QStringLiteral("-dNOTEXT=false"),
              "-sOutputFile=" + QString(pdf).replace('%', QStringLiteral("%%")),
              QStringLiteral(TESSALINE_SOURCE_DIR "/examples/sets/drawing_set.ps")});
    gs.closeWriteChannel();
    return gs.waitForFinished(60000) && gs.exitStatus() == QProcess::NormalExit &&
           gs.exitCode() == 0;
}

// Both revisions of the set as read at a low resolution, once per test
// binary: the signatures do not need more.
struct RenderedSet {
    std::vector<sets::SheetSignature> revisionB;
    std::vector<sets::SheetSignature> revisionC;
};

inline const RenderedSet& renderedSet() {
    static const RenderedSet set = [] {
        RenderedSet s;
        QTemporaryDir dir;
        for (int rev : {0, 1}) {
            const QString pdf = dir.filePath(QStringLiteral("set%1.pdf").arg(rev));
            EXPECT_TRUE(makeSetPdf(pdf, rev));
            compare::GraySheet scratch;
            for (const compare::DrawingSheet& page :
                 pdf::drawingFromPdf(ghostscript(), pdf.toStdString(), "40"))
                (rev == 0 ? s.revisionB : s.revisionC)
                    .push_back(sets::sheetSignature(page, scratch));
        }
        return s;
    }();
    return set;
}

} // namespace tessaline::test
