/*
 * Defines the record table's columns; the rows must stay in RecordColumn's order, since its values
 * index this array.
 */
#include "RecordSchema.h"

const ColumnDef kRecordColumns[kColumnCount] = {
    {"事件名", ColumnType::kText, 50},         {"位号名", ColumnType::kText, 30},
    {"位号类型", ColumnType::kText, 10},       {"记录时间", ColumnType::kText, 25},
    {"位号值(布尔型)", ColumnType::kText, 25}, {"位号值(整型)", ColumnType::kInteger, 15},
    {"位号值(实型)", ColumnType::kReal, 20},   {"位号值(字符型)", ColumnType::kText, 50},
};
