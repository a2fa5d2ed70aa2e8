#!/usr/bin/env bash
# Installs the Debian 12 packages of one set, and only those that are
# missing (apt-get as root, else through sudo):
#   scripts/install-deps.sh run   building and running the program
#   scripts/install-deps.sh test  that, and the tests, benchmarks and the
#                                 package checks (the default)
set -euo pipefail

# One package a line, so that additions of parallel work merge cleanly.
RUN_PACKAGES=(
  cmake
  g++
  make
  pkg-config
  qt6-base-dev
  qt6-qpa-plugins
  libgl-dev
  fonts-dejavu-core
  libncurses-dev
  libpng-dev
  libudev-dev
  # kx7-server: HTTP and WebSocket (Boost.Beast), TLS, configuration, JSON,
  # MQTT, systemd notification
  libboost-dev
  libssl-dev
  libyaml-cpp-dev
  nlohmann-json3-dev
  libmosquitto-dev
  libsystemd-dev
)
TEST_PACKAGES=(
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  dpkg-dev
  file
  desktop-file-utils
  appstream
  man-db
  clang-format
  git
  clang-14
  libclang-rt-14-dev
  llvm-14
  tmux
  ser2net
  openssl
  python3
  mosquitto
  mosquitto-clients
  chromium
  chromium-driver
  python3-selenium
  wrk
  lintian
  bash-completion
  systemd
  xvfb
  xdotool
  at-spi2-core
  python3-pyatspi
)

case "${1:-test}" in
  run) PACKAGES=("${RUN_PACKAGES[@]}") ;;
  test) PACKAGES=("${RUN_PACKAGES[@]}" "${TEST_PACKAGES[@]}") ;;
  *)
    echo "install-deps.sh: unknown set '$1'; use 'run' or 'test'." >&2
    exit 2
    ;;
esac

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing missing Debian packages: ${missing[*]}" >&2
if [ "$(id -u)" -eq 0 ]; then
  as_root=()
elif command -v sudo >/dev/null 2>&1; then
  as_root=(sudo)
else
  echo "error: these packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
  echo "Install them as root (apt-get install ${missing[*]}) and run this command again." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
