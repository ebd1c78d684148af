// A compiler launcher that turns the non-ASCII bytes of plain narrow string
// and character literals into code page 936, written as octal escapes, so
// that the texts of the library are the same bytes whichever compiler builds
// it (GCC and clang alike see only ASCII literals). Sources stay UTF-8.
//
//   cp936-cc <compiler> <arguments...> -o <object> -c <source>
//
// runs the compiler's preprocessor into <object>.ii (with the dependency
// options, so the build still learns the headers), rewrites the literals in
// place, and compiles <object>.ii with the other arguments. A command that
// is not such a compile is run as it is. Prefixed literals (u8, u, U, L) are
// left alone; a raw literal holding non-ASCII bytes becomes a plain one.
#include <errno.h>
#include <iconv.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

int Run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "cp936-cc: cannot run %s: %s\n", argv[0], std::strerror(errno));
    return 127;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsIdent(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'; }

void Octal(std::string& out, unsigned char c) {
  char buf[5];
  std::snprintf(buf, sizeof buf, "\\%03o", c);
  out += buf;
}

class Converter {
 public:
  Converter() : m_cd(iconv_open("CP936", "UTF-8")) {}
  ~Converter() {
    if (m_cd != reinterpret_cast<iconv_t>(-1)) iconv_close(m_cd);
  }
  bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
  // UTF-8 bytes to code page 936 bytes; false for what has no such form.
  bool Convert(const std::string& utf8, std::string& out) {
    iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
    out.assign(utf8.size() * 2 + 4, '\0');
    char* in = const_cast<char*>(utf8.data());
    size_t inLeft = utf8.size();
    char* o = out.data();
    size_t outLeft = out.size();
    if (iconv(m_cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) return false;
    out.resize(out.size() - outLeft);
    return true;
  }

 private:
  iconv_t m_cd;
};

struct Rewriter {
  const std::string& text;
  Converter& converter;
  std::string out;
  std::string file;  // from the last line marker, for messages
  long line = 1;
  bool failed = false;

  void Fail(const std::string& what) {
    std::fprintf(stderr, "%s:%ld: error: %s\n", file.c_str(), line, what.c_str());
    failed = true;
  }

  // Appends the body of a literal (between its quotes), its non-ASCII runs
  // converted. `raw`: the body holds no escapes, so quotes and backslashes
  // are escaped on the way out.
  void Body(const std::string& body, bool raw) {
    for (size_t i = 0; i < body.size();) {
      const unsigned char c = static_cast<unsigned char>(body[i]);
      if (c >= 0x80) {
        size_t j = i;
        while (j < body.size() && static_cast<unsigned char>(body[j]) >= 0x80) ++j;
        std::string bytes;
        if (!converter.Convert(body.substr(i, j - i), bytes)) {
          Fail("a character of a string literal has no code page 936 form");
          return;
        }
        for (char b : bytes) Octal(out, static_cast<unsigned char>(b));
        i = j;
        continue;
      }
      if (!raw && c == '\\' && i + 1 < body.size()) {
        out += body[i];
        out += body[i + 1];
        i += 2;
        continue;
      }
      if (raw) {
        if (c == '"' || c == '\\') {
          out += '\\';
          out += static_cast<char>(c);
        } else if (c == '\n') {
          out += "\\n";
          ++line;
        } else if (c == '\t' || c >= 0x20) {
          out += static_cast<char>(c);
        } else {
          Octal(out, c);
        }
        ++i;
        continue;
      }
      out += static_cast<char>(c);
      ++i;
    }
  }

  static bool HasHigh(const std::string& s) {
    for (char c : s)
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    return false;
  }

  void Rewrite() {
    const size_t n = text.size();
    size_t i = 0;
    bool lineStart = true;
    while (i < n) {
      const char c = text[i];
      if (lineStart && c == '#') {
        // A line marker (# 12 "file" 3) or a directive the preprocessor
        // kept (#pragma): copied as it is; markers tell where we are.
        const size_t end = text.find('\n', i);
        const std::string directive = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
        unsigned long num = 0;
        char name[4096];
        if (std::sscanf(directive.c_str(), "# %lu \"%4095[^\"]\"", &num, name) == 2) {
          line = static_cast<long>(num) - 1;
          file = name;
        }
        out += directive;
        i = end == std::string::npos ? n : end;
        continue;
      }
      if (c == '\n') {
        out += c;
        ++line;
        lineStart = true;
        ++i;
        continue;
      }
      if (c != ' ' && c != '\t') lineStart = false;
      if (c == '"' || c == '\'') {
        // The prefix, if any, stands right before the quote.
        size_t p = i;
        while (p > 0 && IsIdent(text[p - 1])) --p;
        const std::string prefix = text.substr(p, i - p);
        const bool raw = !prefix.empty() && prefix.back() == 'R' && c == '"';
        const std::string encoding = raw ? prefix.substr(0, prefix.size() - 1) : prefix;
        const bool plain = encoding.empty();
        const bool isPrefix = plain || encoding == "u8" || encoding == "u" || encoding == "U" || encoding == "L";
        if (c == '\'' && !isPrefix) {
          // A digit separator (1'000), not a character literal.
          out += c;
          ++i;
          continue;
        }
        size_t bodyStart = i + 1, bodyEnd = 0, after = 0;
        std::string delim;
        if (raw) {
          const size_t open = text.find('(', bodyStart);
          delim = text.substr(bodyStart, open - bodyStart);
          const std::string close = ")" + delim + "\"";
          bodyStart = open + 1;
          bodyEnd = text.find(close, bodyStart);
          after = bodyEnd + close.size();
        } else {
          size_t j = bodyStart;
          while (j < n && text[j] != c) {
            if (text[j] == '\\') ++j;
            ++j;
          }
          bodyEnd = j;
          after = j + 1;
        }
        if (bodyEnd == std::string::npos || bodyEnd > n) {
          out.append(text, i, std::string::npos);
          return;
        }
        const std::string body = text.substr(bodyStart, bodyEnd - bodyStart);
        if (plain && isPrefix && HasHigh(body)) {
          if (raw) out.pop_back();  // the R
          out += c;
          Body(body, raw);
          out += c;
        } else {
          out.append(text, i, after - i);
          for (char b : text.substr(i, after - i))
            if (b == '\n') ++line;
        }
        i = after;
        continue;
      }
      out += c;
      ++i;
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: cp936-cc <compiler> <arguments...>\n");
    return 2;
  }
  std::vector<std::string> args(argv + 1, argv + argc);
  int compile = -1, object = -1;
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "-c") compile = static_cast<int>(i);
    if (args[i] == "-o" && i + 1 < args.size()) object = static_cast<int>(i + 1);
  }
  if (compile < 0 || object < 0 || compile + 1 >= static_cast<int>(args.size())) return Run(args);

  const std::string ii = args[static_cast<size_t>(object)] + ".ii";
  std::vector<std::string> preprocess = args;
  preprocess[static_cast<size_t>(compile)] = "-E";
  preprocess[static_cast<size_t>(object)] = ii;
  if (const int rc = Run(preprocess)) return rc;

  std::string text;
  {
    std::ifstream in(ii, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    text = s.str();
  }
  Converter converter;
  if (!converter.ok()) {
    std::fprintf(stderr, "cp936-cc: iconv knows no CP936\n");
    return 1;
  }
  Rewriter rewriter{text, converter, {}, {}, 1, false};
  rewriter.out.reserve(text.size());
  rewriter.Rewrite();
  if (rewriter.failed) return 1;
  {
    std::ofstream out(ii, std::ios::binary | std::ios::trunc);
    out << rewriter.out;
    if (!out) {
      std::fprintf(stderr, "cp936-cc: cannot write %s\n", ii.c_str());
      return 1;
    }
  }

  // The compile proper: the dependencies are known already, and the source
  // is the rewritten text, so the preprocessor's options go (an -include
  // given again would be included twice).
  static const char* const kWithValue[] = {"-MF",        "-MT", "-MQ", "-I",       "-isystem", "-iquote",
                                           "-idirafter", "-D",  "-U",  "-include", "-imacros"};
  static const char* const kJoined[] = {"-I", "-D", "-U"};
  std::vector<std::string> build;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-MD" || a == "-MMD") continue;
    bool skip = false;
    for (const char* k : kWithValue)
      if (a == k && i + 1 < args.size()) {
        ++i;
        skip = true;
      }
    for (const char* k : kJoined)
      if (a.size() > 2 && a.compare(0, 2, k) == 0) skip = true;
    if (skip) continue;
    if (static_cast<int>(i) == compile + 1) {
      build.push_back(ii);
      continue;
    }
    build.push_back(a);
  }
  const int rc = Run(build);
  if (rc == 0) unlink(ii.c_str());
  return rc;
}
