/*
 * Rewrites a message part by part, dropping a leading class-and-call name and folding a source and
 * its description into "source: description", then joins the parts again in their order.
 */
#include "LibraryText.h"

namespace {

bool IsNamePart(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

void Trim(std::string& s) {
  const size_t first = s.find_first_not_of(' ');
  if (first == std::string::npos) {
    s.clear();
    return;
  }
  s.erase(0, first);
  s.erase(s.find_last_not_of(' ') + 1);
}

}  // namespace

std::string LibraryText(std::string text) {
  // Each part of a text joined by "; " is read on its own.
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t end = text.find("; ", from);
    std::string part = text.substr(from, end == std::string::npos ? std::string::npos : end - from);
    if (part.compare(0, 6, "CKRB::") == 0) {
      size_t at = 6;
      while (at < part.size() && IsNamePart(part[at])) ++at;
      part.erase(0, at);
    }
    Trim(part);
    static const char kSource[] = "Source :  ";
    static const char kDescription[] = " description : ";
    const size_t s = part.find(kSource);
    // The description is sought from the source on, so d is found only when both stand in that
    // order.
    const size_t d = s == std::string::npos ? s : part.find(kDescription, s);
    if (d != std::string::npos) {
      std::string head = part.substr(0, s);
      // sizeof counts the closing zero byte too: kSource has 10 characters and a sizeof of 11.
      std::string source = part.substr(s + sizeof kSource - 1, d - s - (sizeof kSource - 1));
      std::string rest = part.substr(d + sizeof kDescription - 1);
      Trim(head);
      Trim(source);
      Trim(rest);
      if (!source.empty()) rest = source + ": " + rest;
      part = head.empty() ? rest : head + " " + rest;
    }
    // An empty first part leaves no separator at the front.
    if (!out.empty()) out += "; ";
    out += part;
    if (end == std::string::npos) break;
    from = end + 2;
  }
  return out;
}
