#!/usr/bin/env python3
"""Writes the engine fuzzer's seed corpus into DIR: every module on with
realistic settings, then process calls of each entry point, ReInits, and
non-finite values. The byte layout is the one fuzz_engine.cpp reads."""
import math
import os
import random
import struct
import sys

ALL_ON = [(29, 60), (28, 1), (5, 120), (4, 60), (6, 1), (10, 50), (11, 1), (12, 4), (13, 1),
          (151, 60), (152, 50), (150, 1), (8, 5000), (7, 50), (9, 1), (21, 1), (39, 1),
          (17, -70), (156, 2), (153, 1), (20, 1), (14, 6), (15, -20), (3, -30), (27, -1)]
ALL_ON += [(40 + 10 * b + 2, 3.0 - b) for b in range(10)] + [(45 + 10 * b + 2, b - 2.0) for b in range(5)]


def set_param(pid, value):
    return bytes([0, pid]) + struct.pack('<d', value)


def process(op, frames, rng, amp=0):
    """A process call: blocks over 255 frames set the long-block bit."""
    data = struct.pack('<%dh' % (2 * frames), *[rng.randint(-amp, amp) for _ in range(2 * frames)])
    count = struct.pack('<H', frames) if frames > 255 else bytes([frames])
    return bytes([op | 0x20 if frames > 255 else op]) + count + data


def reinit(rate_index):
    return bytes([2, rate_index])


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = random.Random(7)
    allon = b''.join(set_param(i, v) for i, v in ALL_ON)
    seeds = {
        'stereo-all-on': bytes([1]) + allon + process(5, 240, rng, 20000) + process(6, 200, rng, 32767),
        'mono-all-on': bytes([0]) + allon + process(3, 240, rng, 20000) + process(4, 64, rng, 800),
        'split-and-reinit': bytes([0]) + allon + process(7, 200, rng, 32767) + reinit(5) +
                            process(5, 128, rng, 32767) + reinit(40) + process(3, 128, rng, 100),
        'non-finite': bytes([1]) + b''.join(set_param(i, v) for i in (4, 5, 7, 8, 10, 14, 17, 29, 42, 151, 154)
                                            for v in (math.nan, math.inf, -math.inf, 1e308)) +
                      process(5, 200, rng, 32767),
        'silence': bytes([0]) + allon + process(5, 1024, rng),
        'short-blocks': bytes([1]) + allon + b''.join(process(op, n, rng, 30000)
                                                      for op, n in ((5, 1), (6, 17), (3, 0), (7, 64), (4, 255))),
    }
    for name, data in seeds.items():
        with open(os.path.join(out, name), 'wb') as f:
            f.write(data)


main()
