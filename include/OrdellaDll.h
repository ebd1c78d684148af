// COrdellaDll: the library's one export. A host makes one facade per store,
// optionally lets the user choose the settings (SetKRB), starts recording
// with InitializeData, hands every record to AddFields and ends with Close.
// Copies of a facade drive the same store, which is destroyed with the last
// of them. Calls on one store must not overlap; stores with folders or
// prefixes of their own may record on threads of their own at once.
#pragma once

#include "framework/String.h"
#include "framework/Types.h"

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
  // of a record set in hours; uFileNum the number of record sets to keep
  // (0 or above 1000 means 1000). TRUE on success, else FALSE with the
  // reason in strError.
  int InitializeData(CString strSavePath, CString strPrefix, UINT uSaveType, UINT uPeriod, UINT uFileNum,
                     CString& strError);
  // Appends one record to the record set whose window holds its time.
  // TRUE on success, else FALSE with the reason in strError. File and
  // data-access failures outside the store's own checks arrive as the
  // framework's exceptions (CFileException*, _com_error).
  int AddFields(CExtractInfo& info, CString& strError);
  // Writes what is pending and ends recording; always TRUE.
  int Close();
  // The password a connection test captured in the last accepted dialog.
  CString GetSQLPassword();
  // Shows the settings dialog filled from the five values; on OK writes the
  // chosen values back and returns TRUE; on cancel returns FALSE.
  int SetKRB(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum);
  // The current record set: the file's full path (text) or the table name
  // (database); empty when there is none.
  CString GetTableName();

 private:
  CKRB* m_pKRB;
};
