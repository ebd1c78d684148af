// The retry of a batch of which the database refused a row: the rows again,
// one by one in one transaction, each behind a savepoint, so that only the
// refused rows stay out and the others go in. The providers that send a
// batch as one statement (PostgreSQL's COPY, ODBC's parameter arrays) call
// it with their own steps, as callables, so that no step is a virtual call.
#pragma once

#include <optional>
#include <vector>

#include "Provider.h"

namespace ado {

// The steps:
//   begin()          starts the transaction; returns its guard, whose
//                    Commit() commits and whose destructor rolls back what
//                    was not committed.
//   savepoint(sql)   runs "SAVEPOINT ordella_row" or "RELEASE SAVEPOINT
//                    ordella_row"; throws when it fails.
//   executeRow(r, firstRefusal)
//                    stores row r: true; false when the database refused
//                    the row for its values, after putting the refusal into
//                    firstRefusal if that is still empty; throws for any
//                    other failure.
//   rollbackTo()     back to the savepoint after a refusal: true; false
//                    when the driver had ended the whole transaction itself.
//   finish()         runs last in the transaction, before its commit (the
//                    progress mark); throws when it fails.
// A transaction that the driver ended starts again without the rows known
// to be refused; each round knows one refused row more, so it ends.
template <typename Begin, typename Savepoint, typename ExecuteRow, typename RollbackTo, typename Finish>
InsertResult InsertRowByRow(size_t rows, Begin begin, Savepoint savepoint, ExecuteRow executeRow, RollbackTo rollbackTo,
                            Finish finish) {
  std::vector<bool> refused(rows, false);
  std::optional<_com_error> firstRefusal;
  for (;;) {
    InsertResult result;
    bool restart = false;
    auto tx = begin();
    for (size_t r = 0; r < rows && !restart; ++r) {
      if (refused[r]) {
        result.refusedRows.push_back(r);
        continue;
      }
      savepoint("SAVEPOINT ordella_row");
      if (executeRow(r, firstRefusal)) {
        savepoint("RELEASE SAVEPOINT ordella_row");
        ++result.stored;
        continue;
      }
      refused[r] = true;
      result.refusedRows.push_back(r);
      restart = !rollbackTo();
    }
    if (restart) continue;  // the guard rolls back what is left
    finish();
    tx.Commit();
    result.refused = std::move(firstRefusal);
    return result;
  }
}

}  // namespace ado
