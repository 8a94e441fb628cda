#!/bin/sh
# Regenerates zarnik.ico, the program's icon on Windows, from the artwork of the Linux icons
# (src/control/page/icon.svg): 256, 64, 48, 32, 24 and 16 pixels, each a 32-bit PNG.
# Needs rsvg-convert and python3.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
svg=$here/../../../control/page/icon.svg
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for size in 256 64 48 32 24 16; do
  rsvg-convert -w "$size" -h "$size" -o "$work/$size.png" "$svg"
done
python3 - "$work" "$here/zarnik.ico" <<'PY'
import struct, sys
work, out = sys.argv[1], sys.argv[2]
sizes = [256, 64, 48, 32, 24, 16]
images = [open(f"{work}/{s}.png", "rb").read() for s in sizes]
for s, png in zip(sizes, images):
    # rsvg-convert writes RGBA: colour type 6, 8 bits a channel.
    assert png[24] == 8 and png[25] == 6, f"{s}px is not 32-bit RGBA"
head = struct.pack("<HHH", 0, 1, len(images))
offset = len(head) + 16 * len(images)
entries = b""
for s, png in zip(sizes, images):
    entries += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(png), offset)
    offset += len(png)
open(out, "wb").write(head + entries + b"".join(images))
PY
