#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git
  # libraries
  libzstd-dev nettle-dev libgmp-dev libgnutls28-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev
  libasio-dev libcurl4-gnutls-dev ca-certificates
  libicu-dev libfmt-dev libspdlog-dev
  libsdl2-dev libepoxy-dev libglm-dev
  libfreetype-dev libharfbuzz-dev fonts-dejavu-core
  libimgui-dev libtinygltf-dev libstb-dev libsndfile1-dev libqrencode-dev
  libturbojpeg0-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang-19 libclang-rt-19-dev glslang-tools b3sum
  ngtcp2-client ngtcp2-server
  xvfb xauth libgl1-mesa-dri mesa-utils
  # desktop helpers the client starts by argument vector
  xdg-utils zenity
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
if ! $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null 2>&1; then
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
