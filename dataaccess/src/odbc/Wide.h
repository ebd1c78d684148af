// The ODBC API as the provider's files see it, and the text forms they hand
// to it: UTF-16 through the wide entry points (the framework's conversions,
// since the driver manager's wide characters are its UTF-16 units), UTF-8
// through the narrow ones. Include it after our other headers: the ODBC
// headers define BOOL as a macro. The provider's files declare their names
// between "#pragma GCC visibility push(hidden)" and "pop": internal to the
// library, as the other providers' anonymous namespaces are.
#pragma once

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

}  // namespace ado::odbc
#pragma GCC visibility pop
