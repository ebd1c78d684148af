// CDialog: builds the wx dialog from its template and runs it modally.
#include "framework/ui/Dialog.h"

#include <algorithm>
#include <vector>

#include "WxBridge.h"
#include "framework/Trace.h"
#include "framework/ui/App.h"

using namespace fw::ui::detail;

namespace {

// The wx side of a CDialog: owns the controls, turns their events into the
// dialog's commands and keeps Enter, Escape and the close box to the rules
// of dialog boxes.
class DialogWx : public wxDialog {
 public:
  DialogWx(CDialog* pOwner, const DialogTemplate& t, wxWindow* parent) : m_pOwner(pOwner) {
    long style = 0;
    if (t.dwStyle & WS_CAPTION) style |= wxCAPTION;
    if (t.dwStyle & WS_SYSMENU) style |= wxSYSTEM_MENU | wxCLOSE_BOX;
    Create(parent, wxID_ANY, ToWx(t.pszTitle), wxDefaultPosition, wxDefaultSize, style);
    // Dialog units follow the dialog's own font: set it before any size.
    const wxFont font = DialogFont(t.pszFontFace, t.nPointSize);
    SetFont(font);
    SetClientSize(ConvertDialogToPixels(wxSize(t.cx, t.cy)));
    // A radio button starts a group when it has WS_GROUP, or a control with
    // WS_GROUP came after the previous radio button, or there is none.
    bool bGroupOpen = false;
    for (int i = 0; i < t.nControls; ++i) {
      const DialogControlTemplate& c = t.pControls[i];
      if (c.dwStyle & WS_GROUP) bGroupOpen = false;
      const bool bFirstOfGroup = c.kind == ControlKind::kRadioButton && !bGroupOpen;
      if (c.kind == ControlKind::kRadioButton) bGroupOpen = true;
      AddControl(c, font, bFirstOfGroup);
    }
    Bind(wxEVT_BUTTON, &DialogWx::OnClicked, this);
    Bind(wxEVT_CHECKBOX, &DialogWx::OnClicked, this);
    Bind(wxEVT_RADIOBUTTON, &DialogWx::OnClicked, this);
    Bind(wxEVT_TEXT, &DialogWx::OnText, this);
    Bind(wxEVT_COMBOBOX, &DialogWx::OnPick, this);
    Bind(wxEVT_CHAR_HOOK, &DialogWx::OnCharHook, this);
    Bind(wxEVT_CLOSE_WINDOW, &DialogWx::OnClose, this);
    CentreOnScreen();
  }

  void Disown() { m_pOwner = nullptr; }

 private:
  void AddControl(const DialogControlTemplate& c, const wxFont& font, bool bFirstOfGroup) {
    const wxPoint pos = ConvertDialogToPixels(wxPoint(c.x, c.y));
    const wxSize size = ConvertDialogToPixels(wxSize(c.cx, c.cy));
    const int id = c.nID > 0 ? c.nID : wxID_ANY;
    const wxString text = ToWx(c.pszText);
    ControlInfo info;
    info.kind = c.kind;
    info.dwStyle = c.dwStyle;
    wxWindow* w = nullptr;
    switch (c.kind) {
      case ControlKind::kPushButton:
      case ControlKind::kDefPushButton: {
        auto* b = new wxButton(this, id, text, pos, size);
        if (c.kind == ControlKind::kDefPushButton) b->SetDefault();
        w = b;
        break;
      }
      case ControlKind::kGroupBox:
        w = new wxStaticBox(this, id, text, pos, size);
        break;
      case ControlKind::kLabel:
        w = new wxStaticText(this, id, text, pos, size, wxST_NO_AUTORESIZE);
        break;
      case ControlKind::kRadioButton: {
        if (bFirstOfGroup) {
          // A native group always has one button on; a hidden first member
          // lets the visible ones all be off, as a new dialog shows them.
          m_pLeader = new wxRadioButton(this, wxID_ANY, wxEmptyString, pos, wxSize(1, 1), wxRB_GROUP);
          m_pLeader->Hide();
        }
        info.pHiddenLeader = m_pLeader;
        w = new wxRadioButton(this, id, text, pos, size);
        break;
      }
      case ControlKind::kCheckBox:
        w = new wxCheckBox(this, id, text, pos, size);
        break;
      case ControlKind::kEdit: {
        long flags = 0;
        if (c.dwStyle & ES_PASSWORD) flags |= wxTE_PASSWORD;
        w = new wxTextCtrl(this, id, wxEmptyString, pos, size, flags);
        break;
      }
      case ControlKind::kComboBox:
        // Not wxChoice: on GTK its button keeps Enter and Escape from the
        // dialog, so the default button and cancelling would not work while
        // the list has the focus.
        w = new wxComboBox(this, id, wxEmptyString, pos, size, 0, nullptr, wxCB_READONLY);
        break;
    }
    w->SetFont(font);
    MakeCompact(w);
    w->SetSize(pos.x, pos.y, size.x, size.y);
    if (!(c.dwStyle & WS_VISIBLE)) w->Hide();
    if (c.dwStyle & WS_DISABLED) w->Disable();
    SetControlInfo(w, info);
    if (c.kind == ControlKind::kEdit) HookEditKeys(w);
  }

  void Command(int nID, UINT nCode) {
    if (m_pOwner) RouteCommand(m_pOwner, nID, nCode);
  }

  void OnClicked(wxCommandEvent& ev) {
    if (ev.GetId() > 0) Command(ev.GetId(), BN_CLICKED);
  }

  void OnText(wxCommandEvent& ev) {
    if (ev.GetId() <= 0) return;
    Command(ev.GetId(), EN_UPDATE);
    Command(ev.GetId(), EN_CHANGE);
  }

  void OnPick(wxCommandEvent& ev) {
    if (ev.GetId() > 0) Command(ev.GetId(), CBN_SELCHANGE);
  }

  // An arrow key in a group of radio buttons moves to the next or the
  // previous button of the group in the template's order, round at the
  // ends, and checks it, as a dialog's group does; the toolkit would move
  // by the buttons' places on screen instead.
  bool MoveInRadioGroup(wxRadioButton* from, bool bForward) {
    const ControlInfo* info = GetControlInfo(from);
    if (!info || !info->pHiddenLeader) return false;
    std::vector<wxRadioButton*> group;
    for (wxWindow* w : GetChildren()) {
      auto* r = dynamic_cast<wxRadioButton*>(w);
      const ControlInfo* ri = r ? GetControlInfo(r) : nullptr;
      if (ri && ri->pHiddenLeader == info->pHiddenLeader && r->IsShown() && r->IsEnabled()) group.push_back(r);
    }
    const auto at = std::find(group.begin(), group.end(), from);
    if (at == group.end() || group.size() < 2) return false;
    const size_t n = group.size();
    const size_t i = static_cast<size_t>(at - group.begin());
    wxRadioButton* to = group[bForward ? (i + 1) % n : (i + n - 1) % n];
    to->SetFocus();
    to->SetValue(true);
    if (to->GetId() > 0) Command(to->GetId(), BN_CLICKED);
    return true;
  }

  void OnCharHook(wxKeyEvent& ev) {
    const int key = ev.GetKeyCode();
    if ((key == WXK_LEFT || key == WXK_RIGHT || key == WXK_UP || key == WXK_DOWN) && !ev.HasAnyModifiers()) {
      auto* radio = dynamic_cast<wxRadioButton*>(wxWindow::FindFocus());
      if (radio && radio->GetParent() == this && MoveInRadioGroup(radio, key == WXK_RIGHT || key == WXK_DOWN)) return;
    }
    if (key == WXK_ESCAPE && !ev.HasAnyModifiers()) {
      Command(IDCANCEL, BN_CLICKED);
      return;
    }
    if ((key == WXK_RETURN || key == WXK_NUMPAD_ENTER) && !ev.HasAnyModifiers() && m_pOwner) {
      // A focused push button takes Enter itself; elsewhere the default one.
      wxWindow* focus = wxWindow::FindFocus();
      int id = m_pOwner->GetDefID();
      if (focus && focus->GetParent() == this && dynamic_cast<wxButton*>(focus) && focus->GetId() > 0)
        id = focus->GetId();
      wxWindow* button = FindChild(this, id);
      if (button && !button->IsEnabled()) return;
      Command(id, BN_CLICKED);
      return;
    }
    ev.Skip();
  }

  void OnClose(wxCloseEvent& ev) {
    Command(IDCANCEL, BN_CLICKED);
    if (ev.CanVeto() && m_pOwner && !m_pOwner->m_bEnded) ev.Veto();
  }

  CDialog* m_pOwner;
  wxRadioButton* m_pLeader = nullptr;
};

}  // namespace

BEGIN_MESSAGE_MAP(CDialog, CWnd)
ON_COMMAND(IDOK, OnOK)
ON_COMMAND(IDCANCEL, OnCancel)
END_MESSAGE_MAP()

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd) : m_nIDTemplate(nIDTemplate), m_pParentWnd(pParentWnd) {}

CDialog::CDialog() = default;

CDialog::~CDialog() {
  if (wxWindow* w = Win(m_hWnd)) {
    static_cast<DialogWx*>(w)->Disown();
    Detach();
    delete w;
  }
}

BOOL CDialog::InitModalIndirect(const DialogTemplate* pTemplate, CWnd* pParentWnd) {
  m_pTemplate = pTemplate;
  m_pParentWnd = pParentWnd;
  return pTemplate != nullptr;
}

int CDialog::GetDefID() const {
  const DialogTemplate* t = m_pTemplate ? m_pTemplate : fw::ui::FindDialogTemplate(m_nIDTemplate);
  if (t) {
    for (int i = 0; i < t->nControls; ++i) {
      if (t->pControls[i].kind == ControlKind::kDefPushButton) return t->pControls[i].nID;
    }
  }
  return IDOK;
}

INT_PTR CDialog::DoModal() {
  const DialogTemplate* t = m_pTemplate ? m_pTemplate : fw::ui::FindDialogTemplate(m_nIDTemplate);
  if (!t) {
    TRACE("Dialog template %u is not registered\n", m_nIDTemplate);
    return -1;
  }
  if (m_hWnd) {
    TRACE("Dialog %u is already open\n", t->nID);
    return -1;
  }
  if (!fw::ui::EnsureUi()) return -1;

  wxWindow* parent = m_pParentWnd ? Win(m_pParentWnd->m_hWnd) : nullptr;
  auto* dlg = new DialogWx(this, *t, parent);
  SubclassWindow(Handle(dlg));
  m_nModalResult = -1;
  m_bEnded = false;
  if (OnInitDialog()) {
    for (int i = 0; i < t->nControls; ++i) {
      const DialogControlTemplate& c = t->pControls[i];
      if (!(c.dwStyle & WS_TABSTOP)) continue;
      wxWindow* w = FindChild(dlg, c.nID);
      if (w && w->IsEnabled() && w->IsShown()) {
        w->SetFocus();
        break;
      }
    }
  }
  if (!m_bEnded) dlg->ShowModal();
  const int result = m_bEnded ? m_nModalResult : IDCANCEL;
  dlg->Disown();
  Detach();
  delete dlg;
  return result;
}

void CDialog::EndDialog(int nResult) {
  m_nModalResult = nResult;
  m_bEnded = true;
  auto* dlg = dynamic_cast<wxDialog*>(Win(m_hWnd));
  if (dlg && dlg->IsModal()) dlg->EndModal(nResult);
}

BOOL CDialog::OnInitDialog() {
  UpdateData(FALSE);
  return TRUE;
}

void CDialog::OnOK() {
  if (!UpdateData(TRUE)) return;
  EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

void CDialog::OnWindowDestroyed() { CWnd::OnWindowDestroyed(); }
