#!/usr/bin/env bash
# Builds arkpak if needed and runs it: ./arkpak.sh INFILE OUTFILE
# With no file named, packs a demo file it makes and shows the archive.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/scripts/install-deps.sh" >&2
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" -j"$(nproc)" --target arkpak arkunpak >/dev/null 2>&1 ||
  cmake --build "$here/build" -j"$(nproc)" --target arkpak >/dev/null
if [ $# -gt 0 ]; then
  exec "$here/build/bin/arkpak" "$@"
fi
demo=$(mktemp -d)
trap 'rm -rf "$demo"' EXIT
for i in $(seq 1 20000); do echo "line $i of the arkpak demo file"; done > "$demo/demo.txt"
echo "\$ arkpak demo.txt demo.ark"
(cd "$demo" && "$here/build/bin/arkpak" demo.txt demo.ark)
echo
echo "demo.txt: $(stat -c %s "$demo/demo.txt") bytes; demo.ark: $(stat -c %s "$demo/demo.ark") bytes"
echo "demo.ark starts with (8-byte length header, then the zlib stream):"
od -A d -t x1 -N 16 "$demo/demo.ark"
