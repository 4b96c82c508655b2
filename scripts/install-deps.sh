#!/usr/bin/env bash
# Installs the Debian packages that are missing: with "host", only those the library and the command-line
# host need to build and run (make demo, make install); without, also those of the tests, the benchmarks
# and the cluster test (make test).
set -euo pipefail

packages=(
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libturbojpeg0-dev libstb-dev nlohmann-json3-dev libcli11-dev
  cmake ninja-build pkg-config g++
)
if [[ ${1:-} != host ]]; then
  packages+=(
    libgtest-dev libbenchmark-dev
    ffmpeg chromium
    stress-ng oggz-tools sox libsox-fmt-all slurm-wlm munge
  )
fi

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
# Another apt run (a second make, a helper script) may hold the lock for a while: wait for it.
apt_wait=(-o DPkg::Lock::Timeout=600)
"${sudo[@]}" apt-get "${apt_wait[@]}" update
# Without recommended packages: headless chromium still plays MP4, WebM and Ogg pages without the fonts
# and GL drivers it recommends (fontconfig brings a font of its own).
"${sudo[@]}" apt-get "${apt_wait[@]}" install -y --no-install-recommends "${missing[@]}"
