// CellText: a cell's text, kept in the cell itself when it is short, and
// CopyShort, the copy of a few bytes that it and the COPY writer are built
// on. Both sit on the path of every value put, so both are inline. Not
// thread-safe: a text belongs to the one row that holds it.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace ado {

// Copies n bytes, n at most 32, as two words of the size that fits (which
// may overlap), with no call and no loop but for n below 4.
[[gnu::always_inline]] inline void CopyShort(char* to, const char* from, size_t n) {
  const auto two = [&](auto word) {
    std::memcpy(&word, from, sizeof word);
    decltype(word) last;
    std::memcpy(&last, from + n - sizeof last, sizeof last);
    std::memcpy(to, &word, sizeof word);
    std::memcpy(to + n - sizeof last, &last, sizeof last);
  };
  struct Half {
    char bytes[16];
  };
  if (n >= 16) return two(Half{});
  if (n >= 8) return two(uint64_t{});
  if (n >= 4) return two(uint32_t{});
  for (size_t i = 0; i < n; ++i) to[i] = from[i];
}

// A cell's text, UTF-8 and NUL-terminated. Texts shorter than kInline
// bytes, which are nearly all a store puts, are kept in the cell itself: a
// cell takes text after text of other lengths (a column's tag names), and
// each is then a copy of a few words, where a string's assign is a call and
// more than a hundred instructions.
class CellText {
 public:
  static constexpr size_t kInline = 32;
  CellText() = default;
  CellText& operator=(std::string_view text) {
    assign(text);
    return *this;
  }
  [[gnu::always_inline]] void assign(std::string_view text) {
    m_size = text.size();
    if (text.size() < kInline) {
      CopyShort(m_inline, text.data(), text.size());
      m_inline[text.size()] = '\0';
    } else {
      m_heap.assign(text);
    }
  }
  const char* data() const { return m_size < kInline ? m_inline : m_heap.data(); }
  // A text shorter than kInline bytes is held in a room of kInline bytes,
  // all of which may be read: a writer copies it as whole words of that
  // room, where the bytes past the text's end are then overwritten.
  bool Inline() const { return m_size < kInline; }
  const char* InlineRoom() const { return m_inline; }
  const char* c_str() const { return data(); }
  size_t size() const { return m_size; }
  bool empty() const { return m_size == 0; }
  std::string_view view() const { return {data(), m_size}; }
  operator std::string_view() const { return view(); }

 private:
  size_t m_size = 0;
  char m_inline[kInline] = {};  // all defined: a writer may read the whole room
  std::string m_heap;           // a text of kInline bytes or more
};

}  // namespace ado
