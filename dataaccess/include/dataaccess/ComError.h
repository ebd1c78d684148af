// ado::_com_error: what every data-access failure throws (by value; catch
// it as const ado::_com_error&). Its result codes are the kErr... constants
// of dataaccess/Ado.h. Apart from the data-access classes so that a host
// catching it gets no names but CString's and BOOL's; the result code is a
// long, as HRESULT is.
#pragma once

#include <utility>

#include "framework/String.h"

namespace ado {

class _com_error {
 public:
  _com_error(long hr, CString source = CString(), CString description = CString())
      : m_hr(hr), m_source(std::move(source)), m_description(std::move(description)) {}
  long Error() const { return m_hr; }
  // Provider name ("SQLite", "PostgreSQL", "Ordella data access"); may be empty.
  CString Source() const { return m_source; }
  // The provider's own message, code page 936; never holds a password.
  CString Description() const { return m_description; }
  // A short text for the result code, e.g. "Unspecified error".
  const char* ErrorMessage() const;

 private:
  long m_hr;
  CString m_source;
  CString m_description;
};

}  // namespace ado
