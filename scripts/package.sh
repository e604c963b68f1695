#!/usr/bin/env bash
# Builds the Debian package (Release, without tests) into build/package/ and checks it: its
# files, its maintainer scripts, the confinement of its unit and lintian's verdict.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh dpkg-dev lintian

BUILD_DIR=build/package-build
OUT_DIR=build/package
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DMELTRIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$BUILD_DIR" --parallel "$(nproc)"
mkdir -p "$OUT_DIR"
rm -f "$OUT_DIR"/*.deb
(cd "$BUILD_DIR" && cpack -G DEB -B "$(pwd)/../package" >/dev/null)
rm -rf "$OUT_DIR/_CPack_Packages"
DEB=$(ls "$OUT_DIR"/meltrix_*.deb)
echo "== $DEB"

CHECK=$(mktemp -d)
trap 'rm -rf "$CHECK"' EXIT
dpkg-deb -x "$DEB" "$CHECK/root"
dpkg-deb -e "$DEB" "$CHECK/control"
failed=0
check() { if "$@"; then echo "ok   $*"; else echo "FAIL $*"; failed=1; fi; }
for file in usr/bin/meltrix usr/bin/shdr-sim usr/bin/cloud-sim lib/systemd/system/meltrix.service; do
  check test -f "$CHECK/root/$file"
done
for script in postinst prerm postrm; do
  check test -x "$CHECK/control/$script"
  check sh -n "$CHECK/control/$script"
done
check grep -q '^Depends:.*libmosquitto1' "$CHECK/control/control"
check grep -q 'adduser --system --group --home /var/lib/meltrix' "$CHECK/control/postinst"
check grep -q 'rm -rf /var/lib/meltrix' "$CHECK/control/postrm"

UNIT="$CHECK/root/lib/systemd/system/meltrix.service"
exposure=$(systemd-analyze security --offline=true "$UNIT" 2>/dev/null | sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
echo "     systemd-analyze security: exposure $exposure"
check awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.5) }'

echo "== lintian"
lintian --info "$DEB" || true
exit "$failed"
