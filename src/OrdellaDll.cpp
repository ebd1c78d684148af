// The facade: one store per facade, shared by its copies, forwarded to
// unchanged.
#include "OrdellaDll.h"

#include "KRB.h"

COrdellaDll::COrdellaDll() : m_pKRB(new CKRB()) {}

COrdellaDll::COrdellaDll(const COrdellaDll& other) : m_pKRB(other.m_pKRB) {
  InterlockedIncrement(&m_pKRB->m_lFacadeRefs);
}

COrdellaDll& COrdellaDll::operator=(const COrdellaDll& other) {
  if (m_pKRB != other.m_pKRB) {
    InterlockedIncrement(&other.m_pKRB->m_lFacadeRefs);
    if (InterlockedDecrement(&m_pKRB->m_lFacadeRefs) == 0) delete m_pKRB;
    m_pKRB = other.m_pKRB;
  }
  return *this;
}

COrdellaDll::~COrdellaDll() {
  if (InterlockedDecrement(&m_pKRB->m_lFacadeRefs) == 0) delete m_pKRB;
}

int COrdellaDll::InitializeData(CString strSavePath, CString strPrefix, UINT uSaveType, UINT uPeriod, UINT uFileNum,
                                CString& strError) {
  return m_pKRB->InitializeData(strSavePath, strPrefix, uSaveType, uPeriod, uFileNum, strError);
}

// A host hands over each record once and expects one line or row for it.
int COrdellaDll::AddFields(CExtractInfo& info, CString& strError) { return m_pKRB->AddFields(info, strError); }

int COrdellaDll::Flush(UINT uWaitMs, CString& strError) { return m_pKRB->Flush(uWaitMs, strError); }

int COrdellaDll::Close() {
  m_pKRB->Close();
  return TRUE;
}

CString COrdellaDll::GetSQLPassword() { return m_pKRB->GetSQLPassword(); }

int COrdellaDll::SetKRB(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum) {
  return m_pKRB->SetKRB(strSavePath, strPrefix, uSaveType, uPeriod, uFileNum);
}

CString COrdellaDll::GetTableName() { return m_pKRB->GetTableName(); }
