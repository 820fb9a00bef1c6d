"""Independent model of the engine's per-sample chains (mono and stereo).

Everything here is written from the chain descriptions alone: the fixed-point
primitives, the reciprocal / logarithm / power tables (computed from their
rules), the bass harmonics kernel, the dynamics gain kernel and both chains.
The coefficients are not designed here: the model reads them, with the starting
memories, from the record dump the chain harness prints, so only the
per-sample side is modelled.

Standard library only.
"""

import copy
import math
import struct

MAX32 = 0x7FFFFFFF
MIN32 = -0x80000000
MAX64 = (1 << 63) - 1
MIN64 = -(1 << 63)


# ---------------------------------------------------------------- primitives

def wrap32(v):
    return ((v + 0x80000000) & 0xFFFFFFFF) - 0x80000000


def wrap64(v):
    return ((v + (1 << 63)) & 0xFFFFFFFFFFFFFFFF) - (1 << 63)


def sat32(v):
    return MAX32 if v > MAX32 else MIN32 if v < MIN32 else v


def sat64(v):
    return MAX64 if v > MAX64 else MIN64 if v < MIN64 else v


def clamp_sym(v):
    return MAX32 if v > MAX32 else -MAX32 if v < -MAX32 else v


def sat_add(a, b):
    return sat32(a + b)


def sat_sub(a, b):
    return sat32(a - b)


def sat_dadd(a, b):
    return sat32(a + sat32(b + b))


def sat_dsub(a, b):
    return sat32(a - sat32(b + b))


def mul_high(a, b):
    return (a * b) >> 32


def frac_mul(a, b):
    return clamp_sym(2 * ((a * b) >> 32))


def mul_q31(a, b):
    return sat32((a * b) >> 31)


def mul_q31r(a, b):
    return sat32((a * b + (1 << 30)) >> 31)


def to16(v):
    """The low 16 bits of a word as a signed half-word."""
    return ((v + 0x8000) & 0xFFFF) - 0x8000


def mul_w16(a, h):
    return (a * to16(h)) >> 16


def shl_sym(v, n):
    return clamp_sym(v << n) if n >= 0 else clamp_sym(v >> -n)


def shl_sat(v, n):
    return sat32(v << n) if n >= 0 else sat32(v >> -n)


def shl(v, n):
    """Plain two's-complement left shift; 32 bits or more give 0."""
    if n >= 32:
        return 0
    return wrap32(v << n)


def abs_sat(x):
    return MAX32 if x == MIN32 else abs(x)


def clz32(v):
    v &= 0xFFFFFFFF
    return 32 - v.bit_length()


# -------------------------------------------------------------------- tables

INVERT_TABLE = [min(32767, (1 << 23) // (256 + i)) for i in range(257)]
LOG2_TAB = [math.floor(math.log2((256.5 + i) / 512) * 2.0 ** 28 + 0.5)
            for i in range(256)] + [0]


def _single(x):
    return struct.unpack('f', struct.pack('f', x))[0]


EXP2_TAB = [int(2 ** 27 * _single(2.0 ** ((i + 0.5) / 256))) for i in range(256)] + [1 << 27]

assert INVERT_TABLE[0] == 32767 and INVERT_TABLE[1] == 32640
assert INVERT_TABLE[128] == 21845 and INVERT_TABLE[256] == 16384
assert LOG2_TAB[0] == -267679806 and LOG2_TAB[128] == -110906850 and LOG2_TAB[255] == -378379
assert EXP2_TAB[0] == 134399552 and EXP2_TAB[1] == 134763952 and EXP2_TAB[255] == 268072288


def div_q31(n, d):
    """Reciprocal-table division; d <= 0 gives 0 / full scale by the sign of n."""
    if d <= 0:
        return 0 if n == 0 else MAX32 if n > 0 else MIN32
    s = clz32(d)
    m = d << (s - 1)
    i = wrap32(m + wrap32(0xC0200000)) >> 22
    q = shl_sat(mul_w16(n, INVERT_TABLE[i]), s)
    return sat_add(q, q)


def pow_gain(a, e):
    """About 2^27 x (a / 2^31)^(-e) for a level a > 0 and a Q15 exponent e."""
    n = clz32(a) - 1
    m = wrap32(a << n)
    i = (sat_add(m, 1) - (1 << 30)) >> 22
    L = (n << 28) - LOG2_TAB[i]  # exact, unsigned Q28
    L &= 0xFFFFFFFF
    P = (2 * ((L * ((to16(e) << 16) & 0xFFFFFFFF)) >> 32)) & 0xFFFFFFFF
    f = P & ((1 << 28) - 1)
    k = P >> 28
    base = 1 << 27 if f == 0 else EXP2_TAB[(f * 8) >> 23]
    return clamp_sym(base << k)


assert pow_gain(1 << 23, 16384) == 2144578304
assert pow_gain(MAX32, 16384) == 134399552


# ------------------------------------------------------------------- kernels

def smooth_gain(state, g, c):
    d = mul_w16(sat_sub(g, state), c)
    if d >= 0:
        d >>= 1
    return sat_dadd(state, d)


def exact_ap2(v, d, c, m, x1, x2, y1, y2, rem):
    """Exact second-order allpass with the remainder carried (mono form).

    m is the memory dict; x1..rem are its key names."""
    acc = (m[x2] << 31) + m[rem] + c * v + 2 * (d * m[x1] - d * m[y1]) - c * m[y2]
    acc = wrap64(acc)
    qf = acc >> 31
    m[rem] = acc - (qf << 31)
    q = wrap32(qf)
    m[x2] = m[x1]
    m[x1] = v
    m[y2] = m[y1]
    m[y1] = q
    return q


def split_section(v, a1, d, c, m):
    """Allpass-pair split of the bass kernel; m has ap1X .. ap2Rem."""
    p = sat_dsub(sat_dadd(m['ap1X'], mul_high(v, a1)), mul_high(m['ap1Y'], a1))
    m['ap1X'] = v
    m['ap1Y'] = p
    q = exact_ap2(v, d, c, m, 'ap2X1', 'ap2X2', 'ap2Y1', 'ap2Y2', 'ap2Rem')
    return sat_add(q >> 1, p >> 1), sat_sub(q >> 1, p >> 1)


def harmonics(b, x):
    g1 = pow_gain(sat_add(abs_sat(x), b['envFloor']), b['envExponent'])
    b['envState'] = smooth_gain(b['envState'], g1, b['envSmoothCoef'])
    u = shl(mul_high(x, b['envState']), 1)
    u = sat_dadd(u, u)
    v = sat_dadd(u, mul_high(u, b['feedbackState']))
    _, hs = split_section(v, b['subAp1Coef'], b['subAp2CoefD'], b['subAp2CoefC'], b['subSplit'])
    lo2, hi2 = split_section(hs, b['splitAp1Coef'], b['splitAp2CoefD'], b['splitAp2CoefC'],
                             b['bandSplit'])
    g2 = pow_gain(sat_add(abs_sat(hi2), b['compFloor']), b['compRatio'])
    b['compState'] = smooth_gain(b['compState'], g2, b['envSmoothCoef'])
    f = shl(mul_high(lo2, b['compState']), 1)
    f = sat_add(f, f)
    f = sat_add(f, f)
    b['feedbackState'] = min(max(f, b['feedbackMin']), b['feedbackMax'])
    r = shl(mul_high(hi2, b['compState']), 1)
    for _ in range(4):
        r = sat_add(r, r)
    return r


def dynamics_gain(v, p):
    if v['active'] == 0:
        g0 = div_q31(0x20C49C, max(p, 0x101D3F2E))
        lim = None
    else:
        lim = v['limB'] if v['levelerActive'] != 0 else v['limA']
        a = max(p, lim['floor'])
        knee = lim['kneeLevel']
        den = sat_add(knee, sat_dsub(a, mul_w16(a, knee >> 16)))
        g1 = div_q31(lim['level'], den)
        llb = v['lowLevelB']
        den2 = sat_add(llb, sat_dsub(p, mul_w16(p, llb >> 16)))
        g2 = div_q31(v['lowLevelA'], den2)
        g0 = sat_add(g1, g2)
    # Look-ahead minimum.
    ring = v['delay3']
    i = v['minIndex']
    ring[i] = g0
    g = g0
    j = i
    for step in (1, 2, 4, 8, 16):
        j = (j + step) & 63
        g = min(g, ring[j])
        ring[j] = g
    j = (j + 32) & 63
    g = min(g, ring[j])
    v['minIndex'] = j
    # Attack and hold.
    c = v['limiterReleaseCoef'] if g >= v['gainStateA'] else v['limiterAttackCoef']
    v['gainStateA'] = sat_dadd(g, mul_w16(sat_sub(v['gainStateA'], g), c))
    t = min(v['gainStateA'], g)
    # Program-dependent release.
    if t >= v['gainStateB']:
        t = sat_dadd(t, mul_w16(sat_sub(v['gainStateB'], t), v['releaseState'] >> 16))
    v['gainStateB'] = t
    # Next release coefficient.
    n = lim['norm'] if lim is not None else 16384
    sh = v['releaseIndexShift']
    i1 = min(max(shl(mul_w16(v['gainStateA'], n), 1) >> sh, 0), 255)
    i2 = min(max(shl(mul_w16(sat_dadd(wrap32(-t), v['gainStateA']), n), 1) >> sh, 0), 255)
    v['releaseState'] = shl(mul_w16(v['releaseCoefTable'][i2], v['releaseGainTable'][i1]), 3)
    # Noise gate.
    if v['active'] != 0:
        c = 0 if p > v['peakState'] else v['peakReleaseCoef']
        v['peakState'] = sat_dadd(p, mul_high(sat_sub(v['peakState'], p), c))
        q = min(frac_mul(v['peakState'], v['gateLevel']), v['gateCap'])
        t = frac_mul(t, q)
        t = shl_sym(t, v['gateShift'])
    # Two moving averages.
    d4 = v['delay4']
    s = sat_sub(v['avgSumA'], d4[(v['avgIndexA'] - v['avgLenA']) & 63])
    x = mul_w16(t, v['avgScaleA'])
    d4[v['avgIndexA']] = x
    v['avgSumA'] = sat_add(s, x)
    v['avgIndexA'] = (v['avgIndexA'] + 1) & 63
    d5 = v['delay5']
    s = sat_sub(v['avgSumB'], d5[(v['avgIndexB'] - v['avgLenB']) & 63])
    x = mul_w16(v['avgSumA'], v['avgScaleB'])
    d5[v['avgIndexB']] = x
    v['avgSumB'] = sat_add(s, x)
    v['avgIndexB'] = (v['avgIndexB'] + 1) & 63
    return v['avgSumB']


def df1(u, w, x1, x2, y1, y2, shift):
    """One direct-form-I section: truncated high-word products, 32-bit sum, shlSym."""
    acc = wrap32(mul_high(u, w[0]) + mul_high(x1, w[1]) + mul_high(x2, w[2])
                 + mul_high(y1, w[3]) + mul_high(y2, w[4]))
    return shl_sym(acc, shift)


def mono_eq_set(e, coefs, mem, n):
    """Mono band set on e; mem = [x1, x2, y1(1), y2(1), y1(2), ...]."""
    u = e
    in1, in2 = mem[0], mem[1]
    mem[1] = mem[0]
    mem[0] = e
    for k in range(n):
        o1, o2 = mem[2 + 2 * k], mem[3 + 2 * k]
        r = df1(u, coefs[5 * k:5 * k + 5], in1, in2, o1, o2, 2)
        mem[3 + 2 * k] = o1
        mem[2 + 2 * k] = r
        in1, in2 = o1, o2
        u = r
    return u


def leveler(v, y, G):
    cc = v['curveCoefs']
    w0 = df1(y, cc[0:5], v['curveX1'], v['curveX2'], v['curveY1'][0], v['curveY2'][0], 3)
    w = df1(w0, cc[5:10], v['curveY1'][0], v['curveY2'][0], v['curveY1'][1], v['curveY2'][1], 3)
    v['curveX2'] = v['curveX1']
    v['curveX1'] = y
    v['curveY2'][0] = v['curveY1'][0]
    v['curveY1'][0] = w0
    v['curveY2'][1] = v['curveY1'][1]
    v['curveY1'][1] = w
    a = abs_sat(w)
    c = v['levelReleaseCoef'] if a <= v['levelerLevelState'] else v['levelAttackCoef']
    v['levelerLevelState'] = sat_dadd(a, mul_high(sat_sub(v['levelerLevelState'], a), c))
    g = div_q31(v['levelerCeiling'], max(v['levelerLevelState'], v['levelerCeiling']))
    c = v['levelerFallCoef'] if v['levelerGainState'] >= g else v['levelerRiseCoef']
    v['levelerGainState'] = sat_dadd(g, mul_high(sat_sub(v['levelerGainState'], g), c))
    L = shl(shl(mul_w16(v['levelerGainState'], v['levelerGain']), 1), v['levelerShift'])
    return min(G, L)


def silence_detector(eng, a):
    c = 0 if a > eng['peakLevel'] else eng['peakRelease']
    eng['peakLevel'] = sat_dadd(a, mul_high(sat_sub(eng['peakLevel'], a), c))
    target = 0 if eng['silenceThreshold'] > eng['peakLevel'] else MAX32
    c = eng['gateFall'] if eng['gateGain'] >= target else eng['gateRise']
    eng['gateGain'] = sat_dadd(target, mul_high(sat_sub(eng['gateGain'], target), c))


# ---------------------------------------------------------------- mono chain

def mono_sample(st, x):
    eng, b, t, q, v = st['engine'], st['bass'], st['treble'], st['eq'], st['volume']
    # 1. Silence detector.
    silence_detector(eng, abs_sat(x))
    # 2. Trim and headroom.
    y = frac_mul(x, eng['trimInput'])
    y = mul_w16(y, 32767)
    # 3. Bass band split.
    k = b['splitAp1Coef']
    tt = sat_dadd(b['monoAp1X'], mul_high(y, k))
    b['monoAp1X'] = y
    a1 = sat_dsub(tt, mul_high(b['monoAp1Y'], k))
    b['monoAp1Y'] = a1
    a2 = exact_ap2(y, b['splitAp2CoefD'], b['splitAp2CoefC'], b,
                   'monoAp2X1', 'monoAp2X2', 'monoAp2Y1', 'monoAp2Y2', 'monoAp2Rem')
    low = sat_add(a2 >> 1, a1 >> 1)
    high = sat_sub(a2 >> 1, a1 >> 1)
    # 4. Harmonics, on every sample.
    h = mul_w16(harmonics(b, low), b['harmonicsGain'])
    # 5. Recombination.
    if b['active'] != 0:
        y = sat_sub(sat_add(frac_mul(low, b['originalBassGain']), high), h)
    else:
        y = sat_add(low, high)
    # 6. Treble.
    if t['active'] != 0:
        k = t['splitCoef']
        s = sat_dadd(t['splitStateX'], mul_w16(y, k))
        t['splitStateX'] = y
        ap = sat_dsub(s, mul_w16(t['splitStateY'], k))
        t['splitStateY'] = ap
        lo = sat_add(y >> 1, ap >> 1)
        hi = sat_sub(y >> 1, ap >> 1)
        p = abs_sat(hi)
        th = t['threshold']
        den = sat_add(th, sat_dsub(p, mul_w16(p, th >> 16)))
        g = div_q31(t['gainScale'], den)
        c = t['attackCoef'] if t['envelope'] >= g else t['releaseCoef']
        t['envelope'] = sat_dadd(g, mul_w16(sat_sub(t['envelope'], g), c))
        bb = shl(mul_high(hi, t['envelope']), 1)
        bb = sat_add(bb, bb)
        bb = sat_add(bb, bb)
        y = sat_add(lo, bb)
    # 7. Equaliser.
    e = mul_w16(y, q['inputGain'])
    if q['setBypass'][0] == 0:
        r0 = mono_eq_set(e, q['monoCoefs0'], q['monoState0'], 10)
        y = shl_sym(r0, q['totalShift'][0])
        e = y
    if q['setBypass'][1] == 0:
        r1 = mono_eq_set(e, q['monoCoefs1'], q['monoState1'], 5)
        y = shl_sym(r1, q['totalShift'][1])
    # 8. Dynamics gain.
    G = dynamics_gain(v, abs_sat(y))
    # 9. Leveler.
    if v['levelerActive'] != 0:
        G = leveler(v, y, G)
    # 10. Look-ahead delay.
    i = v['delay1Index']
    d = v['delay1'][i]
    v['delay1'][i] = y
    i += 1
    if i >= v['delay1Length']:
        i = 0
    v['delay1Index'] = i
    # 11. Output.
    o = shl_sym(mul_w16(d, G >> 16), 8)
    return frac_mul(o, eng['gateGain'])


# -------------------------------------------------------------- stereo chain

def st_split(f, a, d, c, s):
    """Band split of both lanes; s is the flat [word][lane] block of six pairs.

    f becomes the low band; the high band is returned."""
    hi = [0, 0]
    for ch in (0, 1):
        x = f[ch] >> 1
        s0, s1, s2, s3, s4, s5 = (s[2 * w + ch] for w in range(6))
        p = sat_sub(sat_add(mul_q31(x, a), s0), mul_q31(s1, a))
        q = sat_sub(sat_sub(sat_add(sat_add(mul_q31(x, c), shl_sat(mul_q31(s2, d), 1)), s3),
                            shl_sat(mul_q31(s4, d), 1)), mul_q31(s5, c))
        s[0 + ch] = x
        s[2 + ch] = p
        s[6 + ch] = s2
        s[4 + ch] = x
        s[10 + ch] = s4
        s[8 + ch] = q
        f[ch] = sat_add(q, p)
        hi[ch] = sat_sub(q, p)
    return hi


def st_eq_set(f, coefs, mem, n):
    """Stereo kernel; coefs rows [b0s, b1s L, b1s R, b2s L, b2s R, na1 L, na1 R, na2 L, na2 R]."""
    for ch in (0, 1):
        x = f[ch]
        x1, x2 = mem[0 + ch], mem[2 + ch]
        mem[2 + ch] = x1
        mem[0 + ch] = x
        for k in range(n):
            row = coefs[k]
            y1, y2 = mem[2 * (2 + 2 * k) + ch], mem[2 * (3 + 2 * k) + ch]
            acc = 0
            for u, w in ((x, row[0]), (x1, row[1 + ch]), (x2, row[3 + ch]),
                         (y1, row[5 + ch]), (y2, row[7 + ch])):
                acc = sat64(acc + sat64(2 * u * w))
            y = wrap32(acc >> 31)
            mem[2 * (3 + 2 * k) + ch] = y1
            mem[2 * (2 + 2 * k) + ch] = y
            x1, x2 = y1, y2
            x = y
        f[ch] = x


def widener(w, L, R):
    M = sat_add(L >> 1, R >> 1)
    S = sat_sub(L >> 1, R >> 1)
    aM, aS = abs_sat(M), abs_sat(S)
    c = w['levelReleaseCoef'] if aM <= w['envMid'] else w['levelAttackCoef']
    w['envMid'] = sat_dadd(aM, mul_w16(sat_sub(w['envMid'], aM), c))
    c = w['levelReleaseCoef'] if aS <= w['envSide'] else w['levelAttackCoef']
    w['envSide'] = sat_dadd(aS, mul_w16(sat_sub(w['envSide'], aS), c))
    ratio = div_q31(sat_add(w['envSide'], w['levelFloor']),
                    sat_add(max(w['envMid'], w['envSide']), w['levelFloor']))
    sq = shl(mul_high(ratio, ratio), 1)
    c = w['ratioFallCoef'] if sq <= w['sideRatio'] else w['ratioRiseCoef']
    w['sideRatio'] = sat_dadd(sq, mul_w16(sat_sub(w['sideRatio'], sq), c))
    w['sideRatio16'] = to16(w['sideRatio'] >> 16)
    m = w['sideShapeState']
    a_out = df1(S, w['sideShapeA'], m[0], m[1], m[2], m[3], 2)
    b_out = df1(a_out, w['sideShapeB'], m[2], m[3], m[4], m[5], 2)
    m[1] = m[0]
    m[0] = S
    m[3] = m[2]
    m[2] = a_out
    m[5] = m[4]
    m[4] = b_out
    w0 = sat_dadd(b_out, shl(mul_w16(b_out, w['effect16']), 1))
    idx = (w['delayIndex'] + 1) & 15
    w['delayIndex'] = idx
    dB, dC = w['delayB'], w['delayC']
    ww = sat_dadd(w0, mul_high(dC[idx], w['dipoleGain']))
    vv = sat_dadd(M, mul_high(dB[idx], w['dipoleGain']))
    p = (idx + w['dipoleDelay']) & 15
    r = (p + w['dipoleDelay2Neg']) & 15
    dC[p] = ww
    dB[p] = vv
    S2 = sat_dsub(ww, mul_high(dC[r], w['dipoleCoef']))
    u = sat_dadd(vv, mul_high(dB[r], w['dipoleCoef']))
    M2 = sat_dadd(M, mul_w16(sat_sub(u, M), w['sideRatio16']))
    return sat_add(M2, S2), sat_sub(M2, S2)


def centre(dlg, k, L, R):
    M = sat_add(L >> 1, R >> 1)
    S = sat_sub(L >> 1, R >> 1)
    Mr = shl(mul_w16(M, k), 1)
    C = sat_sub(M, Mr)
    C2 = shl(mul_w16(C, dlg['centreGain']), 1)
    C2 = sat_add(C2, C2)
    Lc = sat_dadd(C2, shl(mul_w16(sat_add(Mr, S), dlg['sideGain']), 1))
    Rc = sat_dadd(C2, shl(mul_w16(sat_sub(Mr, S), dlg['sideGain']), 1))
    return sat_add(Lc, Lc), sat_add(Rc, Rc)


def treble_stereo(t, f):
    k = t['splitCoef'] << 16
    hi = [0, 0]
    lo = [0, 0]
    for ch in (0, 1):
        x = f[ch]
        ap = sat_sub(sat_add(mul_q31(x, k), t['stereoSplitX'][ch]), mul_q31(t['stereoSplitY'][ch], k))
        t['stereoSplitX'][ch] = x
        t['stereoSplitY'][ch] = ap
        hi[ch] = sat_sub(x >> 1, ap >> 1)
        lo[ch] = sat_add(x >> 1, ap >> 1)
    p = max(abs_sat(hi[0]), abs_sat(hi[1]))
    th = t['threshold']
    den = sat_add(th, sat_dsub(p, mul_w16(p, th >> 16)))
    g = div_q31(t['gainScale'], den)
    c = t['attackCoef'] if t['envelope'] >= g else t['releaseCoef']
    t['envelope'] = sat_dadd(g, mul_w16(sat_sub(t['envelope'], g), c))
    for ch in (0, 1):
        b = shl(mul_q31r(hi[ch], t['envelope']), 1)
        b = sat_add(b, b)
        b = sat_add(b, b)
        f[ch] = sat_add(lo[ch], b)


def stereo_frame(st, L, R):
    eng, x, b, t, q = st['engine'], st['crossover'], st['bass'], st['treble'], st['eq']
    w, dlg, v = st['stereo'], st['dialog'], st['volume']
    # 1. Silence detector.
    silence_detector(eng, sat_add(abs_sat(L >> 1), abs_sat(R >> 1)))
    # 2. Trim.
    f = [mul_q31r(frac_mul(L, eng['trimInput']), 0x7FFF0000),
         mul_q31r(frac_mul(R, eng['trimInput']), 0x7FFF0000)]
    # 3. Band splitting.
    run_split = (b['active'] != 0 or w['bypass'] == 0 or dlg['bypass'] == 0
                 or t['active'] != 0)
    if run_split:
        if x['hpBypass'] == 0:
            f = st_split(f, x['hpAp1Coef'], x['hpAp2CoefD'], x['hpAp2CoefC'], x['hpState'])
        upper = st_split(f, w['lowAp1Coef'], w['lowAp2CoefD'], w['lowAp2CoefC'],
                         x['lowSplitState'])
        ph = x['bassPhaseState']  # x1, x2, y1, y2 pairs
        d, c = b['splitAp2CoefD'], b['splitAp2CoefC']
        for ch in (0, 1):
            xx = upper[ch]
            x1, x2, y1, y2 = ph[0 + ch], ph[2 + ch], ph[4 + ch], ph[6 + ch]
            y = sat_sub(sat_sub(sat_add(sat_add(mul_q31(xx, c), shl_sat(mul_q31(x1, d), 1)), x2),
                                shl_sat(mul_q31(y1, d), 1)), mul_q31(y2, c))
            ph[2 + ch] = x1
            ph[0 + ch] = xx
            ph[6 + ch] = y1
            ph[4 + ch] = y
            upper[ch] = y
        hp = x['highPhaseState']  # x1, y1 pairs
        k = w['highAp1Coef16'] << 16
        for ch in (0, 1):
            xx = f[ch]
            y = sat_sub(sat_add(mul_q31(xx, k), hp[0 + ch]), mul_q31(hp[2 + ch], k))
            hp[0 + ch] = xx
            hp[2 + ch] = y
            f[ch] = y
        bass_high = st_split(f, b['splitAp1Coef'], b['splitAp2CoefD'], b['splitAp2CoefC'],
                             x['bassSplitState'])
        upper_high = st_split(upper, w['highAp1Coef'], w['highAp2CoefD'], w['highAp2CoefC'],
                              x['highSplitState'])
    # 4. Harmonics on every frame.
    h = mul_w16(harmonics(b, sat_add(f[0] >> 1, f[1] >> 1)), b['harmonicsGain'])
    # 5. Recombination.
    if b['active'] != 0:
        f = [sat_sub(frac_mul(f[0], b['originalBassGain']), h),
             sat_sub(frac_mul(f[1], b['originalBassGain']), h)]
    # 6. Mid and high bands.
    if run_split:
        if w['bypass'] == 0:
            upper = list(widener(w, upper[0], upper[1]))
        rest = [0, 0]
        for ch in (0, 1):
            bh = sat_sub(bass_high[ch], upper_high[ch])
            rest[ch] = sat_add(bh, upper[ch])
        if dlg['bypass'] == 0:
            rest = list(centre(dlg, w['sideRatio16'], rest[0], rest[1]))
        f = [sat_add(f[0], rest[0]), sat_add(f[1], rest[1])]
    # 7. Treble.
    if t['active'] != 0:
        treble_stereo(t, f)
    # 8. Equaliser.
    ig = q['inputGain'] << 16
    f = [mul_q31r(f[0], ig), mul_q31r(f[1], ig)]
    if q['setBypass'][0] == 0:
        st_eq_set(f, q['stereoCoefs'][0:10], q['stereoState0'], 10)
        f = [shl_sat(f[0], q['totalShift'][0]), shl_sat(f[1], q['totalShift'][0])]
    if q['setBypass'][1] == 0:
        st_eq_set(f, q['stereoCoefs'][10:15], q['stereoState1'], 5)
        f = [shl_sat(f[0], q['totalShift'][1]), shl_sat(f[1], q['totalShift'][1])]
    f = [shl_sat(f[0], 4), shl_sat(f[1], 4)]
    # 9. Dynamics gain.
    G = dynamics_gain(v, max(abs_sat(f[0]), abs_sat(f[1])))
    # 10. Leveler.
    if v['active'] != 0 and v['levelerActive'] != 0:
        G = leveler(v, sat_add(f[0] >> 1, f[1] >> 1), G)
    # 11. Ceiling.
    Gc = clamp_sym(2 * mul_w16(G, v['ceiling']))
    # 12. Look-ahead delays and balance.
    i1 = v['delay1Index']
    dL = v['delay1'][i1]
    v['delay1'][i1] = f[0]
    i1 += 1
    v['delay1Index'] = 0 if i1 >= v['delay1Length'] else i1
    i2 = v['delay2Index']
    dR = v['delay2'][i2]
    v['delay2'][i2] = f[1]
    i2 += 1
    v['delay2Index'] = 0 if i2 >= v['delay2Length'] else i2
    out = [clamp_sym(2 * mul_w16(dL, v['balanceLeft'])),
           clamp_sym(2 * mul_w16(dR, v['balanceRight']))]
    # 13. Output gain and gate.
    for ch in (0, 1):
        o = frac_mul(out[ch], Gc)
        o = shl_sat(o, 10)
        out[ch] = frac_mul(o, eng['gateGain'])
    return out


# --------------------------------------------------------------- entry point

def _flatten(st):
    """Turns the dump's nested arrays into the flat forms used above."""
    st['volume']['curveCoefs'] = list(st['volume']['curveCoefs'])
    return st


def process(before, entry, samples):
    """Runs one segment through the model.

    before: the record dump before the segment; entry: entry point name;
    samples: int16 values (interleaved for stereo). Returns (output, state)."""
    st = _flatten(copy.deepcopy(before))
    eng = st['engine']
    stereo = entry.startswith('stereo')
    if eng['bypassAll'] != 0:
        return list(samples), st
    if eng['muteAll'] != 0:
        return [0] * len(samples), st
    out = []
    if stereo:
        for i in range(0, len(samples), 2):
            o = stereo_frame(st, samples[i] << 12, samples[i + 1] << 12)
            out.append(to16(o[0] >> 16))
            out.append(to16(o[1] >> 16))
    else:
        for s in samples:
            out.append(to16(mono_sample(st, s << 12) >> 16))
    return out, st
