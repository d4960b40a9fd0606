#!/usr/bin/env bash
# Makes the local service's songs (MP3, tagged) and album covers (PNG) from the catalogue into a folder:
#   make-media.sh songs.tsv OUT
# OUT/<songId>.mp3 and OUT/cover-<albumId>.png; OUT/made.stamp last, once everything is there.
set -euo pipefail
catalogue=$1
out=$2
mkdir -p "$out"
rm -f "$out/made.stamp"
covers=("0xff410f" "0x2e86ab" "0x3bb273" "0x7768ae" "0xe15554")
n=0
while IFS=$'\t' read -r id title artistId artist albumId album seconds source; do
    [[ -z "$id" || "$id" == \#* ]] && continue
    ffmpeg -nostdin -loglevel error -y -f lavfi -i "$source" -t "$seconds" -ac 2 -ar 44100 \
        -codec:a libmp3lame -b:a 128k -id3v2_version 3 \
        -metadata title="$title" -metadata artist="$artist" -metadata album="$album" "$out/$id.mp3.tmp.mp3"
    mv "$out/$id.mp3.tmp.mp3" "$out/$id.mp3"
    if [[ ! -f "$out/cover-$albumId.png" ]]; then
        c0=${covers[$((n % ${#covers[@]}))]}
        c1=${covers[$(((n + 2) % ${#covers[@]}))]}
        ffmpeg -nostdin -loglevel error -y -f lavfi -i "gradients=s=240x240:c0=$c0:c1=$c1:x0=0:y0=0:x1=240:y1=240" \
            -frames:v 1 "$out/cover-$albumId.png"
        n=$((n + 1))
    fi
done < "$catalogue"
touch "$out/made.stamp"
