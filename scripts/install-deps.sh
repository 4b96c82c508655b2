#!/usr/bin/env bash
# Installs the Debian packages that are missing: with "host", only those the library and the command-line
# host need to build and run (make demo, make install); without, also those of the tests, the benchmarks
# and the cluster test (make test). Then, either way, the npm packages that publications carry
# (scripts/web, pinned by its lock file) into the resource folder.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

packages=(
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavfilter-dev
  libturbojpeg0-dev libebur128-dev libstb-dev nlohmann-json3-dev libcli11-dev
  cmake ninja-build pkg-config g++
)
if [[ ${1:-} != host ]]; then
  packages+=(
    libgtest-dev libbenchmark-dev
    ffmpeg chromium
    stress-ng oggz-tools sox libsox-fmt-all slurm-wlm munge espeak-ng
  )
fi

installed=$(dpkg-query -W -f='${Package} ${db:Status-Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for package in "${packages[@]}"; do
  if ! grep -qx "${package} installed" <<<"${installed}"; then
    missing+=("${package}")
  fi
done

# hls.js and its licence, copied into the resource folder beside the support files they serve; nothing
# is fetched when a page plays or a test runs.
web_support() {
  local web="${root}/scripts/web" res="${root}/Resources/Html5"
  if [[ ! -f "${res}/hls.min.js" || "${web}/package-lock.json" -nt "${res}/hls.min.js" ]]; then
    # Debian's npm, unless the machine has an npm of its own (a nodejs that conflicts with Debian's).
    if ! command -v npm >/dev/null; then
      local sudo=()
      [[ $(id -u) -eq 0 ]] || sudo=(sudo)
      DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y \
        --no-install-recommends npm
    fi
    echo "install-deps: installing the npm packages of scripts/web"
    (cd "${web}" && npm ci --ignore-scripts --no-audit --no-fund)
    cp "${web}/node_modules/hls.js/dist/hls.min.js" "${res}/hls.min.js"
    cp "${web}/node_modules/hls.js/LICENSE" "${res}/hls.js.LICENSE"
  fi
}

if [[ ${#missing[@]} -eq 0 ]]; then
  web_support
  exit 0
fi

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
web_support
