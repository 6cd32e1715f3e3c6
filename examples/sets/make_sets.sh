#!/bin/sh
# Makes the example drawing sets from drawing_set.ps with Ghostscript: two
# revisions of a six-sheet set as one PDF each, and two folders of one-sheet
# PDFs named with revision marks. Run from anywhere; writes beside itself.
set -eu
cd "$(dirname "$0")"
pdf() { # revision output order
  gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -dREV="$1" -sOutputFile="$2" \
    -c "/ORDER [$3] def" -f drawing_set.ps
}
# Revision C inserts E-101 after A-101, withdraws A-103 and puts A-301
# before A-201.
pdf 0 set_rev_b.pdf "1 2 3 4 5 6"
pdf 1 set_rev_c.pdf "1 2 9 3 6 5"
# The folders: A-102 withdrawn, A-201 added.
pdf 0 "rev_b/A-101 rev B.pdf" 2
pdf 0 "rev_b/A-102 rev B.pdf" 3
pdf 0 "rev_b/A-103 rev B.pdf" 4
pdf 1 "rev_c/A-101 rev C.pdf" 2
pdf 1 "rev_c/A-103 rev C.pdf" 4
pdf 1 "rev_c/A-201 rev C.pdf" 5
