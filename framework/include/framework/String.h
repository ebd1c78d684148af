// CString: a byte string holding code page 936 text, as the host's texts do.
// Lengths and positions count bytes, so one Chinese character counts two.
// A CString is a value; copies are independent. Not thread-safe per object.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "framework/BasicTypes.h"

class FW_API CString {
 public:
  CString() = default;
  CString(const char* psz) : m_str(psz ? psz : "") {}
  CString(const char* pch, int nLength) : m_str(pch, nLength > 0 ? nLength : 0) {}
  CString(char ch, int nRepeat = 1) : m_str(nRepeat > 0 ? nRepeat : 0, ch) {}
  explicit CString(std::string s) : m_str(std::move(s)) {}
  explicit CString(std::string_view s) : m_str(s) {}

  int GetLength() const { return static_cast<int>(m_str.size()); }
  BOOL IsEmpty() const { return m_str.empty(); }
  void Empty() { m_str.clear(); }

  operator const char*() const { return m_str.c_str(); }
  const char* GetString() const { return m_str.c_str(); }
  const std::string& str() const { return m_str; }
  std::string_view view() const { return m_str; }

  char GetAt(int nIndex) const { return m_str[static_cast<size_t>(nIndex)]; }
  char operator[](int nIndex) const { return m_str[static_cast<size_t>(nIndex)]; }
  void SetAt(int nIndex, char ch) { m_str[static_cast<size_t>(nIndex)] = ch; }

  CString& operator=(const char* psz) {
    m_str.assign(psz ? psz : "");
    return *this;
  }
  CString& operator=(char ch) {
    m_str.assign(1, ch);
    return *this;
  }
  CString& operator+=(const CString& s) {
    m_str += s.m_str;
    return *this;
  }
  CString& operator+=(const char* psz) {
    if (psz) m_str += psz;
    return *this;
  }
  CString& operator+=(char ch) {
    m_str += ch;
    return *this;
  }
  void Append(const char* pch, int nLength) { m_str.append(pch, nLength); }

  int Compare(const char* psz) const { return m_str.compare(psz ? psz : ""); }
  int CompareNoCase(const char* psz) const;
  int Collate(const char* psz) const { return Compare(psz); }

  CString Left(int nCount) const;
  CString Right(int nCount) const;
  CString Mid(int nFirst) const;
  CString Mid(int nFirst, int nCount) const;

  // Returns the byte index of the first match at or after nStart, or -1.
  int Find(char ch, int nStart = 0) const;
  int Find(const char* pszSub, int nStart = 0) const;
  int ReverseFind(char ch) const;
  int FindOneOf(const char* pszCharSet) const;

  CString& TrimLeft();
  CString& TrimRight();
  CString& Trim();
  CString& TrimLeft(char chTarget);
  CString& TrimRight(char chTarget);
  CString& Trim(char chTarget);
  CString& TrimLeft(const char* pszTargets);
  CString& TrimRight(const char* pszTargets);
  CString& Trim(const char* pszTargets);

  // Replaces every occurrence; returns how many were replaced.
  int Replace(char chOld, char chNew);
  int Replace(const char* pszOld, const char* pszNew);
  // Removes every occurrence of ch; returns how many were removed.
  int Remove(char ch);
  int Insert(int nIndex, const char* psz);
  int Delete(int nIndex, int nCount = 1);

  // ASCII only: bytes of double-byte characters are left as they are.
  CString& MakeUpper();
  CString& MakeLower();

  // printf-style formatting; "%s" takes a const char* (pass a CString cast
  // with (LPCTSTR) or .GetString()).
  void Format(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));
  void FormatV(const char* pszFormat, va_list args);
  void AppendFormat(const char* pszFormat, ...) __attribute__((format(printf, 2, 3)));

  // Direct buffer access for calls that fill a char buffer.
  char* GetBuffer(int nMinBufLength);
  void ReleaseBuffer(int nNewLength = -1);

 private:
  std::string m_str;
};

// Overwrites the bytes of a text that held a secret (a password) and
// empties it, so that the secret does not stay in freed memory.
FW_API void SecureClear(CString& s);
FW_API void SecureClear(std::string& s);

FW_API CString operator+(const CString& a, const CString& b);
FW_API CString operator+(const CString& a, const char* b);
FW_API CString operator+(const char* a, const CString& b);
FW_API CString operator+(const CString& a, char b);

inline bool operator==(const CString& a, const CString& b) { return a.str() == b.str(); }
inline bool operator==(const CString& a, const char* b) { return a.Compare(b) == 0; }
inline bool operator==(const char* a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return !(a == b); }
inline bool operator!=(const CString& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const CString& b) { return !(b == a); }
inline bool operator<(const CString& a, const CString& b) { return a.str() < b.str(); }
inline bool operator>(const CString& a, const CString& b) { return b < a; }
inline bool operator<=(const CString& a, const CString& b) { return !(b < a); }
inline bool operator>=(const CString& a, const CString& b) { return !(a < b); }
