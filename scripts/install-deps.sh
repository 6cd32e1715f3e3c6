#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing, in two tiers:
#
#   scripts/install-deps.sh          what building and running the program need
#   scripts/install-deps.sh --test   that, and what the tests, the sanitizer and
#                                    fuzz builds, the benchmarks, the formatting
#                                    check and the package check need
#
# Asks apt only for what is missing; runs apt as root directly or through sudo.
set -euo pipefail

test_tier=0
for argument in "$@"; do
  case "$argument" in
    --test) test_tier=1 ;;
    *) echo "usage: $0 [--test]" >&2; exit 2 ;;
  esac
done

packages=(
  g++ cmake ninja-build pkg-config
  qt6-base-dev qt6-qpa-plugins qt6-image-formats-plugins
  libtiff-dev libdeflate-dev libisal-dev zlib1g-dev
  libqpdf-dev
  libopencv-imgproc-dev
  ghostscript
)
if [ "$test_tier" -eq 1 ]; then
  packages+=(
    git
    googletest libgtest-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format clang-tidy
    dpkg-dev file desktop-file-utils man-db lintian appstream
    time
    slurm-wlm munge
    qpdf chromium fonts-dejavu-core
  )
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "error: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  exit 1
fi
# A package's maintainer scripts start its service (munged, slurmd...) unless
# policy-rc.d forbids it. Where no service manager runs (a container) nothing
# would ever stop it, so forbid it for this install unless a policy is in place.
policy=/usr/sbin/policy-rc.d
if [ ! -e "$policy" ] && [ "$(cat /proc/1/comm 2>/dev/null)" != systemd ]; then
  "${as_root[@]}" sh -c "printf '#!/bin/sh\nexit 101\n' > $policy && chmod 755 $policy"
  trap '"${as_root[@]}" rm -f "$policy"' EXIT
fi
"${as_root[@]}" apt-get update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
