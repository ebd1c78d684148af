/*
 * Prints a double with six decimals; out must hold 330 bytes.
 */
#include "framework/Format.h"

#include <cstdio>

namespace fw::detail {

int FormatFixed6Wide(double d, char* out) { return std::snprintf(out, 330, "%f", d); }

}  // namespace fw::detail
