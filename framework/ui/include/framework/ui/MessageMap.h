// Message maps: a static table per window class of (message, notification,
// control id, handler), searched from the most derived class to its bases.
// A table lives in static storage and is never changed.
//
//   BEGIN_MESSAGE_MAP(CMyDlg, CDialog)
//     ON_BN_CLICKED(1164, OnBrowse)
//   END_MESSAGE_MAP()
#pragma once

#include "framework/ui/WinTypes.h"

// Lets a window class bind messages to its member functions through constant rows instead of one
// virtual function per message. The declaring macro adds two accessors to the class, the BEGIN and
// END macros define them around a static row array, and the ON_ macros between them each add one
// row. Each table names its base class's accessor, which chains the tables together.
class CWnd;
class CDC;

// Tells which handler pointer of a row is set and with which arguments it must be called.
enum AfxSig : UINT {
  AfxSig_end = 0,
  AfxSig_vv,    // void ()
  AfxSig_vwww,  // void (UINT, UINT, UINT)
  AfxSig_hDu,   // HBRUSH (CDC*, UINT)
};

// The ON_ macros fill exactly one of the three pointers, the one that nSig stands for, and leave
// the others null.
struct AFX_MSGMAP_ENTRY {
  UINT nMessage;
  UINT nCode;
  UINT nID;
  AfxSig nSig;
  void (CWnd::*pfnVoid)();
  void (CWnd::*pfnKey)(UINT, UINT, UINT);
  HBRUSH (CWnd::*pfnCtlColor)(CDC*, UINT);
};

// The base is held as a function, not a table address, so a table can be set up before its base's
// table exists. No row count is kept; lpEntries runs up to the AfxSig_end row.
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*pfnGetBaseMap)();
  const AFX_MSGMAP_ENTRY* lpEntries;
};

// Leaves the access at private, so members declared after it need their own access label. The
// override requires a base class with a virtual GetMessageMap.
#define DECLARE_MESSAGE_MAP()                       \
 public:                                            \
  static const AFX_MSGMAP* GetThisMessageMap();     \
  const AFX_MSGMAP* GetMessageMap() const override; \
                                                    \
 private:

// The two typedefs are local to the function, and the ON_ macros rely on ThisClass, so they work
// only between this macro and END_MESSAGE_MAP.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    typedef theClass ThisClass;                                                     \
    typedef baseClass TheBaseClass;                                                 \
    static const AFX_MSGMAP_ENTRY _messageEntries[] = {
// The closing row must stay last, as it alone marks the end of the array.
#define END_MESSAGE_MAP()                                                                       \
  { 0, 0, 0, AfxSig_end, nullptr, nullptr, nullptr }                                            \
  }                                                                                             \
  ;                                                                                             \
  static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
  return &messageMap;                                                                           \
  }

#define ON_COMMAND(id, memberFxn)                                                                                  \
  {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), AfxSig_vv, static_cast<void (CWnd::*)()>(&ThisClass::memberFxn), \
   nullptr,    nullptr},
// The static_cast rejects a handler whose signature is not void (), and the row ends in its own
// comma, so entries need no separator. ON_BN_CLICKED(1164, OnBrowse) becomes WM_COMMAND,
// BN_CLICKED, 1164, AfxSig_vv and OnBrowse as pfnVoid.
#define ON_CONTROL(code, id, memberFxn)                  \
  {WM_COMMAND,                                           \
   static_cast<UINT>(code),                              \
   static_cast<UINT>(id),                                \
   AfxSig_vv,                                            \
   static_cast<void (CWnd::*)()>(&ThisClass::memberFxn), \
   nullptr,                                              \
   nullptr},
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)

// A notification that the control handles itself; its parent does not see it.
#define ON_CONTROL_REFLECT(code, memberFxn)              \
  {WM_REFLECT_BASE + WM_COMMAND,                         \
   static_cast<UINT>(code),                              \
   0,                                                    \
   AfxSig_vv,                                            \
   static_cast<void (CWnd::*)()>(&ThisClass::memberFxn), \
   nullptr,                                              \
   nullptr},
// Takes no handler name: the class must have a CtlColor member with this exact signature. Adding
// WM_REFLECT_BASE keeps the row distinct from one for plain WM_CTLCOLOR.
#define ON_WM_CTLCOLOR_REFLECT()  \
  {WM_REFLECT_BASE + WM_CTLCOLOR, \
   0,                             \
   0,                             \
   AfxSig_hDu,                    \
   nullptr,                       \
   nullptr,                       \
   static_cast<HBRUSH (CWnd::*)(CDC*, UINT)>(&ThisClass::CtlColor)},
#define ON_WM_CHAR() \
  {WM_CHAR, 0, 0, AfxSig_vwww, nullptr, static_cast<void (CWnd::*)(UINT, UINT, UINT)>(&ThisClass::OnChar), nullptr},
#define ON_WM_KEYDOWN()                                                                                          \
  {WM_KEYDOWN, 0, 0, AfxSig_vwww, nullptr, static_cast<void (CWnd::*)(UINT, UINT, UINT)>(&ThisClass::OnKeyDown), \
   nullptr},
