#!/usr/bin/env bash
# The install rules and the Debian package, as a user meets them:
#   check-deb.sh CPACK BUILD_DIR VERSION COMMAND...
# 1. cmake --install puts exactly the commands (the build's list of them),
#    their man pages and the README in place.
# 2. cpack -G DEB makes arkpak_VERSION_ARCH.deb from the build, with its
#    Depends worked out from the programs, holding exactly those files plus
#    the copyright file and the changelog, man pages and changelog compressed
#    as Debian wants (gzip -9n).
# 3. The programs unpacked from it (dpkg-deb -x) pack, check and restore a
#    file, and each command prints its banner with the version.
# 4. lintian reports no error.
# Everything happens in a temporary folder, removed at the end.
set -euo pipefail
cpack=$1
build=$2
version=$3
shift 3
commands=("$@")
[ "${#commands[@]}" -gt 0 ] || { echo "no commands given"; exit 1; }
for tool in dpkg-deb dpkg-shlibdeps lintian gzip cmp; do
  command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh test)"; exit 1; }
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

# 1. The plain install.
cmake --install "$build" --prefix "$work/inst" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; fail "cmake --install"; }
# The files of each command, for a root: its program and its man page.
command_files() {
  local c
  for c in "${commands[@]}"; do echo "$1/bin/$c"; echo "$1/share/man/man1/$c.1.gz"; done
}
installed=$(cd "$work/inst" && find . ! -type d | sort)
expected_install=$({ command_files .; echo ./share/doc/arkpak/README.md; } | sort)
[ "$installed" = "$expected_install" ] ||
  fail "cmake --install put in place:"$'\n'"$installed"$'\n'"expected:"$'\n'"$expected_install"

# 2. The package.
"$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G DEB"; }
deb="$work/pkg/arkpak_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || { ls "$work/pkg"; fail "no $deb"; }
[ "$(dpkg-deb -f "$deb" Package)" = arkpak ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version: $(dpkg-deb -f "$deb" Version)"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libc6 zlib1g libisal2; do
  [[ "$depends" == *"$lib "* ]] || fail "Depends lacks $lib: $depends"
done
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
expected_files=$({ command_files ./usr; printf '%s\n' ./usr/share/doc/arkpak/README.md \
                  ./usr/share/doc/arkpak/changelog.gz ./usr/share/doc/arkpak/copyright; } | sort)
[ "$files" = "$expected_files" ] ||
  fail "the package holds:"$'\n'"$files"$'\n'"expected:"$'\n'"$expected_files"
root="$work/root"
dpkg-deb -x "$deb" "$root"
for gz in $(for c in "${commands[@]}"; do echo "usr/share/man/man1/$c.1.gz"; done) \
          usr/share/doc/arkpak/changelog.gz; do
  gzip -t "$root/$gz" || fail "$gz is no gzip file"
  # The gzip header: flags 0 (no name), time 0, extra flags 2 (best).
  header=$(od -An -tx1 -N10 "$root/$gz" | tr -d ' \n')
  [ "${header:6:10}" = 0000000000 ] && [ "${header:16:2}" = 02 ] ||
    fail "$gz was not compressed with gzip -9n (header $header)"
done

# 3. A round trip with the unpacked programs.
mkdir "$work/run"
cd "$work/run"
{ seq 1 300000; head -c 100000 "$root/usr/bin/arkpak"; } >in
"$root/usr/bin/arkpak" in in.ark >pack.out || { cat pack.out; fail "arkpak"; }
"$root/usr/bin/arkcheck" in.ark >check.out || { cat check.out; fail "arkcheck"; }
"$root/usr/bin/arkunpak" in.ark out >unpack.out || { cat unpack.out; fail "arkunpak"; }
cmp in out || fail "the restored file differs"
grep -qx "Stored length: $(stat -c %s in)"$'\r' check.out || { cat check.out; fail "arkcheck's length"; }
[ "$(head -n1 pack.out)" = "arkpak $version -- Archives file using ZLIB stream compression"$'\r' ] ||
  fail "arkpak's banner: $(head -n1 pack.out)"
# Each command, without its parameters: its banner with the version, the usage
# text, status 2.
for c in "${commands[@]}"; do
  status=0
  "$root/usr/bin/$c" >usage.out || status=$?
  [ "$status" = 2 ] || { cat usage.out; fail "$c without parameters: status $status"; }
  [[ "$(head -n1 usage.out)" == "$c $version -- "*$'\r' ]] || fail "$c's banner: $(head -n1 usage.out)"
done

# 4. lintian: any error fails (warnings are shown, and allowed).
if ! lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 ||
   grep -q '^E:' "$work/lintian.log"; then
  cat "$work/lintian.log"
  fail "lintian reports errors"
fi
grep -E '^[EW]:' "$work/lintian.log" || true
echo "package $(basename "$deb") checked: installed files, round trip, lintian"
