#include "FillChoices.h"
