#!/usr/bin/env python3
"""Makes the MPEG audio test streams with Debian's encoders (sox, lame, ffmpeg) into the folder given
as the first argument. Run by the build; tools are called with argument lists, never through a shell."""
import os
import subprocess
import sys

OUT = sys.argv[1]


def run(*args):
    subprocess.run(list(args), check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def path(name):
    return os.path.join(OUT, name)


def sox_signals():
    # The accuracy signal: a sweep at -20 dBFS. Left differs from right to catch channel mix-ups.
    run("sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", path("sweep.wav"),
        "synth", "3", "sine", "20-10000", "sine", "10000-20", "vol", "-20dB")
    run("sox", "-R", "-n", "-r", "44100", "-c", "1", "-b", "16", path("sweep_mono.wav"),
        "synth", "3", "sine", "20-10000", "vol", "-20dB")
    run("sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", path("sweep48.wav"),
        "synth", "3", "sine", "20-10000", "sine", "300", "vol", "-20dB")
    # Below 5 kHz: libavcodec's 24 kHz long-block band table differs from the standard's at band 17
    # (lines 284..332), so the 24 kHz comparison keeps those lines empty.
    run("sox", "-R", "-n", "-r", "48000", "-c", "2", "-b", "16", path("sweep48_low.wav"),
        "synth", "3", "sine", "20-4000", "sine", "300", "vol", "-20dB")
    run("sox", "-R", "-n", "-r", "32000", "-c", "2", "-b", "16", path("sweep32.wav"),
        "synth", "3", "sine", "20-10000", "sine", "500", "vol", "-20dB")
    run("sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", path("noise.wav"),
        "synth", "3", "pinknoise", "vol", "-12dB")
    # Attacks every 1/6 s force short blocks and block switching.
    run("sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", path("attacks.wav"),
        "synth", "3", "square", "3", "sine", "440", "vol", "-6dB")
    # A full-scale square wave drives the output into saturation.
    run("sox", "-R", "-n", "-r", "44100", "-c", "2", "-b", "16", path("square.wav"),
        "synth", "2", "square", "220", "square", "330", "gain", "-n")


def lame(out, src, *opts):
    run("lame", "--quiet", *opts, path(src), path(out))


def ffmpeg(out, src, *opts):
    run("ffmpeg", "-v", "error", "-y", "-i", path(src), *opts, path(out))


def main():
    os.makedirs(OUT, exist_ok=True)
    sox_signals()
    # Layer III, MPEG-1 (-t: no information frame, so both decoders see the same first frame).
    lame("l3_44_joint_128.mp3", "sweep.wav", "-t", "-b", "128", "-m", "j")
    lame("l3_48_stereo_320.mp3", "sweep48.wav", "-t", "-b", "320", "-m", "s")
    lame("l3_32_forced_ms.mp3", "sweep32.wav", "-t", "-b", "96", "-m", "f")
    lame("l3_44_mono_crc.mp3", "sweep_mono.wav", "-t", "-b", "64", "-m", "m", "-p")
    lame("l3_44_dual.mp3", "sweep.wav", "-t", "-b", "192", "-m", "d")
    lame("l3_44_noise_nores.mp3", "noise.wav", "-t", "-b", "160", "--nores")
    lame("l3_44_attacks.mp3", "attacks.wav", "-t", "-b", "128", "-m", "j")
    lame("l3_44_vbr_xing.mp3", "noise.wav", "-V", "2")
    lame("l3_44_square.mp3", "square.wav", "-t", "-b", "320", "-m", "s")
    lame("l3_44_free_400.mp3", "sweep.wav", "-t", "--freeformat", "-b", "400")
    # Layer III, MPEG-2 and MPEG-2.5 rates.
    lame("l3_22_joint.mp3", "sweep.wav", "-t", "--resample", "22.05", "-b", "64", "-m", "j")
    lame("l3_24_stereo.mp3", "sweep48_low.wav", "-t", "--resample", "24", "-b", "96", "-m", "s")
    lame("l3_16_mono.mp3", "sweep_mono.wav", "-t", "--resample", "16", "-b", "32", "-m", "m")
    lame("l3_11_joint.mp3", "sweep.wav", "-t", "--resample", "11.025", "-b", "32", "-m", "j")
    lame("l3_12_attacks.mp3", "attacks.wav", "-t", "--resample", "12", "-b", "48", "-m", "s")
    lame("l3_8_mono.mp3", "sweep_mono.wav", "-t", "--resample", "8", "-b", "16", "-m", "m")
    # Layer II through ffmpeg's encoders: allocation tables A to D and the low-sampling-frequency one.
    ffmpeg("l2_48_a.mp2", "sweep48.wav", "-c:a", "mp2", "-b:a", "192k")
    ffmpeg("l2_44_b.mp2", "sweep.wav", "-c:a", "mp2", "-b:a", "256k")
    ffmpeg("l2_44_c.mp2", "sweep.wav", "-c:a", "mp2", "-b:a", "64k")
    ffmpeg("l2_32_d.mp2", "sweep32.wav", "-c:a", "mp2", "-b:a", "64k")
    ffmpeg("l2_22_lsf.mp2", "sweep.wav", "-ar", "22050", "-c:a", "mp2", "-b:a", "64k")
    ffmpeg("l2_16_lsf_mono.mp2", "sweep_mono.wav", "-ar", "16000", "-c:a", "mp2", "-b:a", "32k")
    ffmpeg("l2_44_joint_crc.mp2", "sweep.wav", "-c:a", "libtwolame", "-b:a", "128k",
           "-mode", "joint_stereo", "-error_protection", "1")
    ffmpeg("l2_48_mono.mp2", "sweep48.wav", "-ac", "1", "-c:a", "mp2", "-b:a", "96k")


if __name__ == "__main__":
    main()
