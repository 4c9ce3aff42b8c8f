#pragma once

#include "FenloEditor.h"
