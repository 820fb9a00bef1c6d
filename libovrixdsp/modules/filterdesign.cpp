#include "modules/filterdesign.h"
