/*
 * Defines the version constant, which other sources reach through the header's extern.
 */
#include "Version.h"

constexpr OrdellaVersionInfo kOrdellaVersion = {1, 0, 0, 2, "1.0.0.2"};
