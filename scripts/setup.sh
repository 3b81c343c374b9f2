#!/usr/bin/env bash
# Installs every build and test dependency from Debian packages.
# A fast no-op when they are all there.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libqt6network6 libqt6test6
  # the standard buttons and dialogs in the language file's language
  qt6-translations-l10n
  libgsf-1-dev
  # optional: only xls_bench measures it as a yardstick for our reader
  libfreexl-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev clang-format
  xvfb xauth xdotool x11-utils imagemagick fonts-dejavu-core
  # a real window manager: where a frame goes, what a title bar changes
  openbox
  python3 python3-xlrd python3-xlwt gnumeric libreoffice-calc-nogui
  dpkg-dev file
  # the power-cut test reads when the journal's lines reach the disk
  strace
  # the shared race: the client library, and a server for its tests (pg_virtualenv)
  libpq-dev postgresql postgresql-common
  # a station whose computer's clock is off, against the database server's
  faketime
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
