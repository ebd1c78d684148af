// The ODBC API as the provider's files see it, and the text forms they hand
// to it: UTF-16 through the wide entry points (the framework's conversions,
// since the driver manager's wide characters are its UTF-16 units), UTF-8
// through the narrow ones. Include it after our other headers: the ODBC
// headers define BOOL as a macro. The provider's files declare their names
// between "#pragma GCC visibility push(hidden)" and "pop": internal to the
// library, as the other providers' anonymous namespaces are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "framework/Utf16.h"

// clang-format off
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
// clang-format on

#pragma GCC visibility push(hidden)
namespace ado::odbc {

static_assert(std::is_same_v<SQLWCHAR, uint16_t>);
using WString = fw::WideString;
using fw::AppendUtf8;
using fw::AppendWide;
using fw::Utf8;
using fw::Wide;

// Characters of a UTF-8 text (not its bytes).
inline size_t Characters(std::string_view utf8) {
  size_t n = 0;
  for (const char c : utf8)
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  return n;
}

}  // namespace ado::odbc
#pragma GCC visibility pop
