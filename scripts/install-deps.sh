#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing.
set -euo pipefail

packages=(
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev
  libturbojpeg0-dev libstb-dev nlohmann-json3-dev libcli11-dev
  cmake ninja-build pkg-config g++ libgtest-dev libbenchmark-dev
  ffmpeg chromium
)

installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  if ! grep -qx "${package} installed" <<<"${installed}"; then
    missing+=("${package}")
  fi
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "install-deps: installing ${missing[*]}"
sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update
# chromium keeps its recommended packages (fonts among them); the rest goes without.
others=()
browser=()
for package in "${missing[@]}"; do
  if [[ ${package} == chromium ]]; then browser+=("${package}"); else others+=("${package}"); fi
done
[[ ${#others[@]} -eq 0 ]] || "${sudo[@]}" apt-get install -y --no-install-recommends "${others[@]}"
[[ ${#browser[@]} -eq 0 ]] || "${sudo[@]}" apt-get install -y "${browser[@]}"
