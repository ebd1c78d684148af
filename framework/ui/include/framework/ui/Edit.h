// CEdit: a single-line edit control. Positions and lengths count code page
// 936 bytes, as the texts do. Typed characters arrive as WM_CHAR, one per
// byte (a Chinese character gives its lead byte, then its trail byte); the
// default processing inserts them. UI thread only.
#pragma once

#include "framework/ui/Wnd.h"

class FW_UI_API CEdit : public CWnd {
 public:
  CEdit() = default;
  ~CEdit() override;

  // Creates the control as a child of pParentWnd; rect is in pixels.
  virtual BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

  // Selection as byte positions; nEndChar -1 means the end of the text.
  void GetSel(int& nStartChar, int& nEndChar) const;
  DWORD GetSel() const;  // start in the low word, end in the high word
  void SetSel(int nStartChar, int nEndChar, BOOL bNoScroll = FALSE);
  void ReplaceSel(LPCTSTR lpszNewText, BOOL bCanUndo = FALSE);
  void Clear();
  // Limits typed text to nChars bytes; 0 lifts the limit.
  void LimitText(int nChars = 0);
  UINT GetLimitText() const { return m_nLimit; }
  // Whether the text changed since the program last set it (SetWindowText):
  // typed, pasted or cut. SetModify sets or clears the mark.
  BOOL GetModify() const;
  void SetModify(BOOL bModified = TRUE);

  // Framework internals: the halves of a typed two-byte character.
  bool HasPendingLeadByte() const { return m_bLeadByte != 0; }
  // The next trail byte belongs to a lead byte that was refused: its default
  // processing drops it instead of inserting half a character.
  void DropNextTrailByte() { m_bDropTrail = true; }
  // A typed character has been dispatched completely: no half stays behind.
  void EndCharacter() {
    m_bDropTrail = false;
    m_bLeadByte = 0;
  }

 protected:
  LRESULT DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

 private:
  UINT m_nLimit = 0;
  BYTE m_bLeadByte = 0;  // first half of a character being typed
  bool m_bDropTrail = false;

  LRESULT DefChar(UINT nChar);
  void InsertTyped(const char* pBytes, int nBytes);
};
