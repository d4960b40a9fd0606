#!/usr/bin/env bash
# make-media.sh OUT: the audio files the library's tag, import and download tests read, made with
# Debian's tools (ffmpeg, lame, flac) into OUT. Deterministic, so a rebuild gives the same bytes.
set -euo pipefail
out="$1"
mkdir -p "$out"
cd "$out"
ff=(ffmpeg -nostdin -hide_banner -loglevel error -y)
exact=(-fflags +bitexact -flags:a +bitexact -flags:v +bitexact)

# 2.6 s of a 440 Hz tone (TagLib reports whole seconds: 2), and two 16x16 covers.
"${ff[@]}" -f lavfi -i "sine=frequency=440:duration=2.6" -ac 1 -ar 22050 "${exact[@]}" tone.wav
"${ff[@]}" -f lavfi -i color=c=red:s=16x16 -frames:v 1 "${exact[@]}" cover.jpg
"${ff[@]}" -f lavfi -i color=c=blue:s=16x16 -frames:v 1 "${exact[@]}" cover.png

lame --quiet -m m -b 32 tone.wav notag.mp3
lame --quiet -m m -b 32 --id3v1-only --tt V1only --ta Art --tl Alb tone.wav v1only.mp3
# ID3v2.3 with UTF-16 texts and two pictures, the JPEG first.
"${ff[@]}" -i tone.wav -i cover.jpg -i cover.png -map 0:a -map 1 -map 2 -c:a libmp3lame -b:a 32k -c:v copy \
    -id3v2_version 3 -metadata title=标题 -metadata artist=歌手 -metadata album=专辑 "${exact[@]}" two_apic.mp3
"${ff[@]}" -i tone.wav -i cover.jpg -map 0:a -map 1 -c:a aac -b:a 48k -c:v copy -disposition:v attached_pic \
    -metadata title=M4a -metadata artist=A4 -metadata album=B4 "${exact[@]}" cover.m4a
flac --silent --force --picture=cover.png -T TITLE=Flac -T ARTIST=A -T ALBUM=B tone.wav -o cover.flac
"${ff[@]}" -i tone.wav -c:a wmav2 -b:a 64k -metadata title=Wma -metadata artist=Aw -metadata album=Bw \
    "${exact[@]}" tags.wma
"${ff[@]}" -i tone.wav -c:a libvorbis -metadata title=Ogg -metadata artist=Ao -metadata album=Bo \
    "${exact[@]}" tags.ogg

# An ID3v2.3 tag whose TIT2 and TPE1 frames say Latin-1 (encoding byte 0) but hold the GBK bytes of
# 你好 and 歌手, as older taggers wrote them, in front of the untagged MP3.
{
    printf 'ID3\x03\x00\x00\x00\x00\x00\x1e'
    printf 'TIT2\x00\x00\x00\x05\x00\x00\x00\xc4\xe3\xba\xc3'
    printf 'TPE1\x00\x00\x00\x05\x00\x00\x00\xb8\xe8\xca\xd6'
    cat notag.mp3
} >gbk_latin1.mp3

# Text that is no audio, under a music extension and under its own.
printf hello >notaudio.mp3
printf hello >notaudio.txt
