// CComboBox over a read-only wxComboBox (see Dialog.cpp), through the
// toolkit's item-container interface.
#include "framework/ui/ComboBox.h"

#include "WxBridge.h"

using namespace fw::ui::detail;

namespace {
// A cast across to another base class of the control: null when the window holds no items, which
// the methods below answer with CB_ERR, 0 or no action.
wxItemContainer* ChoiceOf(HWND h) { return dynamic_cast<wxItemContainer*>(Win(h)); }
}  // namespace

CComboBox::~CComboBox() = default;

int CComboBox::AddString(LPCTSTR lpszString) {
  wxItemContainer* c = ChoiceOf(m_hWnd);
  return c ? c->Append(ToWx(lpszString)) : CB_ERR;
}

int CComboBox::GetCount() const {
  wxItemContainer* c = ChoiceOf(m_hWnd);
  return c ? static_cast<int>(c->GetCount()) : 0;
}

void CComboBox::ResetContent() {
  if (wxItemContainer* c = ChoiceOf(m_hWnd)) c->Clear();
}

int CComboBox::GetCurSel() const {
  wxItemContainer* c = ChoiceOf(m_hWnd);
  const int n = c ? c->GetSelection() : wxNOT_FOUND;
  return n == wxNOT_FOUND ? CB_ERR : n;
}

// With 3 entries, 0 to 2 select and 3 is refused, leaving the selection alone. -1 clears it and
// also returns CB_ERR, so that result alone does not mean failure.
int CComboBox::SetCurSel(int nSelect) {
  wxItemContainer* c = ChoiceOf(m_hWnd);
  if (!c || nSelect < -1 || nSelect >= static_cast<int>(c->GetCount())) return CB_ERR;
  c->SetSelection(nSelect < 0 ? wxNOT_FOUND : nSelect);
  return nSelect < 0 ? CB_ERR : nSelect;
}

void CComboBox::GetLBText(int nIndex, CString& rString) const {
  // Emptied first, so a bad index gives an empty text rather than the caller's old one.
  rString.Empty();
  wxItemContainer* c = ChoiceOf(m_hWnd);
  if (c && nIndex >= 0 && nIndex < static_cast<int>(c->GetCount())) rString = FromWx(c->GetString(nIndex));
}
