// CBrush and CDC: colours only; wx draws.
#include "framework/ui/Gdi.h"

// A brush is just a colour on the heap, made by CreateSolidBrush and freed by DeleteObject. CDC
// records the colours set on it, with flags that tell a chosen colour from an untouched default.
struct HBRUSH__ {
  COLORREF crColor;
};

BOOL CBrush::CreateSolidBrush(COLORREF crColor) {
  if (m_hBrush) return FALSE;
  m_hBrush = new HBRUSH__{crColor};
  return TRUE;
}

BOOL CBrush::DeleteObject() {
  if (!m_hBrush) return FALSE;
  delete m_hBrush;
  m_hBrush = nullptr;
  return TRUE;
}

COLORREF CBrush::ColorOf(HBRUSH hBrush) { return hBrush ? hBrush->crColor : 0; }

COLORREF CDC::SetTextColor(COLORREF crColor) {
  const COLORREF old = m_crText;
  m_crText = crColor;
  m_bTextSet = true;
  return old;
}

COLORREF CDC::SetBkColor(COLORREF crColor) {
  const COLORREF old = m_crBack;
  m_crBack = crColor;
  m_bBackSet = true;
  return old;
}
