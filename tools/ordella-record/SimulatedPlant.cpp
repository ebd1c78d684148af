#include "SimulatedPlant.h"

#include <cmath>

namespace {

// Literals are compiled to code page 936, as the host's texts are.
struct SimTag {
  const char* pszEvent;
  const char* pszTag;
  int nType;
};

const SimTag kTags[] = {
    {"周期采样", "FIC101.PV", kTagReal},
    {"周期采样", "TI201.PV", kTagReal},
    {"周期采样", "LIC301.PV", kTagInt},
    {"泵启停", "P101.RUN", kTagBool},
    {"阀门动作", "XV102.OPEN", kTagBool},
    {"批次", "BATCH.NO", kTagInt},
    {"工况", "UNIT1.STATE", kTagString},
    // 27 bytes: cut in the record line, where 22 bytes would split a character
    {"周期采样", "1号反应釜出口温度测量值偏差", kTagReal},
    // 47 bytes: over 45, so the record line keeps 42 of them and "...", yet
    // within the 50 characters of the database column
    {"ALARM.R1_OUTLET_TEMPERATURE_HIGH_HIGH_LIMIT_HIT", "TI201.HH", kTagString},
};
constexpr int kTagCount = sizeof kTags / sizeof kTags[0];

const char* const kUnitStates[] = {"正常", "报警", "停车", "开车"};
const char* const kAlarmStates[] = {"高高报警", "恢复正常"};

}  // namespace

void CSimulatedPlant::Record(int64_t nIndex, CExtractInfo& info) const {
  const SimTag& tag = kTags[nIndex % kTagCount];
  const int64_t nRound = nIndex / kTagCount;  // how often every tag has been recorded
  info.csEventName = tag.pszEvent;
  info.csTagName = tag.pszTag;
  info.nTagType = tag.nType;
  info.tRecord = m_tStart + CTimeSpan(nIndex * m_nStep);
  const double x = static_cast<double>(nRound);
  switch (nIndex % kTagCount) {
    case 0:
      info.dValue = 50.0 + 12.5 * std::sin(x / 40.0);
      break;
    case 1:
      info.dValue = 180.0 + 5.0 * std::cos(x / 25.0);
      break;
    case 2:
      info.nValue = static_cast<int>(nRound % 1000) - 100;
      break;
    case 3:
      info.bValue = (nRound / 7) % 2 == 0;
      break;
    case 4:
      info.bValue = (nRound / 13) % 2 == 1;
      break;
    case 5:
      info.nValue = static_cast<int>(20080318 + nRound / 50);
      break;
    case 6:
      info.csValue = kUnitStates[(nRound / 11) % 4];
      break;
    case 7:
      info.dValue = 75.25 - 0.5 * std::sin(x / 9.0);
      break;
    default:
      info.csValue = kAlarmStates[(nRound / 17) % 2];
      break;
  }
}
