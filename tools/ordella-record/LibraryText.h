// A text of the library as a user reads it: the library's texts begin with
// the class and call that wrote them ("CKRB::AddFields") and wrap a
// database's message as " Source :  PostgreSQL description : ... ", which
// say nothing to a plant engineer. Pure; safe from any thread.
#pragma once

#include <string>

// "CKRB::AddFields Source :  PostgreSQL description : gone (5行等待写入数据库)"
//   => "PostgreSQL: gone (5行等待写入数据库)";
// "CKRB::AddFields 此行不能保存: full" => "此行不能保存: full";
// "CKRB::AddFields 2行被拒绝: Source :  SQLite description : x" => "2行被拒绝: SQLite: x";
// any other text stays as it is, its blanks at the ends dropped.
std::string LibraryText(std::string text);
