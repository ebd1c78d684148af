// CHexEdit: an edit control that lets through only the typed characters of
// its filter type (hexadecimal or decimal digits, letters, a few others),
// with optional colours; type 17 overwrites a hexadecimal dump, type 18
// keeps a number within a range. Text set or pasted without typing is not
// filtered. A member of its dialog; UI thread only.
#pragma once

#include "framework/Framework.h"
#include "framework/ui/Ui.h"

class CHexEdit : public CEdit {
 public:
  CHexEdit();
  ~CHexEdit() override;

  BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) override;

  void SetFilterType(int nType) { m_nFilterType = nType; }
  int GetFilterType() const { return m_nFilterType; }
  void SetRange(int nMin, int nMax);
  void SetMaxLength(int nLength);
  void SetColors(COLORREF crText, COLORREF crBack);

  // Whether filter type nType lets typed character nChar through.
  // (2, '7') => TRUE; (2, 'a') => FALSE; (0, anything) => TRUE.
  static BOOL IsCharAllowed(int nType, UINT nChar);

  BOOL PrepareHexOverwrite();
  void CheckRange();

 protected:
  void OnChar(UINT nChar, UINT nRepCnt, UINT nFlags);
  HBRUSH CtlColor(CDC* pDC, UINT nCtlColor);
  void OnKeyDown(UINT nChar, UINT nRepCnt, UINT nFlags);
  void OnUpdate();

 public:
  int m_nFilterType = 0;
  int m_nMin = 0;
  int m_nMax = 0;
  int m_nMaxLength = 0;
  CBrush* m_pBrush;
  COLORREF m_crText = 0;
  COLORREF m_crBack = 0;

 private:
  // Removes the digit that took the value out of range.
  void DropTypedDigit();

  DECLARE_MESSAGE_MAP()
};
