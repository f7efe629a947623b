#!/usr/bin/env bash
# The ZIP of the Windows programs, made from the MinGW build with CPack:
#   check-zip.sh CPACK WINDOWS_BIN_DIR REQUIRED VERSION SOURCE_DIR COMMAND...
# It holds COMMAND.exe for each command (the build's list of them) and
# README.md in one folder, and nothing else; the programs are byte for byte those in WINDOWS_BIN_DIR, which the
# Wine tests run. Without that build: a failure when REQUIRED is 1, else
# skipped (status 77).
set -euo pipefail
cpack=$1
bin=$2
required=$3
version=$4
source=$5
shift 5
commands=("$@")
[ "${#commands[@]}" -gt 0 ] || { echo "no commands given"; exit 1; }
build=$(dirname "$bin")
if [ ! -f "$build/CPackConfig.cmake" ] || [ ! -f "$bin/arkpak.exe" ]; then
  echo "no Windows build in $build"
  [ "$required" = 1 ] && exit 1
  exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*"; exit 1; }

"$cpack" -G ZIP --config "$build/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack -G ZIP"; }
name="arkpak-$version-win64"
zip="$work/pkg/$name.zip"
[ -f "$zip" ] || { ls "$work/pkg"; fail "no $name.zip"; }
listed=$(cmake -E tar tf "$zip" | grep -v '/$' | sort)
expected=$({ echo "$name/README.md"; for c in "${commands[@]}"; do echo "$name/$c.exe"; done; } |
           sort)
[ "$listed" = "$expected" ] || fail "the ZIP holds:"$'\n'"$listed"$'\n'"expected:"$'\n'"$expected"
mkdir "$work/x"
(cd "$work/x" && cmake -E tar xf "$zip")
for c in "${commands[@]}"; do
  cmp "$work/x/$name/$c.exe" "$bin/$c.exe" || fail "$c.exe differs from the one tested"
done
cmp "$work/x/$name/README.md" "$source/README.md" || fail "README.md differs"
echo "$name.zip checked"
