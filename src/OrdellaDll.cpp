// The facade: one store per facade, shared by its copies, forwarded to
// unchanged.
#include "OrdellaDll.h"

#include "KRB.h"

namespace {

// A call that raises leaves kRaised behind.
void BeginCall(CKRB* pKRB) {
  pKRB->m_nLastError = COrdellaDll::kRaised;
  pKRB->m_csLastError.Empty();
}

// Any nonzero result counts as success and is handed back unchanged; strError is copied only on
// failure, so after a success the text stays empty from BeginCall.
int EndCall(CKRB* pKRB, int nResult, const CString& strError) {
  if (nResult) {
    pKRB->m_nLastError = COrdellaDll::kOk;
  } else {
    pKRB->m_nLastError = COrdellaDll::kFailed;
    pKRB->m_csLastError = strError;
  }
  return nResult;
}

}  // namespace

// Nothing is counted here: the destructor deletes when its decrement reaches 0, so a new CKRB must
// start with a count of 1.
COrdellaDll::COrdellaDll() : m_pKRB(new CKRB()) {}

COrdellaDll::COrdellaDll(const COrdellaDll& other) : m_pKRB(other.m_pKRB) {
  InterlockedIncrement(&m_pKRB->m_lFacadeRefs);
}

COrdellaDll& COrdellaDll::operator=(const COrdellaDll& other) {
  // Equal stores cover self-assignment and two copies of one facade; the count is then already
  // right.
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
  BeginCall(m_pKRB);
  // EndCall takes strError by reference, so it sees the text the store's call left there, whatever
  // the order of argument evaluation.
  return EndCall(m_pKRB, m_pKRB->InitializeData(strSavePath, strPrefix, uSaveType, uPeriod, uFileNum, strError),
                 strError);
}

// A host hands over each record once and expects one line or row for it.
int COrdellaDll::AddFields(CExtractInfo& info, CString& strError) {
  BeginCall(m_pKRB);
  return EndCall(m_pKRB, m_pKRB->AddFields(info, strError), strError);
}

int COrdellaDll::Flush(UINT uWaitMs, CString& strError) {
  BeginCall(m_pKRB);
  return EndCall(m_pKRB, m_pKRB->Flush(uWaitMs, strError), strError);
}

int COrdellaDll::Close() {
  BeginCall(m_pKRB);
  m_pKRB->Close();
  return EndCall(m_pKRB, TRUE, CString());
}

CString COrdellaDll::GetSQLPassword() { return m_pKRB->GetSQLPassword(); }

int COrdellaDll::SetKRB(CString& strSavePath, CString& strPrefix, UINT& uSaveType, UINT& uPeriod, UINT& uFileNum) {
  BeginCall(m_pKRB);
  // EndCall would replace kCancelled, kNoDisplay or kNoDialogLibrary with plain kFailed.
  return m_pKRB->SetKRB(strSavePath, strPrefix, uSaveType, uPeriod, uFileNum);  // notes why itself
}

CString COrdellaDll::GetTableName() { return m_pKRB->GetTableName(); }

int COrdellaDll::GetLastError(CString& strError) {
  // Without BeginCall, reading changes nothing and can be repeated; the answer is for the last
  // recorded call through any copy sharing this store.
  strError = m_pKRB->m_csLastError;
  return m_pKRB->m_nLastError;
}
