// CBrush and CDC: just enough drawing state for a control to choose its
// colours (CtlColor). A CBrush owns at most one solid brush; HBRUSH is its
// opaque handle, valid while the CBrush holds it.
#pragma once

#include "framework/ui/WinTypes.h"

class FW_UI_API CBrush {
 public:
  CBrush() = default;
  explicit CBrush(COLORREF crColor) { CreateSolidBrush(crColor); }
  ~CBrush() { DeleteObject(); }
  CBrush(const CBrush&) = delete;
  CBrush& operator=(const CBrush&) = delete;

  // FALSE when the object already holds a brush.
  BOOL CreateSolidBrush(COLORREF crColor);
  BOOL DeleteObject();
  HBRUSH GetSafeHandle() const { return m_hBrush; }
  operator HBRUSH() const { return m_hBrush; }
  // The colour of the brush behind a handle; 0 for a null handle.
  static COLORREF ColorOf(HBRUSH hBrush);

 private:
  HBRUSH m_hBrush = nullptr;
};

// The colours a control chooses for its text while it draws.
class FW_UI_API CDC {
 public:
  COLORREF SetTextColor(COLORREF crColor);
  COLORREF SetBkColor(COLORREF crColor);
  COLORREF GetTextColor() const { return m_crText; }
  COLORREF GetBkColor() const { return m_crBack; }
  bool m_bTextSet = false;
  bool m_bBackSet = false;

 private:
  COLORREF m_crText = 0;
  COLORREF m_crBack = 0xFFFFFF;
};
