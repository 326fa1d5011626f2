#!/usr/bin/env bash
# Installs everything Zuv needs to build and test on Debian 12 (bookworm), x86-64.
# Safe to run again: packages already present are skipped, pinned downloads already
# verified are kept. Any failure stops the script with one line on standard error.
set -Eeuo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$here/.deps"

fail() { echo "setup: $*" >&2; exit 1; }
# Anything unforeseen still says what stopped the script instead of ending it silently
# (once: a failure inside $(...) is reported by the main shell, which sees it fail too).
trap 'rc=$?; [ "$BASHPID" != "$$" ] || echo "setup: \"$BASH_COMMAND\" failed with status $rc (line $LINENO)" >&2; exit "$rc"' ERR

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || fail "run as root or install sudo"
  sudo_cmd=(sudo)
fi

packages=(
  # build tools
  build-essential cmake ninja-build ccache pkg-config git curl ca-certificates xz-utils
  # core libraries
  libsodium-dev libssl-dev libcurl4-openssl-dev nlohmann-json3-dev libicu-dev libpng-dev
  libbrotli-dev brotli portaudio19-dev libsecret-1-dev libasio-dev libcpp-httplib-dev
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev python3 python3-nacl
  # desktop shell and platform services
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev libxrandr-dev libxtst-dev libxfixes-dev libxi-dev libatspi2.0-dev at-spi2-core libxcb1-dev
  xvfb xauth x11-xkb-utils dbus dbus-x11 gnome-keyring libsecret-tools xdg-utils
  # audio fixtures and a sound server for capture tests
  espeak-ng sox pulseaudio pulseaudio-utils
  # interface toolchain and browser tests
  nodejs npm chromium
  # the applications dictation is measured against: a second browser, Qt, a VTE terminal, xterm
  firefox-esr python3-pyqt5 python3-gi gir1.2-gtk-3.0 gir1.2-vte-2.91 xterm
)

# dpkg-query exits 1 when it has never heard of one of the names, which is the normal case
# on a fresh machine: such a package, like one not fully installed, simply counts as missing.
installed=$( { dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true; } \
  | awk '$NF == "installed" {print $1}')
missing=()
for p in "${packages[@]}"; do
  grep -qx "$p" <<<"$installed" || missing+=("$p")
done
# A machine may carry its own Node.js outside Debian's packages; keep it.
if command -v node >/dev/null 2>&1 && command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi
if [ "${#missing[@]}" -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq >/dev/null || fail "apt-get update failed"
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null \
    || fail "apt-get install failed for: ${missing[*]}"
fi

# Native dependencies that only the npm registry carries, pinned by version and tarball SHA-256.
# whisper.cpp is built by our CMake straight from its tarball (which checks the hash again);
# sherpa-onnx ships prebuilt shared libraries, unpacked here.
# The list is scripts/pinned-deps: one "name version sha256 unpack" line each.
# The registry is the one npm is configured with, so a machine with its own mirror works.
registry=${ZUV_NPM_REGISTRY:-}
if [ -z "$registry" ]; then
  registry=$(npm config get registry 2>/dev/null) || fail "cannot read npm's registry (npm config get registry)"
fi
registry=${registry%/}
[ -n "$registry" ] || fail "npm has no registry configured; set ZUV_NPM_REGISTRY"
mkdir -p "$deps"
while read -r name version sum unpack <&3; do
  case "$name" in ''|'#'*) continue ;; esac
  tarball="$deps/$name-$version.tgz"
  unpacked="$deps/$name-$version"
  stamp="$deps/$name-$version.verified"
  if [ ! -f "$stamp" ] || [ "$(cat "$stamp")" != "$sum" ] || [ ! -f "$tarball" ]; then
    rm -f "$stamp"
    if [ ! -f "$tarball" ] || [ "$(sha256sum "$tarball" | cut -d' ' -f1)" != "$sum" ]; then
      rm -f "$tarball" "$tarball.part"
      curl -sSfL --retry 3 -o "$tarball.part" "$registry/$name/-/$name-$version.tgz" \
        || { rm -f "$tarball.part"; fail "download of $name@$version failed"; }
      got=$(sha256sum "$tarball.part" | cut -d' ' -f1)
      [ "$got" = "$sum" ] || { rm -f "$tarball.part"; fail "checksum mismatch for $name@$version: expected $sum, got $got"; }
      mv "$tarball.part" "$tarball"
    fi
    echo "$sum" >"$stamp"
    rm -rf "$unpacked"
  fi
  if [ "$unpack" = yes ] && [ ! -d "$unpacked" ]; then
    rm -rf "$unpacked.part"
    mkdir -p "$unpacked.part"
    tar -xzf "$tarball" -C "$unpacked.part" --strip-components=1 || fail "unpacking $name@$version failed"
    mv "$unpacked.part" "$unpacked"
  fi
done 3<"$here/scripts/pinned-deps"
for lib in libsherpa-onnx-c-api.so libonnxruntime.so; do
  [ -f "$deps/sherpa-onnx-linux-x64-1.13.8/$lib" ] || fail "$lib missing from sherpa-onnx-linux-x64@1.13.8"
done

# The interface's own packages, from its lockfile.
if [ -f "$here/ui/package-lock.json" ]; then
  if [ ! -f "$here/ui/node_modules/.package-lock.json" ] || \
     [ "$here/ui/package-lock.json" -nt "$here/ui/node_modules/.package-lock.json" ]; then
    (cd "$here/ui" && npm ci --no-audit --no-fund --loglevel=error >/dev/null) || fail "npm ci in ui/ failed"
  fi
fi
