/*
 * Implements a string class over std::string with int positions, where a search that finds nothing
 * returns -1. Positions and lengths count bytes, and the case functions change ASCII letters only,
 * whatever the locale. Left, Right, Mid, Insert and Delete clamp arguments that are out of range
 * instead of throwing. The formatting methods share FormatV, and GetBuffer and ReleaseBuffer work
 * as a pair for writing into the text directly.
 */
#include "framework/String.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }
char AsciiUpper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

}  // namespace

int CString::CompareNoCase(const char* psz) const {
  if (!psz) psz = "";
  const size_t n = std::strlen(psz);
  const size_t m = std::min(n, m_str.size());
  for (size_t i = 0; i < m; ++i) {
    // Compared as unsigned, so bytes from 0x80 up sort after ASCII where char is signed.
    const unsigned char a = static_cast<unsigned char>(AsciiLower(m_str[i]));
    const unsigned char b = static_cast<unsigned char>(AsciiLower(psz[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  if (m_str.size() == n) return 0;
  // When one text begins with the other, the shorter sorts first: "abc" against "ABCD" gives -1.
  return m_str.size() < n ? -1 : 1;
}

CString CString::Left(int nCount) const {
  if (nCount <= 0) return CString();
  return CString(m_str.substr(0, static_cast<size_t>(nCount)));
}

CString CString::Right(int nCount) const {
  if (nCount <= 0) return CString();
  // The count has to be clamped before the subtraction: with "abc" and 5, the start 3 - 5 would
  // wrap around.
  const size_t n = std::min(static_cast<size_t>(nCount), m_str.size());
  return CString(m_str.substr(m_str.size() - n));
}

// The full length is always enough as a count, since substr stops at the end.
CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength()); }

CString CString::Mid(int nFirst, int nCount) const {
  // A negative start moves to 0 without shortening the count: Mid(-2, 3) of "abcdef" is "abc".
  if (nFirst < 0) nFirst = 0;
  // substr throws for a start beyond the end, so this case is answered before it.
  if (nCount <= 0 || static_cast<size_t>(nFirst) >= m_str.size()) return CString();
  return CString(m_str.substr(static_cast<size_t>(nFirst), static_cast<size_t>(nCount)));
}

int CString::Find(char ch, int nStart) const {
  if (nStart < 0) nStart = 0;
  const size_t pos = m_str.find(ch, static_cast<size_t>(nStart));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::Find(const char* pszSub, int nStart) const {
  if (!pszSub) return -1;
  if (nStart < 0) nStart = 0;
  // A start equal to the length is allowed, and an empty pszSub is then found there.
  if (static_cast<size_t>(nStart) > m_str.size()) return -1;
  const size_t pos = m_str.find(pszSub, static_cast<size_t>(nStart));
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::ReverseFind(char ch) const {
  const size_t pos = m_str.rfind(ch);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

int CString::FindOneOf(const char* pszCharSet) const {
  if (!pszCharSet) return -1;
  const size_t pos = m_str.find_first_of(pszCharSet);
  return pos == std::string::npos ? -1 : static_cast<int>(pos);
}

CString& CString::TrimLeft() {
  size_t i = 0;
  while (i < m_str.size() && IsBlank(m_str[i])) ++i;
  m_str.erase(0, i);
  return *this;
}

CString& CString::TrimRight() {
  size_t n = m_str.size();
  while (n > 0 && IsBlank(m_str[n - 1])) --n;
  m_str.resize(n);
  return *this;
}

// The right end is cut first, which leaves fewer bytes to move when the front is erased.
CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft(char chTarget) {
  size_t i = 0;
  while (i < m_str.size() && m_str[i] == chTarget) ++i;
  m_str.erase(0, i);
  return *this;
}

CString& CString::TrimRight(char chTarget) {
  size_t n = m_str.size();
  while (n > 0 && m_str[n - 1] == chTarget) --n;
  m_str.resize(n);
  return *this;
}

CString& CString::Trim(char chTarget) { return TrimRight(chTarget).TrimLeft(chTarget); }

CString& CString::TrimLeft(const char* pszTargets) {
  if (!pszTargets) return *this;
  const size_t i = m_str.find_first_not_of(pszTargets);
  // No position found means that every byte belongs to the set, so the whole text goes. An empty
  // set trims nothing.
  m_str.erase(0, i == std::string::npos ? m_str.size() : i);
  return *this;
}

CString& CString::TrimRight(const char* pszTargets) {
  if (!pszTargets) return *this;
  const size_t i = m_str.find_last_not_of(pszTargets);
  // i is the last byte to keep, hence the length i + 1.
  m_str.resize(i == std::string::npos ? 0 : i + 1);
  return *this;
}

CString& CString::Trim(const char* pszTargets) { return TrimRight(pszTargets).TrimLeft(pszTargets); }

int CString::Replace(char chOld, char chNew) {
  int n = 0;
  for (char& c : m_str) {
    if (c == chOld) {
      c = chNew;
      ++n;
    }
  }
  return n;
}

int CString::Replace(const char* pszOld, const char* pszNew) {
  // An empty pattern would match at every step and the loop would never end.
  if (!pszOld || !*pszOld) return 0;
  if (!pszNew) pszNew = "";
  const size_t oldLen = std::strlen(pszOld);
  const size_t newLen = std::strlen(pszNew);
  int n = 0;
  size_t pos = 0;
  while ((pos = m_str.find(pszOld, pos, oldLen)) != std::string::npos) {
    m_str.replace(pos, oldLen, pszNew, newLen);
    // The search goes on behind the inserted text, which is not searched again: replacing "a" with
    // "aa" in "aba" gives "aabaa" and returns 2. Neither argument may point into this string,
    // whose storage changes during the loop.
    pos += newLen;
    ++n;
  }
  return n;
}

int CString::Remove(char ch) {
  const size_t before = m_str.size();
  m_str.erase(std::remove(m_str.begin(), m_str.end(), ch), m_str.end());
  return static_cast<int>(before - m_str.size());
}

int CString::Insert(int nIndex, const char* psz) {
  if (nIndex < 0) nIndex = 0;
  if (static_cast<size_t>(nIndex) > m_str.size()) nIndex = GetLength();
  m_str.insert(static_cast<size_t>(nIndex), psz ? psz : "");
  return GetLength();
}

// A count that reaches past the end deletes up to the end. The result is the new length, whether
// or not anything was deleted.
int CString::Delete(int nIndex, int nCount) {
  if (nIndex < 0) nIndex = 0;
  if (nCount > 0 && static_cast<size_t>(nIndex) < m_str.size())
    m_str.erase(static_cast<size_t>(nIndex), static_cast<size_t>(nCount));
  return GetLength();
}

CString& CString::MakeUpper() {
  for (char& c : m_str) c = AsciiUpper(c);
  return *this;
}

CString& CString::MakeLower() {
  for (char& c : m_str) c = AsciiLower(c);
  return *this;
}

void CString::FormatV(const char* pszFormat, va_list args) {
  char stack[512];
  va_list copy;
  // Formatting uses up an argument list, so the first try works on a copy and args stays fresh for
  // a second pass.
  va_copy(copy, args);
  const int n = std::vsnprintf(stack, sizeof stack, pszFormat, copy);
  va_end(copy);
  if (n < 0) {
    m_str.clear();
    return;
  }
  // n is the length the full text needs without its terminator, so 511 characters still fit the
  // stack buffer and 512 do not.
  if (static_cast<size_t>(n) < sizeof stack) {
    // m_str changes only after formatting is done, so an argument may point to this string's own
    // text.
    m_str.assign(stack, static_cast<size_t>(n));
    return;
  }
  // The extra byte takes the terminator and is cut off again below.
  std::string out(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(out.data(), out.size(), pszFormat, args);
  out.resize(static_cast<size_t>(n));
  m_str = std::move(out);
}

void CString::Format(const char* pszFormat, ...) {
  va_list args;
  va_start(args, pszFormat);
  FormatV(pszFormat, args);
  va_end(args);
}

void CString::AppendFormat(const char* pszFormat, ...) {
  // FormatV replaces the whole text, so the new part is built in a string of its own.
  CString tail;
  va_list args;
  va_start(args, pszFormat);
  tail.FormatV(pszFormat, args);
  va_end(args);
  m_str += tail.m_str;
}

char* CString::GetBuffer(int nMinBufLength) {
  // This raises the length itself, filling with zero bytes, so the text is too long until
  // ReleaseBuffer sets the real length. The pointer holds only until the string is next changed.
  if (nMinBufLength > GetLength()) m_str.resize(static_cast<size_t>(nMinBufLength));
  return m_str.data();
}

void CString::ReleaseBuffer(int nNewLength) {
  // A negative length means up to the first zero byte: after GetBuffer(10) and writing "abc" with
  // its terminator, the length becomes 3.
  if (nNewLength < 0) nNewLength = static_cast<int>(std::strlen(m_str.c_str()));
  m_str.resize(static_cast<size_t>(nNewLength));
}

void SecureClear(std::string& s) {
  // Writes through volatile cannot be dropped by the compiler, although the bytes are not read
  // again. Only the bytes within the present length are overwritten.
  volatile char* v = s.data();
  for (size_t i = 0; i < s.size(); ++i) v[i] = 0;
  s.clear();
}

void SecureClear(CString& s) {
  if (s.IsEmpty()) return;
  // Asking for the present length never resizes, so the pointer leads to the very bytes that hold
  // the text and not to a new copy.
  char* p = s.GetBuffer(s.GetLength());
  volatile char* v = p;
  for (int i = 0; i < s.GetLength(); ++i) v[i] = 0;
  s.ReleaseBuffer(0);
}

CString operator+(const CString& a, const CString& b) { return CString(a.str() + b.str()); }
// A null pointer counts as an empty string.
CString operator+(const CString& a, const char* b) { return CString(a.str() + (b ? b : "")); }
CString operator+(const char* a, const CString& b) { return CString((a ? std::string(a) : std::string()) + b.str()); }
CString operator+(const CString& a, char b) { return CString(a.str() + b); }
