// CSimulatedPlant: a small plant of boolean, integer, real and string tags
// that yields records in turn, the time advancing by a fixed step. Values
// follow the record's index only, so two runs give the same records. Some
// names and values are Chinese, and two names are long enough to be cut in
// the record line.
#pragma once

#include <cstdint>

#include "ExtractInfo.h"

class CSimulatedPlant {
 public:
  CSimulatedPlant(CTime tStart, int64_t nStepSeconds) : m_tStart(tStart), m_nStep(nStepSeconds) {}

  // Fills info with record number nIndex (0-based) at tStart + nIndex * step.
  void Record(int64_t nIndex, CExtractInfo& info) const;

 private:
  CTime m_tStart;
  int64_t m_nStep;
};
