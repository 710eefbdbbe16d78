#!/usr/bin/env bash
# Makes the program's icon in the hicolor theme's sizes from its own Windows icon
# (src/ui/assets/tunivox.ico: 16, 32, 48 and 128 pixels, taken as they are) and from the
# scalable drawing of it (data/icons/hicolor/scalable/apps/, for the other sizes).
# Needs ImageMagick and rsvg-convert (package librsvg2-bin). The results are kept in the
# repository; run this again only when the icon changes.
set -euo pipefail
cd "$(dirname "$0")/.."

id=com.tivelo.Tunivox
svg=data/icons/hicolor/scalable/apps/$id.svg
ico=src/ui/assets/tunivox.ico

# The largest picture of each size in the Windows icon, by frame number.
declare -A frame
while read -r index size; do
  [ -n "${frame[$size]:-}" ] || frame[$size]=$index
done < <(identify -format '%p %w\n' "$ico")

for size in 16 22 24 32 48 64 128 256; do
  out=data/icons/hicolor/${size}x${size}/apps/$id.png
  mkdir -p "$(dirname "$out")"
  if [ -n "${frame[$size]:-}" ]; then
    convert "$ico[${frame[$size]}]" -strip "PNG32:$out"
  else
    rsvg-convert -w "$size" -h "$size" "$svg" -o "$out"
  fi
done
