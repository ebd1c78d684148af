/*
 * Builds the text of one SELECT together with the list of values to bind to it. BuildSelect picks
 * the select list, joins the terms of the conditions with AND and adds the ordering. Column names
 * pass through QuoteName, and values through the bind lambda, with '*' patterns first rewritten by
 * PatternFor.
 */
#include "Select.h"

namespace ado {

std::string PatternFor(std::string_view value, bool bGlob) {
  std::string out;
  for (const char c : value) {
    if (bGlob) {
      // GLOB reads '?' and '[' as special, so each is wrapped in a one-character class to match
      // itself; '*' passes unchanged.
      if (c == '?')
        out += "[?]";
      else if (c == '[')
        out += "[[]";
      else
        out += c;
    } else if (c == '*') {
      out += '%';
    } else {
      if (c == '\\' || c == '%' || c == '_') out += '\\';
      out += c;
    }
  }
  return out;
}

namespace {

std::string QuoteName(std::string_view name, const SqlDialect& d, const char* source) {
  if (d.cNameQuote == '"') return QuoteIdentifier(name, source);
  std::string out(1, d.cNameQuote);
  for (const char c : name) {
    if (c == '\0') ThrowError(kErrFail, source, "A name may not hold a NUL character");
    // A quote inside the name is doubled so that it cannot end the name: a`b becomes `a``b`.
    if (c == d.cNameQuote) out += c;
    out += c;
  }
  out += d.cNameQuote;
  return out;
}

}  // namespace

std::string BuildSelect(const SelectQuery& wanted, const std::string& table, const SqlDialect& d, const char* source,
                        std::vector<std::string>& params) {
  params.clear();
  auto bind = [&](std::string value) {
    params.push_back(std::move(value));
    if (d.bBarePlaceholders) return std::string(1, d.cPlaceholder);
    // The size is taken after the push, so the first value gets number 1 and sits at params[0].
    return d.cPlaceholder + std::to_string(params.size());
  };
  const std::string order = wanted.orderBy.empty() ? std::string() : QuoteName(wanted.orderBy, d, source);
  std::string sql = "SELECT ";
  // A summary has three columns in either case; NULLs hold the places of min and max when no order
  // column is given.
  if (!wanted.summary)
    sql += "*";
  else if (order.empty())
    sql += "count(*), NULL, NULL";
  else
    sql += "count(*), min(" + order + d.pszByteOrder + "), max(" + order + d.pszByteOrder + ")";
  sql += " FROM " + table;

  std::string where;
  auto add = [&](const std::string& term) { where += (where.empty() ? " WHERE " : " AND ") + term; };
  for (const SelectQuery::Condition& c : wanted.conditions) {
    const std::string column = QuoteName(c.column, d, source);
    if (c.lowest) add("(" + column + d.pszByteOrder + " >= " + bind(*c.lowest) + ")");
    if (c.highest) add("(" + column + d.pszByteOrder + " <= " + bind(*c.highest) + ")");
    if (c.anyOf.empty()) continue;
    // The exact values first, then the patterns: bound in the order their
    // placeholders stand in the text, which is all that bare "?" have.
    std::string exact, any;
    for (const std::string& v : c.anyOf)
      if (v.find('*') == std::string::npos) exact += (exact.empty() ? "" : ", ") + bind(v);
    for (const std::string& v : c.anyOf) {
      if (v.find('*') == std::string::npos) continue;
      const std::string p = bind(PatternFor(v, d.bGlob));
      any += " OR " + column + (d.bGlob ? " GLOB " + p : " LIKE " + p + " ESCAPE '\\'");
    }
    // With patterns alone, FALSE gives the OR terms something to follow: "a*" on t becomes (FALSE
    // OR `t` GLOB ?1).
    add("(" + (exact.empty() ? std::string("FALSE") : column + " IN (" + exact + ")") + any + ")");
  }
  sql += where;
  if (!wanted.summary) {
    std::string by = order.empty() ? std::string() : order + d.pszByteOrder;
    // The stored order settles ties between equal order values, or is the whole ordering when no
    // column is named.
    if (*d.pszStoredOrder) by += (by.empty() ? "" : ", ") + std::string(d.pszStoredOrder);
    if (!by.empty()) sql += " ORDER BY " + by;
  }
  return sql;
}

}  // namespace ado
