// The library's dialog templates, as data: 193 (output settings) and 194
// (database password of the connection test). Static, constant, and ready
// before any constructor of the library runs.
#pragma once

#include "framework/ui/DialogTemplate.h"

extern const DialogTemplate kSetTagToEventFileTemplate;  // 193 "提取输出设置"
extern const DialogTemplate kPasswordTemplate;           // 194 "测试连接"
