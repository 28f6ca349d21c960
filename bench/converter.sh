#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Benchmarks vellumdrop-convert against ImageMagick (convert), GraphicsMagick
# (gm convert), vipsthumbnail and Pillow, one process per image, on images this
# script makes itself. Prints every peer's time as a ratio of ours
# (above 1: we are faster), the peak memory of each tool, and file sizes.
#
#   bench/converter.sh [CONVERTER]     default: build/bin/vellumdrop-convert
#   RUNS=10 WORK=/tmp/vellumdrop-bench bench/converter.sh
#   GRID=1 bench/converter.sh          also a 48 MP HEIC grid (peak memory), slow to make
#   ONLY='^(jpeg-50|heic|avif)' bench/converter.sh   only the cases whose name matches (start-up always)
#
# The tools come from Debian: scripts/setup.sh --bench installs them.
# WORK keeps the generated images between runs (making them takes a minute).
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
converter=$(realpath "${1:-$root/build/bin/vellumdrop-convert}")
work=${WORK:-${TMPDIR:-/tmp}/vellumdrop-bench}
runs=${RUNS:-10}
python=/usr/bin/python3 # Debian's interpreter, the one python3-pil belongs to
pillow="$python $root/bench/converter_pillow.py"

for tool in hyperfine convert gm vips vipsthumbnail /usr/bin/time "$converter"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (run scripts/setup.sh --bench)" >&2; exit 1; }
done
"$python" -c 'import PIL' 2>/dev/null || { echo "missing: python3-pil" >&2; exit 1; }

in=$work/in out=$work/out results=$work/results
rm -rf "$results"
mkdir -p "$in/small" "$out/small" "$results"

# ---- the test images ------------------------------------------------------
prepare() { # prepare FILE COMMAND...: runs the command unless FILE is there already
    local file=$1
    shift
    [[ -s $file ]] && return
    echo "making $file" >&2
    "$@"
}
# A photograph-like picture: smooth shapes, some fine detail and sensor noise.
prepare "$in/photo.jpg" convert -size 5472x3648 plasma:fractal -blur 0x1 -attenuate 0.3 +noise Gaussian \
    -sampling-factor 2x2 -quality 90 "$in/photo.jpg"
prepare "$in/photo.png" convert "$in/photo.jpg" -resize 4000x3000! -depth 8 "PNG24:$in/photo.png"
prepare "$in/alpha.png" convert "$in/photo.png" \( +clone -colorspace gray -blur 0x8 \) \
    -alpha off -compose copy_opacity -composite -depth 8 "PNG32:$in/alpha.png"
# A 12 MP screenshot: flat areas, sharp edges and text, few colours (stored as RGB, as screenshot tools do).
prepare "$in/screen.png" convert -size 4000x3000 xc:'#f3f3f3' -fill '#2b579a' -draw 'rectangle 0,0 4000,160' \
    -fill white -draw 'rectangle 200,300 3800,2800' -fill '#d0d7de' -draw 'rectangle 200,300 900,2800' \
    -fill '#0b6623' -draw 'roundrectangle 1000,400 1800,700 20,20' -fill '#c0392b' -draw 'circle 3000,1500 3000,1900' \
    -fill black -font /usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf -pointsize 28 -draw "text 1000,900 '$(printf 'The quick brown fox jumps over the lazy dog 0123456789. %.0s' {1..4})'" \
    \( +clone -crop 4000x120+0+860 +repage \) -gravity northwest -geometry +0+1000 -composite \
    \( +clone -crop 4000x260+0+860 +repage \) -geometry +0+1200 -composite \
    \( +clone -crop 4000x520+0+860 +repage \) -geometry +0+1500 -composite \
    -depth 8 "PNG24:$in/screen.png"
prepare "$in/photo.bmp" convert "$in/photo.png" "BMP3:$in/photo.bmp"
prepare "$in/image.gif" convert "$in/photo.jpg" -resize 1600x1200! -colors 256 "$in/image.gif"
# A scanner's or editor's TIFF (24 MP, LZW) and a camera's JPEG XL (12 MP, lossy, as libjxl's
# default distance makes it; ImageMagick here has no JPEG XL, so libvips writes it).
prepare "$in/photo.tif" convert "$in/photo.jpg" -resize 6000x4000! -depth 8 -compress lzw "$in/photo.tif"
# The same uncompressed, and LZW without the predictor (as older scanners and editors write it).
prepare "$in/photo-none.tif" convert "$in/photo.tif" -compress none "$in/photo-none.tif"
prepare "$in/photo-lzw1.tif" convert "$in/photo.tif" -compress lzw -define tiff:predictor=1 "$in/photo-lzw1.tif"
prepare "$in/photo12.png" convert "$in/photo.jpg" -resize 4000x3000! -depth 8 "PNG24:$in/photo12.png"
prepare "$in/photo.jxl" vips copy "$in/photo12.png" "$in/photo.jxl[Q=90]"
# The same photograph as a 20 MP and a 3 MP JPEG XL, and a 3 MP AVIF.
prepare "$in/photo20.jxl" vips copy "$in/photo.jpg" "$in/photo20.jxl[Q=90]"
prepare "$in/photo3.png" convert "$in/photo.jpg" -resize 2000x1500! -depth 8 "PNG24:$in/photo3.png"
prepare "$in/photo3.jxl" vips copy "$in/photo3.png" "$in/photo3.jxl[Q=90]"
prepare "$in/photo3.avif" vips heifsave "$in/photo3.png" "$in/photo3.avif" --Q 50 --compression av1
# A phone's HEIC and a web AVIF (12 MP, 8-bit 4:2:0, libheif's default quality, written by libvips).
# A 12 MP lossy WebP as cameras' and sites' pipelines write it (cwebp's default quality 75), and a
# 16 MP progressive JPEG as many web tools and phones' editors save them.
prepare "$in/photo.webp" convert "$in/photo12.png" -quality 75 "$in/photo.webp"
prepare "$in/progressive.jpg" convert "$in/photo.jpg" -resize 4896x3264! -interlace JPEG -quality 90 "$in/progressive.jpg"
prepare "$in/photo.heic" vips heifsave "$in/photo12.png" "$in/photo.heic" --Q 50
prepare "$in/photo.avif" vips heifsave "$in/photo12.png" "$in/photo.avif" --Q 50 --compression av1
# GRID=1: also a 48 MP HEIC made of 512x512 tiles, as phones write large photos (slow to make).
if [[ ${GRID:-0} == 1 && ! -s $in/grid48.heic ]]; then
    echo "making $in/grid48.heic" >&2
    mkdir -p "$in/tiles"
    convert "$in/photo.jpg" -resize 8192x6144! -crop 512x512 +repage -quality 50 "$in/tiles/%03d.heic"
    "$python" "$root/bench/heifgrid.py" "$in/grid48.heic" 8064 6048 16 $(ls "$in"/tiles/*.heic | sort)
fi
if [[ ! -s $in/small/200.jpg ]]; then
    echo "making $in/small/*.jpg" >&2
    convert "$in/photo.jpg" -resize 6400x4800! -crop 640x480 +repage -quality 85 "$in/small/%03d.jpg"
    for i in $(seq 100 199); do cp "$in/small/$(printf %03d $((i - 100))).jpg" "$in/small/$i.jpg"; done
    mv "$in/small/000.jpg" "$in/small/200.jpg"
fi

# ---- the runs -------------------------------------------------------------
# Commands are split on spaces and run without a shell; vipsthumbnail's
# "file[options]" must not be taken for a glob.
set -f
# ImageMagick here cannot read JPEG XL; libvips can.
size() { identify -format "%w %h" "$1" 2>/dev/null || echo "$(vipsheader -f width "$1") $(vipsheader -f height "$1")"; }
scaled() { # scaled FILE PERCENT -> WxH, rounded like the converter rounds
    read -r w h < <(size "$1")
    echo "$(((w * $2 + 50) / 100))x$(((h * $2 + 50) / 100))"
}

bench() { # bench NAME FILE PERCENT EXTENSION [vipsthumbnail output options] [convert's quality]
    local name=$1 file=$2 percent=$3 ext=$4 vopts=${5:-} quality=${6:-90}
    [[ -n ${ONLY:-} && ! $name =~ $ONLY ]] && return
    local box
    box=$(scaled "$file" "$percent")
    echo "== $name: $(size "$file" | tr ' ' x) at $percent% -> $box" >&2
    local -a names=(ours convert gm vipsthumbnail pillow)
    local -a commands=(
        "$converter -resize $percent% $percent% -o $out/$name-ours.$ext $file"
        "convert $file -resize $percent% -quality $quality $out/$name-convert.$ext"
        "gm convert $file -resize $percent% -quality 90 $out/$name-gm.$ext"
        "vipsthumbnail $file -s $box -o $out/$name-vipsthumbnail.$ext$vopts"
        "$pillow $percent $file $out/$name-pillow.$ext"
    )
    local -a args=()
    local i
    for i in "${!names[@]}"; do
        # A peer that cannot handle this format is left out rather than fail the run.
        if ${commands[$i]} >/dev/null 2>&1; then
            args+=(-n "${names[$i]}" "${commands[$i]}")
        else
            echo "   ${names[$i]} cannot do this; left out" >&2
        fi
    done
    hyperfine -N --style basic --warmup 1 --runs "$runs" --export-json "$results/$name.json" "${args[@]}" >&2
    for i in "${!names[@]}"; do
        local kb
        kb=$(/usr/bin/time -v ${commands[$i]} 2>&1 >/dev/null | awk '/Maximum resident/ {print $6}') || true
        echo "$name ${names[$i]} ${kb:-0} $(stat -c %s "$out/$name-${names[$i]}.$ext" 2>/dev/null || echo 0)"
    done >>"$results/memory.txt"
}

bench jpeg-50 "$in/photo.jpg" 50 jpg "[Q=90]"
bench jpeg-33 "$in/photo.jpg" 33 jpg "[Q=90]"
bench jpeg-prog-25 "$in/progressive.jpg" 25 jpg "[Q=90]"
bench png "$in/photo.png" 50 png
bench png-25 "$in/photo.png" 25 png
bench png-flat "$in/screen.png" 50 png
bench png-flat-25 "$in/screen.png" 25 png
bench png-alpha "$in/alpha.png" 50 png
bench png-alpha-25 "$in/alpha.png" 25 png
# WebP: every tool at the source's quality (75); ours keeps its own default (80) unless told.
bench webp-50 "$in/photo.webp" 50 webp "[Q=75]" 75
bench webp-25 "$in/photo.webp" 25 webp "[Q=75]" 75
bench bmp "$in/photo.bmp" 50 bmp
bench gif "$in/image.gif" 50 gif
bench tiff-50 "$in/photo.tif" 50 tif "[compression=lzw]"
bench tiff-25 "$in/photo.tif" 25 tif "[compression=lzw]"
bench tiff-none-50 "$in/photo-none.tif" 50 tif "[compression=none]"
bench tiff-none-25 "$in/photo-none.tif" 25 tif "[compression=none]"
bench tiff-lzw1-50 "$in/photo-lzw1.tif" 50 tif "[compression=lzw]"
bench tiff-lzw1-25 "$in/photo-lzw1.tif" 25 tif "[compression=lzw]"
bench jxl-50 "$in/photo.jxl" 50 jxl "[Q=90]"
bench jxl-25 "$in/photo.jxl" 25 jxl "[Q=90]"
bench jxl20-50 "$in/photo20.jxl" 50 jxl "[Q=90]"
bench jxl3-50 "$in/photo3.jxl" 50 jxl "[Q=90]"
# HEIC and AVIF: every tool at libheif's default quality (50); ours picks its own (see converter/README.md).
bench heic-50 "$in/photo.heic" 50 heic "[Q=50]" 50
bench heic-25 "$in/photo.heic" 25 heic "[Q=50]" 50
bench avif-50 "$in/photo.avif" 50 avif "[Q=50,compression=av1]" 50
bench avif-25 "$in/photo.avif" 25 avif "[Q=50,compression=av1]" 50
bench avif3-50 "$in/photo3.avif" 50 avif "[Q=50,compression=av1]" 50
if [[ -s $in/grid48.heic ]]; then
    bench heic-grid-50 "$in/grid48.heic" 50 heic "[Q=50]" 50
fi

# libvips with every PNG row filter on: the size our PNGs must not exceed.
for name in png png-alpha; do
    file=$in/photo.png
    [[ $name == png-alpha ]] && file=$in/alpha.png
    vipsthumbnail "$file" -s "$(scaled "$file" 50)" -o "$out/$name-vips-all.png[filter=all]"
    echo "$name vips-filter-all 0 $(stat -c %s "$out/$name-vips-all.png")" >>"$results/memory.txt"
done

if [[ -z ${ONLY:-} || small-jpeg =~ $ONLY ]]; then
    echo "== 200 small JPEGs (640x480) at 50%, one process each" >&2
    loop() { echo "for f in $in/small/*.jpg; do $1; done"; }
    hyperfine --style basic --warmup 1 --runs "$(((runs + 1) / 2))" --export-json "$results/small-jpeg.json" \
        -n ours "$(loop "$converter -resize 50% 50% -o $out/small/o.jpg \$f")" \
        -n convert "$(loop "convert \$f -resize 50% -quality 90 $out/small/c.jpg")" \
        -n gm "$(loop "gm convert \$f -resize 50% -quality 90 $out/small/g.jpg")" \
        -n vipsthumbnail "$(loop "vipsthumbnail \$f -s 320x240 -o $out/small/v.jpg[Q=90]")" \
        -n pillow "$(loop "$pillow 50 \$f $out/small/p.jpg")" >&2
fi

echo "== start-up" >&2
hyperfine -N --style basic --warmup 20 --runs 300 --export-json "$results/startup.json" \
    -n ours "$converter --version" -n true /bin/true >&2

"$python" - "$results" <<'PY'
import json, pathlib, sys

results = pathlib.Path(sys.argv[1])
cases = ["jpeg-50", "jpeg-33", "jpeg-prog-25", "png", "png-25", "png-flat", "png-flat-25", "png-alpha",
         "png-alpha-25", "webp-50", "webp-25", "bmp", "gif", "tiff-50", "tiff-25", "tiff-none-50", "tiff-none-25",
         "tiff-lzw1-50", "tiff-lzw1-25", "jxl-50", "jxl-25", "jxl20-50", "jxl3-50",
         "heic-50", "heic-25", "avif-50", "avif-25", "avif3-50", "heic-grid-50", "small-jpeg"]
peers = ["convert", "gm", "vipsthumbnail", "pillow"]
print("\nTime: ours in ms, each peer as a ratio of ours (above 1: we are faster)\n")
print(f"{'case':<12}{'ours ms':>10}" + "".join(f"{p:>15}" for p in peers))
for case in cases:
    path = results / f"{case}.json"
    if not path.exists():
        continue
    means = {r["command"]: r["mean"] for r in json.loads(path.read_text())["results"]}
    ours = means["ours"]
    row = f"{case:<12}{ours * 1000:>10.1f}"
    for p in peers:
        row += f"{means[p] / ours:>14.2f}x" if p in means else f"{'n/a':>15}"
    print(row)
start = {r["command"]: r for r in json.loads((results / "startup.json").read_text())["results"]}
print(f"\nStart-up: ours {start['ours']['mean'] * 1000:.2f} ms, /bin/true {start['true']['mean'] * 1000:.2f} ms, "
      f"difference {(start['ours']['mean'] - start['true']['mean']) * 1000:.2f} ms")
print("\nPeak memory (MB) and output size (KB)\n")
rows = {}
for line in (results / "memory.txt").read_text().split("\n"):
    if line:
        case, tool, kb, size = line.split()
        rows.setdefault(case, {})[tool] = (int(kb) / 1024, int(size) / 1024)
tools = ["ours"] + peers + ["vips-filter-all"]
print(f"{'case':<12}" + "".join(f"{t:>18}" for t in tools))
for case, by in rows.items():
    print(f"{case:<12}" + "".join(
        f"{by[t][0]:>8.1f} /{by[t][1]:>7.0f}" if t in by else f"{'':>18}" for t in tools))
PY
