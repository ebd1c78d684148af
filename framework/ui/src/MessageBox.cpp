// AfxMessageBox: a small dialog of ours, so that it uses the dialog font and
// behaves as the other dialogs do without a window manager.

#include "framework/ui/MessageBox.h"

#include <wx/artprov.h>
#include <wx/settings.h>
#include <wx/statbmp.h>

#include <algorithm>

#include "WxBridge.h"
#include "framework/Trace.h"
#include "framework/ui/App.h"

using namespace fw::ui::detail;

namespace {

// Room in a title bar beside its text: the window manager's icon, buttons
// and padding.
constexpr int kTitleBarExtra = 120;

// The width at which a window manager's title bar shows title whole. Title
// bars use a bold face, often larger than the dialog's: measured in the
// system's font made bold and a quarter larger.
int TitleWidth(wxWindow* w, const wxString& title) {
  wxFont font = wxSystemSettings::GetFont(wxSYS_DEFAULT_GUI_FONT);
  font.MakeBold();
  font.SetFractionalPointSize(font.GetFractionalPointSize() * 1.25);
  int width = 0;
  w->GetTextExtent(title, &width, nullptr, nullptr, nullptr, &font);
  return width + kTitleBarExtra;
}

}  // namespace

int AfxMessageBox(LPCTSTR lpszText, UINT nType, UINT) {
  if (!fw::ui::EnsureUi()) return 0;
  const wxString title = wxTheApp ? wxTheApp->GetAppDisplayName() : wxString();
  wxDialog dlg(nullptr, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX,
               wxS("ordella-message-box"));
  dlg.SetFont(DialogFont("宋体", 9));

  wxArtID art = wxART_INFORMATION;
  const char* iconName = "icon-information";
  switch (nType & 0xF0) {
    case MB_ICONEXCLAMATION:
      art = wxART_WARNING;
      iconName = "icon-exclamation";
      break;
    case 0x10:
      art = wxART_ERROR;
      iconName = "icon-stop";
      break;
    case 0x20:
      art = wxART_QUESTION;
      iconName = "icon-question";
      break;
    default:
      break;
  }
  auto* row = new wxBoxSizer(wxHORIZONTAL);
  if ((nType & 0xF0) != 0) {
    auto* icon = new wxStaticBitmap(&dlg, wxID_ANY, wxArtProvider::GetBitmap(art, wxART_MESSAGE_BOX), wxDefaultPosition,
                                    wxDefaultSize, 0, wxString::FromAscii(iconName));
    row->Add(icon, 0, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  }
  auto* text = new wxStaticText(&dlg, wxID_ANY, ToWx(lpszText), wxDefaultPosition, wxDefaultSize, 0, wxS("message"));
  row->Add(text, 1, wxALL | wxALIGN_CENTER_VERTICAL, 10);
  auto* ok = new wxButton(&dlg, wxID_OK, ToWx("确定"));
  ok->SetDefault();
  auto* column = new wxBoxSizer(wxVERTICAL);
  column->Add(row, 1, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 6);
  column->Add(ok, 0, wxALIGN_CENTER | wxALL, 10);
  dlg.SetSizerAndFit(column);
  // A short message must not cut the title ("ordell...record").
  dlg.SetMinSize(wxSize(std::max(200, TitleWidth(&dlg, title)), -1));
  dlg.Fit();
  dlg.CentreOnScreen();
  ok->SetFocus();
  dlg.ShowModal();
  return IDOK;
}
