#!/usr/bin/env bash
# Installs the demonstration archive with the real jex: a fresh temporary directory stands in
# for drive C, the archive is put in its root, and jex runs there with your keys. Afterwards the
# installed files are listed with their dates.
#   scripts/demo.sh          install into a fresh directory
#   scripts/demo.sh DIR      install again into DIR (a directory an earlier run printed)
# On a fresh Debian machine it first installs the packages the build needs (apt-get, as root or
# through sudo), then builds jex and jexpack.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(( $(nproc) > 8 ? 8 : $(nproc) ))
source "$root/scripts/packages.sh"
install_packages build

# Configured each time (it takes a moment), so that a build directory made before the packer's
# libraries were installed finds them now.
generator=()
[ -f "$root/build/CMakeCache.txt" ] || generator=(-G Ninja)
cmake -S "$root" -B "$root/build" "${generator[@]}" -DJEX_REQUIRE_PACKER=ON >/dev/null
cmake --build "$root/build" -j "$jobs" --target jex jexpack >/dev/null

if [ $# -ge 1 ]; then
  drive_c=$(cd "$1" && pwd)
else
  drive_c=$(mktemp -d "${TMPDIR:-/tmp}/jex-demo.XXXXXX")
fi
cp "$root/demo/DEMO.JEX" "$drive_c/DEMO.JEX"

status=0
(cd "$drive_c" && JEX_DRIVE_C="$drive_c" "$root/build/jex" DEMO) || status=$?

echo
echo "jex ended with exit status $status. Drive C is $drive_c; what it holds besides DEMO.JEX:"
if [ -n "$(cd "$drive_c" && find . -type f ! -path ./DEMO.JEX)" ]; then
  (cd "$drive_c" && find . -type f ! -path ./DEMO.JEX -exec ls -l --time-style='+%Y-%m-%d %H:%M:%S' {} + | sort -k8)
  echo
  echo "Run 'scripts/demo.sh $drive_c' to install again into the same drive."
else
  echo "(nothing)"
fi
exit "$status"
