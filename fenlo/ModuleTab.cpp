#include "ModuleTab.h"
