// COrdellaDll: the library's one export. A host makes one facade per store,
// optionally lets the user choose the settings (SetKRB), starts recording
// with InitializeData, hands every record to AddFields and ends with Close.
// Copies of a facade drive the same store, which is destroyed with the last
// of them. Calls on one store must not overlap; stores with folders or
// prefixes of their own may record on threads of their own at once.
//
// Every text that crosses this interface (paths, prefixes, names, values,
// error texts) is code page 936 bytes. Bytes in another encoding are not
// recognised as such: a UTF-8 name is stored as the code page 936
// characters its bytes happen to spell. A host holding UTF-8 converts with
// fw::Utf8ToCp936 (framework/Codepage.h) and back with fw::Cp936ToUtf8.
//
// The library starts no thread in text mode and owns no timer there: what
// AddFields took is written out at least about once a second while records
// keep arriving; a record followed by silence waits in the buffer for the
// next record, Flush or Close, so call Close when recording stops.
//
// What the library raises is declared in OrdellaExceptions.h, which this
// header includes; the CMake target Ordella::ordella (or pkg-config
// ordella) is all a host links. The public headers (this one, ExtractInfo.h
// and OrdellaExceptions.h) bring into the global namespace only what the
// interface is declared with: CString (with its operators and SecureClear),
// CTime and CTimeSpan, BOOL, UINT, TRUE and FALSE (framework/BasicTypes.h),
// CException, CFileException, CMemoryException and AfxThrowFileException,
// the tag types of ExtractInfo.h (OrdellaTagType, kTagBool...), the export
// macros FW_API and ORDELLA_API, and the namespaces fw and ado. The framework's other Windows-style names
// (DWORD, LONG, HANDLE, LPCTSTR, MAX_PATH, RGB...) stay in framework/Types.h,
// which a host includes only if it wants them.
#pragma once

#include "OrdellaExceptions.h"
#include "framework/BasicTypes.h"
#include "framework/String.h"

#define ORDELLA_API __attribute__((visibility("default")))

class CKRB;
class CExtractInfo;

class ORDELLA_API COrdellaDll {
 public:
  COrdellaDll();
  COrdellaDll(const COrdellaDll& other);
  COrdellaDll& operator=(const COrdellaDll& other);
  virtual ~COrdellaDll();

  // Binds the store: strSavePath is the save folder (record mode 1, text) or
  // the connection string (record mode 2, database); uPeriod is the length
  // of a record set in hours, any number of them (the dialog offers 2, 4,
  // 8, 16 and 24; 0 counts as 1; a period whose current window would end
  // after 9999-12-31 23:59:59 is refused); a new record set's window
  // starts at the time of this call, or of a record that no kept window
  // holds, and lasts uPeriod hours. uFileNum is the number of record sets
  // to keep (0 or above 1000 means 1000, and 1000 means that none is
  // deleted automatically). TRUE on success, else FALSE with the reason in
  // strError.
  int InitializeData(CString strSavePath, CString strPrefix, UINT uSaveType, UINT uPeriod, UINT uFileNum,
                     CString& strError);
  // Appends one record to the record set whose time window holds its time.
  // TRUE on success, else FALSE with the reason in strError. File and
  // data-access failures outside the store's own checks are raised
  // (OrdellaExceptions.h): CFileException*, to be deleted with Delete(),
  // and ado::_com_error. nTagType is 1 to 4 (kTagBool...kTagString); a
  // record of another type is kept without its type and value: in text
  // mode a line of the two names only, in database mode a row of the names
  // and the time with no type and the value columns' defaults.
  // In database mode TRUE means that the row is in the database or in the
  // local spool, and from the spool it will be in the database, across
  // restarts and crashes of the host (README, "Store and forward"); FALSE
  // means that it will not be: a value the database cannot store, or the
  // spool full. The call never waits on the database: a worker thread
  // forwards the spool. strError may also carry, once, news of the worker:
  // the database went away (how many rows wait), came back, or refused rows
  // at commit (written to the spool's rejected.csv with its reason).
  int AddFields(CExtractInfo& info, CString& strError);
  // Waits up to uWaitMs for what was accepted to be stored: in database
  // mode until every row is committed to the database; in text mode the
  // buffered lines go to the file. TRUE when it is; else FALSE with how
  // many rows still wait in strError (they are not lost).
  int Flush(UINT uWaitMs, CString& strError);
  // Writes what is pending and ends recording; TRUE, or else it raises.
  // Text mode: the buffered lines go to the file; when the file refuses
  // them (a full disk, its folder gone and not to be made) CFileException*
  // is raised and the lines stay buffered with the store still recording,
  // so that a later Close can write them. Database mode: it waits for the
  // spool to drain for at most the connection string's Close Wait (seconds,
  // default 5); rows still waiting then stay in the spool and the next
  // InitializeData with the same connection string and prefix forwards
  // them; a spool that cannot make its rows durable raises ado::_com_error
  // saying how many, and the store is closed. A store never initialised, or
  // closed already, returns TRUE. Destroying the last facade of a store
  // closes it and traces what that raises instead.
  int Close();
  // The password a connection test captured in the last accepted dialog.
  CString GetSQLPassword();
  // Shows the settings dialog filled from the five values; on OK writes the
  // chosen values back and returns TRUE; else FALSE with the five values
  // untouched: on cancel, and when no dialog can be shown (no display, or
  // the dialogs' library libordella-ui is not installed beside this one).
  // GetLastError tells these apart.
  int SetKRB(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum);
  // The current record set: the file's full path (text) or the table name
  // (database); empty when there is none.
  CString GetTableName();

  // What GetLastError says the last call came to.
  enum LastError {
    kOk = 0,               // TRUE (SetKRB: the dialog ended with OK)
    kFailed = 1,           // FALSE; the text is the reason strError got
    kRaised = 2,           // the call raised (the exception says why)
    kCancelled = 3,        // SetKRB: the user cancelled the dialog
    kNoDisplay = 4,        // SetKRB: no display, or none that can be opened
    kNoDialogLibrary = 5,  // SetKRB: libordella-ui is missing or cannot load
  };
  // What the last InitializeData, AddFields, Flush, Close or SetKRB on this
  // store (through any of its facades) came to: a LastError, with the
  // reason in strError (code page 936; empty for kOk and kRaised). kOk
  // before the first of them. Changes nothing else.
  int GetLastError(CString& strError);

 private:
  CKRB* m_pKRB;
};
