#!/usr/bin/env python3
"""Checks the names libovrixdsp.so exports: every interface name is there, each
C name is plain (unmangled), and nothing else leaks (internal helpers, standard
library template code).  usage: check_exports.py LIB [NM]"""
import re
import subprocess
import sys

REQUIRED_C = """
OvrixAudio_Init OvrixAudio_Setup OvrixAudio_ReInit OvrixAudio_Release
OvrixAudio_SetParameter OvrixAudio_GetParameter GetIndexText
OvrixAudio_ProcessMono OvrixAudio_ProcessMonoInplace OvrixAudio_ProcessStereo
OvrixAudio_ProcessStereoInplace OvrixAudio_ProcessStereoInplaceNonInterleaved
ConvertFracSingle ConvertFracDouble ConvertBackSingle ConvertBackDouble MEMCLEAR
CreateCritSec DestroyCritSec EnterCritSec LeaveCritSec
dbToGain GainToDb msToDspCoef msToSamples ComputePdrTables
InvertTable Log2Tab Exp2Tab CosFullTable_fixed
TabAP1 TabAP2 BiquadTab48 BiquadTab44 DipoleTab48 DipoleTab44
set_biquad set_lhp_coefs set_bell_coefs set_shelv_coefs
Allpass_O1_C Allpass_O2_C Allpass_O2_Q_C Allpass_O2_Bilinear_C Allpass_TwoO1_C Allpass_Set_C
OvrixAudioCompensation WriteWavHeader UpdateWavDataLength
Crossover_Init Crossover_Close Crossover_SetOvrixBassHPFreq
OvrixBass_Init OvrixBass_SetFrequency OvrixEq_SetdQ OvrixStereo_Init OvrixTreble_Init
OvrixVolume_Init OvrixDialog_Init
""".split()

REQUIRED_CXX_PREFIXES = [
    "msToDspCoef(double, double)",
    "COvrixAudioPreset::", "COvrixAudioPresetSet::", "CSetActiveThoughMute::",
    "VelqorFX_OvrixAudioGeneric::", "VelqorFX_OvrixAudioCoretexA9::",
    "VelqorFX::VelqorFX_Initialize(", "vtable for VelqorFX_OvrixAudioCoretexA9",
]

C_PATTERN = re.compile(r"^(OvrixAudio_|Crossover_|OvrixBass_|OvrixEq_|OvrixStereo_|OvrixTreble_|"
                       r"OvrixVolume_|OvrixDialog_)\w+$")
CXX_ALLOWED = re.compile(r"^(COvrixAudioPreset::|COvrixAudioPresetSet::|CSetActiveThoughMute::|"
                         r"VelqorFX_OvrixAudioGeneric::|VelqorFX_OvrixAudioCoretexA9::|VelqorFX::|"
                         r"(typeinfo|typeinfo name|vtable) for VelqorFX_OvrixAudio(Generic|CoretexA9)$|"
                         r"msToDspCoef\(double, double\)$)")


def main():
    lib = sys.argv[1]
    nm = sys.argv[2] if len(sys.argv) > 2 and sys.argv[2] else "nm"
    out = subprocess.run([nm, "-D", "--defined-only", "--format=posix", lib],
                         check=True, capture_output=True, text=True).stdout
    raw = [line.split()[0] for line in out.splitlines() if line.strip()]
    raw = [s.split("@")[0] for s in raw]
    demangled = subprocess.run(["c++filt"], input="\n".join(raw), check=True,
                               capture_output=True, text=True).stdout.splitlines()
    problems = []
    plain = set()
    for mangled, name in zip(raw, demangled):
        if mangled == name:
            plain.add(name)
            if not (name in REQUIRED_C or C_PATTERN.match(name)):
                problems.append("unexpected C export: " + name)
        elif not CXX_ALLOWED.match(name):
            problems.append("unexpected C++ export: " + name)
    for name in REQUIRED_C:
        if name not in plain:
            problems.append("missing plain export: " + name)
    for prefix in REQUIRED_CXX_PREFIXES:
        if not any(d.startswith(prefix) for d in demangled):
            problems.append("missing C++ export: " + prefix)
    for p in problems:
        print(p)
    print("%d exported names, %d problems" % (len(raw), len(problems)))
    return 1 if problems else 0


sys.exit(main())
