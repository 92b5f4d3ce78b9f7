#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing when they are all there.
set -euo pipefail

packages=(
  cmake ninja-build make gcc g++ gcc-multilib g++-multilib binutils
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
  wine wine32:i386 wine64
  qemu-system-x86 nasm acpica-tools uefitool-cli googletest python3
  flashrom
  # The test builds: clang, its sanitizer run-time libraries and its linker.
  clang libclang-rt-14-dev lld
  libgcrypt20-dev libgcrypt-mingw-w64-dev
  # The 32-bit builds link the i386 run-time library: the development package is for one
  # architecture at a time.
  libgcrypt20:i386 libgpg-error0:i386
  libcli11-dev nlohmann-json3-dev libboost-dev
  python3-matplotlib python3-selenium chromium chromium-driver
  # make lint, and the format check in make test
  clang-format clang-tidy shellcheck
  # promtool and a Prometheus server check the metrics.
  prometheus
  # The Debian package (CPack, dpkg-shlibdeps, lintian), the Windows installer, and the checks of
  # the service units and of the unpacked package's dashboard.
  dpkg-dev fakeroot lintian nsis systemd curl
  # The capsule signature checked from its documentation alone.
  openssl xxd
  # The man pages are checked with mandoc and shown with man; the dashboard's browser test runs
  # the accessibility checks of the npm package axe-core.
  mandoc man-db nodejs
)

# The npm packages of the dashboard's browser test, as its package-lock.json pins them.
npm_tests=$(dirname "$0")/../tools/kestrel/serve/tests
install_npm_packages() {
  [ -e "$npm_tests/node_modules/axe-core/axe.min.js" ] && return 0
  # Some builds of nodejs bring npm and conflict with Debian's package of it.
  if ! command -v npm >/dev/null; then
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends npm
  fi
  echo "installing the npm packages of $npm_tests"
  npm ci --prefix "$npm_tests" --no-audit --no-fund
}

if [ "$(id -u)" -ne 0 ]; then
  sudo=sudo
else
  sudo=
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  install_npm_packages
  exit 0
fi

echo "installing: ${missing[*]}"
# 32-bit Wine needs the i386 architecture before the package lists are read.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
install_npm_packages
