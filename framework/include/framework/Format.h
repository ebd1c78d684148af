// Number formatting for hot paths, byte for byte what printf gives.
// Pure functions; thread-safe.
#pragma once

#include "framework/Types.h"

namespace fw {

// Writes d as printf's "%f" does (six decimals, the exact binary value
// rounded half to even) and returns the number of bytes: 3.5 => "3.500000",
// -1e-9 => "-0.000000". out must have room for 330 bytes.
FW_API int FormatFixed6(double d, char* out);

}  // namespace fw
