// What the sample host shows of the library's texts: no class names, and a
// database's message as "source: message".
#include <gtest/gtest.h>

#include <string>

#include "LibraryText.h"

namespace {

// The rows fix where a "CKRB::" name is dropped: at the start of the text and again after "; ", so
// two joined errors become "a; PostgreSQL: b". Inside quotes it stays, since there it is part of a
// record set's name. Outer blanks go too, and empty text stays empty.
TEST(LibraryText, ClassNamesAndTheDatabaseWrappingGo) {
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"CKRB::AddFields Source :  PostgreSQL description : server closed the connection (616x)",
       "PostgreSQL: server closed the connection (616x)"},
      {"CKRB::AddFields 2 rows refused, in /s/rejected.csv: Source :  SQLite description : CHECK failed",
       "2 rows refused, in /s/rejected.csv: SQLite: CHECK failed"},
      {"CKRB::InitializeData Source :  ODBC MariaDB description : Access denied ", "ODBC MariaDB: Access denied"},
      {"CKRB::AddFields a; CKRB::AddFields Source :  PostgreSQL description : b", "a; PostgreSQL: b"},
      {" Source :  SQLite description : locked ", "SQLite: locked"},
      {"CKRB::Flush 3 rows wait", "3 rows wait"},
      {"the record set 'CKRB::x' is gone", "the record set 'CKRB::x' is gone"},
      {"", ""},
  };
  // EXPECT rather than ASSERT lets the remaining rows run after a mismatch; the raw input is
  // printed because the rows carry no name.
  for (const auto& c : kCases) EXPECT_EQ(c.want, LibraryText(c.text)) << c.text;
}

}  // namespace
