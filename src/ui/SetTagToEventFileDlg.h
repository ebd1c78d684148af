// CSetTagToEventFileDlg: the output settings dialog (template 193). SetKRB
// fills its members, runs it and, after OK, reads them back; the handlers
// move every value between the members and the controls by hand. The
// connection test (TestConnect) remembers the password it tried and the
// save path it tried it on. Lives for one SetKRB call; UI thread only.
#pragma once

#include "Hexedit.h"
#include "framework/Framework.h"
#include "framework/ui/Ui.h"

class CSetTagToEventFileDlg : public CDialog {
 public:
  explicit CSetTagToEventFileDlg(CWnd* pParent = nullptr);
  ~CSetTagToEventFileDlg() override;

  CString GetPassword() const { return m_csPassword; }

  // Asks for a password and tries the save path as a connection string with
  // it; TRUE when the connection opened and closed.
  BOOL TestConnect();
  void UpdateTestButton(BOOL bTextMode);

  CHexEdit m_editKeepNum;
  CString m_csSavePath;
  UINT m_uSaveType = 0;
  BOOL m_bAutoDelete = FALSE;
  UINT m_uPeriod = 0;
  UINT m_uKeepNum = 0;
  CString m_csPrefix;
  CString m_csPassword;
  CString m_csTestConnect;
  CString m_csShownSavePath;   // the bytes last put into the save-path field
  CString m_csServerAnswered;  // "host:port" of the last test that connected, where the provider tells

  // " abc " => "abc" taken; "ab1", "", eleven letters, Chinese => refused.
  static BOOL IsValidPrefix(const CString& strTrimmed);
  // The keep-count text read as atoi reads it: " 12x" => 12, "" => 0,
  // "-5" => -5; beyond 32 bits it stays at the nearest end.
  static int ParseKeepCount(const char* psz);
  // ";PASSWORD=<password>;" => the part the connection test appends.
  static CString MakePasswordPart(const CString& strPassword);

 protected:
  void DoDataExchange(CDataExchange* pDX) override;
  BOOL OnInitDialog() override;

  void OnBrowse();
  void OnTestConnect();
  void OnTextMode();
  void OnDatabaseMode();
  void OnAutoDelete();
  void OnButtonOk();

  // Puts a path into the save-path field and remembers its bytes.
  void ShowSavePath(const CString& strPath);
  // The save path as the field holds it: the bytes last put there (the
  // host's, even when they are not code page 936 and show as U+FFFD) while
  // the user has not changed the field, else the text typed. FALSE when
  // that text holds a character without a code page 936 form.
  BOOL CurrentSavePath(CString& strPath);
  // CurrentSavePath, and when it fails says so in a message box and puts
  // the focus on the field: such a path must not reach the store as
  // another path with "?" in it.
  BOOL ReadSavePath(CString& strPath);
  // Focus to the save-path field, caret at its end and nothing selected, so
  // that the next key mends the text instead of replacing it.
  void FocusSavePath();

  DECLARE_MESSAGE_MAP()
};

// SetKRB's work on the five settings and the two password members of a
// store: shows the dialog and, on OK, writes the values back. An
// OrdellaUiResult; for kUiNoDisplay the reason in strWhy.
int RunSettingsDialog(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum,
                      CString& strStorePassword, LONG& bStorePasswordSet, CString& strWhy);
