#!/usr/bin/env python3
"""The LV2 bundle in Debian's own hosts and tools.

  validate  lv2_validate finds no error in the bundle's Turtle
  lv2info   lv2info lists every control port with the port table's range
  lv2apply  lv2apply gives, sample for sample, what `ovrix process` gives
  lv2file   so does lv2file, with control values and with a bundled preset

The plugin reads floats and rounds them to 16 bits, and writes s / 32768; so
the hosts get the 16-bit input as 32-bit float WAV (s / 32768, exact) and
their output, times 32768, must equal `ovrix process` on the 16-bit file.
"""

import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile

# Flags every `ovrix process` run here gets. The plugin's output runs behind
# its input by the look-ahead, as a host hears it; `--host-timing` asks the
# tool for that where it does not give it by default.
OVRIX_PROCESS_FLAGS = ["--quiet"]


def process_flags(ovrix):
    usage = subprocess.run([ovrix, "process", "--help"], capture_output=True, text=True).stdout
    return OVRIX_PROCESS_FLAGS + (["--host-timing"] if "--host-timing" in usage else [])

STEREO = "urn:ovrix:lv2:stereo"
MONO = "urn:ovrix:lv2:mono"


def fail(msg):
    print("FAIL: " + msg, file=sys.stderr)
    sys.exit(1)


def write_wav(path, rate, channels, samples, fmt):
    """samples: interleaved ints (pcm16) or floats (float32)."""
    if fmt == "pcm16":
        data = struct.pack("<%dh" % len(samples), *samples)
        tag, bits = 1, 16
    else:
        data = struct.pack("<%df" % len(samples), *samples)
        tag, bits = 3, 32
    block = channels * bits // 8
    fmt_chunk = struct.pack("<HHIIHH", tag, channels, rate, rate * block, block, bits)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt_chunk) + 8 + len(data)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt_chunk)) + fmt_chunk)
        f.write(b"data" + struct.pack("<I", len(data)) + data)


def read_wav(path):
    """(rate, channels, samples as floats in units of 1/32768)."""
    with open(path, "rb") as f:
        b = f.read()
    if b[:4] != b"RIFF" or b[8:12] != b"WAVE":
        fail(path + " is not a WAV file")
    pos, fmt, data = 12, None, None
    while pos + 8 <= len(b):
        cid, size = b[pos:pos + 4], struct.unpack("<I", b[pos + 4:pos + 8])[0]
        body = b[pos + 8:pos + 8 + size]
        if cid == b"fmt ":
            fmt = struct.unpack("<HHIIHH", body[:16])
            if fmt[0] == 0xFFFE:  # extensible: the sub-format's first two bytes
                fmt = (struct.unpack("<H", body[24:26])[0],) + fmt[1:]
        elif cid == b"data":
            data = body
        pos += 8 + size + (size & 1)
    tag, channels, rate, _, _, bits = fmt
    if tag == 1 and bits == 16:
        vals = [float(v) for v in struct.unpack("<%dh" % (len(data) // 2), data)]
    elif tag == 3 and bits == 32:
        vals = [v * 32768.0 for v in struct.unpack("<%df" % (len(data) // 4), data)]
    else:
        fail("%s: format %d with %d bits" % (path, tag, bits))
    return rate, channels, vals


def test_signal(rate, frames, channels):
    """Loud enough to reach the limiter and the ceiling: bass, a moving tone, noise."""
    out, seed = [], 12345
    for f in range(frames):
        t = f / rate
        seed = (seed * 1664525 + 1013904223) & 0xFFFFFFFF
        noise = ((seed >> 8) / 16777216.0 - 0.5) * 0.05
        pan = 0.5 + 0.5 * math.sin(2 * math.pi * 0.7 * t)
        swell = 0.3 + 0.7 * abs(math.sin(2 * math.pi * 0.4 * t))
        bass = 0.45 * math.sin(2 * math.pi * 65 * t)
        mid = 0.35 * math.sin(2 * math.pi * 1100 * t + 3 * math.sin(2 * math.pi * 5 * t))
        for c in range(channels):
            g = 0.7 if channels == 1 else (pan if c == 0 else 1 - pan)
            out.append(max(-32768, min(32767, round((bass + mid * g + noise) * swell * 32767))))
    return out


def run(cmd):
    r = subprocess.run(cmd, capture_output=True, text=True)
    if r.returncode != 0:
        fail("%s exited %d:\n%s%s" % (" ".join(cmd), r.returncode, r.stdout, r.stderr))
    return r.stdout


def compare(what, got, want, given):
    if len(got) != len(want):
        fail("%s: %d samples, `ovrix process` gave %d" % (what, len(got), len(want)))
    bad = [i for i in range(len(want)) if got[i] != want[i]]
    if bad:
        i = bad[0]
        fail("%s: %d samples differ, first at %d: %r, `ovrix process` %r" % (what, len(bad), i, got[i], want[i]))
    if want == given:
        fail(what + ": the output equals the input; the test does not see the chain")

# (name, channels, rate, ovrix process arguments, control values)
CASES = [
    ("default selection", 2, 48000, [], []),
    ("headphones, settings", 2, 48000,
     ["--select", "1,3", "--set", "OVRP_OVRIX_BASS_EFFECT=80", "--set", "OVRP_OVRIX_HF_EFFECT=40.3",
      "--set", "OVRP_BAND2_GAIN=4.5", "--set", "OVRP_BAND2_Q=1.37"],
     [("select_second", 3), ("ovrix_bass_effect", 80), ("ovrix_hf_effect", 40.3), ("band2_gain", 4.5),
      ("band2_q", 1.37)]),
    ("media type, second equaliser", 2, 44100,
     ["--media-type", "1", "--set", "39=1", "--set", "46=900", "--set", "47=-6", "--set", "49=1"],
     [("media_type", 1), ("eq2_active", 1), ("eq2_band1_freq", 900), ("eq2_band1_gain", -6),
      ("eq2_band1_active", 1)]),
    ("mono, movie", 1, 32000, ["--select", "2,3", "--set", "OVRP_IVOLUME_GAIN=6"],
     [("select_first", 2), ("select_second", 3), ("ivolume_gain", 6)]),
]


def host_cases(args, host):
    tmp = tempfile.mkdtemp(prefix="ovrixlv2.")
    try:
        preset = os.path.join(args.bundle, "default.preset")
        flags = process_flags(args.ovrix)
        cases = list(CASES)
        if host == "lv2file":
            cases.append(("bundled LV2 preset", 2, 48000, ["--select", "1,2", "--media-type", "1"],
                          [("-P", "Music, headphones")]))
        for name, channels, rate, ovrix_args, controls in cases:
            pcm = test_signal(rate, rate * 2, channels)
            in16 = os.path.join(tmp, "in16.wav")
            inf = os.path.join(tmp, "inf.wav")
            write_wav(in16, rate, channels, pcm, "pcm16")
            write_wav(inf, rate, channels, [v / 32768.0 for v in pcm], "float32")
            ref = os.path.join(tmp, "ref.wav")
            run([args.ovrix, "process", in16, ref, "--preset", preset] + flags + ovrix_args)
            out = os.path.join(tmp, "out.wav")
            uri = STEREO if channels == 2 else MONO
            if host == "lv2apply":
                cmd = ["lv2apply", "-i", inf, "-o", out]
                for sym, val in controls:
                    cmd += ["-c", sym, str(val)]
            else:
                cmd = ["lv2file", "-i", inf, "-o", out]
                for sym, val in controls:
                    cmd += ["-P", val] if sym == "-P" else ["-p", "%s:%s" % (sym, val)]
            run(cmd + [uri])
            got_rate, got_channels, got = read_wav(out)
            if (got_rate, got_channels) != (rate, channels):
                fail("%s %s: %d Hz, %d channels" % (host, name, got_rate, got_channels))
            compare("%s, %s" % (host, name), got, read_wav(ref)[2], [float(v) for v in pcm])
            print("ok: %s, %s" % (host, name))
    finally:
        for f in os.listdir(tmp):
            os.unlink(os.path.join(tmp, f))
        os.rmdir(tmp)


def validate(args):
    ttl = sorted(os.path.join(args.bundle, f) for f in os.listdir(args.bundle) if f.endswith(".ttl"))
    r = subprocess.run(["lv2_validate"] + ttl, capture_output=True, text=True)
    report = r.stdout + r.stderr
    if r.returncode != 0 or "Found 0 errors" not in report:
        fail("lv2_validate:\n" + report)
    print(report.strip().splitlines()[-1])


def lv2info_ports(uri):
    """Port index -> {"Symbol", "Minimum", ...}; "Type" and "Properties" hold
    every URI of their (possibly continued) lines."""
    ports, cur, last = {}, None, None
    for line in run(["lv2info", uri]).splitlines():
        s = line.strip()
        if s.startswith("Port ") and s.endswith(":"):
            cur, last = ports.setdefault(int(s[5:-1]), {"Type": "", "Properties": ""}), None
        elif cur is None:
            continue
        elif s.startswith("http://") and last in ("Type", "Properties"):
            cur[last] += " " + s
        elif ":" in s:
            key, _, val = s.partition(":")
            last = key
            cur[key] = (cur.get(key, "") + " " + val.strip()).strip()
    return ports


def lv2info(args):
    table, plugin = {}, None
    for line in run([args.port_table]).splitlines():
        if line.startswith("plugin "):
            plugin = line.split()[1]
            table[plugin] = []
        else:
            index, sym, lo, hi, default, prop = line.split()
            table[plugin].append((int(index), sym, float(lo), float(hi), float(default), prop))
    for uri, rows in table.items():
        ports = lv2info_ports(uri)
        controls = [i for i, p in ports.items() if "ControlPort" in p.get("Type", "")]
        if len(controls) != len(rows):
            fail("%s: lv2info lists %d control ports, the table %d" % (uri, len(controls), len(rows)))
        for index, sym, lo, hi, default, prop in rows:
            p = ports.get(index)
            if p is None or p.get("Symbol") != sym:
                fail("%s: port %d is %r, the table says %s" % (uri, index, p and p.get("Symbol"), sym))
            got = (float(p["Minimum"]), float(p["Maximum"]))
            if any(abs(a - b) > 1e-6 * max(1, abs(b)) for a, b in zip(got, (lo, hi))):
                fail("%s %s: range %s, the table %s" % (uri, sym, got, (lo, hi)))
            if "Default" in p and abs(float(p["Default"]) - default) > 1e-6 * max(1, abs(default)):
                fail("%s %s: default %s, the table %s" % (uri, sym, p["Default"], default))
            if "InputPort" in p["Type"] and "Default" not in p:
                fail("%s %s: no default" % (uri, sym))
            if prop != "-" and ("#" + prop) not in p["Properties"]:
                fail("%s %s: not %s (%s)" % (uri, sym, prop, p["Properties"]))
        print("ok: %s, %d control ports" % (uri, len(rows)))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bundle", required=True)
    ap.add_argument("--ovrix", required=True)
    ap.add_argument("--port-table", required=True)
    ap.add_argument("check", choices=["validate", "lv2info", "lv2apply", "lv2file"])
    args = ap.parse_args()
    if args.check == "validate":
        validate(args)
    elif args.check == "lv2info":
        lv2info(args)
    else:
        host_cases(args, args.check)


if __name__ == "__main__":
    main()
