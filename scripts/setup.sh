#!/usr/bin/env bash
# Installs the Debian packages needed to build, test and run Meltrix, and any further
# packages named on the command line (scripts/fuzz.sh adds its compiler this way).
# apt-get runs only when something is missing, so a ready machine is left untouched.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config tzdata
  qt6-base-dev
  libmosquitto-dev libssl-dev mosquitto mosquitto-clients ca-certificates openssl
  libsimpleini-dev libqrencode-dev libsystemd-dev fonts-dejavu-core
  googletest libgtest-dev libgmock-dev libbenchmark-dev clang-format
  "$@"
)

missing=()
for package in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive

if [ ${#missing[@]} -ne 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -q
  $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# The metrics tests check the exposition with promtool. Debian ships it only inside the
# prometheus package, whose installation would start a Prometheus server: the binary alone is
# taken from the package into build/tools.
TOOLS_DIR="$(dirname "$0")/../build/tools"
if ! command -v promtool >/dev/null && [ ! -x "$TOOLS_DIR/promtool" ]; then
  echo "Fetching promtool from Debian's prometheus package into build/tools"
  unpack=$(mktemp -d)
  (cd "$unpack" && apt-get download prometheus >/dev/null 2>&1 \
     || { $SUDO apt-get update -q >/dev/null && apt-get download prometheus >/dev/null; })
  dpkg-deb -x "$unpack"/prometheus_*.deb "$unpack/root"
  mkdir -p "$TOOLS_DIR"
  cp "$unpack/root/usr/bin/promtool" "$TOOLS_DIR/promtool"
  rm -rf "$unpack"
fi
