// Dialog templates 193 and 194. Language Chinese (PRC), font 宋体 9 point;
// positions and sizes in dialog units.
#include "Dialogs.h"

#include "Resource.h"

namespace {

// Every control below adds its own bits to these two; without WS_VISIBLE a control would be
// created hidden.
constexpr DWORD kChild = WS_CHILD | WS_VISIBLE;
// DS_SETFONT says that a template carries a font, so the face and point size given in both
// templates belong with it. Dialog units scale with that font: changing it resizes the whole
// layout.
constexpr DWORD kDialogStyle = DS_MODALFRAME | DS_SETFONT | WS_POPUP | WS_CAPTION | WS_SYSMENU;
// A Windows language id: primary language 0x04 (Chinese) plus sublanguage 2 shifted left by 10
// bits, 0x0800 + 0x04 = 0x0804.
constexpr WORD kChinesePrc = 0x0804;

// Order matters here: it sets the tab order and the radio groups. A group runs from one WS_GROUP
// to the next, so the five periods exclude each other and end at the label "记录方式：", whose WS_GROUP
// keeps them apart from the text/database pair. A radio button inserted elsewhere would join the
// wrong group. The OK button has an id of its own, not IDOK.
constexpr DialogControlTemplate kSettingsControls[] = {
    {IDC_BUTTON_OK, ControlKind::kDefPushButton, "确定", 210, 174, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDC_STATIC, ControlKind::kGroupBox, "数据提取设置", 13, 10, 257, 157, kChild | BS_GROUPBOX},
    {IDC_STATIC, ControlKind::kLabel, "记录周期：", 33, 31, 41, 8, kChild | SS_LEFT},
    {IDC_RADIO_2HOURS, ControlKind::kRadioButton, "2小时", 102, 30, 36, 10,
     kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {IDC_RADIO_4HOURS, ControlKind::kRadioButton, "4小时", 151, 30, 36, 10, kChild | BS_AUTORADIOBUTTON},
    {IDC_RADIO_8HOURS, ControlKind::kRadioButton, "8小时", 200, 30, 36, 10, kChild | BS_AUTORADIOBUTTON},
    {IDC_RADIO_16HOURS, ControlKind::kRadioButton, "16小时", 102, 46, 40, 10, kChild | BS_AUTORADIOBUTTON},
    {IDC_RADIO_24HOURS, ControlKind::kRadioButton, "24小时", 152, 46, 40, 10, kChild | BS_AUTORADIOBUTTON},
    {IDC_STATIC, ControlKind::kLabel, "记录方式：", 33, 79, 41, 8, kChild | SS_LEFT | WS_GROUP},
    {IDC_RADIO_TEXT, ControlKind::kRadioButton, "文本方式", 102, 78, 48, 10,
     kChild | BS_AUTORADIOBUTTON | WS_GROUP | WS_TABSTOP},
    {IDC_RADIO_DATABASE, ControlKind::kRadioButton, "数据库方式", 152, 78, 56, 10, kChild | BS_AUTORADIOBUTTON},
    {IDC_STATIC, ControlKind::kLabel, "数据保存路径：", 33, 103, 57, 8, kChild | SS_LEFT | WS_GROUP},
    {IDC_EDIT_SAVEPATH, ControlKind::kEdit, nullptr, 92, 100, 107, 13,
     kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {IDC_BROWSE, ControlKind::kPushButton, "?", 199, 100, 13, 13, kChild | BS_PUSHBUTTON | WS_TABSTOP},
    {IDC_TESTCONNECT, ControlKind::kPushButton, "测试连接", 215, 100, 41, 13, kChild | BS_PUSHBUTTON | WS_TABSTOP},
    {IDC_STATIC, ControlKind::kLabel, "记录集前缀：", 33, 126, 49, 8, kChild | SS_LEFT},
    {IDC_EDIT_PREFIX, ControlKind::kEdit, nullptr, 92, 122, 107, 13, kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {IDC_STATIC, ControlKind::kLabel, "(1~10个英文字母)", 200, 124, 65, 8, kChild | SS_LEFT},
    {IDC_CHECK_AUTODELETE, ControlKind::kCheckBox, "自动删除旧记录集", 34, 147, 80, 10,
     kChild | BS_AUTOCHECKBOX | WS_TABSTOP},
    {IDC_EDIT_KEEPNUM, ControlKind::kEdit, nullptr, 135, 144, 46, 14, kChild | ES_AUTOHSCROLL | WS_BORDER | WS_TABSTOP},
    {IDC_STATIC_KEEPUNIT, ControlKind::kLabel, "个", 185, 147, 9, 8, kChild | SS_LEFT},
};

// Unlike the settings dialog, the button here carries the standard IDOK. It comes before the edit
// field, so it is also first in the tab order.
constexpr DialogControlTemplate kPasswordControls[] = {
    {IDOK, ControlKind::kDefPushButton, "确定", 65, 53, 50, 14, kChild | BS_DEFPUSHBUTTON | WS_TABSTOP},
    {IDC_STATIC, ControlKind::kLabel, "密码：", 14, 30, 25, 8, kChild | SS_LEFT},
    {IDC_STATIC, ControlKind::kLabel, "请输入数据库密码", 58, 9, 65, 8, kChild | SS_LEFT},
    // No ES_AUTOHSCROLL: the password can be no longer than the field is wide.
    {IDC_EDIT_PASSWORD, ControlKind::kEdit, nullptr, 41, 28, 125, 14, kChild | ES_PASSWORD | WS_BORDER | WS_TABSTOP},
};

}  // namespace

// The extern declaration in Dialogs.h gives this constant external linkage; constexpr alone would
// keep it local to this file. The second 193 is the height, unrelated to the equal dialog id. The
// count is computed, so it follows any change to the array.
constexpr DialogTemplate kSetTagToEventFileTemplate = {
    IDD_SETTAGTOEVENTFILE_DIALOG,
    "提取输出设置",
    "宋体",
    9,
    282,
    193,
    kDialogStyle,
    kChinesePrc,
    kSettingsControls,
    static_cast<int>(sizeof kSettingsControls / sizeof kSettingsControls[0])};

// Height 73 leaves 6 units below the button, which ends at 53 + 14 = 67.
constexpr DialogTemplate kPasswordTemplate = {IDD_PASSWORD_DIALOG,
                                              "测试连接",
                                              "宋体",
                                              9,
                                              182,
                                              73,
                                              kDialogStyle,
                                              kChinesePrc,
                                              kPasswordControls,
                                              static_cast<int>(sizeof kPasswordControls / sizeof kPasswordControls[0])};
