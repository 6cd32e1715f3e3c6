#!/usr/bin/env bash
# Builds the Debian package in build-package/ (a Release build without tests or
# benchmarks; build/ is left alone), checks it with lintian and its AppStream
# metadata with appstreamcli, then checks it the way a user meets it: installs
# it with apt (which pulls its dependencies), runs the installed program, and
# looks for the desktop entry, the icon, the metadata and the manual page.
#
#   scripts/package.sh            build, check, remove the package again
#   scripts/package.sh --keep     build, check, leave the package installed
#
# Installing needs root or sudo. TESSALINE_PACKAGE_DIR overrides the build
# folder, TESSALINE_JOBS the number of parallel compile jobs (2).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${TESSALINE_PACKAGE_DIR:-$root/build-package}
jobs=${TESSALINE_JOBS:-2}
keep=0
for argument in "$@"; do
  case "$argument" in
    --keep) keep=1 ;;
    *) echo "usage: $0 [--keep]" >&2; exit 2 ;;
  esac
done

fail() {
  echo "package check failed: $*" >&2
  exit 1
}

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  fail "installing the package needs root or sudo"
fi

"$root/scripts/install-deps.sh" --test

# --- build -------------------------------------------------------------------
# Debian's own compiler and linker flags (-O2, stack protector, fortified
# library calls, read-only relocations): the optimisation the benchmarks
# measure, hardened as every Debian package is. CMake's -O3 for Release is
# left out; the sources that need it ask for it themselves.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
  -DCMAKE_CXX_FLAGS_RELEASE="-DNDEBUG" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" \
  -DTESSALINE_BUILD_TESTS=OFF -DTESSALINE_BUILD_BENCH=OFF -DTESSALINE_WERROR=ON >/dev/null
cmake --build "$build" --parallel "$jobs"
rm -f "$build"/tessaline_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tessaline_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "cpack made no single tessaline_*.deb in $build"
deb=${debs[0]}
echo "Built $deb"

# --- the package's own content, before installing ----------------------------
app_id=example.kelvane.Tessaline
expected_files=(
  ./usr/bin/tessaline
  "./usr/share/applications/$app_id.desktop"
  ./usr/share/doc/tessaline/changelog.gz
  ./usr/share/doc/tessaline/copyright
  "./usr/share/icons/hicolor/scalable/apps/$app_id.svg"
  ./usr/share/man/man1/tessaline.1.gz
  "./usr/share/metainfo/$app_id.metainfo.xml"
)
actual_files=$(dpkg-deb --fsys-tarfile "$deb" | tar -t | grep -v '/$' | sort)
wanted_files=$(printf '%s\n' "${expected_files[@]}" | sort)
if [ "$actual_files" != "$wanted_files" ]; then
  diff <(echo "$wanted_files") <(echo "$actual_files") >&2 || true
  fail "the package holds other files than expected (lines with > are extra)"
fi

depends=$(dpkg-deb --field "$deb" Depends)
for needed in ghostscript qt6-qpa-plugins qt6-image-formats-plugins libqt6widgets6 libtiff6; do
  grep -qE "(^|, )$needed( |,|$)" <<<"$depends" || fail "Depends lacks $needed: $depends"
done

desktop-file-validate "$root/packaging/$app_id.desktop" || fail "the desktop entry is not valid"
appstreamcli validate --no-net "$root/packaging/$app_id.metainfo.xml" ||
  fail "the AppStream metadata is not valid"
dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/tessaline/changelog.gz | gunzip |
  dpkg-parsechangelog -l - -S Version | grep -qxF "$(dpkg-deb --field "$deb" Version)" ||
  fail "the changelog's latest entry is not the package's version"

# Errors fail the check; warnings and notes are shown to be read.
echo "lintian:"
lintian --fail-on error --info "$deb" || fail "lintian found errors in $deb"
man_warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$root/packaging/tessaline.1" 2>&1 >/dev/null)
[ -z "$man_warnings" ] || fail "the manual page has warnings:"$'\n'"$man_warnings"

# --- install and run ---------------------------------------------------------
was_installed=0
dpkg-query -W -f='${Status}' tessaline 2>/dev/null | grep -q "install ok installed" && was_installed=1
apt_install=(env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$deb")
if ! "${as_root[@]}" "${apt_install[@]}" >/dev/null; then
  # A fresh machine may have no package lists yet.
  "${as_root[@]}" apt-get update -qq
  "${as_root[@]}" "${apt_install[@]}" >/dev/null
fi
remove_package() {
  if [ "$keep" -eq 0 ] && [ "$was_installed" -eq 0 ]; then
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get remove -y -qq tessaline >/dev/null
  fi
}
trap remove_package EXIT

listed=$(dpkg -L tessaline)
for file in "${expected_files[@]}"; do
  path=${file#.}
  grep -qxF "$path" <<<"$listed" || fail "dpkg -L tessaline does not list $path"
  # Minimal images tell dpkg to leave manual pages out; everything else must be there.
  if [ ! -f "$path" ] && [[ "$path" != /usr/share/man/* ]]; then
    fail "$path is listed but not installed"
  fi
done
desktop-file-validate "/usr/share/applications/$app_id.desktop" || fail "the installed desktop entry is not valid"
appstreamcli validate --no-net "/usr/share/metainfo/$app_id.metainfo.xml" >/dev/null ||
  fail "the installed AppStream metadata is not valid"

# The installed program, in an empty folder with an empty home, so that no
# settings file of the machine's takes part.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"; remove_package' EXIT
mkdir "$scratch/home"
help=$(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" /usr/bin/tessaline -h)
grep -q '^Usage: tessaline \[-1 old_imagefile' <<<"$help" || fail "tessaline -h printed:"$'\n'"$help"
version=$(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" /usr/bin/tessaline --version)
[ "$version" = "Tessaline $(dpkg-deb --field "$deb" Version)" ] || fail "tessaline --version printed: $version"
# Every line of the help text is quoted in the manual page.
manual=$(LC_ALL=C.UTF-8 MANWIDTH=200 man -E ascii -l "$root/packaging/tessaline.1" 2>/dev/null)
while IFS= read -r line; do
  [ -z "$line" ] || grep -qF -- "$line" <<<"$manual" || fail "the manual page lacks the help line: $line"
done <<<"$help"

# A batch comparison with the installed program: the run-time libraries and
# image plugins are all there.
(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" /usr/bin/tessaline -t \
  -1 "$root/examples/rev_b.tif" -2 "$root/examples/rev_c.tif" -o result.tif >batch.out 2>&1) ||
  fail "the batch run failed: $(cat "$scratch/batch.out")"
[ -s "$scratch/result.tif" ] || fail "the batch run wrote no result: $(cat "$scratch/batch.out")"
[ ! -s "$scratch/batch.out" ] || fail "the batch run reported: $(cat "$scratch/batch.out")"

# A PDF drawing goes through the Ghostscript that the package depends on.
gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sOutputFile="$scratch/rev b.pdf" \
  -c "/rev 2 def" -f "$root/examples/drawing.ps"
(cd "$scratch" && env -u DISPLAY -u WAYLAND_DISPLAY HOME="$scratch/home" /usr/bin/tessaline -t \
  -1 "rev b.pdf" -2 "$root/examples/rev_c.tif" -o pdf.tif >pdf.out 2>&1) ||
  fail "the PDF batch run failed: $(cat "$scratch/pdf.out")"
[ -s "$scratch/pdf.tif" ] && [ ! -s "$scratch/pdf.out" ] ||
  fail "the PDF batch run reported: $(cat "$scratch/pdf.out")"

echo "Package check passed: $(basename "$deb")"
