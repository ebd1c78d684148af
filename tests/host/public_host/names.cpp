// Names a host may use for its own at global scope, although the framework
// behind the library has names like them: including the public headers must
// leave them free. If one of them came in with the headers, this would not
// compile. The names the interface does use are there, as the header says.
// The conversions of framework/Codepage.h, which OrdellaDll.h points a host
// holding UTF-8 to, bring none either.
#include <type_traits>

#include "ExtractInfo.h"
#include "OrdellaDll.h"
#include "framework/Codepage.h"
#ifdef HOST_ALL_FRAMEWORK_NAMES
#include "framework/Types.h"
#endif

struct HANDLE {
  int fd;
};
struct DWORD {};
struct LONG {};
struct WORD {};
struct BYTE {};
struct TCHAR {};
struct LPCTSTR {};
struct LPTSTR {};
struct LPCSTR {};
struct LPSTR {};
struct COLORREF {};
struct LPARAM {};
struct WPARAM {};
struct LRESULT {};
struct HRESULT {};
struct INT_PTR {};
struct UINT_PTR {};
static int RGB(int r, int g, int b) { return r + g + b; }
static int GetRValue(int c) { return c; }
constexpr int MAX_PATH = 4096;
constexpr int INVALID_HANDLE_VALUE = -1;

// What the interface is declared with.
static_assert(std::is_same_v<BOOL, int>);
static_assert(std::is_same_v<UINT, unsigned int>);
static_assert(TRUE == 1 && FALSE == 0);

int HostNamesInUse() {
  HANDLE h{3};
  return RGB(1, 2, 3) + GetRValue(0) + MAX_PATH + INVALID_HANDLE_VALUE + h.fd;  // 4104
}
