#include "FenloEditor.h"
