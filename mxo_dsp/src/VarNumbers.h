#pragma once

// The JSON number helpers are public, since the message readers of mxo_core need them too.
#include <mxo_dsp/VarNumbers.h>
