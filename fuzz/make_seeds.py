#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpus of the fuzz targets (run from anywhere)."""
import math
import os
import struct

here = os.path.dirname(os.path.abspath(__file__))


def header(channels=2, rate=44100, bits=16, data_size=0, riff=b"RIFF", wave=b"WAVE",
           fmt=b"fmt ", bloc_size=16, data=b"data", file_size=None):
    align = channels * ((bits + 7) // 8)
    if file_size is None:
        file_size = (data_size + 36) & 0xFFFFFFFF
    return (riff + struct.pack("<I", file_size) + wave + fmt +
            struct.pack("<IHHIIHH", bloc_size, 1, channels, rate, rate * align, align, bits) +
            data + struct.pack("<I", data_size))


def pcm(n):
    return bytes((i * 37 + 11) % 256 for i in range(n))


def write(sub, name, content):
    path = os.path.join(here, "corpus", sub, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(content)


canon = header(data_size=64) + pcm(64)
load = {
    "canonical-stereo16": canon,
    "canonical-mono8-odd": header(1, 8000, 8, 17) + pcm(17),
    "canonical-six24": header(6, 96000, 24, 36) + pcm(36),
    "empty": b"",
    "cut-at-20": canon[:20],
    "cut-at-40": canon[:40],
    "bad-riff": b"RIFX" + canon[4:],
    "bad-wave": canon[:8] + b"\xff\xff\xff\xff" + canon[12:],
    "bad-fmt": canon[:12] + b"fmt\x00" + canon[16:],
    "list-before-data": canon[:36] + b"LIST" + struct.pack("<I", 4) + b"INFO" + canon[36:],
    "fmt-18": header(bloc_size=18, data_size=4)[:36] + b"\x00\x00" + b"data" +
              struct.pack("<I", 4) + pcm(4),
    "short-data": header(data_size=1000) + pcm(10),
    "claims-4gib": header(data_size=0xFFFFFFFF),
    "claims-2gib-plus": header(data_size=0x80000000) + pcm(32),
    "all-ones-sizes": header(data_size=20, file_size=0xFFFFFFFF) + pcm(20) + b"trailing",
}
for name, content in load.items():
    write("load", name, content)


def fft_input(n, values):
    return struct.pack("<i", n) + b"".join(struct.pack("<d", v) for v in values)


fft = {
    "n2": fft_input(2, [1, 0, 1, 0]),
    "n4-ramp": fft_input(4, [1, 0, 2, 0, 3, 0, 4, 0]),
    "n8-wave": fft_input(8, [v for j in range(8) for v in (math.cos(j), math.sin(2 * j))]),
    "n64-short-values": fft_input(64, [0.5, -0.25, 1e-3]),
    "n-huge-clamped": fft_input(1 << 30, [1, 2, 3]),
    "n3-refused": fft_input(3, [1, 2, 3, 4, 5, 6]),
    "n0-refused": fft_input(0, []),
    "n-negative-refused": fft_input(-8, [1]),
    "n-min-refused": fft_input(-2**31, []),
    "n4-nan-inf": fft_input(4, [float("nan"), 1, float("inf"), 0, -float("inf"), 2, 3, 4]),
    "n16-mixed-scale": fft_input(16, [1e99, -1e-99] * 16),
}
for name, content in fft.items():
    write("fft", name, content)
