#pragma once

// The terminal route: the shell integration installer (and, beside it, the bridge to the helper).

#include "TerminalIntegration.h"
