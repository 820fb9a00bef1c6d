#!/usr/bin/env python3
"""Compares the engine's records with the independent model over random
parameter settings.

Each case creates an engine at some rate, writes a random sequence of
(id, value) pairs (every id 0..170; values inside and far outside their
ranges, NaN, infinities, integers and fractions), sometimes re-initialises it,
and compares every record field and the read-back of every id. A differing
field is reported with the shortest sequence that still shows it.

NaN written to a setter that has no NaN rule may give any defined result;
such differences are listed separately and do not fail the check.
"""

import argparse
import math
import os
import random
import re
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_design as model  # noqa: E402

RATES = (44100.0, 48000.0, 8000.0, 11025.0, 16000.0, 22050.0, 32000.0, 88200.0, 96000.0,
         192000.0, 47999.0, 44100.5)

# (low, high) of the value each id expects; switches are (0, 1)
RANGES = {
    1: (0, 1), 2: (0, 1), 3: (-100, 100), 4: (0, 100), 5: (20, 650), 6: (0, 1),
    7: (-50, 200), 8: (20, 24000), 9: (0, 1), 10: (0, 150), 11: (0, 3), 12: (0, 11),
    13: (0, 1), 14: (-30, 60), 15: (-100, 100), 16: (-30, 30), 17: (-120, 0), 19: (0, 1),
    20: (0, 1), 21: (0, 1), 27: (-20, 2), 28: (0, 1), 29: (0, 1000), 32: (-30, 10),
    37: (0, 1), 39: (0, 1), 150: (0, 1), 151: (-50, 200), 152: (-50, 200), 153: (0, 1),
    154: (-40, 10), 155: (-40, 40), 156: (-1, 4),
}
EQ_RANGES = ((-1, 6), (0, 30000), (-30, 30), (0, 10), (0, 1))

# ids whose setter has a rule for NaN (switches, truncations, the clamps that
# name it); everything else may do anything defined with a NaN
NAN_RULE = {1, 2, 3, 4, 5, 6, 9, 11, 12, 13, 19, 20, 21, 27, 28, 29, 37, 39, 150, 153, 156}


def nan_has_rule(pid):
    if 40 <= pid <= 134:
        return (pid - 40) % 5 in (0, 4)  # band type (truncated) and band switch
    return pid in NAN_RULE or not (1 <= pid <= 156)


def id_range(pid):
    if pid in RANGES:
        return RANGES[pid]
    if 40 <= pid <= 134:
        return EQ_RANGES[(pid - 40) % 5]
    return (-10, 10)


# values at the edges of clamps, branches and the int32 range
SPECIAL = (2147483647.5, 2147483648.0, -2147483648.5, -2147483649.0, 5e-324, -5e-324,
           1.7976931348623157e308, 24.409448818897637, 24.40944881889764, 24.409448818897634,
           2.0 / 3.0 * 100.0, 0.49, 100.0 / 1.27)


def random_value(rng, pid):
    lo, hi = id_range(pid)
    r = rng.random()
    if r < 0.05:
        return float(rng.choice((lo, hi)))
    if r < 0.08:
        return rng.choice(SPECIAL)
    if r < 0.45:
        return rng.uniform(lo, hi)
    if r < 0.65:
        return float(rng.randint(int(math.floor(lo)), int(math.ceil(hi))))
    if r < 0.72:
        return rng.choice((math.nan, math.inf, -math.inf))
    if r < 0.80:
        return rng.choice((0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 0.9999, 2.0))
    if r < 0.92:
        span = (hi - lo) or 1.0
        return rng.choice((-1, 1)) * rng.uniform(hi + span, hi + 20 * span)
    return rng.choice((-1, 1)) * 10.0 ** rng.uniform(3, 300)


# direct setter calls and the id whose range their value follows
DIRECT_DOUBLE = {
    'Crossover_SetOvrixBassHPActive': 28, 'Crossover_SetOvrixBassHPFreq': 29,
    'OvrixBass_SetIntensity': 4, 'OvrixBass_SetFrequency': 5, 'OvrixBass_SetMix': 37,
    'OvrixBass_SetActive': 6, 'OvrixTreble_SetThreshold': 7, 'OvrixTreble_SetFreq': 8,
    'OvrixTreble_SetActive': 9, 'OvrixTreble_SetGateThreshold': 17,
    'OvrixTreble_SetGateAtten': 16, 'OvrixStereo_SetEffect': 10, 'OvrixStereo_SetSpan': 11,
    'OvrixStereo_SetTolerance': 12, 'OvrixStereo_SetBypass': 13, 'OvrixDialog_SetCenter': 151,
    'OvrixDialog_SetSide': 152, 'OvrixDialog_SetBypass': 150, 'OvrixVolume_SetGain': 14,
    'OvrixVolume_SetDynamicRange': 15, 'OvrixVolume_SetLowlevelGain': 16,
    'OvrixVolume_SetGateThreshold': 17, 'OvrixVolume_SetKnee': 19,
    'OvrixVolume_SetLevelerTarget': 154, 'OvrixVolume_SetLevelerRange': 155,
    'OvrixVolume_SetLevelerActive': 153, 'OvrixVolume_SetLevelerCurve': 156,
    'OvrixVolume_SetActive': 20, 'OvrixVolume_SetBalance': 3, 'OvrixVolume_SetCeiling': 27,
}
EQ_DOUBLE = {'OvrixEq_SetFrq': 41, 'OvrixEq_SetGain': 42, 'OvrixEq_SetdQ': 43}
SWITCHES_ON = ((6, 1.0), (9, 1.0), (13, 1.0), (20, 1.0), (21, 1.0), (39, 1.0), (28, 1.0),
               (29, 120.0), (150, 1.0), (153, 1.0), (156, 2.0), (10, 80.0), (7, 100.0),
               (44, 1.0), (42, 6.0), (94, 1.0), (92, -6.0), (14, 6.0))
# ids with a NaN rule, by the direct setter names
DIRECT_NAN_RULE = {'Crossover_SetOvrixBassHPActive', 'Crossover_SetOvrixBassHPFreq',
                   'OvrixBass_SetIntensity', 'OvrixBass_SetFrequency', 'OvrixBass_SetMix',
                   'OvrixBass_SetActive', 'OvrixTreble_SetActive', 'OvrixStereo_SetSpan',
                   'OvrixStereo_SetTolerance', 'OvrixStereo_SetBypass', 'OvrixDialog_SetBypass',
                   'OvrixVolume_SetKnee', 'OvrixVolume_SetLevelerActive',
                   'OvrixVolume_SetLevelerCurve', 'OvrixVolume_SetActive',
                   'OvrixVolume_SetBalance', 'OvrixVolume_SetCeiling'}


def random_int(rng, lo, hi):
    if rng.random() < 0.05:
        return rng.choice((-2147483648, 2147483647))
    return rng.randint(lo, hi)


def random_call(rng):
    r = rng.random()
    if r < 0.6:
        name = rng.choice(sorted(DIRECT_DOUBLE))
        return ('call', name, random_value(rng, DIRECT_DOUBLE[name]))
    band, set_ = random_int(rng, -1, 11), random_int(rng, -1, 2)
    if r < 0.75:
        name = rng.choice(sorted(EQ_DOUBLE))
        return ('call', name, band, random_value(rng, EQ_DOUBLE[name]), set_)
    if r < 0.83:
        return ('call', 'OvrixEq_SetType', band, random_int(rng, -3, 7), set_)
    if r < 0.90:
        return ('call', 'OvrixEq_SetBandBypass', band, random_int(rng, -2, 3), set_)
    if r < 0.94:
        return ('call', 'OvrixEq_SetBypass', random_int(rng, -2, 3), rng.randint(0, 1))
    return ('call', 'OvrixEq_SetBandParams', band, random_value(rng, 41),
            random_value(rng, 42), random_value(rng, 43), random_int(rng, -3, 7),
            random_int(rng, -2, 3), set_)


def random_case(rng):
    ops = [('new', rng.choice(RATES), rng.randint(-2, 8))]
    n = rng.randint(1, 40)
    for _ in range(n):
        r = rng.random()
        if r < 0.04:
            ops.append(('reinit', rng.choice(RATES + (ops[0][1],) * 4), rng.randint(-2, 8)))
        elif r < 0.08:
            ops.append(('dump',))
        elif r < 0.16:
            ops.append(random_call(rng))
        elif r < 0.19:
            if rng.random() < 0.7:
                ops.extend(('set', pid, v) for pid, v in SWITCHES_ON)
            ops.append(('process', rng.randint(1, 4) * 256, rng.randint(0, 1 << 30)))
        else:
            if rng.random() < 0.6:
                pid = rng.choice(sorted(RANGES) + list(range(40, 135, 1)))
            else:
                pid = rng.randint(0, model.LAST_ID)
            ops.append(('set', pid, random_value(rng, pid)))
    ops.append(('dump',))
    return ops


def hexbits(v):
    return '%016x' % struct.unpack('<Q', struct.pack('<d', v))[0]


def bits(v):
    return struct.pack('<d', v).hex()


def script_text(ops):
    lines = []
    for op in ops:
        if op[0] in ('new', 'reinit'):
            lines.append('%s %r %d' % (op[0], op[1], op[2]))
        elif op[0] == 'set':
            lines.append('set %d %s' % (op[1], hexbits(op[2])))
        elif op[0] == 'call':
            args = [hexbits(a) if isinstance(a, float) else str(a) for a in op[2:]]
            lines.append('call %s %s' % (op[1], ' '.join(args)))
        elif op[0] == 'process':
            lines.append('process %d %d' % (op[1], op[2]))
        else:
            lines.append('dump')
    return '\n'.join(lines) + '\n'


def run_harness(harness, cases):
    text = ''.join(script_text(ops) for ops in cases)
    res = subprocess.run([harness], input=text.encode(), stdout=subprocess.PIPE, check=True)
    import json
    return [json.loads(line) for line in res.stdout.decode().splitlines()]


def same(lib, mod):
    if mod is model.ANY:
        return True
    if isinstance(lib, str) and len(lib) == 16 and not isinstance(mod, str):
        got = struct.unpack('<d', struct.pack('<Q', int(lib, 16)))[0]
        mod = float(mod)
        if got != got and mod != mod:
            return True
        return bits(got) == bits(mod)
    return lib == mod


def show(v):
    if isinstance(v, str) and len(v) == 16:
        return repr(struct.unpack('<d', struct.pack('<Q', int(v, 16)))[0])
    return repr(v)


def diffs_of(lib_dumps, mod_dumps):
    out = {}
    for lib, mod in zip(lib_dumps, mod_dumps):
        if set(lib) != set(mod):
            for k in set(lib) ^ set(mod):
                out.setdefault(k, ('<missing>', '<missing>'))
        for k in lib:
            if k in mod and not same(lib[k], mod[k]):
                out.setdefault(k, (lib[k], mod[k]))
    return out


def family(key):
    return re.sub(r'\[\d+\]', '[#]', re.sub(r'^get\.\d+$', 'get.id', key))


def minimise(harness, ops, key):
    """Drops operations while the field still differs."""
    def shows(cand):
        if cand[-1] != ('dump',):
            cand = cand + [('dump',)]
        dumps = [d for d in [cand]]
        lib = run_harness(harness, dumps)[-1:]
        mod = model.run(cand)[-1:]
        return key in diffs_of(lib, mod)

    cur = [op for op in ops if op[0] != 'dump'] + [('dump',)]
    if not shows(cur):
        cur = list(ops)
    i = 1
    while i < len(cur) - 1:
        cand = cur[:i] + cur[i + 1:]
        if shows(cand):
            cur = cand
        else:
            i += 1
    return cur


def describe(ops):
    parts = []
    for op in ops:
        if op[0] == 'new':
            parts.append('new(%g, %d)' % (op[1], op[2]))
        elif op[0] == 'reinit':
            parts.append('reinit(%g, %d)' % (op[1], op[2]))
        elif op[0] == 'set':
            parts.append('%d=%r' % (op[1], op[2]))
        elif op[0] == 'call':
            parts.append('%s(%s)' % (op[1], ', '.join(repr(a) for a in op[2:])))
        elif op[0] == 'process':
            parts.append('process(%d)' % op[1])
    return ' '.join(parts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--harness', required=True)
    ap.add_argument('--cases', type=int, default=300)
    ap.add_argument('--seed', type=int, default=1)
    args = ap.parse_args()

    rng = random.Random(args.seed)
    cases = [random_case(rng) for _ in range(args.cases)]
    lib_all = run_harness(args.harness, cases)

    compared = 0
    found = {}  # family -> (key, ops, lib, mod, in_contract)
    pos = 0
    for ops in cases:
        n = sum(1 for op in ops if op[0] == 'dump')
        lib = lib_all[pos:pos + n]
        pos += n
        mod = model.run(ops)
        compared += sum(len(d) for d in lib)
        in_contract = all(nan_has_rule(op[1]) or op[2] == op[2]
                          for op in ops if op[0] == 'set') and \
            all(op[1] in DIRECT_NAN_RULE or all(a == a for a in op[2:])
                for op in ops if op[0] == 'call')
        for key, (lv, mv) in diffs_of(lib, mod).items():
            fam = family(key)
            prev = found.get(fam)
            if prev is None or (in_contract and not prev[4]) or \
                    (in_contract == prev[4] and len(ops) < len(prev[1])):
                found[fam] = (key, ops, lv, mv, in_contract)

    failures = 0
    for fam in sorted(found):
        key, ops, lv, mv, in_contract = found[fam]
        small = minimise(args.harness, ops, key)
        lib = run_harness(args.harness, [small])[-1]
        mod = model.run(small)[-1]
        tag = 'DIFF' if in_contract else 'nan-no-rule'
        failures += in_contract
        print('%s %s: library %s, model %s\n    after: %s' %
              (tag, key, show(lib.get(key, lv)), show(mod.get(key, mv)), describe(small)))
    print('%d cases, %d fields compared, %d differing field families (%d outside the NaN rules)'
          % (len(cases), compared, len(found), len(found) - failures))
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
