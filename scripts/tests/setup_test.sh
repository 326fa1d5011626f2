#!/usr/bin/env bash
# Runs scripts/setup.sh on a pretend bare machine: PATH holds only stand-ins for dpkg-query,
# apt-get, curl, npm, sudo and id plus the few plain tools the script needs, so nothing is
# installed or downloaded and a tool the script starts to rely on without installing it shows.
set -uo pipefail

src=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bash_bin=$(command -v bash)

# --- stand-ins -------------------------------------------------------------------------------
bin="$work/bin"
mkdir -p "$bin"
for tool in dirname awk grep mkdir sha256sum cut rm cat mv tar gzip cp touch basename; do
  ln -s "$(command -v "$tool")" "$bin/$tool"
done
standin() { printf '#!%s\nset -u\n%s\n' "$bash_bin" "$2" >"$bin/$1"; chmod +x "$bin/$1"; }

# Knows the packages listed in $FAKE_INSTALLED ("*" = every package); exits 1 on any other.
standin dpkg-query '
rc=0
for a in "$@"; do
  case "$a" in -*) continue ;; esac
  if [ "$(cat "$FAKE_INSTALLED")" = "*" ] || grep -qx "$a" "$FAKE_INSTALLED"; then
    echo "$a install ok installed"
  else
    echo "dpkg-query: no packages found matching $a" >&2; rc=1
  fi
done
exit $rc'
# Records its arguments; "install" marks the packages installed unless $FAKE_APT_FAIL is set.
standin apt-get '
echo "$*" >>"$FAKE_LOG/apt-get"
[ "$1" = install ] || exit 0
[ -z "${FAKE_APT_FAIL:-}" ] || { echo "E: Unable to locate package" >&2; exit 100; }
for a in "$@"; do case "$a" in -*|install) ;; *) echo "$a" >>"$FAKE_INSTALLED" ;; esac; done'
# Serves files of $FAKE_REGISTRY_FILES by their base name, wherever the address points.
standin curl '
out="" url=""
while [ $# -gt 0 ]; do
  case "$1" in -o) out=$2; shift 2 ;; --retry) shift 2 ;; -*) shift ;; *) url=$1; shift ;; esac
done
echo "$url" >>"$FAKE_LOG/curl"
f="$FAKE_REGISTRY_FILES/$(basename "$url")"
[ -f "$f" ] || { echo "curl: (22) The requested URL returned error: 404" >&2; exit 22; }
cp "$f" "$out"'
standin npm '
echo "$*" >>"$FAKE_LOG/npm"
case "$*" in
  "config get registry") echo "$FAKE_NPM_REGISTRY" ;;
  ci*) mkdir -p node_modules && touch node_modules/.package-lock.json ;;
esac'
standin sudo 'echo "$*" >>"$FAKE_LOG/sudo"; exec "$@"'
standin id 'echo 1000'

# --- pretend registry: two small tarballs shaped like the pinned packages -----------------
files="$work/registry"
mkdir -p "$files" "$work/pkg/whisper/package" "$work/pkg/sherpa/package"
echo whisper >"$work/pkg/whisper/package/README"
touch "$work/pkg/sherpa/package/libsherpa-onnx-c-api.so" "$work/pkg/sherpa/package/libonnxruntime.so"
tar -czf "$files/nodejs-whisper-0.3.1.tgz" -C "$work/pkg/whisper" package
tar -czf "$files/sherpa-onnx-linux-x64-1.13.8.tgz" -C "$work/pkg/sherpa" package
sum() { sha256sum "$1" | cut -d' ' -f1; }
whisper_sum=$(sum "$files/nodejs-whisper-0.3.1.tgz")
sherpa_sum=$(sum "$files/sherpa-onnx-linux-x64-1.13.8.tgz")

# A copy of the project's scripts with the pins pointing at the pretend tarballs.
new_project() {
  local root=$1
  mkdir -p "$root/scripts" "$root/ui"
  cp "$src/scripts/setup.sh" "$root/scripts/"
  printf '%s\n' "nodejs-whisper 0.3.1 $whisper_sum no" \
    "sherpa-onnx-linux-x64 1.13.8 $sherpa_sum yes" >"$root/scripts/pinned-deps"
  echo '{}' >"$root/ui/package-lock.json"
}

# --- running and checking --------------------------------------------------------------------
failures=0
current=""
expect() { # expect <description> <command...>
  local what=$1; shift
  if ! "$@"; then
    echo "not ok - $current: $what" >&2
    failures=$((failures + 1))
  fi
}
# run_setup <root> [VAR=value ...]: status in $status, output in $root.out and $root.err
run_setup() {
  local root=$1; shift
  mkdir -p "$root.log"
  env -i PATH="$bin" HOME="$work" FAKE_LOG="$root.log" FAKE_INSTALLED="$root.installed" \
    FAKE_REGISTRY_FILES="$files" FAKE_NPM_REGISTRY="https://mirror.example/npm/" "$@" \
    "$bash_bin" "$root/scripts/setup.sh" >"$root.out" 2>"$root.err"
  status=$?
}
logged() { grep -q -- "$2" "$1" 2>/dev/null; }
not_logged() { ! grep -q -- "$2" "$1" 2>/dev/null; }
absent() { [ ! -e "$1" ]; }
one_error_line() { # exactly one line of our own on standard error, and it matches
  [ "$(grep -c '^setup: ' "$1")" -eq 1 ] && grep -q -- "$2" "$1"
}

# Case table: name | packages dpkg knows | setup | checks
case_fresh_machine() {
  local r="$work/fresh"; new_project "$r"; printf 'cmake\ngit\n' >"$r.installed"
  run_setup "$r"
  expect "exits 0 (status $status: $(cat "$r.err"))" [ "$status" -eq 0 ]
  expect "apt-get update runs through sudo" logged "$r.log/sudo" '^apt-get update'
  expect "missing packages reach apt-get install" logged "$r.log/apt-get" '^install .*libwebkit2gtk-4.1-dev'
  expect "so do the applications dictation is measured against" \
    logged "$r.log/apt-get" '^install .*firefox-esr .*python3-pyqt5 .*gir1.2-vte-2.91 .*xterm'
  expect "installed ones do not" not_logged "$r.log/apt-get" ' cmake\( \|$\)'
  expect "downloads from npm's own registry" \
    logged "$r.log/curl" '^https://mirror.example/npm/sherpa-onnx-linux-x64/-/sherpa-onnx-linux-x64-1.13.8.tgz$'
  expect "unpacks the shared libraries" [ -f "$r/.deps/sherpa-onnx-linux-x64-1.13.8/libonnxruntime.so" ]
  expect "keeps the verified whisper tarball" [ -f "$r/.deps/nodejs-whisper-0.3.1.tgz" ]
  expect "installs the interface's packages" logged "$r.log/npm" '^ci '

  current="second run after success"
  rm -rf "$r.log"
  run_setup "$r"
  expect "exits 0" [ "$status" -eq 0 ]
  expect "downloads nothing" absent "$r.log/curl"
  expect "installs no package" absent "$r.log/apt-get"
}
case_everything_present() {
  local r="$work/present"; new_project "$r"; echo '*' >"$r.installed"
  run_setup "$r" ZUV_NPM_REGISTRY=https://pinned.example/registry
  expect "exits 0 (status $status: $(cat "$r.err"))" [ "$status" -eq 0 ]
  expect "no apt-get call" absent "$r.log/apt-get"
  expect "ZUV_NPM_REGISTRY wins over npm's setting" \
    logged "$r.log/curl" '^https://pinned.example/registry/nodejs-whisper/-/nodejs-whisper-0.3.1.tgz$'
}
case_apt_get_fails() {
  local r="$work/aptfail"; new_project "$r"; : >"$r.installed"
  run_setup "$r" FAKE_APT_FAIL=1
  expect "exits non-zero" [ "$status" -ne 0 ]
  expect "says apt-get install failed, once" one_error_line "$r.err" '^setup: apt-get install failed for: .*xvfb'
  expect "stops before downloading" absent "$r.log/curl"
}
case_checksum_mismatch() {
  local r="$work/mismatch"; new_project "$r"; echo '*' >"$r.installed"
  sed -i "s/$sherpa_sum/$(printf '0%.0s' {1..64})/" "$r/scripts/pinned-deps"
  run_setup "$r"
  expect "exits non-zero" [ "$status" -ne 0 ]
  expect "names the checksum mismatch, once" one_error_line "$r.err" '^setup: checksum mismatch for sherpa-onnx-linux-x64@1.13.8'
  expect "keeps nothing of the bad download" absent "$r/.deps/sherpa-onnx-linux-x64-1.13.8.tgz"
  expect "keeps no partial file" absent "$r/.deps/sherpa-onnx-linux-x64-1.13.8.tgz.part"
  expect "unpacks nothing" absent "$r/.deps/sherpa-onnx-linux-x64-1.13.8"
}
case_unforeseen_failure() {
  local r="$work/unforeseen"; new_project "$r"; echo '*' >"$r.installed"
  echo "not a folder" >"$r/.deps"
  run_setup "$r"
  expect "exits non-zero" [ "$status" -ne 0 ]
  expect "names the command that failed, once" one_error_line "$r.err" '^setup: "mkdir -p .*" failed with status 1 (line [0-9]*)'
}

for c in fresh_machine everything_present apt_get_fails checksum_mismatch unforeseen_failure; do
  current=${c//_/ }
  before=$failures
  "case_$c"
  [ "$failures" -eq "$before" ] && echo "ok - ${c//_/ }"
done
[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
