#!/usr/bin/env bash
# Installs the Debian packages the build, the game and the tests need.
# Idempotent: quiet and quick when everything is already there.
set -euo pipefail

PACKAGES=(
  # toolchain
  build-essential g++ cmake ninja-build pkg-config git ccache python3
  # libraries
  libzstd-dev nettle-dev libgmp-dev libgnutls28-dev
  libngtcp2-dev libngtcp2-crypto-gnutls-dev
  libasio-dev libcurl4-gnutls-dev ca-certificates
  libicu-dev libfmt-dev libspdlog-dev
  libsdl2-dev libepoxy-dev libglm-dev
  libfreetype-dev libharfbuzz-dev fonts-dejavu-core
  libimgui-dev libtinygltf-dev libstb-dev libsndfile1-dev libsamplerate0-dev libqrencode-dev
  libturbojpeg0-dev
  # tests, benchmarks, fuzzing
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang-19 libclang-rt-19-dev llvm-19 glslang-tools b3sum
  ngtcp2-client ngtcp2-server
  xvfb xauth libgl1-mesa-dri mesa-utils
  # types and clicks into the game's window under Xvfb (end-to-end tests);
  # Xlib closes that window as a window manager would and reads the screen
  xdotool libx11-dev
  # reads QR codes back from screenshots (the sign-in screen's tests)
  zbar-tools
  # a network namespace that loses packets (the transport's tests under loss)
  iproute2 nftables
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

# apt-get with its output kept in $apt_out; while another apt or dpkg holds
# the package manager's lock it waits (APT_WAIT_SECONDS, default 900) instead
# of failing.
apt_out=""
apt_run() {
  local deadline=$(( $(date +%s) + ${APT_WAIT_SECONDS:-900} )) said=0
  while true; do
    if apt_out=$($SUDO apt-get -o DPkg::Lock::Timeout=60 "$@" 2>&1); then return 0; fi
    if grep -qiE 'could not get lock|unable to lock|is held by process' <<<"$apt_out" \
        && [ "$(date +%s)" -lt "$deadline" ]; then
      if [ $said = 0 ]; then
        echo "install-deps: the package manager is busy (another apt or dpkg is running); waiting" >&2
        said=1
      fi
      sleep 10
      continue
    fi
    return 1
  done
}

if ! apt_run install -y -qq --no-install-recommends "${missing[@]}"; then
  apt_run update -qq || { printf '%s\n' "$apt_out" >&2; exit 1; }
  apt_run install -y -qq --no-install-recommends "${missing[@]}" || { printf '%s\n' "$apt_out" >&2; exit 1; }
fi
