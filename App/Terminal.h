#pragma once

// The terminal route: the shell integration installer and the bridge to the helper.

#include "TerminalBridge.h"
#include "TerminalIntegration.h"
