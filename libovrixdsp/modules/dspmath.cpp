#include "modules/dspmath.h"

#include <math.h>

double dbToGain(double dB) { return pow(10.0, dB * 0.05); }

double GainToDb(double g) { return 20.0 * log10(g); }

double msToDspCoef(double ms, double fs) { return exp(-1000.0 / (fs * ms)); }

int msToSamples(double ms, double fs) { return static_cast<int>(floor(ms * 0.001 * fs + 0.5)); }
