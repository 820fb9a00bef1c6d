#!/usr/bin/env python3
"""Compares the engine's per-sample chains with an independent model.

Random settings of every parameter id (inside and outside the ranges), several
sample rates, random and musical inputs, the five process entry points and
random block sizes. Each case runs through the chain harness (the library) and
through model_chain.py (fed the harness's record dump); every output sample
and every record word after each segment must agree. A difference is narrowed
to the first frame after which a memory word differs, and named by chain step.

Exit status 0 when every case agrees; the last line reads "N passed, M failed".
"""

import argparse
import json
import math
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import model_chain  # noqa: E402

RATES = [44100.0, 48000.0, 44100.0, 48000.0, 32000.0, 22050.0, 96000.0, 8000.0, 11025.0]
ENTRIES_MONO = ['mono', 'monoinplace', 'monoalias']
ENTRIES_STEREO = ['stereo', 'stereoinplace', 'stereononinter', 'stereoalias']
SWITCH_VALUES = [0.0, 1.0, 1.0, 0.0, 0.5, -1.0, 2.0, float('nan'), 0.9]


# ------------------------------------------------------------ random settings

def pick(rng, lo, hi, extra=()):
    """A value mostly inside [lo, hi], sometimes beyond it or special."""
    r = rng.random()
    if r < 0.12 and extra:
        return rng.choice(extra)
    if r < 0.22:
        span = hi - lo
        return rng.choice([lo - rng.random() * span, hi + rng.random() * span])
    return lo + rng.random() * (hi - lo)


def param_value(rng, pid, fs):
    nan = float('nan')
    sw = lambda: rng.choice(SWITCH_VALUES)  # noqa: E731
    if pid == 153:
        # The leveler's gain starts at 0 and rises over seconds: mostly off,
        # so that the output stage carries signal.
        return rng.choice([0.0, 0.0, 0.0, 1.0, 0.5, 2.0])
    if pid in (6, 9, 13, 19, 20, 21, 28, 37, 39, 150):
        return sw()
    table = {
        3: (-100, 100, (nan,)), 4: (0, 100, (nan,)), 5: (20, 650, (nan,)),
        7: (0, 150, (-20.0, 200.0, 400.0, 1000.0)), 8: (200, fs * 0.45, (fs * 0.25, 0.0)),
        10: (0, 100, (150.0,)), 11: (0, 2.99, (-1.0, 3.5, nan)),
        12: (0, 10.99, (-3.0, 12.0, nan)), 14: (-20, 20, (60.0, -60.0, 50.0, 80.0, 200.0, -200.0)),
        15: (-90, 0, (40.0, 300.0)), 16: (-10, 30, (55.0, 200.0, -200.0)), 17: (-100, -20, (0.0,)),
        27: (-20, 0, (3.0,)), 29: (20, 650, (nan, 5.0)), 32: (-20, 0, (6.0,)),
        151: (0, 150, (-20.0,)), 152: (0, 150, (-20.0,)), 154: (-30, 6, (-200.0, 60.0)),
        155: (-30, 20, (-200.0, 60.0)),
    }
    if pid == 156:
        return rng.choice([0.0, 1.0, 2.0, 2.0, 1.0, 3.0, -1.0, 1.7])
    if pid in table:
        lo, hi, extra = table[pid]
        return pick(rng, lo, hi, extra)
    if 40 <= pid <= 134:
        field = (pid - 40) % 10 % 5
        if field == 0:
            return rng.choice([0.0, 1.0, 2.0, 3.0, 4.0, 0.0, 2.9, -1.0, 7.0])
        if field == 1:
            return pick(rng, 20, fs * 0.49, (5.0, fs))
        if field == 2:
            return pick(rng, -18, 18, (30.0, -30.0))
        if field == 3:
            return pick(rng, 0.4, 6, (0.1, 10.0))
        return sw()
    return rng.uniform(-100, 100)  # ids the engine ignores


def stack_bands(rng, fs, params):
    """Many bands boosting the same region, so that the band sums overflow."""
    typ = rng.choice([0.0, 1.0, 2.0, 1.0])
    freq = rng.choice([200.0, 1000.0, 5000.0, fs * 0.2])
    q = rng.choice([0.4, 0.7, 2.0])
    extra = []
    for band in range(rng.randint(3, 10)):
        base = 40 + 10 * band
        extra += [(base, typ), (base + 1, freq), (base + 2, 18.0), (base + 3, q), (base + 4, 1.0)]
        if band < 5 and rng.random() < 0.5:
            extra += [(base + 5, typ), (base + 6, freq), (base + 7, 18.0), (base + 8, q),
                      (base + 9, 1.0)]
    extra += [(21, 1.0), (39, rng.choice([0.0, 1.0]))]
    ids = {i for i, _ in extra}
    return sorted([pv for pv in params if pv[0] not in ids] + extra)


def random_params(rng, fs, full):
    """A parameter script: ids in ascending order (as a preset writes them)."""
    params = []
    for pid in range(0, 164):
        if pid in (1, 2):
            if rng.random() < 0.015:
                params.append((pid, 1.0))
            continue
        chance = 0.8 if full else 0.08
        if pid in (6, 9, 13, 20, 21, 39, 150) and full:
            chance = 0.9
        if rng.random() < chance:
            params.append((pid, param_value(rng, pid, fs)))
    if full and rng.random() < 0.2:
        params = stack_bands(rng, fs, params)
    if not full and rng.random() < 0.3:
        params.append((rng.choice([1, 2]), 0.0))
    return params


# --------------------------------------------------------------------- inputs

def clip16(v):
    return max(-32768, min(32767, int(v)))


def make_signal(rng, frames, channels, fs):
    kind = rng.choice(['noise', 'sines', 'bursts', 'gaps', 'clip', 'music', 'impulses'])
    n = frames * channels
    if kind == 'noise':
        amp = rng.choice([32767, 8000, 500, 20])
        return kind, [rng.randint(-amp, amp) for _ in range(n)]
    out = []
    if kind in ('sines', 'music', 'clip'):
        tones = []
        for _ in range(rng.randint(1, 4)):
            f = rng.choice([40.0, 80.0, 110.0, 220.0, 440.0, 1000.0, 3000.0, 9000.0]) * rng.uniform(0.9, 1.1)
            tones.append((f, rng.uniform(0, 2 * math.pi), rng.uniform(0.1, 1.0)))
        gain = {'sines': rng.uniform(1000, 30000), 'music': rng.uniform(3000, 20000),
                'clip': rng.uniform(40000, 200000)}[kind]
        total = sum(t[2] for t in tones)
        for i in range(frames):
            env = 1.0
            if kind == 'music':
                env = 0.5 + 0.5 * math.sin(2 * math.pi * i / (fs * 0.25)) ** 2
            for c in range(channels):
                s = sum(a * math.sin(2 * math.pi * f * i / fs + ph + c * 0.7)
                        for f, ph, a in tones)
                out.append(clip16(gain * env * s / total))
        return kind, out
    if kind == 'bursts':
        on = True
        left = rng.randint(10, 400)
        for i in range(frames):
            if left == 0:
                on = not on
                left = rng.randint(10, 400)
            left -= 1
            for _ in range(channels):
                out.append(rng.randint(-32768, 32767) if on else 0)
        return kind, out
    if kind == 'gaps':
        # Tone, then a silence long enough to close the gate, then the tone again.
        f = rng.uniform(100, 2000)
        start = rng.randint(0, frames // 4)
        stop = start + rng.randint(frames // 2, frames)
        for i in range(frames):
            for c in range(channels):
                out.append(0 if start <= i < stop else clip16(12000 * math.sin(2 * math.pi * f * i / fs)))
        return kind, out
    if kind == 'impulses':
        for i in range(n):
            r = rng.random()
            out.append(rng.choice([32767, -32768, 1, -1]) if r < 0.01 else 0)
        return kind, out
    return kind, [0] * n


# ------------------------------------------------------------------ harness IO

def script(rate, config, segments):
    lines = ['rate %r config %d' % (rate, config)]
    for seg in segments:
        ps = ' '.join('%d %r' % (i, v) for i, v in seg['params'])
        lines.append('seg %s %d %d %r %d %s' % (seg['entry'], seg['block'], seg['frames'],
                                                seg.get('reinit', 0.0), len(seg['params']), ps))
        lines.append(' '.join(str(s) for s in seg['samples']))
    lines.append('end')
    return '\n'.join(lines) + '\n'


def run_harness(harness, rate, config, segments):
    text = script(rate, config, segments)
    res = subprocess.run([harness], input=text.encode(), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, check=False)
    if res.returncode != 0:
        raise RuntimeError('harness failed: %s' % res.stderr.decode())
    return json.loads(res.stdout)['segments']


# ----------------------------------------------------------------- comparison

def diff_words(a, b, path=''):
    """Every differing word between two dumps: (path, library, model)."""
    out = []
    if isinstance(a, dict):
        for k in a:
            out += diff_words(a[k], b.get(k), path + '.' + k if path else k)
    elif isinstance(a, list):
        if not isinstance(b, list) or len(a) != len(b):
            return [(path, a, b)]
        for i, (x, y) in enumerate(zip(a, b)):
            out += diff_words(x, y, '%s[%d]' % (path, i))
    elif a != b:
        out.append((path, a, b))
    return out


def count_words(d):
    if isinstance(d, dict):
        return sum(count_words(v) for v in d.values())
    if isinstance(d, list):
        return sum(count_words(v) for v in d)
    return 1


STEPS = [
    ('engine.peakLevel', 'silence detector'), ('engine.gateGain', 'silence gate'),
    ('bass.monoAp', 'mono bass split'),
    ('bass.subSplit', 'harmonics kernel: quarter-frequency split'),
    ('bass.bandSplit', 'harmonics kernel: bass-frequency split'),
    ('bass.envState', 'harmonics kernel: first power-law stage'),
    ('bass.compState', 'harmonics kernel: second power-law stage'),
    ('bass.feedbackState', 'harmonics kernel: feedback'),
    ('treble.splitState', 'mono treble split'), ('treble.stereoSplit', 'stereo treble split'),
    ('treble.envelope', 'treble gain follower'),
    ('eq.monoState', 'mono equaliser'), ('eq.stereoState', 'stereo equaliser kernels'),
    ('crossover.hpState', 'bass high-pass split'), ('crossover.lowSplitState', 'low-limit split'),
    ('crossover.bassSplitState', 'bass split (stereo)'),
    ('crossover.highSplitState', 'high split'),
    ('crossover.bassPhaseState', 'phase match of the upper part'),
    ('crossover.highPhaseState', 'phase match of the low part'),
    ('stereo.env', 'widener level followers'), ('stereo.sideRatio', 'widener side ratio'),
    ('stereo.sideShapeState', 'widener side shaping'), ('stereo.delay', 'widener dipole delays'),
    ('volume.curve', 'leveler weighting'), ('volume.leveler', 'leveler followers'),
    ('volume.delay1', 'look-ahead delay'), ('volume.delay2', 'look-ahead delay'),
    ('volume.delay3', 'dynamics: look-ahead minimum'), ('volume.minIndex', 'dynamics: look-ahead minimum'),
    ('volume.gainState', 'dynamics: attack / release'), ('volume.releaseState', 'dynamics: release coefficient'),
    ('volume.peakState', 'dynamics: noise gate'), ('volume.avg', 'dynamics: moving averages'),
    ('volume.delay4', 'dynamics: moving averages'), ('volume.delay5', 'dynamics: moving averages'),
]


def step_of(path):
    for prefix, name in STEPS:
        if path.startswith(prefix):
            return name
    return 'record field ' + path


# Chain memories that a module's initialisation sets (Setup, ReInit), with their start values.
RESET_MEMORIES = {
    'engine': {'peakLevel': 0x7FFFFFFF, 'gateGain': 0x7FFFFFFF},
    'crossover': {k: 0 for k in ('hpState', 'lowSplitState', 'bassSplitState', 'highSplitState',
                                 'bassPhaseState', 'highPhaseState')},
    'bass': {k: 0 for k in ('monoAp1X', 'monoAp1Y', 'monoAp2X1', 'monoAp2X2', 'monoAp2Y1',
                            'monoAp2Y2', 'monoAp2Rem', 'subSplit', 'bandSplit', 'envState',
                            'compState', 'feedbackState')},
    'treble': {k: 0 for k in ('splitStateX', 'splitStateY', 'stereoSplitX', 'stereoSplitY',
                              'envelope')},
    'eq': {k: 0 for k in ('monoState0', 'monoState1', 'stereoState0', 'stereoState1')},
    'stereo': {k: 0 for k in ('sideShapeState', 'envMid', 'envSide', 'sideRatio', 'sideRatio16',
                              'delayB', 'delayC', 'delayIndex')},
    'volume': dict({k: 0 for k in ('peakState', 'curveX1', 'curveX2', 'curveY1', 'curveY2',
                                   'levelerLevelState', 'levelerGainState', 'delay1',
                                   'delay1Index', 'delay2', 'delay2Index', 'delay3', 'minIndex',
                                   'avgSumA', 'delay4', 'avgIndexA', 'avgSumB', 'delay5',
                                   'avgIndexB')},
                   gainStateA=171798692, gainStateB=171798692, avgLenA=37, avgLenB=27,
                   avgScaleA=1771, avgScaleB=2427, delay1Length=64, delay2Length=64),
}


def reset_problems(dump):
    """Chain memories that do not hold their start values after Setup or ReInit."""
    bad = []

    def flat(v):
        if isinstance(v, dict):
            return [x for y in v.values() for x in flat(y)]
        if isinstance(v, list):
            return [x for y in v for x in flat(y)]
        return [v]

    for mod, fields in RESET_MEMORIES.items():
        for name, want in fields.items():
            got = flat(dump[mod][name])
            if any(g != want for g in got):
                bad.append('%s.%s = %s (start value %d)' % (mod, name, got[:4], want))
    return bad


def compare_segment(lib_seg, seg):
    out, st = model_chain.process(lib_seg['before'], seg['entry'], seg['samples'])
    if lib_seg.get('probe', 1) != 1:
        return 0, out, [('probe', 'a count of 0 or less wrote output or changed the record', '')]
    out_diff = next((i for i, (a, b) in enumerate(zip(lib_seg['out'], out)) if a != b), None)
    if out_diff is None and len(out) != len(lib_seg['out']):
        out_diff = min(len(out), len(lib_seg['out']))
    mem = diff_words(lib_seg['after'], st)
    return out_diff, out, mem


def minimise(harness, case, si):
    """Narrows a difference in segment si to the first frame that shows it."""
    segs = case['segments']
    seg = segs[si]
    ch = 2 if seg['entry'].startswith('stereo') else 1

    def differs(k):
        cut = dict(seg, frames=k, samples=seg['samples'][:k * ch])
        lib = run_harness(harness, case['rate'], case['config'], segs[:si] + [cut])[si]
        od, out, mem = compare_segment(lib, cut)
        return od is not None or bool(mem), od, mem, lib, out

    lo, hi = 0, seg['frames']
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if differs(mid)[0]:
            hi = mid
        else:
            lo = mid
    _, od, mem, lib, out = differs(hi)
    lines = ['  first differing frame: %d (of segment %d, entry %s)' % (hi - 1, si, seg['entry'])]
    if od is not None:
        lines.append('  output sample %d: library %d, model %d' % (od, lib['out'][od], out[od]))
    for path, a, b in mem[:6]:
        lines.append('  memory %s: library %s, model %s  [%s]' % (path, a, b, step_of(path)))
    if not mem:
        lines.append('  no memory differs: the output stage (ceiling, balance, output gain, gate)')
    return lines


# ----------------------------------------------------------------------- main

def make_case(rng, index, frames):
    rate = RATES[index % len(RATES)]
    nseg = rng.choice([1, 1, 2, 3])
    stereo_case = index % 2 == 0
    segments = []
    left = frames
    if rng.random() < 0.08:
        left = frames * 3  # long enough for the silence gate to close
    for s in range(nseg):
        seg_frames = left if s == nseg - 1 else rng.randint(1, max(1, left // 2))
        left -= seg_frames
        stereo = stereo_case if rng.random() < 0.85 else not stereo_case
        entry = rng.choice(ENTRIES_STEREO if stereo else ENTRIES_MONO)
        kind, samples = make_signal(rng, seg_frames, 2 if stereo else 1, rate)
        reinit = 0.0
        if s > 0 and rng.random() < 0.25:
            reinit = rng.choice(RATES)
        segments.append({'entry': entry, 'block': rng.choice([1, 7, 64, 256, 1000, 4096]),
                         'reinit': reinit,
                         'frames': seg_frames, 'params': random_params(rng, rate, s == 0),
                         'samples': samples, 'kind': kind})
    return {'rate': rate, 'config': 2 if stereo_case else 1, 'segments': segments}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument('--harness', required=True)
    ap.add_argument('--cases', type=int, default=40)
    ap.add_argument('--frames', type=int, default=2000)
    ap.add_argument('--seed', type=int, default=1)
    ap.add_argument('--only', type=int, default=None, help='run this case index only')
    ap.add_argument('--verbose', action='store_true')
    args = ap.parse_args()

    rng = random.Random(args.seed)
    passed = failed = 0
    samples = words = 0
    for ci in range(args.cases):
        case = make_case(rng, ci, args.frames)
        if args.only is not None and ci != args.only:
            continue
        lib = run_harness(args.harness, case['rate'], case['config'], case['segments'])
        bad = None
        for si, seg in enumerate(case['segments']):
            if si == 0 or seg.get('reinit'):
                problems = reset_problems(lib[si]['before'])
                if problems:
                    print('case %d segment %d: after %s: %s' % (
                        ci, si, 'ReInit' if si else 'Setup', '; '.join(problems)))
                    bad = si
                    break
            od, out, mem = compare_segment(lib[si], seg)
            samples += len(out)
            words += count_words(lib[si]['after'])
            if od is not None or mem:
                bad = si
                break
        desc = ', '.join('%s/%s/%d' % (s['entry'], s['kind'], s['frames']) for s in case['segments'])
        if bad is None:
            passed += 1
            if args.verbose:
                print('case %d ok: %g Hz, %s' % (ci, case['rate'], desc))
        else:
            failed += 1
            print('case %d DIFFERS: %g Hz, %s' % (ci, case['rate'], desc))
            print('  rerun: --seed %d --cases %d --frames %d --only %d --verbose'
                  % (args.seed, args.cases, args.frames, ci))
            if args.verbose:
                print('  params of segment %d: %s' % (bad, case['segments'][bad]['params']))
            for line in minimise(args.harness, case, bad):
                print(line)
    print('compared %d output samples and %d record words' % (samples, words))
    print('%d passed, %d failed' % (passed, failed))
    return 0 if failed == 0 else 1


if __name__ == '__main__':
    sys.exit(main())
