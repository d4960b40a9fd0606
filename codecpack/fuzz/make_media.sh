#!/usr/bin/env bash
# Makes short streams for the fuzz entries' seeds, in the shapes the test fixtures leave out (FLAC,
# ALAC and DTS from Debian's sox, flac and ffmpeg), into a folder: make_media.sh OUT. A fraction of a
# second each, so the seeds stay small; OUT/made.stamp last, once everything is there.
set -euo pipefail
out=$1
mkdir -p "$out"
cd "$out"
rm -f made.stamp
sox=(sox -R -V1)
flac=(flac --silent --force)
ffmpeg=(ffmpeg -nostdin -hide_banner -loglevel error -y)

# Sources: a sweep (predictable), noise (residuals as large as they come), silence (constant).
"${sox[@]}" -n -r 8000 -c 1 -b 8 mono8.wav synth 0.3 sine 200-3000 vol -3dB
"${sox[@]}" -n -r 22050 -c 1 -b 16 mono16.wav synth 0.3 sine 300-5000 vol -3dB
"${sox[@]}" -n -r 44100 -c 2 -b 16 noise16.wav synth 0.3 whitenoise vol -1dB
"${sox[@]}" -n -r 44100 -c 2 -b 16 silence16.wav synth 0.3 sine 440 vol 0
"${sox[@]}" -n -r 96000 -c 6 -b 24 -e signed-integer -t raw six24.raw synth 0.2 sine 100 sine 200 sine 300 sine 400 sine 500 sine 60 vol -6dB
"${sox[@]}" -n -r 48000 -c 2 -b 16 stereo48.wav synth 0.3 sine 30-12000 pinknoise vol -3dB
"${sox[@]}" -n -r 32000 -c 1 -b 16 mono32k.wav synth 0.3 sine 100-8000 vol -3dB
"${sox[@]}" -n -r 48000 -c 5 -b 16 five48.wav synth 0.3 sine 300 sine 500 sine 700 sine 900 sine 1100 vol -6dB

# FLAC: fixed predictors, the longest LPC orders, tiny blocks, verbatim and constant subframes, 8-bit
# mono, six 24-bit channels at 96 kHz.
"${flac[@]}" -0 -o made_fixed.flac stereo48.wav
"${flac[@]}" -8 --lax -l 32 -b 192 -o made_lpc32_tiny_blocks.flac stereo48.wav
"${flac[@]}" -5 -o made_noise.flac noise16.wav
"${flac[@]}" -5 -o made_silence.flac silence16.wav
"${flac[@]}" -8 -o made_mono8.flac mono8.wav
"${flac[@]}" -5 -b 4608 --force-raw-format --endian=little --sign=signed --channels=6 --bps=24 \
    --sample-rate=96000 -o made_six24.flac six24.raw

# ALAC: mono, six channels at 24 bits, noise (escaped frames), no prediction search.
"${ffmpeg[@]}" -i mono16.wav -c:a alac made_alac_mono.m4a
"${ffmpeg[@]}" -f s24le -ar 96000 -ac 6 -i six24.raw -c:a alac -sample_fmt s32p made_alac_six24.m4a
"${ffmpeg[@]}" -i noise16.wav -c:a alac made_alac_noise.m4a
"${ffmpeg[@]}" -i stereo48.wav -c:a alac -min_prediction_order 1 -max_prediction_order 30 made_alac_orders.m4a

# DTS: mono at 32 kHz, 5.0 at 48 kHz.
"${ffmpeg[@]}" -i mono32k.wav -strict -2 -c:a dca -f dts made_dts_mono.dts
"${ffmpeg[@]}" -i five48.wav -strict -2 -c:a dca -af aformat=channel_layouts=5.0 -f dts made_dts_50.dts

rm -f ./*.wav ./*.raw
touch made.stamp
