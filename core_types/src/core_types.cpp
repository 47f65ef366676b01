// Compiles the umbrella header on its own, so a missing include shows here first.
#include "ploxa/core_types/core_types.h"
