#!/usr/bin/env bash
# The Debian package of a cross build for another Linux machine:
#   check-cross-deb.sh CPACK BUILD_DIR VERSION DEBIAN_ARCH COMMANDS QEMU [QEMU OPTIONS...]
# COMMANDS: the build's list of commands, separated by commas.
# 1. cpack -G DEB makes arkpak_VERSION_DEBIAN_ARCH.deb, for that
#    architecture, its Depends worked out from the programs (libc6, zlib1g, libisal2),
#    holding the files the host's package holds (tests/package/check-deb.sh),
#    its programs for that machine and stripped.
# 2. The programs unpacked from it (dpkg-deb -x), run under qemu, pack, check
#    and restore a file, and each command prints its banner.
# 3. lintian reports no error.
# Everything happens in a temporary folder, removed at the end.
set -euo pipefail
cpack=$1
build=$2
version=$3
arch=$4
IFS=, read -r -a commands <<<"$5"
shift 5
emulator=("$@")
for tool in dpkg-deb dpkg-shlibdeps lintian file cmp; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh test)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

# 1. The package.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb="$work/pkg/arkpak_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$work/pkg"; fail "no $deb"; }
[ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] ||
  fail "architecture: $(dpkg-deb -f "$deb" Architecture)"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 zlib1g libisal2; do
  [[ "$depends" == *"$lib ("* ]] || fail "Depends lacks $lib: $depends"
done
[[ "$depends" != *":$arch"* ]] || fail "Depends names an architecture: $depends"
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected_files=$({ for c in "${commands[@]}"; do
                    echo "./usr/bin/$c"; echo "./usr/share/man/man1/$c.1.gz"; done
                  printf '%s\n' ./usr/share/doc/arkpak/README.md \
                    ./usr/share/doc/arkpak/changelog.gz ./usr/share/doc/arkpak/copyright; } | sort)
[ "$files" = "$expected_files" ] ||
  fail "the package holds:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected_files"
root="$work/root"
dpkg-deb -x "$deb" "$root"
for c in "${commands[@]}"; do
  machine=$(file -b "$root/usr/bin/$c")
  case "$arch" in
    arm64) [[ "$machine" == *"ARM aarch64"* ]] || fail "$c is no arm64 program: $machine" ;;
  esac
  [[ "$machine" == *", stripped"* ]] || fail "$c is not stripped: $machine"
done

# 2. A round trip with the unpacked programs, under qemu.
mkdir "$work/run"
cd "$work/run"
{ seq 1 300000; head -c 100000 "$root/usr/bin/arkpak"; } >in
"${emulator[@]}" "$root/usr/bin/arkpak" in in.ark >pack.out || { cat pack.out; fail "arkpak"; }
"${emulator[@]}" "$root/usr/bin/arkcheck" in.ark >check.out || { cat check.out; fail "arkcheck"; }
"${emulator[@]}" "$root/usr/bin/arkunpak" in.ark out >unpack.out || { cat unpack.out; fail "arkunpak"; }
cmp in out || fail "the restored file differs"
grep -qx "Stored length: $(stat -c %s in)"$'\r' check.out || { cat check.out; fail "arkcheck's length"; }
[ "$(head -n1 pack.out)" = "arkpak $version -- Archives file using ZLIB stream compression"$'\r' ] ||
  fail "arkpak's banner: $(head -n1 pack.out)"
for c in "${commands[@]}"; do
  status=0
  "${emulator[@]}" "$root/usr/bin/$c" >usage.out || status=$?
  [ "$status" = 2 ] || { cat usage.out; fail "$c without parameters: status $status"; }
  [[ "$(head -n1 usage.out)" == "$c $version -- "*$'\r' ]] || fail "$c's banner: $(head -n1 usage.out)"
done

# 3. lintian: any error fails (warnings are shown, and allowed).
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
   grep -q '^E:' "$work/lintian.log"; then
  cat "$work/lintian.log"
  fail "lintian reports errors"
fi
grep -E '^[EW]:' "$work/lintian.log" || true
echo "package $(basename "$deb") checked: files, Depends, round trip under qemu, lintian"
