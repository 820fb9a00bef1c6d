#!/usr/bin/env python3
"""Independent model of the engine's control side: Init of every module, every
setter and the parameter dispatch, producing the same record fields the
harness prints (harness_records.cpp). Standard library only.

IEEE doubles and the C maths library give the same bits as the library as long
as every formula is evaluated in the same order; the helpers below give the C
results where Python's math module would raise instead.
"""

import math
import re
import struct

INT32_MAX = 2147483647
INT32_MIN = -2147483648
UNTOUCHED = 12345.6789  # what the harness presets into a read
LAST_ID = 170
C_COMP = 18.0  # the volume stage's headroom in dB


# ---- C semantics of the maths library -------------------------------------

def is_nan(x):
    return x != x


def fdiv(a, b):
    try:
        return a / b
    except ZeroDivisionError:
        if a == 0.0 or is_nan(a):
            return math.nan
        return math.copysign(math.inf, a) * math.copysign(1.0, b)


def cpow(x, y):
    try:
        return math.pow(x, y)
    except OverflowError:
        if x < 0 and y == math.floor(y) and int(y) % 2 == 1:
            return -math.inf
        return math.inf
    except ValueError:
        if x == 0.0 and y < 0:
            return math.inf
        return math.nan


def cexp(x):
    try:
        return math.exp(x)
    except OverflowError:
        return math.inf


def _trig(f, x):
    try:
        return f(x)
    except ValueError:
        return math.nan


def ctan(x):
    return _trig(math.tan, x)


def csin(x):
    return _trig(math.sin, x)


def ccos(x):
    return _trig(math.cos, x)


def csqrt(x):
    try:
        return math.sqrt(x)
    except ValueError:
        return math.nan


def clog10(x):
    if is_nan(x):
        return x
    if x == 0.0:
        return -math.inf
    if x < 0.0:
        return math.nan
    return math.log10(x)


def f32(x):
    """Rounds a double to single precision."""
    if is_nan(x) or math.isinf(x):
        return x
    try:
        return struct.unpack('<f', struct.pack('<f', x))[0]
    except OverflowError:
        return math.copysign(math.inf, x)


# ---- conversions -----------------------------------------------------------

def q31(x):
    """Q31 from a double: rounds half up, clamps to +-(2^31 - 1), NaN is full scale."""
    y = x * 2147483648.0 + 0.5
    if is_nan(y) or y > 2147483647.0:
        return INT32_MAX
    if y < -2147483647.0:
        return -INT32_MAX
    return int(math.floor(y))


def q15(x):
    """Q15 from a double: truncates, clamps to +-32767, NaN is full scale."""
    y = x * 32768.0
    if is_nan(y) or y > 32767.0:
        return 32767
    if y < -32767.0:
        return -32767
    return int(y)


def back31(v):
    return v * (1.0 / 2147483648.0)


def trunc32(x):
    """A double truncated toward zero into an int32: NaN gives 0, saturating."""
    if is_nan(x):
        return 0
    if x >= 2147483648.0:
        return INT32_MAX
    if x <= -2147483649.0:
        return INT32_MIN
    return int(x)


def db_to_gain(db):
    return cpow(10.0, db * 0.05)


def gain_to_db(g):
    return 20.0 * clog10(g)


def ms_to_dsp_coef(ms, fs):
    return cexp(fdiv(-1000.0, fs * ms))


# ---- filter design -----------------------------------------------------------

TWO_PI = 2.0 * math.pi


def allpass_o1(fn):
    w = TWO_PI * fn
    co = ccos(w)
    if co == 0.0:
        return 0.0
    return fdiv(csin(w) - 1.0, co)


def allpass_o2(fn):
    c = fdiv(1.0 + ctan(-math.pi * fn), 1.0 + ctan(math.pi * fn))
    d = -ccos(TWO_PI * fn) * (1.0 + c)
    return d, c


def set_biquad(num, den):
    n0, n1, n2 = num
    d0, d1, d2 = den
    D = d0 + d1 + d2
    return (fdiv(n0 + n1 + n2, D), fdiv(2.0 * (n0 - n2), D), fdiv(n0 + n2 - n1, D),
            fdiv(2.0 * (d0 - d2), D), fdiv(d0 + d2 - d1, D))


def set_lhp_coefs(kind, f, fs):
    r = fdiv(f, fs)
    if r > 0.5:
        r = 0.5
    t = ctan(math.pi * r)
    k = 0.7071067690849304
    den = (k * (t * t), t, k)
    num = (0.0, 0.0, k) if kind == 1 else (k * (t * t), 0.0, 0.0)
    return set_biquad(num, den)


def set_bell_coefs(f, db, q, fs):
    if db == 0.0:
        return (1.0, 0.0, 0.0, 0.0, 0.0)
    g = db_to_gain(db)
    a = csqrt(g)
    t = ctan(fdiv(math.pi * f, fs))
    return set_biquad((q * (t * t), a * t, q), (q * (t * t), fdiv(t, a), q))


def set_shelv_coefs(kind, f, db, q, fs):
    g = db_to_gain(db)
    t = ctan(fdiv(math.pi * f, fs))
    a = csqrt(g)
    r = cpow(g, 0.25)
    if kind == 0:
        num = ((q * a) * (t * t), r * t, q)
        den = (fdiv(q * (t * t), a), fdiv(t, r), q)
    else:
        num = (q * (t * t), r * t, a * q)
        den = (q * (t * t), fdiv(t, r), fdiv(q, a))
    return set_biquad(num, den)
BIQUAD_TAB48 = [
    (0.444399684667587, -0.871787428855896, 0.427783012390137, -0.871787428855896, 0.372182697057724),
    (0.44461926817894, -0.871990144252777, 0.42776620388031, -0.871990144252777, 0.37238547205925),
    (0.444837749004364, -0.872191846370697, 0.427749514579773, -0.872191846370697, 0.372587263584137),
    (0.5, 0.0, 0.0, 0.0, 0.0),
    (0.238684743642807, 0.234046414494514, 0.2294080555439, 0.234046414494514, -0.031907211989164),
    (0.274342030286789, 2.3622391e-08, 0.266075283288956, 2.3622391e-08, 0.040417306125164),
]
BIQUAD_TAB44 = [
    (0.440158367156982, -0.861969411373138, 0.422274082899094, -0.861969411373138, 0.362432450056076),
    (0.440393626689911, -0.862185120582581, 0.422254651784897, -0.862185120582581, 0.362648248672485),
    (0.440627723932266, -0.862399756908417, 0.422235280275345, -0.862399756908417, 0.362863034009933),
    (0.5, 0.0, 0.0, 0.0, 0.0),
    (0.238684743642807, 0.234046414494514, 0.2294080555439, 0.234046414494514, -0.031907211989164),
    (0.274342030286789, 2.3622391e-08, 0.266075283288956, 2.3622391e-08, 0.040417306125164),
]
# delay, gain, delay2, coef
DIPOLE_TAB = [
    (4, 0.984494566917419, 2, -0.992217004299164),
    (6, 0.97691285610199, 3, -0.988389015197754),
    (8, 0.969461143016815, 4, -0.984612166881561),
]
# first-order coefficient, second-order c, halved second-order d
TAB_AP2 = [
    (-0.249133706092834, 0.5600506067276, -0.365947693586349),
    (-0.484725087881088, 0.669695377349854, -0.655360698699951),
    (-0.601296722888947, 0.739527702331543, -0.768217384815216),
]
TAB_AP1 = [
    (-0.906448066234589, 0.906448066234589, -0.9486443400383),
    (-0.916240513324738, 0.916240453720093, -0.954466044902802),
    (-0.925045728683472, 0.925045728683472, -0.959608852863312),
    (-0.932955920696259, 0.932955920696259, -0.964155316352844),
    (-0.940056025981903, 0.940056085586548, -0.968177676200867),
    (-0.946424245834351, 0.946424245834351, -0.971738517284393),
    (-0.952131927013397, 0.952131927013397, -0.974892914295197),
    (-0.957244455814362, 0.957244515419006, -0.977688729763031),
    (-0.961821377277374, 0.961821377277374, -0.980167984962463),
    (-0.965916633605957, 0.965916574001312, -0.982367515563965),
    (-0.969579219818115, 0.96957916021347, -0.984319806098938),
    (-0.936671555042267, 0.936671555042267, -0.966267168521881),
    (-0.943389236927032, 0.943389236927032, -0.970046937465668),
    (-0.949412167072296, 0.949412167072296, -0.973394215106964),
    (-0.954808712005615, 0.954808712005615, -0.976360201835632),
    (-0.959641098976135, 0.959641098976135, -0.978989720344543),
    (-0.963966012001038, 0.963966012001038, -0.981322050094604),
    (-0.967834830284119, 0.967834830284119, -0.98339182138443),
    (-0.971294283866882, 0.971294283866882, -0.985229194164276),
    (-0.97438633441925, 0.97438633441925, -0.986860930919647),
    (-0.977149128913879, 0.977149188518524, -0.988310575485229),
    (-0.97961699962616, 0.97961699962616, -0.989598631858826),
    (-0.952131927013397, 0.952131927013397, -0.974892914295197),
    (-0.957244455814362, 0.957244515419006, -0.977688729763031),
    (-0.961821377277374, 0.961821377277374, -0.980167984962463),
    (-0.965916633605957, 0.965916574001312, -0.982367515563965),
    (-0.969579219818115, 0.96957916021347, -0.984319806098938),
    (-0.972853541374207, 0.972853541374207, -0.986053287982941),
    (-0.975779712200165, 0.975779712200165, -0.987592995166779),
    (-0.978393852710724, 0.978393852710724, -0.988960981369019),
    (-0.980728507041931, 0.980728507041931, -0.990176796913147),
    (-0.982813119888306, 0.982813119888306, -0.991257607936859),
    (-0.984673976898193, 0.984673917293549, -0.992218613624573),
]


# ---- the engine record ----------------------------------------------------------

class Engine:
    """Flat field map with the harness's names; memories are plain zeros."""

    def __init__(self):
        self.f = {}

    def __getitem__(self, k):
        return self.f[k]

    def __setitem__(self, k, v):
        self.f[k] = v

    def zero_array(self, name, *dims, value=0):
        if len(dims) == 1:
            for i in range(dims[0]):
                self.f['%s[%d]' % (name, i)] = value
        else:
            for i in range(dims[0]):
                self.zero_array('%s[%d]' % (name, i), *dims[1:], value=value)


# ---- crossover ------------------------------------------------------------------

def crossover_init(E, config_arg, fs):
    p = 'crossover.'
    E[p + 'configArg'] = config_arg
    E[p + 'fs'] = fs
    E[p + 'hpBypass'] = 1
    E[p + 'hpFreq'] = 0.0
    E[p + 'bass'] = 'bass'
    E[p + 'stereo'] = 'stereo'
    for k in ('hpAp1Coef', 'hpAp2CoefD', 'hpAp2CoefC'):
        E[p + k] = 0
    for name, n in (('hpState', 6), ('lowSplitState', 6), ('bassSplitState', 6),
                    ('highSplitState', 6), ('bassPhaseState', 4), ('highPhaseState', 2)):
        E.zero_array(p + name, n, 2)


def crossover_set_hp_active(E, v):
    E['crossover.hpBypass'] = trunc32(v)


def crossover_set_hp_freq(E, f):
    if not (f <= 650.0):
        f = 650.0
    if f < 20.0:
        f = 20.0
    E['crossover.hpFreq'] = f
    fn = fdiv(f, E['crossover.fs'])
    a = allpass_o1(fn)
    d, c = allpass_o2(fn)
    E['crossover.hpAp1Coef'] = q31(a)
    E['crossover.hpAp2CoefD'] = q31(d * 0.5)
    E['crossover.hpAp2CoefC'] = q31(c)


# ---- bass -------------------------------------------------------------------------

def bass_set_frequency(E, f):
    p = 'bass.'
    if not (f <= 650.0):  # NaN gives 650, as the crossover's frequency
        f = 650.0
    if f < 20.0:
        f = 20.0
    E[p + 'frequency'] = f
    fs = E[p + 'fs']
    fn = fdiv(f, fs)
    for prefix, x in (('split', fn), ('sub', None)):
        if x is None:
            x = fn * 0.25
            lo = fdiv(20.0, fs)
            if x < lo:
                x = lo
        a = allpass_o1(x)
        d, c = allpass_o2(x)
        E[p + prefix + 'Ap1Coef'] = q31(a)
        E[p + prefix + 'Ap2CoefD'] = q31(d * 0.5)
        E[p + prefix + 'Ap2CoefC'] = q31(c)


def bass_compute_mix_and_comp(E):
    i = E['bass.intensity']
    if i < 31.0:
        ratio = 0.25
        mix = i * 0.03225806451612903
    else:
        ratio = 0.25 + (i - 31.0) * 0.005208333333333333
        mix = 1.0
    E['bass.harmonicsGain'] = q15(mix)
    E['bass.compRatio'] = q15(ratio)
    E['bass.compFloor'] = q31(cpow(2.0, fdiv(-4.0, ratio)))


def bass_set_intensity(E, pct):
    if not (pct <= 100.0):
        pct = 100.0
    if pct < 0.0:
        pct = 0.0
    E['bass.intensity'] = pct * 1.27
    bass_compute_mix_and_comp(E)


def bass_set_mix(E, v):
    E['bass.originalBass'] = trunc32(v)
    E['bass.originalBassGain'] = INT32_MAX if E['bass.originalBass'] != 0 else 0


def bass_set_active(E, v):
    E['bass.active'] = trunc32(v)


def bass_init(E, config_arg, fs):
    p = 'bass.'
    E[p + 'configArg'] = config_arg
    E[p + 'fs'] = fs
    E[p + 'intensity'] = 0.0
    E[p + 'originalBass'] = 0
    E[p + 'active'] = 0
    E[p + 'spare'] = 0
    E[p + 'envExponent'] = 16384
    E[p + 'envFloor'] = 0x00800000
    E[p + 'feedbackMax'] = 0x20000000
    E[p + 'feedbackMin'] = -0x20000000
    E[p + 'envSmoothCoef'] = q15(1.0 - ms_to_dsp_coef(5.0, fs))
    bass_set_frequency(E, 350.0)
    bass_compute_mix_and_comp(E)
    E[p + 'envState'] = 0
    E[p + 'compState'] = 0
    E[p + 'feedbackState'] = 0
    bass_set_intensity(E, 100.0)
    for k in ('monoAp1X', 'monoAp1Y', 'monoAp2X1', 'monoAp2X2', 'monoAp2Y1', 'monoAp2Y2',
              'monoAp2Rem'):
        E[p + 'splitState.' + k] = 0
    E.zero_array(p + 'splitState.spare', 7)
    for sec in ('subSplit', 'bandSplit'):
        for k in ('ap1X', 'ap1Y', 'ap2X1', 'ap2X2', 'ap2Y1', 'ap2Y2', 'ap2Rem'):
            E[p + 'harmonicsState.' + sec + '.' + k] = 0
    E.zero_array(p + 'harmonicsState.spare', 7)
    bass_set_active(E, 0.0)


# ---- treble -------------------------------------------------------------------------

def treble_set_threshold(E, effect):
    E['treble.threshold'] = q31(db_to_gain(effect * -0.12))


def treble_set_freq(E, hz):
    E['treble.splitCoef'] = q15(allpass_o1(fdiv(hz, E['treble.fs'])))


def treble_set_active(E, v):
    E['treble.active'] = trunc32(v)


def treble_init(E, config_arg, fs):
    p = 'treble.'
    for k in ('active', 'splitStateX', 'splitStateY', 'envelope', 'gateEnvelope', 'gateCoef',
              'gateThreshold', 'gateAtten', 'threshold', 'attackCoef', 'releaseCoef',
              'gainScale', 'splitCoef'):
        E[p + k] = 0
    E.zero_array(p + 'stereoSplitX', 2)
    E.zero_array(p + 'stereoSplitY', 2)
    E[p + 'configArg'] = config_arg
    E[p + 'fs'] = fs
    treble_set_active(E, 0.0)
    treble_set_freq(E, 5000.0)
    treble_set_threshold(E, 0.0)
    E[p + 'attackCoef'] = 31430
    E[p + 'releaseCoef'] = 32699
    E[p + 'envelope'] = 0
    E[p + 'gainScale'] = q31(0.25)
    E[p + 'gateEnvelope'] = 0
    E[p + 'gateCoef'] = q15(ms_to_dsp_coef(240.0, fs))
    E[p + 'gateThreshold'] = q31(db_to_gain(-100.0))
    E[p + 'gateAtten'] = q31(db_to_gain(0.0))


def treble_get_threshold(E):
    return gain_to_db(back31(E['treble.threshold'])) * -8.333333333333332


# ---- equaliser -------------------------------------------------------------------------

def eq_band(set_, band):
    return 'eq.bands[%d][%d].' % (set_, band)


def eq_design(E, set_, band):
    words, s, _ = eq_design_full(E, set_, band)
    return words, s


def eq_design_full(E, set_, band):
    b = eq_band(set_, band)
    fs = E['eq.fs']
    t = E[b + 'activeType']
    f, g, q = E[b + 'frequency'], E[b + 'activeGain'], E[b + 'q']
    if t == 0:
        c = set_bell_coefs(f, g, q, fs)
    elif t == 1:
        c = set_shelv_coefs(0, f, g, q, fs)
    elif t == 2:
        c = set_shelv_coefs(1, f, g, q, fs)
    elif t == 3:
        c = set_lhp_coefs(0, f, fs)
    elif t == 4:
        c = set_lhp_coefs(1, f, fs)
    else:  # a type outside 0..4 is neutral
        c = (1.0, 0.0, 0.0, 0.0, 0.0)
    b0, b1, b2, a1, a2 = c
    h0, h1, h2 = b0 * 0.5, b1 * 0.5, b2 * 0.5
    m = abs(h0)
    if abs(h1) > m:
        m = abs(h1)
    if abs(h2) > m:
        m = abs(h2)
    if m < 1.0:
        s, scale = 0, 1.0
    else:
        s = math.frexp(m)[1]
        scale = math.ldexp(1.0, -s)
    words = [q31(scale * h0), q31(scale * h1), q31(scale * h2), q31(-0.5 * a1), q31(-0.5 * a2)]
    return words, s, c


def eq_compute_shifts(E, set_):
    E['eq.totalShift[%d]' % set_] = sum(E['eq.bandShift[%d][%d]' % (set_, b)] for b in range(10))


def eq_recompute(E, set_, band):
    words, s = eq_design(E, set_, band)
    sc = 'eq.stereoCoefs[%d][%d].' % (set_, band)
    for k, w in (('b1s', 1), ('b2s', 2), ('na1', 3), ('na2', 4)):
        E[sc + k + '[0]'] = words[w]
        E[sc + k + '[1]'] = words[w]
    E[sc + 'b0s'] = words[0]
    E['eq.bandShift[%d][%d]' % (set_, band)] = s
    for i in range(5):
        E['eq.monoCoefs%d[%d][%d]' % (set_, band, i)] = words[i]
    eq_compute_shifts(E, set_)


def eq_band_ok(E, set_, band):
    return set_ in (0, 1) and 0 <= band < E['eq.bandCount[%d]' % set_]


def eq_set_frq(E, band, f, set_):
    if not eq_band_ok(E, set_, band):
        return
    lim = 0.49 * E['eq.fs']
    if f > lim:
        f = lim
    if f < 16.0:
        f = 16.0
    E[eq_band(set_, band) + 'frequency'] = f
    eq_recompute(E, set_, band)


def eq_set_dq(E, band, q, set_):
    if not eq_band_ok(E, set_, band):
        return
    if q > 6.0:
        q = 6.0
    if q < 0.4:
        q = 0.4
    E[eq_band(set_, band) + 'q'] = q
    eq_recompute(E, set_, band)


def eq_set_gain(E, band, g, set_):
    if not eq_band_ok(E, set_, band):
        return
    if g > 18.0:
        g = 18.0
    if g < -18.0:
        g = -18.0
    b = eq_band(set_, band)
    if E[b + 'bandBypass'] != 0:
        E[b + 'gain'] = g
        eq_compute_shifts(E, set_)
    else:
        E[b + 'gain'] = g
        E[b + 'activeGain'] = g
        eq_recompute(E, set_, band)


def eq_set_type(E, band, t, set_):
    if not eq_band_ok(E, set_, band):
        return
    b = eq_band(set_, band)
    if E[b + 'bandBypass'] != 0:
        E[b + 'type'] = t
        eq_compute_shifts(E, set_)
    else:
        E[b + 'type'] = t
        E[b + 'activeType'] = t
        eq_recompute(E, set_, band)


def eq_set_band_bypass(E, band, flag, set_):
    if not eq_band_ok(E, set_, band):
        return
    flag = 1 if flag != 0 else 0
    b = eq_band(set_, band)
    if flag == E[b + 'bandBypass']:
        return
    E[b + 'bandBypass'] = flag
    if flag:
        E[b + 'gain'] = E[b + 'activeGain']
        E[b + 'type'] = E[b + 'activeType']
        E[b + 'activeType'] = 0
        E[b + 'activeGain'] = 0.0
    else:
        E[b + 'activeGain'] = E[b + 'gain']
        E[b + 'activeType'] = E[b + 'type']
    eq_recompute(E, set_, band)


def eq_set_band_params(E, band, hz, db, q, t, flag, set_):
    eq_set_band_bypass(E, band, flag, set_)
    eq_set_type(E, band, t, set_)
    eq_set_frq(E, band, hz, set_)
    eq_set_gain(E, band, db, set_)
    eq_set_dq(E, band, q, set_)


def eq_new(E):
    """Fields of a zeroed record (a new engine)."""
    for s in range(2):
        for b in range(10):
            p = eq_band(s, b)
            for k in ('bandBypass', 'activeType', 'type'):
                E[p + k] = 0
            for k in ('frequency', 'activeGain', 'q', 'gain'):
                E[p + k] = 0.0
            sc = 'eq.stereoCoefs[%d][%d].' % (s, b)
            for k in ('b1s', 'b2s', 'na1', 'na2'):
                E.zero_array(sc + k, 2)
            E[sc + 'b0s'] = 0
            E[sc + 'pad'] = 0
    E.zero_array('eq.monoCoefs0', 10, 5)
    E.zero_array('eq.monoCoefs1', 5, 5)
    E.zero_array('eq.bandShift', 2, 10)
    E.zero_array('eq.totalShift', 2)
    E.zero_array('eq.bandCount', 2)


def eq_init(E, config_arg, fs):
    E['eq.configArg'] = config_arg
    E['eq.fs'] = fs
    E['eq.setBypass[0]'] = 1
    E['eq.setBypass[1]'] = 1
    E['eq.inputGain'] = 8192
    for k in range(22):
        E['eq.stereoState0[%d].left' % k] = 0
        E['eq.stereoState0[%d].right' % k] = 0
    for k in range(12):
        E['eq.stereoState1[%d].left' % k] = 0
        E['eq.stereoState1[%d].right' % k] = 0
    E.zero_array('eq.monoState0', 33)
    E.zero_array('eq.monoState1', 18)
    E['eq.bandCount[0]'] = 10
    E['eq.bandCount[1]'] = 5
    for s in range(2):
        for b in range(E['eq.bandCount[%d]' % s]):
            eq_set_band_params(E, b, 500.0, 0.0, 10.0, 0, 1, s)


# ---- stereo widener ---------------------------------------------------------------------

def stereo_update(E):
    p = 'stereo.'
    bypass = E[p + 'bypass'] != 0
    if bypass:
        s, r = 0, 0
    else:
        s = min(max(trunc32(E[p + 'span']), 0), 2)
        r = min(max(trunc32(E[p + 'tolerance']), 0), 10) + 11 * s
    T = BIQUAD_TAB48 if E[p + 'fs'] == 48000.0 else BIQUAD_TAB44
    P = DIPOLE_TAB[s]
    if bypass:
        m, e = 0.0, 0.0
    else:
        u = 1.5 * E[p + 'effect']
        if u > 1.0:
            u = 1.0
        m = u * u
        e = E[p + 'effect']
    w = m * P[1]
    for name, row in (('sideShapeA', T[s]), ('sideShapeB', T[s + 3])):
        h0, h1, h2, g1, g2 = row
        words = [q31((1.0 - w) / 2.0 + w * h0), q31(w * h1 + (1.0 - w) * g1),
                 q31(w * h2 + (1.0 - w) * g2), q31(-g1), q31(-g2)]
        if words[1] + words[3] == 0 and words[2] + words[4] == 0:
            words = [q31(0.5), 0, 0, 0, 0]
        for i in range(5):
            E['%s%s[%d]' % (p, name, i)] = words[i]
    E[p + 'effect16'] = q15(e)
    E[p + 'dipoleGain'] = q31(w)
    E[p + 'dipoleCoef'] = q31(m * P[3])
    E[p + 'dipoleDelay'] = P[0]
    E[p + 'dipoleDelay2Neg'] = -P[2]
    lo = TAB_AP1[r]
    E[p + 'lowAp1Coef'] = q31(lo[0])
    E[p + 'lowAp2CoefD'] = q31(lo[2])
    E[p + 'lowAp2CoefC'] = q31(lo[1])
    hi = TAB_AP2[s]
    E[p + 'highAp1Coef16'] = q15(hi[0])
    E[p + 'highAp1Coef'] = q31(hi[0])
    E[p + 'highAp2CoefD'] = q31(hi[2])
    E[p + 'highAp2CoefC'] = q31(hi[1])


def stereo_set_effect(E, pct):
    E['stereo.effect'] = pct * 0.01
    stereo_update(E)


def stereo_set_span(E, v):
    E['stereo.span'] = v
    stereo_update(E)


def stereo_set_tolerance(E, v):
    E['stereo.tolerance'] = v
    stereo_update(E)


def stereo_set_bypass(E, v):
    E['stereo.bypass'] = trunc32(v)
    stereo_update(E)


def stereo_new(E):
    for k in ('effect', 'span', 'tolerance'):
        E['stereo.' + k] = 0.0


def stereo_init(E, config_arg, fs):
    p = 'stereo.'
    E[p + 'fs'] = fs
    E[p + 'configArg'] = config_arg
    stereo_set_bypass(E, 1.0)
    E[p + 'levelAttackCoef'] = q15(ms_to_dsp_coef(0.6, fs))
    E[p + 'levelReleaseCoef'] = q15(ms_to_dsp_coef(10.0, fs))
    E[p + 'ratioFallCoef'] = 0
    E[p + 'ratioRiseCoef'] = q15(ms_to_dsp_coef(200.0, fs))
    E[p + 'levelFloor'] = q31(db_to_gain(-30.0) * 0.5)
    E[p + 'effect'] = 0.0
    E[p + 'span'] = 0.0
    E[p + 'tolerance'] = 0.0
    E.zero_array(p + 'delayB', 16)
    E.zero_array(p + 'delayC', 16)
    E[p + 'delayIndex'] = 0
    E.zero_array(p + 'sideShapeState', 6)
    for k in ('envMid', 'envSide', 'sideRatio', 'sideRatio16'):
        E[p + k] = 0
    stereo_update(E)


# ---- centre emphasis ------------------------------------------------------------------------

def dialog_set_center(E, pct):
    E['dialog.centre'] = pct
    E['dialog.centreGain'] = q15(pct * 0.01)


def dialog_set_side(E, pct):
    E['dialog.side'] = pct
    E['dialog.sideGain'] = q15(pct * 0.01)


def dialog_set_bypass(E, v):
    E['dialog.bypass'] = trunc32(v)


def dialog_init(E):
    E['dialog.stereo'] = 'stereo'
    dialog_set_bypass(E, 1.0)
    dialog_set_center(E, 50.0)
    dialog_set_side(E, 50.0)


# ---- volume stage ---------------------------------------------------------------------------

V = 'volume.'


def vol_leveler_coefficients(E):
    G, T, R = E[V + 'gain'], E[V + 'levelerTarget'], E[V + 'levelerRange']
    m = T if R > T else R
    E[V + 'levelerCeiling'] = q31(db_to_gain(m - C_COMP))
    o = m - T + (-G if G >= 0.0 else 0.0)
    if o < m:
        o = m
    if o > 0.0:
        o = 0.0
    E[V + 'levelerOffsetDb'] = o
    E[V + 'levelerOffsetNegDb'] = -o
    v = C_COMP + (G if G < 0.0 else 0.0) - o
    q = db_to_gain(v)
    shift = 0
    while q > 1000.0 and shift < 31:
        q = q * 0.5
        shift += 1
    E[V + 'levelerShift'] = shift
    E[V + 'levelerGain'] = q15(q / E[V + 'gainScale'])


def _limiter_set(E, name, t, lvl, n):
    k = E[V + 'knee']
    S = E[V + 'gainScale']
    a = lvl / S
    E[V + name + '.level'] = q31(a)
    E[V + name + '.floor'] = q31(a if a > t else t) if k == 0 else 0
    E[V + name + '.kneeLevel'] = q31(t) if k == 1 else 0
    E[V + name + '.norm'] = q15(n)


def vol_limiter(E):
    G, L = E[V + 'gain'], E[V + 'lowLevelGain']
    n = fdiv(1.0, db_to_gain(L) + db_to_gain(G))
    if n > 1.0:
        n = 1.0
    if n < 0.0:
        n = 0.0
    d = (-G if G >= 0.0 else 0.0) - C_COMP
    _limiter_set(E, 'limA', db_to_gain(d), db_to_gain(C_COMP + G + d), n)
    X = E[V + 'levelerOffsetDb']
    t = db_to_gain(X - C_COMP)
    lvl = db_to_gain((C_COMP + E[V + 'levelerOffsetNegDb']) + (X - C_COMP))
    _limiter_set(E, 'limB', t, lvl, n)


def vol_gate(E):
    t = E[V + 'gateThreshold'] - C_COMP
    if t < -96.0:
        t = -96.0
    E[V + 'gateLevel'] = q31(db_to_gain(-96.0 - t))


def vol_lowlevel(E):
    lc = E[V + 'lowLevelGain'] + C_COMP
    r = db_to_gain(E[V + 'dynamicRange'] - lc)
    E[V + 'lowLevelA'] = q31(db_to_gain(lc) / E[V + 'gainScale'] * r)
    E[V + 'lowLevelB'] = q31(r)


def vol_set_gain(E, db):
    E[V + 'gain'] = db
    vol_leveler_coefficients(E)
    vol_limiter(E)


def vol_set_dynamic_range(E, db):
    E[V + 'dynamicRange'] = -abs(db)
    vol_lowlevel(E)


def vol_set_lowlevel_gain(E, db):
    E[V + 'lowLevelGain'] = db
    vol_lowlevel(E)
    vol_limiter(E)


def vol_set_gate_threshold(E, db):
    E[V + 'gateThreshold'] = db
    vol_gate(E)


def vol_set_knee(E, v):
    E[V + 'knee'] = trunc32(v)
    vol_limiter(E)


def vol_set_leveler_target(E, db):
    E[V + 'levelerTarget'] = db - 6.0
    vol_leveler_coefficients(E)
    vol_limiter(E)


def vol_set_leveler_range(E, db):
    E[V + 'levelerRange'] = db
    vol_leveler_coefficients(E)
    vol_limiter(E)


def vol_set_leveler_active(E, v):
    E[V + 'levelerActive'] = trunc32(v)


def vol_set_active(E, v):
    E[V + 'active'] = trunc32(v)


CURVE1 = ((0.4930124, -0.97836632, 0.48538363, -0.97826302, 0.47849929),
          (0.3109096, -0.18652378, 0.027975271, -0.44798353, 0.10034462))
CURVE2 = ((0.76756245, -1.3458481, 0.59919643, -0.84532964, 0.36624038),
          (0.5, -1.0, 0.5, -0.99502373, 0.49503613))


def vol_set_leveler_curve(E, v):
    c = trunc32(v)
    E[V + 'levelerCurve'] = c
    if c == 0:
        sections = ((0.5, 0.0, 0.0, 0.0, 0.0),) * 2
    elif c == 1:
        sections = CURVE1
    elif c == 2:
        sections = CURVE2
    else:
        return
    # quarters of b0, b1, b2, -a1, -a2 (the listed values are halves)
    for s, (hb0, hb1, hb2, ha1, ha2) in enumerate(sections):
        words = (q31(hb0 * 0.5), q31(hb1 * 0.5), q31(hb2 * 0.5), q31(-ha1 * 0.5), q31(-ha2 * 0.5))
        for i in range(5):
            E['%scurveCoefs[%d][%d]' % (V, s, i)] = words[i]


def vol_set_balance(E, b):
    if not (b <= 100.0):
        b = 100.0
    if b < -100.0:
        b = -100.0
    r = (b + 100.0) * 0.01
    E[V + 'balanceLeft'] = q15(2.0 - r)
    E[V + 'balanceRight'] = q15(r)


def vol_set_ceiling(E, db):
    if not (db <= -0.2):
        db = -0.2
    E[V + 'ceiling'] = q15(db_to_gain(db))


def compute_pdr_tables(n, fs):
    K = fdiv(2.3025850929940455, fs)
    coef = [0.0] * n
    shape = [0.0] * n
    for i in range(n):
        x = 1.0 - i / n
        y = (x * x) * (x * x)
        if y < K:
            y = K
        coef[i] = ms_to_dsp_coef(y * 434.2944819032518, fs)
    m = n - 1

    def nearest(v):
        return int(math.floor(v + 0.5))

    i1, i2, i3 = nearest(m * 0.7071067811865476), nearest(m * 0.5), nearest(m * 0.25)
    c1 = ms_to_dsp_coef(0.21714724095162588, fs)
    c2 = ms_to_dsp_coef(13.028834457097553, fs)
    c3 = ms_to_dsp_coef(65.14417228548777, fs)
    r1, r2, r3 = fdiv(c1, coef[i1]), fdiv(c2, coef[i2]), fdiv(c3, coef[i3])
    if m >= i1:
        step = f32(1.0 / (n - i1))
        for j in range(m, i1 - 1, -1):
            e = f32((j - i1 + 1) * step)
            shape[j] = r2 * cpow(fdiv(r1, r2), e)
    if i1 - 1 >= i2:
        step = f32(1.0 / (i1 - i2))
        for j in range(i1 - 1, i2 - 1, -1):
            e = f32((j - i2 + 1) * step)
            shape[j] = r3 * cpow(fdiv(r2, r3), e)
    if i2 - 1 >= i3:
        step = f32(1.0 / (i2 - i3))
        for j in range(i2 - 1, i3 - 1, -1):
            e = f32((j - i3 + 1) * step)
            shape[j] = cpow(r3, e)
    for j in range(i3 - 1, -1, -1):
        shape[j] = 1.0
    return shape, coef


_PDR_CACHE = {}
_PDR_DOUBLES = {}


def vol_new(E):
    for k in ('levelerCurve', 'releaseState'):
        E[V + k] = 0
    E.zero_array(V + 'curveCoefs', 2, 5)


def vol_init(E, config_arg, fs):
    E[V + 'dynamicRange'] = -80.0
    E[V + 'gateThreshold'] = -96.0
    E[V + 'releaseIndexShift'] = 15
    E[V + 'configArg'] = config_arg
    E[V + 'gain'] = 0.0
    E[V + 'lowLevelGain'] = 0.0
    E[V + 'levelerRange'] = 0.0
    E[V + 'fs'] = fs
    E[V + 'levelerTarget'] = -6.0
    E[V + 'active'] = 0
    E[V + 'gainScale'] = 1000.0
    E[V + 'knee'] = 0
    E[V + 'levelerActive'] = 0
    E[V + 'levelerShift'] = 0
    vol_gate(E)
    vol_leveler_coefficients(E)
    vol_limiter(E)
    vol_lowlevel(E)
    vol_set_ceiling(E, -0.2)
    vol_set_gain(E, 0.0)
    E[V + 'gateCap'] = 32767
    E[V + 'gateShift'] = 16
    E[V + 'peakReleaseCoef'] = q31(ms_to_dsp_coef(120.0, fs))
    E[V + 'limiterAttackCoef'] = q15(ms_to_dsp_coef(50.0, fs))
    E[V + 'limiterReleaseCoef'] = q15(ms_to_dsp_coef(1807.0, fs))
    E[V + 'levelAttackCoef'] = q31(ms_to_dsp_coef(76.0, fs))
    E[V + 'levelReleaseCoef'] = q31(ms_to_dsp_coef(875.0, fs))
    E[V + 'levelerFallCoef'] = q31(ms_to_dsp_coef(12.0, fs))
    E[V + 'levelerRiseCoef'] = q31(ms_to_dsp_coef(2580.0, fs))
    vol_set_leveler_active(E, 1.0)
    # The read positions of rings 3 to 5 are the look-ahead minimum's and the averages'.
    for d, index in enumerate(('delay1Index', 'delay2Index', 'minIndex', 'avgIndexA',
                               'avgIndexB'), 1):
        E.zero_array('%sdelay%d' % (V, d), 64)
        E[V + index] = 0
        E['%sdelay%dLength' % (V, d)] = 64
        E['%sdelay%dMask' % (V, d)] = 63
    E[V + 'avgLenA'] = 37
    E[V + 'avgLenB'] = 27
    E[V + 'avgSumA'] = 0
    E[V + 'avgSumB'] = 0
    E[V + 'avgScaleA'] = q15(0.05405405405405406)
    E[V + 'avgScaleB'] = q15(0.07407407407407407)
    key = fs
    if key not in _PDR_CACHE:
        shape, coef = compute_pdr_tables(256, fs)
        _PDR_CACHE[key] = ([q15(x * 0.5) for x in shape], [q31(x * 0.5) for x in coef])
    gains, coefs = _PDR_CACHE[key]
    for i in range(256):
        E['%sreleaseGainTable[%d]' % (V, i)] = gains[i]
        E['%sreleaseCoefTable[%d]' % (V, i)] = coefs[i]
    for k in ('curveX1', 'curveX2'):
        E[V + k] = 0
    E.zero_array(V + 'curveY1', 2)
    E.zero_array(V + 'curveY2', 2)
    E[V + 'gainStateA'] = q31(0.08)
    E[V + 'gainStateB'] = q31(0.08)
    E[V + 'peakState'] = 0
    E[V + 'levelerLevelState'] = 0
    E[V + 'levelerGainState'] = 0
    E[V + 'balanceLeft'] = 32767
    E[V + 'balanceRight'] = 32767


# ---- the engine -------------------------------------------------------------------------------

def modules_init(E, config_arg, fs):
    treble_init(E, config_arg, fs)
    eq_init(E, config_arg, fs)
    bass_init(E, config_arg, fs)
    vol_init(E, config_arg, fs)
    stereo_init(E, config_arg, fs)
    dialog_init(E)
    crossover_init(E, config_arg, fs)


def engine_rate_fields(E, config_arg, fs):
    p = 'engine.'
    E[p + 'configArg'] = config_arg
    E[p + 'sampleRate'] = fs
    E[p + 'peakRelease'] = q31(ms_to_dsp_coef(10.0, fs))
    E[p + 'silenceThreshold'] = q31(db_to_gain(-120.0))
    E[p + 'gateGain'] = INT32_MAX
    E[p + 'peakLevel'] = INT32_MAX
    E[p + 'gateRise'] = q31(ms_to_dsp_coef(10.0, fs))
    E[p + 'gateFall'] = q31(ms_to_dsp_coef(10.0, fs))


def engine_new(config_arg, fs):
    E = Engine()
    # what a zeroed record holds where no Init writes
    eq_new(E)
    stereo_new(E)
    vol_new(E)
    E['bass.originalBassGain'] = 0
    modules_init(E, config_arg, fs)
    E['engine.lock'] = 0
    E['engine.trimInput'] = q31(1.0)
    E['engine.muteAll'] = 0
    E['engine.bypassAll'] = 0
    engine_rate_fields(E, config_arg, fs)
    return E


def engine_reinit(E, config_arg, fs):
    modules_init(E, config_arg, fs)
    engine_rate_fields(E, config_arg, fs)


# ---- the parameter dispatch ---------------------------------------------------------------------

def inv(v):
    """An active switch to the module's bypass flag."""
    return 1.0 if v == 0.0 else 0.0


def _flag(v):
    return 1 if v != 0.0 else 0  # NaN counts as non-zero


def _set_engine(name):
    def f(E, v):
        E['engine.' + name] = _flag(v)
    return f


def _set_trim(E, v):
    E['engine.trimInput'] = q31(db_to_gain(v))


SETTERS = {
    1: _set_engine('bypassAll'),
    2: _set_engine('muteAll'),
    3: vol_set_balance,
    4: bass_set_intensity,
    5: bass_set_frequency,
    6: bass_set_active,
    7: treble_set_threshold,
    8: treble_set_freq,
    9: treble_set_active,
    10: stereo_set_effect,
    11: stereo_set_span,
    12: stereo_set_tolerance,
    13: lambda E, v: stereo_set_bypass(E, inv(v)),
    14: vol_set_gain,
    15: vol_set_dynamic_range,
    16: vol_set_lowlevel_gain,
    17: vol_set_gate_threshold,
    19: lambda E, v: vol_set_knee(E, inv(v)),
    20: vol_set_active,
    21: lambda E, v: E.f.__setitem__('eq.setBypass[0]', 1 if v == 0.0 else 0),
    27: vol_set_ceiling,
    28: lambda E, v: crossover_set_hp_active(E, inv(v)),
    29: crossover_set_hp_freq,
    32: _set_trim,
    37: bass_set_mix,
    39: lambda E, v: E.f.__setitem__('eq.setBypass[1]', 1 if v == 0.0 else 0),
    150: lambda E, v: dialog_set_bypass(E, inv(v)),
    151: dialog_set_center,
    152: dialog_set_side,
    153: vol_set_leveler_active,
    154: vol_set_leveler_target,
    155: vol_set_leveler_range,
    156: vol_set_leveler_curve,
}


def eq_address(pid):
    k = pid - 40
    band, field = k // 10, k % 10
    return band, field % 5, (0 if field < 5 else 1)


def set_parameter(E, pid, v):
    if 1 <= pid <= 156 and pid in SETTERS:
        SETTERS[pid](E, v)
    elif 40 <= pid <= 134:
        band, field, s = eq_address(pid)
        if field == 0:
            eq_set_type(E, band, trunc32(v), s)
        elif field == 1:
            eq_set_frq(E, band, v, s)
        elif field == 2:
            eq_set_gain(E, band, v, s)
        elif field == 3:
            eq_set_dq(E, band, v, s)
        else:
            eq_set_band_bypass(E, band, 1 if v == 0.0 else 0, s)


def _get_field(name, kind=float):
    return lambda E: float(E[name])


def _get_inv(name):
    return lambda E: inv(float(E[name]))


GETTERS = {
    1: lambda E: 1.0 if E['engine.bypassAll'] != 0 else 0.0,
    2: lambda E: 1.0 if E['engine.muteAll'] != 0 else 0.0,
    4: lambda E: E['bass.intensity'] * 0.7874015748031495,
    5: _get_field('bass.frequency'),
    6: _get_field('bass.active'),
    7: treble_get_threshold,
    9: _get_field('treble.active'),
    10: lambda E: E['stereo.effect'] * 100.0,
    11: _get_field('stereo.span'),
    12: _get_field('stereo.tolerance'),
    13: _get_inv('stereo.bypass'),
    14: _get_field(V + 'gain'),
    15: _get_field(V + 'dynamicRange'),
    16: _get_field(V + 'lowLevelGain'),
    17: _get_field(V + 'gateThreshold'),
    19: _get_inv(V + 'knee'),
    20: _get_field(V + 'active'),
    21: _get_inv('eq.setBypass[0]'),
    27: lambda E: gain_to_db(E[V + 'ceiling'] / 32768.0),
    28: _get_inv('crossover.hpBypass'),
    29: _get_field('crossover.hpFreq'),
    32: lambda E: gain_to_db(back31(E['engine.trimInput'])),
    37: _get_field('bass.originalBass'),
    39: _get_inv('eq.setBypass[1]'),
    150: _get_inv('dialog.bypass'),
    151: _get_field('dialog.centre'),
    152: _get_field('dialog.side'),
    153: _get_field(V + 'levelerActive'),
    154: _get_field(V + 'levelerTarget'),
    155: _get_field(V + 'levelerRange'),
    156: _get_field(V + 'levelerCurve'),
}

EQ_FIELDS = ('type', 'frequency', 'gain', 'q', 'bandBypass')


def get_parameter(E, pid, value=UNTOUCHED):
    if 1 <= pid <= 156 and pid in GETTERS:
        return GETTERS[pid](E)
    if 40 <= pid <= 134:
        band, field, s = eq_address(pid)
        if eq_band_ok(E, s, band):
            value = float(E[eq_band(s, band) + EQ_FIELDS[field]])
        if field == 4:
            value = inv(value)
    return value


def fields(E):
    """Every record field plus the read-back of ids 0..LAST_ID."""
    out = dict(E.f)
    for s in range(2):
        for b in range(min(E['eq.bandCount[%d]' % s], 10)):
            c = eq_design_full(E, s, b)[2]
            for name, v in zip(('b0', 'b1', 'b2', 'a1', 'a2'), c):
                out['design.eq[%d][%d].%s' % (s, b, name)] = v
    for name, f, fs in (('Hp', E['crossover.hpFreq'], E['crossover.fs']),
                        ('Bass', E['bass.frequency'], E['bass.fs'])):
        fn = fdiv(f, fs)
        d, c = allpass_o2(fn)
        out['design.allpass%s.a' % name] = allpass_o1(fn)
        out['design.allpass%s.d' % name] = d
        out['design.allpass%s.c' % name] = c
    if E['volume.fs'] not in _PDR_DOUBLES:
        _PDR_DOUBLES[E['volume.fs']] = compute_pdr_tables(256, E['volume.fs'])
    shape, coef = _PDR_DOUBLES[E['volume.fs']]
    for i in range(256):
        out['design.shape[%d]' % i] = shape[i]
        out['design.coef[%d]' % i] = coef[i]
    for pid in range(LAST_ID + 1):
        out['get.%d' % pid] = get_parameter(E, pid)
    return out


# ---- direct setter calls and processing ------------------------------------------------------------

DIRECT = {
    'Crossover_SetOvrixBassHPActive': crossover_set_hp_active,
    'Crossover_SetOvrixBassHPFreq': crossover_set_hp_freq,
    'OvrixBass_SetIntensity': bass_set_intensity,
    'OvrixBass_SetFrequency': bass_set_frequency,
    'OvrixBass_SetMix': bass_set_mix,
    'OvrixBass_SetActive': bass_set_active,
    'OvrixTreble_SetThreshold': treble_set_threshold,
    'OvrixTreble_SetFreq': treble_set_freq,
    'OvrixTreble_SetActive': treble_set_active,
    'OvrixTreble_SetGateThreshold':
        lambda E, v: E.f.__setitem__('treble.gateThreshold', q31(db_to_gain(v))),
    'OvrixTreble_SetGateAtten':
        lambda E, v: E.f.__setitem__('treble.gateAtten', q31(db_to_gain(v))),
    'OvrixStereo_SetEffect': stereo_set_effect,
    'OvrixStereo_SetSpan': stereo_set_span,
    'OvrixStereo_SetTolerance': stereo_set_tolerance,
    'OvrixStereo_SetBypass': stereo_set_bypass,
    'OvrixDialog_SetCenter': dialog_set_center,
    'OvrixDialog_SetSide': dialog_set_side,
    'OvrixDialog_SetBypass': dialog_set_bypass,
    'OvrixVolume_SetGain': vol_set_gain,
    'OvrixVolume_SetDynamicRange': vol_set_dynamic_range,
    'OvrixVolume_SetLowlevelGain': vol_set_lowlevel_gain,
    'OvrixVolume_SetGateThreshold': vol_set_gate_threshold,
    'OvrixVolume_SetKnee': vol_set_knee,
    'OvrixVolume_SetLevelerTarget': vol_set_leveler_target,
    'OvrixVolume_SetLevelerRange': vol_set_leveler_range,
    'OvrixVolume_SetLevelerActive': vol_set_leveler_active,
    'OvrixVolume_SetLevelerCurve': vol_set_leveler_curve,
    'OvrixVolume_SetActive': vol_set_active,
    'OvrixVolume_SetBalance': vol_set_balance,
    'OvrixVolume_SetCeiling': vol_set_ceiling,
    'OvrixEq_SetType': lambda E, band, t, s: eq_set_type(E, band, t, s),
    'OvrixEq_SetBandBypass': lambda E, band, flag, s: eq_set_band_bypass(E, band, flag, s),
    'OvrixEq_SetBypass': lambda E, flag, s: E.f.__setitem__('eq.setBypass[%d]' % s, flag),
    'OvrixEq_SetFrq': eq_set_frq,
    'OvrixEq_SetGain': eq_set_gain,
    'OvrixEq_SetdQ': eq_set_dq,
    'OvrixEq_SetBandParams': eq_set_band_params,
}


class Any:
    """A memory the chains have written: any value matches."""

    def __repr__(self):
        return '<any>'


ANY = Any()

MEMORY = re.compile(
    r'^(crossover\.(hpState|lowSplitState|bassSplitState|highSplitState|bassPhaseState|'
    r'highPhaseState)\['
    r'|bass\.(splitState|harmonicsState)\.|bass\.(envState|compState|feedbackState)$'
    r'|treble\.(splitStateX|splitStateY|envelope|gateEnvelope)$|treble\.stereoSplit[XY]\['
    r'|eq\.(stereoState[01]|monoState[01])\['
    r'|stereo\.(sideShapeState|delayB|delayC)\['
    r'|stereo\.(envMid|envSide|sideRatio|sideRatio16|delayIndex)$'
    r'|volume\.(peakState|gainStateA|gainStateB|releaseState|curveX1|curveX2|'
    r'levelerLevelState|levelerGainState|avgSumA|avgSumB|delay[12]Index|minIndex|avgIndex[AB])$'
    r'|volume\.(curveY1|curveY2|delay[1-5])\['
    r'|engine\.(peakLevel|gateGain)$)')


def process(E):
    for k in E.f:
        if MEMORY.match(k):
            E.f[k] = ANY


def run(script):
    """script: list of ('new', rate, cfg) / ('reinit', rate, cfg) / ('set', id, value) /
    ('call', name, args...) / ('process', frames, seed) / ('dump',).
    Returns the list of field maps, one per dump."""
    E = None
    dumps = []
    for op in script:
        if op[0] == 'new':
            E = engine_new(op[2], op[1])
        elif op[0] == 'reinit':
            engine_reinit(E, op[2], op[1])
        elif op[0] == 'set':
            set_parameter(E, op[1], op[2])
        elif op[0] == 'call':
            DIRECT[op[1]](E, *op[2:])
        elif op[0] == 'process':
            process(E)
        elif op[0] == 'dump':
            dumps.append(fields(E))
    return dumps
