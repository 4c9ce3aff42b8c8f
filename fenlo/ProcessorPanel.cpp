#include "ProcessorPanel.h"
