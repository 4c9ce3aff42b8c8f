#include "BandStrip.h"
