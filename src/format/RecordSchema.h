// The table of a database record set: eight columns in this order, each
// written and read by name, with the type and size the store makes it
// with. Names are code page 936 bytes, kept in RecordSchema.cpp so that a
// target built without the code page launcher (a benchmark with spdlog)
// still gets them right. Pure; thread-safe.
#pragma once

// The columns by place: kRecordColumns[kColTime].pszName is "记录时间".
enum RecordColumn : int {
  kColEvent,   // "事件名": the event's name
  kColTag,     // "位号名": the tag's name
  kColType,    // "位号类型": the tag type's text
  kColTime,    // "记录时间": the record time, as kRecordTimeFormat writes it
  kColBool,    // "位号值(布尔型)": "ON"/"OFF", "" for other types
  kColInt,     // "位号值(整型)": the integer, 0 for other types
  kColReal,    // "位号值(实型)": the real, 0 for other types
  kColString,  // "位号值(字符型)": the string, " " for other types
  kColumnCount
};

// A column's type, numbered as the data-access layer numbers them
// (adVarWChar, adInteger, adDouble), which the store checks.
enum class ColumnType : int { kText = 202, kInteger = 3, kReal = 5 };

struct ColumnDef {
  const char* pszName;
  ColumnType type;
  long size;  // characters of a text; the width shown for a number
};

extern const ColumnDef kRecordColumns[kColumnCount];

// The record time as lines, rows and messages write it: "2008.03.18 08:00:05"
// (kRecordTimeText bytes).
constexpr char kRecordTimeFormat[] = "%Y.%m.%d %H:%M:%S";
constexpr int kRecordTimeText = 19;
