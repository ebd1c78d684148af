// The store's database-mode branches: listing and continuing tables, making
// and pruning them, and writing rows with their commit points.
#include <cstdlib>
#include <cstring>

#include "KRB.h"
#include "RecordSetRules.h"

using ado::_com_error;
using ado::_variant_t;

namespace {

const int kTableFull = 10000;
const int kCommitEachRow = 9999;
const int kBatch = 100;

struct ColumnDef {
  ado::DataTypeEnum type;
  long size;
};
const ColumnDef kSchema[8] = {{ado::adVarWChar, 50}, {ado::adVarWChar, 30}, {ado::adVarWChar, 10},
                              {ado::adVarWChar, 25}, {ado::adVarWChar, 25}, {ado::adInteger, 15},
                              {ado::adDouble, 20},   {ado::adVarWChar, 50}};

CString ErrorText(const char* format, const _com_error& e) {
  CString text;
  text.Format(format, static_cast<LPCTSTR>(e.Source()), static_cast<LPCTSTR>(e.Description()));
  return text;
}

}  // namespace

int CKRB::ListTables(const CString& strSavePath, const CString& strPrefix, CString& strError) {
  try {
    m_pConnection.CreateInstance();
    m_pCatalog.CreateInstance();
    m_pConnection->Open(strSavePath, CString(), CString(), ado::adOptionUnspecified);
    m_pCatalog->PutActiveConnection(m_pConnection);
    m_csPrefix = strPrefix;
    ado::TablesPtr tables = m_pCatalog->GetTables();
    const long n = tables->GetCount();
    // The catalog is walked with a 16-bit index.
    for (short i = 0; i < n && i >= 0; ++i) {
      const CString name = tables->GetItem(i)->GetName();
      TableInfo info;
      if (!AnalyseTableName(name, info)) continue;
      info.csTableName = name;
      TRACE("\n 20080318 CKRB.InitializeData AnalyseTableName TableName=%s", static_cast<LPCTSTR>(name));
      info.uTableNo = static_cast<UINT>(std::atoi(name.Right(3)));
      m_aryTableInfo.Add(info);
      TRACE("\n20080401 Line %d m_aryTableInfo.Add(%s)", __LINE__, static_cast<LPCTSTR>(name));
    }
  } catch (const _com_error& e) {
    strError = ErrorText(" Source :  %s description : %s  ", e);
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    TRACE("20080318 Error 1: %s\n", static_cast<LPCTSTR>(strError));
    return FALSE;
  }
  return TRUE;
}

int CKRB::ContinueTable(CTime tNow, CString& strError) {
  const INT_PTR chosen = FindCoveringTable(m_aryTableInfo, tNow);
  if (chosen < 0) return -1;

  const TableInfo entry = m_aryTableInfo[chosen];
  m_tStart = entry.tStart;
  m_tEnd = entry.tEnd;
  m_lTableNo = static_cast<LONG>(entry.uTableNo);

  if (ado::TablePtr table = FindTable(entry.csTableName)) {
    m_pTable = table;
    m_csCurTable = table->GetName();
    return TRUE;
  }
  // The table went away between the listing and now.
  strError.Format("记录集表%s已不存在", static_cast<LPCTSTR>(entry.csTableName));
  TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
  return FALSE;
}

int CKRB::CreateTable(const CString& name, CString& strError) {
  if (m_pRecordset) {
    m_pRecordset->Close();
    m_pRecordset = nullptr;
  }
  try {
    m_pTable = nullptr;
    m_pTable.CreateInstance();
    m_pTable->PutName(name);
    ado::ColumnsPtr columns = m_pTable->GetColumns();
    for (int i = 0; i < 8; ++i) columns->Append(m_aryColumnName[i], kSchema[i].type, kSchema[i].size);
    m_pCatalog->GetTables()->Append(m_pTable);
  } catch (const _com_error& e) {
    strError = ErrorText(" Source :  %s description : %s ", e);
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    TRACE("20080318 Error 2: %s\n", static_cast<LPCTSTR>(strError));
    return 0;
  }
  return 1;
}

void CKRB::PruneTables(INT_PTR current, CString& strError) {
  TRACE("\n20080318 CKRB.AddTable: m_aryTableInfo %d > m_uFileNum %d Del",
        static_cast<int>(m_aryTableInfo.GetSize()), static_cast<int>(m_uFileNum));
  const INT_PTR chosen = ChooseTableToPrune(m_aryTableInfo, current);
  if (chosen < 0) return;
  const CString target = m_aryTableInfo[chosen].csTableName;
  TRACE("\n20080318 CKRB.AddTable: m_aryTableInfo[%d].csTableName=%s Del", static_cast<int>(chosen),
        static_cast<LPCTSTR>(target));
  ado::TablesPtr tables = m_pCatalog->GetTables();
  const long n = tables->GetCount();
  for (short j = 0; j < n && j >= 0; ++j) {
    const CString name = tables->GetItem(j)->GetName();
    TRACE("\n20080318 CKRB.AddTable: Index %d pTable=%s", static_cast<int>(j), static_cast<LPCTSTR>(name));
    if (name != target) continue;
    TRACE("\n20080318 CKRB.AddTable: Same csTableName, %d", static_cast<int>(j));
    try {
      tables->Delete(j);
      TRACE("\n20080401 Line %d m_aryTableInfo.RemoveAt(%d) %s", __LINE__, static_cast<int>(chosen),
            static_cast<LPCTSTR>(target));
      m_aryTableInfo.RemoveAt(chosen);
      TRACE("\n DeleteTable at %d\n", static_cast<int>(chosen));
    } catch (const _com_error& e) {
      strError = ErrorText(" Source :  %s description : %s ", e);
      TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
      TRACE("20080318 Error 3: %s\n", static_cast<LPCTSTR>(strError));
    }
    break;
  }
}

ado::TablePtr CKRB::FindTable(const CString& name) {
  // Listed afresh: a table dropped behind the store's back is seen as gone.
  // The catalog is walked with a 16-bit index.
  ado::TablesPtr tables = m_pCatalog->GetTables();
  const long n = tables->GetCount();
  for (short i = 0; i < n && i >= 0; ++i) {
    ado::TablePtr table = tables->GetItem(i);
    if (table->GetName() == name) return table;
  }
  return ado::TablePtr();
}

int CKRB::SwitchToTable(const TableInfo& entry) {
  ado::TablePtr found = FindTable(entry.csTableName);
  if (!found) return 0;
  if (m_pRecordset) {
    m_pRecordset->Update();
    m_pRecordset->Close();
    m_pRecordset = nullptr;
    m_nAddCount = 0;
  }
  m_pTable = found;
  m_csCurTable = m_pTable->GetName();
  return 1;
}

int CKRB::WriteRow(const CExtractInfo& info, CString& strError) {
  bool rowStarted = false;
  bool committing = false;
  try {
    if (!m_pRecordset) {
      m_pRecordset.CreateInstance();
      m_pRecordset->Open(m_pTable->GetName(), m_pConnection, ado::adOpenStatic, ado::adLockOptimistic,
                         ado::adCmdTable);
    }
    if (m_pRecordset->GetRecordCount() >= kTableFull) {
      InterlockedIncrement(&m_lTableNo);
      TRACE("CKRB::AddFields New Table \n");
      AddTable(m_tStart, strError);
      if (m_pRecordset) m_pRecordset->Close();
      m_pRecordset.CreateInstance();
      m_pRecordset->Open(m_pTable->GetName(), m_pConnection, ado::adOpenStatic, ado::adLockOptimistic,
                         ado::adCmdTable);
    }

    m_pRecordset->AddNew();
    rowStarted = true;
    ado::FieldsPtr fields = m_pRecordset->GetFields();
    const auto put = [&](int column, const _variant_t& v) { fields->GetItem(m_aryColumnName[column])->PutValue(v); };
    put(0, info.csEventName);
    put(1, info.csTagName);
    put(5, 0);
    put(6, 0.0);
    put(7, " ");
    switch (info.nTagType) {
      case 1:
        put(2, "布尔型    ");
        put(4, info.bValue ? "ON" : "OFF");
        break;
      case 2:
        put(2, "整型      ");
        put(5, info.nValue);
        put(4, "");
        break;
      case 3:
        put(2, "实型");
        put(6, info.dValue);
        put(4, "");
        break;
      case 4:
        put(2, "字符型");
        put(7, info.csValue);
        put(4, "");
        break;
      default:
        break;
    }
    char timeText[20];
    m_timeFormat.Format(info.tRecord.GetTime(), timeText);
    timeText[19] = '\0';
    put(3, timeText);
    rowStarted = false;

    TRACE("RC: %d, ", static_cast<int>(m_pRecordset->GetRecordCount()));
    ++m_nAddCount;
    committing = true;
    if (m_pRecordset->GetRecordCount() >= kCommitEachRow) {
      m_pRecordset->Update();
      m_nAddCount = 0;
    }
    if (m_nAddCount == kBatch) {
      m_pRecordset->Update();
      m_nAddCount = 0;
    }
  } catch (const _com_error& e) {
    strError = ErrorText("CKRB::AddFields Source :  %s description : %s ", e);
    TRACE("Error: %s\n", static_cast<LPCTSTR>(strError));
    TRACE("20080318 Error 4: %s\n", static_cast<LPCTSTR>(strError));
    // A row refused while its values were put must not ride into the next
    // commit half filled.
    if (rowStarted && m_pRecordset) {
      try {
        m_pRecordset->CancelUpdate();
      } catch (const _com_error&) {
      }
    }
    // A failed commit has still handled its batch (every row but the refused
    // one is stored); counting on from there would skip the next commit.
    if (committing) m_nAddCount = 0;
    return 0;
  }
  return 1;
}

void CKRB::CloseDatabase() {
  if (m_pRecordset) {
    m_pRecordset->Update();
    TRACE("\n Quit End Update \n");
    m_nAddCount = 0;
    m_pRecordset->Close();
    m_pRecordset = nullptr;
  }
  m_pTable = nullptr;
  m_pCatalog = nullptr;
  if (m_pConnection) {
    ado::ConnectionPtr connection = m_pConnection;
    m_pConnection = nullptr;
    if (connection->GetState() == ado::adStateOpen) connection->Close();
  }
}

void CKRB::CloseBinding() {
  // What a failed InitializeData or Close left behind goes without further
  // calls to the database.
  if (m_pRecordset) {
    m_pRecordset->Close();
  }
  m_pRecordset = nullptr;
  m_pTable = nullptr;
  m_pCatalog = nullptr;
  m_pConnection = nullptr;
  if (m_fileRecord.IsOpen()) m_fileRecord.Close();
}
