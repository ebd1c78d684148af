// Texts, fonts and control styling between the framework and wx.

#include <wx/fontenum.h>

#include <map>
#include <mutex>

#include "WxBridge.h"
#include "framework/Codepage.h"
#include "framework/Trace.h"

namespace fw::ui::detail {

wxString ToWx(const char* cp936) {
  if (!cp936 || !*cp936) return wxString();
  const std::string utf8 = fw::Cp936ToUtf8(cp936);
  return wxString::FromUTF8(utf8.data(), utf8.size());
}

CString FromWx(const wxString& s) { return fw::Utf8ToCp936(s.utf8_string()); }

bool TryFromWx(const wxString& s, CString& out) { return fw::TryUtf8ToCp936(s.utf8_string(), out); }

// Turns a count of characters into the count of code page 936 bytes they take, by converting just
// that prefix. With the text "a中b", 2 characters give 3 bytes. Zero or negative counts give 0, and
// a count past the end gives the whole length.
int ByteLength(const wxString& s, long nChars) {
  if (nChars <= 0) return 0;
  return FromWx(s.Left(static_cast<size_t>(nChars))).GetLength();
}

// The way back from ByteLength. A position inside a two-byte character rounds down to its start:
// in "a中b" (4 bytes), byte 2 gives index 1 and byte 3 gives index 2. Positions past the end give
// the full character count.
long CharIndexOfByte(const wxString& s, int nBytes) {
  if (nBytes <= 0) return 0;
  const CString bytes = FromWx(s);
  long nChar = 0;
  int i = 0;
  while (i < bytes.GetLength()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    // A lead byte takes the next byte with it; one that ends the text counts as a single byte, so
    // the walk never leaves the string.
    const int w = (c >= 0x81 && c <= 0xFE && i + 1 < bytes.GetLength()) ? 2 : 1;
    if (i + w > nBytes) break;
    i += w;
    ++nChar;
  }
  return nChar;
}

namespace {

// Fonts with Chinese glyphs, closest to the classic dialog font first.
const char* const kChineseFaces[] = {
    "SimSun",
    "NSimSun",
    "AR PL UMing CN",
    "AR PL UMing TW",
    "AR PL SungtiL GB",
    "Noto Serif CJK SC",
    "Noto Sans CJK SC",
    "WenQuanYi Zen Hei",
    "WenQuanYi Micro Hei",
    "Droid Sans Fallback",
};

// An empty result means that neither the wanted face nor a listed one is installed. It is
// remembered too, so each name is looked up and traced only once.
wxString ResolveFace(const wxString& wanted) {
  static std::map<wxString, wxString> s_resolved;
  const auto it = s_resolved.find(wanted);
  if (it != s_resolved.end()) return it->second;
  wxString face;
  if (!wanted.empty() && wxFontEnumerator::IsValidFacename(wanted)) {
    face = wanted;
  } else {
    for (const char* candidate : kChineseFaces) {
      if (wxFontEnumerator::IsValidFacename(wxString::FromAscii(candidate))) {
        face = wxString::FromAscii(candidate);
        break;
      }
    }
  }
  TRACE("Dialog font \"%s\" is drawn with \"%s\"\n", FromWx(wanted).GetString(),
        face.empty() ? "(default)" : FromWx(face).GetString());
  s_resolved[wanted] = face;
  return face;
}

// Reaches wx's protected CSS call of the GTK port.
struct CssAccess : wxWindow {
  static void Apply(wxWindow* w, const char* css) {
    // Naming the member through the derived class gets past the protected access, and the cast
    // picks the const char* overload. No CssAccess object is ever created.
    const auto apply = static_cast<void (wxWindow::*)(const char*)>(&CssAccess::GTKApplyCssStyle);
    (w->*apply)(css);
  }
};

}  // namespace

wxFont DialogFont(const char* pszFaceCp936, int nPointSize) {
  const wxString face = ResolveFace(ToWx(pszFaceCp936));
  wxFontInfo info(nPointSize > 0 ? nPointSize : 9);
  if (!face.empty()) info.FaceName(face);
  wxFont font(info);
  // Falls back to the toolkit's default face at the same size.
  if (!font.IsOk()) font = wxFont(wxFontInfo(nPointSize > 0 ? nPointSize : 9));
  return font;
}

// Kinds of window are told with dynamic_cast throughout, not wxDynamicCast:
// that macro converts the pointer to the asked type before it checks it.
void MakeCompact(wxWindow* w) {
  if (dynamic_cast<wxTextCtrl*>(w)) {
    CssAccess::Apply(w, "entry { min-height: 0; padding: 0 3px; }");
  } else if (dynamic_cast<wxRadioButton*>(w) || dynamic_cast<wxCheckBox*>(w)) {
    CssAccess::Apply(w,
                     "checkbutton, radiobutton { min-height: 0; padding: 0; }"
                     " check, radio { min-height: 12px; min-width: 12px; margin: 0 3px 0 0; }");
  } else if (dynamic_cast<wxComboBox*>(w)) {
    CssAccess::Apply(w, "combobox, button { min-height: 0; padding: 0 2px; }");
  } else if (dynamic_cast<wxButton*>(w)) {
    CssAccess::Apply(w, "button { min-height: 0; min-width: 0; padding: 0 2px; }");
  }
}

wxWindow* FindChild(wxWindow* parent, int nID) {
  // Controls without an id of their own, such as IDC_STATIC (-1), can't be looked up. Only direct
  // children are searched, and the first match wins when an id is repeated.
  if (!parent || nID <= 0) return nullptr;
  for (wxWindow* child : parent->GetChildren()) {
    if (child->GetId() == nID) return child;
  }
  return nullptr;
}

}  // namespace fw::ui::detail
