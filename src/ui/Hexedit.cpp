/*
 * Filters typed characters before the base edit control sees them. OnChar asks IsCharAllowed, lets
 * type 17 clear the character to be overwritten, passes the key on, and for type 18 then checks
 * the number that resulted. The other types stop at the filter. CtlColor paints with the brush
 * that SetColors made, which the object owns.
 */
#include "Hexedit.h"

#include <cstdlib>

namespace {

bool IsDigit(UINT c) { return c >= '0' && c <= '9'; }
bool IsHexLetter(UINT c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool IsLetter(UINT c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsEditKey(UINT c) { return c == 8 || c == 27; }  // backspace, escape

// Two digits and one separator per byte of a dump of at most 256 bytes.
constexpr int kHexDumpEnd = 256 * 3 - 1;

}  // namespace

BEGIN_MESSAGE_MAP(CHexEdit, CEdit)
ON_WM_CHAR()
ON_WM_CTLCOLOR_REFLECT()
ON_WM_KEYDOWN()
ON_CONTROL_REFLECT(EN_UPDATE, OnUpdate)
END_MESSAGE_MAP()

CHexEdit::CHexEdit() : m_pBrush(new CBrush) {}

CHexEdit::~CHexEdit() { delete m_pBrush; }

BOOL CHexEdit::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
  return CEdit::Create(dwStyle, rect, pParentWnd, nID);
}

void CHexEdit::SetRange(int nMin, int nMax) {
  m_nMin = nMin;
  m_nMax = nMax;
}

// The edit control enforces the limit; the copy in m_nMaxLength is for CheckRange and
// DropTypedDigit, so the two must be set together through here.
void CHexEdit::SetMaxLength(int nLength) {
  LimitText(nLength);
  m_nMaxLength = nLength;
}

void CHexEdit::SetColors(COLORREF crText, COLORREF crBack) {
  m_pBrush->DeleteObject();
  m_pBrush->CreateSolidBrush(crBack);
  m_crText = crText;
  m_crBack = crBack;
  Invalidate(TRUE);
}

BOOL CHexEdit::IsCharAllowed(int nType, UINT nChar) {
  const UINT c = nChar;
  switch (nType) {
    case 1:
      return IsEditKey(c) || c == ' ' || IsDigit(c) || IsHexLetter(c);
    case 2:
      return IsEditKey(c) || IsDigit(c);
    case 3:
      return IsEditKey(c) || IsDigit(c) || c == '.' || c == '-';
    // Backspace and escape are not let through here: the dump keeps its length, since a typed
    // character takes the place of one already there.
    case 17:
      return IsDigit(c) || IsHexLetter(c) || c == 'x' || c == 'X';
    case 18:
      return IsEditKey(c) || IsDigit(c);
    case 19:
      return IsEditKey(c) || IsDigit(c) || IsHexLetter(c) || c == ',';
    case 20:
      return IsEditKey(c) || IsDigit(c) || c == '.';
    case 21:
      return IsEditKey(c) || c == '#' || IsLetter(c);
    case 22:
      return IsEditKey(c) || IsLetter(c);
    default:
      return TRUE;  // 0, 4 to 16, 23 and above, negative
  }
}

void CHexEdit::OnChar(UINT nChar, UINT nRepCnt, UINT nFlags) {
  if (!IsCharAllowed(m_nFilterType, nChar)) return;
  if (m_nFilterType == 17 && !PrepareHexOverwrite()) return;
  CEdit::OnChar(nChar, nRepCnt, nFlags);
  if (m_nFilterType == 18) CheckRange();
}

// Selects and clears the one character that the typed one replaces. In "AB CD" a caret at 1 clears
// B; at 2, on the separator, it moves on and clears C at 3. From position 767 on, the end of a
// 256-byte dump, the key is refused.
BOOL CHexEdit::PrepareHexOverwrite() {
  int nStart = 0, nEnd = 0;
  GetSel(nStart, nEnd);
  if (nStart >= kHexDumpEnd) return FALSE;
  if (nStart % 3 == 2) {
    SetSel(nStart + 1, nEnd + 2, FALSE);
  } else {
    SetSel(nStart, nEnd + 1, FALSE);
  }
  Clear();
  return TRUE;
}

// With a range of 1 to 100, typing 0 after 15 gives 150, so the 0 is removed and 15 stays.
void CHexEdit::CheckRange() {
  CString strText;
  GetWindowText(strText);
  const int nRead = m_nMaxLength > 0 ? std::min(m_nMaxLength, strText.GetLength()) : strText.GetLength();
  long lValue = std::atol(strText.Left(nRead));
  // Out of a one-value range and above the top are the same fault: the digit
  // just typed goes, once.
  const bool bDrop = (m_nMin == m_nMax && lValue != m_nMax) || lValue > m_nMax;
  if (lValue > m_nMax) lValue = m_nMax;
  if (bDrop) DropTypedDigit();
  if (lValue < m_nMin) {
    SetSel(0, -1);
    ReplaceSel("");
  }
}

void CHexEdit::DropTypedDigit() {
  if (m_nMaxLength > 0 && GetWindowTextLength() >= m_nMaxLength) {
    SetSel(m_nMaxLength - 1, m_nMaxLength);
  } else {
    // A shorter text, or no limit: the digit before the caret is the one
    // that was typed.
    int nStart = 0, nEnd = 0;
    GetSel(nStart, nEnd);
    if (nStart <= 0) return;
    SetSel(nStart - 1, nStart);
  }
  ReplaceSel("");
}

HBRUSH CHexEdit::CtlColor(CDC* pDC, UINT) {
  // Without a call to SetColors there is no brush, and null leaves the control in its default
  // colours.
  if (!m_pBrush->GetSafeHandle()) return nullptr;
  pDC->SetTextColor(m_crText);
  pDC->SetBkColor(m_crBack);
  return m_pBrush->GetSafeHandle();
}

void CHexEdit::OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags) { CEdit::OnKeyDown(nChar, nRepCnt, nFlags); }

void CHexEdit::OnUpdate() {}
