// How well sheet signatures tell the sheets of a set apart, and how well they
// find a sheet again in the set's revision: the figures the pairing
// threshold is chosen from.
//
//   tessaline_sheet_discrimination DPI OLD.pdf NEW.pdf [UNRELATED.pdf ...]
//
// OLD and NEW are two revisions of one set, sheet k of one being sheet k of
// the other. Prints every similarity of an old sheet to a new one, then the
// least similarity of a sheet to its revision, the greatest of two different
// sheets (within a set and across the revisions), and the greatest of a
// sheet to any sheet of the unrelated drawings; with and without the shared
// ink taken out.
#include "pdf/ghostscript.h"
#include "sets/sheet_signature.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using namespace tessaline;

namespace {

std::vector<sets::SheetSignature> signaturesOf(const std::string& pdf, const std::string& dpi) {
    std::vector<sets::SheetSignature> out;
    compare::GraySheet scratch;
    for (const compare::DrawingSheet& page : pdf::drawingFromPdf("/usr/bin/gs", pdf, dpi))
        out.push_back(sets::sheetSignature(page, scratch));
    return out;
}

struct Figures {
    double leastRevision = 1;
    double mostDistinct = 0;
    double mostUnrelated = 0;
};

Figures measure(const std::vector<sets::SheetSignature>& oldSet,
                const std::vector<sets::SheetSignature>& newSet,
                const std::vector<sets::SheetSignature>& unrelated, bool shared, bool print) {
    const sets::SharedInk oldInk = shared ? sets::sharedInk(oldSet, newSet) : sets::SharedInk{};
    const sets::SharedInk newInk = shared ? sets::sharedInk(newSet, oldSet) : sets::SharedInk{};
    std::vector<sets::ComparableSignature> o, n, u;
    for (const auto& s : oldSet)
        o.push_back(sets::comparableSignature(s, oldInk));
    for (const auto& s : newSet)
        n.push_back(sets::comparableSignature(s, newInk));
    // Unrelated drawings are matched against the old set: their shared ink
    // is the one of both together.
    const sets::SharedInk uInk = shared ? sets::sharedInk(unrelated, oldSet) : sets::SharedInk{};
    for (const auto& s : unrelated)
        u.push_back(sets::comparableSignature(s, uInk));
    Figures f;
    for (std::size_t i = 0; i < o.size(); ++i) {
        if (print)
            std::printf("%3zu:", i + 1);
        for (std::size_t j = 0; j < n.size(); ++j) {
            const double s = sets::similarity(o[i], n[j]);
            if (print)
                std::printf(" %5.2f", s);
            if (i == j)
                f.leastRevision = std::min(f.leastRevision, s);
            else
                f.mostDistinct = std::max(f.mostDistinct, s);
        }
        for (std::size_t j = 0; j < o.size(); ++j)
            if (j != i)
                f.mostDistinct = std::max(f.mostDistinct, sets::similarity(o[i], o[j]));
        if (print)
            std::printf("\n");
    }
    for (const auto& a : u)
        for (const auto& b : oldSet) {
            const double s = sets::similarity(a, sets::comparableSignature(b, oldInk));
            f.mostUnrelated = std::max(f.mostUnrelated, s);
        }
    return f;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s DPI OLD.pdf NEW.pdf [UNRELATED.pdf ...]\n", argv[0]);
        return 2;
    }
    // "150" for both revisions, or "150,300" to read the new one at another
    // resolution.
    const std::string dpi = std::string(argv[1]).substr(0, std::string(argv[1]).find(','));
    const std::string newDpi =
        std::string(argv[1]).find(',') == std::string::npos
            ? dpi
            : std::string(argv[1]).substr(std::string(argv[1]).find(',') + 1);
    const auto oldSet = signaturesOf(argv[2], dpi);
    const auto newSet = signaturesOf(argv[3], newDpi);
    std::vector<sets::SheetSignature> unrelated;
    for (int a = 4; a < argc; ++a)
        for (const auto& s : signaturesOf(argv[a], dpi))
            unrelated.push_back(s);
    for (bool shared : {false, true}) {
        std::printf("%s shared ink taken out, old sheet (rows) to new sheet (columns):\n",
                    shared ? "With" : "Without");
        const Figures f = measure(oldSet, newSet, unrelated, shared, true);
        std::printf("least revision pair %.3f, most two distinct sheets %.3f, most unrelated "
                    "%.3f\n\n",
                    f.leastRevision, f.mostDistinct, f.mostUnrelated);
    }
    return 0;
}
