// Message-map machinery. Each entry names a message (or a command/notification with its code and
// control ids) and a small thunk that unpacks the parameters and calls the class's handler. The
// thunk is a captureless lambda written inside the class's own GetThisMessageMap, so handlers may
// be protected, and a base class's map is searched after the derived one.
#pragma once
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// Builds static tables that turn window messages into calls on a class's member functions. A class
// declares its map in its body; the BEGIN and END macros then define a function returning a static
// entry array linked to its base class's map. An entry holds matching keys (message, code, id
// range) and a thunk. The dispatcher fills one AFX_MSGCALL, and the thunk casts the target back to
// the concrete class, unpacks the arguments and calls the handler. Results travel back two ways:
// the LRESULT through pResult, and the thunk's BOOL saying whether the message was taken.
class CCmdTarget;

// Reflected messages come back to the control's own object as WM_REFLECT_BASE + message.
#define WM_REFLECT_BASE 0xBC00
// Placeholder for the seven WM_CTLCOLOR* messages in a map (the old single message number).
#ifndef WM_CTLCOLOR
#define WM_CTLCOLOR 0x0019
#endif
#ifndef CTLCOLOR_MSGBOX
// These values follow the numeric order of the seven Windows messages, from WM_CTLCOLORMSGBOX
// (0x0132) as 0 to WM_CTLCOLORSTATIC (0x0138) as 6, so message minus 0x0132 gives the type.
// Renumbering them would break that relation.
#define CTLCOLOR_MSGBOX 0
#define CTLCOLOR_EDIT 1
#define CTLCOLOR_LISTBOX 2
#define CTLCOLOR_BTN 3
#define CTLCOLOR_DLG 4
#define CTLCOLOR_SCROLLBAR 5
#define CTLCOLOR_STATIC 6
#endif
// Command codes of OnCmdMsg.
#define CN_COMMAND 0
// Real notification codes in WM_COMMAND are 16 bits wide, so 0xFFFFFFFF cannot collide with one.
// That lets update entries share WM_COMMAND and the same id with ordinary command entries.
#define CN_UPDATE_COMMAND_UI ((UINT)(-1))
// Marks an entry whose message number lives in a variable (ON_REGISTERED_MESSAGE).
#define AFX_REGISTERED_MESSAGE_ENTRY 0xC000

#ifndef afx_msg
#define afx_msg
#endif

// What a thunk gets: the raw message and, for commands and notifications, the decoded parts.
struct AFX_MSGCALL {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    UINT nID;        // command or control id
    // For color messages this field carries the CTLCOLOR_* type instead, which ON_WM_CTLCOLOR
    // hands to OnCtlColor.
    UINT nCode;      // notification code
    // The thunks static_cast this straight back from void*, so it must have been stored as exactly
    // the pointer type the entry kind expects; nothing checks it.
    void* pExtra;    // CCmdUI* for update handlers, NMHDR* for notifications
    // Must point to a writable LRESULT. Many thunks, such as those for void handlers like OnSize,
    // leave it untouched, so the value set before the call then stands as the result.
    LRESULT* pResult;
};

// A thunk returns FALSE when the handler declined the message (the _EX forms, a NULL reflected brush).
typedef BOOL (*AFX_MSGTHUNK)(CCmdTarget* pTarget, AFX_MSGCALL& call);

// The macros fill this by position, so reordering, inserting or removing a field means changing
// every macro that writes a braced entry, and the terminator in END_MESSAGE_MAP too.
struct AFX_MSGMAP_ENTRY {
    UINT nMessage;             // window message, WM_COMMAND, WM_NOTIFY or WM_REFLECT_BASE + one of those
    UINT nCode;                // notification code (WM_NOTIFY codes truncated to 16 bits), CN_* for commands
    UINT nID;                  // first control or command id
    UINT nLastID;              // last id of a range (equal to nID otherwise)
    // Holds an address rather than a value, so the table can be built before the variable receives
    // its number. The variable has to outlive the map.
    const UINT* pnRegistered;  // ON_REGISTERED_MESSAGE: the variable holding the message number
    AFX_MSGTHUNK pfn;          // null ends the map
};

struct AFX_MSGMAP {
    // A function rather than a pointer to the base map: the base's static table is then created
    // when it is asked for, and the order in which source files are initialized does not matter.
    const AFX_MSGMAP* (*pfnGetBaseMap)();
    const AFX_MSGMAP_ENTRY* lpEntries;
};

// Bundles the same two pointers an ON_NOTIFY handler receives, so that both fit through a single
// pointer.
struct AFX_NOTIFY {
    LRESULT* pResult;
    NMHDR* pNMHDR;
};

struct AFX_CMDHANDLERINFO {
    CCmdTarget* pTarget;
    // Entries built by BEGIN_MESSAGE_MAP have static storage, so a pointer to one stays usable
    // after the lookup that found it.
    const AFX_MSGMAP_ENTRY* pEntry;
};

// Leaves the access level at private, so members declared after it are private unless another
// specifier follows. GetThisMessageMap is protected because a derived class's map takes its
// address. The override requires a virtual GetMessageMap in a base class.
#define DECLARE_MESSAGE_MAP()                          \
protected:                                             \
    static const AFX_MSGMAP* GetThisMessageMap();      \
    const AFX_MSGMAP* GetMessageMap() const override;  \
                                                       \
private:

// Leaves the function and the array initializer open, so only entry macros may stand between this
// and END_MESSAGE_MAP. ThisClass is what AFX_THIS casts to inside the thunks; the sizeof line
// evaluates nothing and merely uses the typedef, which an empty map would otherwise leave unused.
#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                          \
    const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); }   \
    const AFX_MSGMAP* theClass::GetThisMessageMap()                                     \
    {                                                                                   \
        typedef theClass ThisClass;                                                     \
        typedef baseClass TheBaseClass;                                                 \
        (void)sizeof(ThisClass*);                                                       \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// The null-thunk entry is the end mark, and without it a search would run past the array. If the
// named base class has no map of its own, name lookup finds the nearest one above it; naming a
// more distant ancestor skips the maps in between.
#define END_MESSAGE_MAP()                                                               \
        {0, 0, 0, 0, nullptr, nullptr}};                                                \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap, &_messageEntries[0]}; \
        return &messageMap;                                                             \
    }

// An unchecked downcast: the target must really be a ThisClass object. It also requires CCmdTarget
// to be a non-virtual, unambiguous base, otherwise the static_cast does not compile.
#define AFX_THIS(t) static_cast<ThisClass*>(t)
// Without captures the lambda converts to a plain function pointer, so whatever the body needs
// must come through _t and _c. The body is a single macro argument, so its commas must sit inside
// parentheses or the preprocessor splits it. The void casts silence warnings for bodies that use
// only one parameter.
#define AFX_THUNK(body) [](CCmdTarget* _t, AFX_MSGCALL& _c) -> BOOL { (void)_t; (void)_c; body }
// The trailing comma belongs to the macro, which is why entries in a map are written one after
// another without separators. Code and ids are zero because a plain window message is matched by
// number alone.
#define AFX_MSG_ENTRY(msg, body) {(UINT)(msg), 0, 0, 0, nullptr, AFX_THUNK(body)},

// ---- generic entries ----
#define ON_MESSAGE(message, memberFxn) \
    AFX_MSG_ENTRY(message, *_c.pResult = (AFX_THIS(_t)->*(memberFxn))(_c.wParam, _c.lParam); return TRUE;)
// The constant in nMessage is only a marker; the number to compare is read through pnRegistered.
// The argument must therefore be a UINT variable, not an expression or a call to
// RegisterWindowMessage.
#define ON_REGISTERED_MESSAGE(nMessageVariable, memberFxn)                                     \
    {AFX_REGISTERED_MESSAGE_ENTRY, 0, 0, 0, &(nMessageVariable),                                \
     AFX_THUNK(*_c.pResult = (AFX_THIS(_t)->*(memberFxn))(_c.wParam, _c.lParam); return TRUE;)},

// ---- commands (menus, accelerators, buttons, routed commands) ----
#define ON_COMMAND(id, memberFxn) \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), nullptr, AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(); return TRUE;)},
// The handler takes the id and returns BOOL, and that value becomes the thunk's own: FALSE
// declines the command. ON_COMMAND handlers return nothing, so they cannot decline.
#define ON_COMMAND_EX(id, memberFxn) \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(id), nullptr, AFX_THUNK(return (AFX_THIS(_t)->*(memberFxn))(_c.nID);)},
// Both ends belong to the range. The id is passed on because one handler serves several: with a
// range of 100 to 109, command 104 calls the handler with 104.
#define ON_COMMAND_RANGE(id, idLast, memberFxn) \
    {WM_COMMAND, CN_COMMAND, (UINT)(id), (UINT)(idLast), nullptr, AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(_c.nID); return TRUE;)},
#define ON_UPDATE_COMMAND_UI(id, memberFxn)                                                      \
    {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), (UINT)(id), nullptr,                          \
     AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(static_cast<CCmdUI*>(_c.pExtra)); return TRUE;)},
// Unlike ON_COMMAND_RANGE, the id is not passed as an argument; the handler gets only the CCmdUI
// pointer and must learn from it which item is being updated.
#define ON_UPDATE_COMMAND_UI_RANGE(id, idLast, memberFxn)                                        \
    {WM_COMMAND, CN_UPDATE_COMMAND_UI, (UINT)(id), (UINT)(idLast), nullptr,                      \
     AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(static_cast<CCmdUI*>(_c.pExtra)); return TRUE;)},
// Matches on code and id together, and the handler receives neither, so a handler shared between
// controls cannot tell them apart. ON_CONTROL_RANGE passes the id for that case.
#define ON_CONTROL(wNotifyCode, id, memberFxn) \
    {WM_COMMAND, (UINT)(wNotifyCode), (UINT)(id), (UINT)(id), nullptr, AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(); return TRUE;)},
#define ON_CONTROL_RANGE(wNotifyCode, id, idLast, memberFxn) \
    {WM_COMMAND, (UINT)(wNotifyCode), (UINT)(id), (UINT)(idLast), nullptr, AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(_c.nID); return TRUE;)},

// BN_CLICKED is 0, the same as CN_COMMAND, so this yields the same entry as ON_COMMAND for that
// id. Using both for one id in a map gives two entries with identical keys.
#define ON_BN_CLICKED(id, memberFxn) ON_CONTROL(BN_CLICKED, id, memberFxn)
#define ON_BN_DOUBLECLICKED(id, memberFxn) ON_CONTROL(BN_DOUBLECLICKED, id, memberFxn)
#define ON_BN_SETFOCUS(id, memberFxn) ON_CONTROL(BN_SETFOCUS, id, memberFxn)
#define ON_BN_KILLFOCUS(id, memberFxn) ON_CONTROL(BN_KILLFOCUS, id, memberFxn)
#define ON_EN_CHANGE(id, memberFxn) ON_CONTROL(EN_CHANGE, id, memberFxn)
// An edit control sends EN_UPDATE before it redraws the altered text and EN_CHANGE afterwards, so
// resizing the control to fit its text belongs here.
#define ON_EN_UPDATE(id, memberFxn) ON_CONTROL(EN_UPDATE, id, memberFxn)
#define ON_EN_SETFOCUS(id, memberFxn) ON_CONTROL(EN_SETFOCUS, id, memberFxn)
#define ON_EN_KILLFOCUS(id, memberFxn) ON_CONTROL(EN_KILLFOCUS, id, memberFxn)
#define ON_EN_MAXTEXT(id, memberFxn) ON_CONTROL(EN_MAXTEXT, id, memberFxn)
#define ON_CBN_SELCHANGE(id, memberFxn) ON_CONTROL(CBN_SELCHANGE, id, memberFxn)
#define ON_CBN_DBLCLK(id, memberFxn) ON_CONTROL(CBN_DBLCLK, id, memberFxn)
#define ON_CBN_SETFOCUS(id, memberFxn) ON_CONTROL(CBN_SETFOCUS, id, memberFxn)
#define ON_CBN_KILLFOCUS(id, memberFxn) ON_CONTROL(CBN_KILLFOCUS, id, memberFxn)
#define ON_CBN_EDITCHANGE(id, memberFxn) ON_CONTROL(CBN_EDITCHANGE, id, memberFxn)
#define ON_CBN_EDITUPDATE(id, memberFxn) ON_CONTROL(CBN_EDITUPDATE, id, memberFxn)
#define ON_CBN_DROPDOWN(id, memberFxn) ON_CONTROL(CBN_DROPDOWN, id, memberFxn)
#define ON_CBN_CLOSEUP(id, memberFxn) ON_CONTROL(CBN_CLOSEUP, id, memberFxn)
#define ON_CBN_SELENDOK(id, memberFxn) ON_CONTROL(CBN_SELENDOK, id, memberFxn)
#define ON_CBN_SELENDCANCEL(id, memberFxn) ON_CONTROL(CBN_SELENDCANCEL, id, memberFxn)
// Codes are unique only within one kind of control: LBN_SELCHANGE and CBN_SELCHANGE are both 1.
// The id is what tells a list box from a combo box. A list box sends its notifications only with
// the LBS_NOTIFY style.
#define ON_LBN_SELCHANGE(id, memberFxn) ON_CONTROL(LBN_SELCHANGE, id, memberFxn)
#define ON_LBN_DBLCLK(id, memberFxn) ON_CONTROL(LBN_DBLCLK, id, memberFxn)
// Static controls send this only with the SS_NOTIFY style. STN_CLICKED is 0 as well, so the entry
// has the same keys as a button click.
#define ON_STN_CLICKED(id, memberFxn) ON_CONTROL(STN_CLICKED, id, memberFxn)
#define ON_STN_DBLCLK(id, memberFxn) ON_CONTROL(STN_DBLCLK, id, memberFxn)

// ---- WM_NOTIFY (handler: void f(NMHDR*, LRESULT*)) ----
#define ON_NOTIFY(wNotifyCode, id, memberFxn)                                                    \
    {WM_NOTIFY, (UINT)(WORD)(wNotifyCode), (UINT)(id), (UINT)(id), nullptr,                     \
     AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(static_cast<NMHDR*>(_c.pExtra), _c.pResult); return TRUE;)},
// The WORD cast matters because common control codes are negative: NM_CLICK is -2, stored as
// 0xFFFE and not 0xFFFFFFFE. The code from the NMHDR must be cut to 16 bits too before it is
// compared. The handler's BOOL decides whether the notification counts as taken, separately from
// the value it writes to pResult.
#define ON_NOTIFY_EX(wNotifyCode, id, memberFxn)                                                 \
    {WM_NOTIFY, (UINT)(WORD)(wNotifyCode), (UINT)(id), (UINT)(id), nullptr,                     \
     AFX_THUNK(return (AFX_THIS(_t)->*(memberFxn))(_c.nID, static_cast<NMHDR*>(_c.pExtra), _c.pResult);)},
#define ON_NOTIFY_RANGE(wNotifyCode, id, idLast, memberFxn)                                      \
    {WM_NOTIFY, (UINT)(WORD)(wNotifyCode), (UINT)(id), (UINT)(idLast), nullptr,                  \
     AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(_c.nID, static_cast<NMHDR*>(_c.pExtra), _c.pResult); return TRUE;)},
#define ON_NOTIFY_EX_RANGE(wNotifyCode, id, idLast, memberFxn)                                   \
    {WM_NOTIFY, (UINT)(WORD)(wNotifyCode), (UINT)(id), (UINT)(idLast), nullptr,                  \
     AFX_THUNK(return (AFX_THIS(_t)->*(memberFxn))(_c.nID, static_cast<NMHDR*>(_c.pExtra), _c.pResult);)},

// ---- reflection: the control's own object handles what its parent was sent ----
#define ON_CONTROL_REFLECT(wNotifyCode, memberFxn)                                               \
    {WM_REFLECT_BASE + WM_COMMAND, (UINT)(wNotifyCode), 0, 0, nullptr,                           \
     AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(); return TRUE;)},
// Reflected entries leave the ids at 0 because the message has already reached the control it
// concerns, so only the code is left to match. The message number here is 0xBC00 + 0x0111 =
// 0xBD11. Returning FALSE declines it.
#define ON_CONTROL_REFLECT_EX(wNotifyCode, memberFxn)                                            \
    {WM_REFLECT_BASE + WM_COMMAND, (UINT)(wNotifyCode), 0, 0, nullptr,                           \
     AFX_THUNK(return (AFX_THIS(_t)->*(memberFxn))();)},
#define ON_NOTIFY_REFLECT(wNotifyCode, memberFxn)                                                \
    {WM_REFLECT_BASE + WM_NOTIFY, (UINT)(WORD)(wNotifyCode), 0, 0, nullptr,                      \
     AFX_THUNK((AFX_THIS(_t)->*(memberFxn))(static_cast<NMHDR*>(_c.pExtra), _c.pResult); return TRUE;)},
#define ON_NOTIFY_REFLECT_EX(wNotifyCode, memberFxn)                                             \
    {WM_REFLECT_BASE + WM_NOTIFY, (UINT)(WORD)(wNotifyCode), 0, 0, nullptr,                      \
     AFX_THUNK(return (AFX_THIS(_t)->*(memberFxn))(static_cast<NMHDR*>(_c.pExtra), _c.pResult);)},
#define ON_CBN_CLOSEUP_REFLECT(memberFxn) ON_CONTROL_REFLECT(CBN_CLOSEUP, memberFxn)
#define ON_EN_CHANGE_REFLECT(memberFxn) ON_CONTROL_REFLECT(EN_CHANGE, memberFxn)
// HBRUSH CtlColor(CDC*, UINT nCtlColor); a NULL brush leaves the parent's choice standing.
#define ON_WM_CTLCOLOR_REFLECT()                                                                 \
    AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_CTLCOLOR,                                                 \
                  HBRUSH b = AFX_THIS(_t)->CtlColor(CDC::FromHandle((HDC)_c.wParam), (UINT)_c.lParam); \
                  *_c.pResult = (LRESULT)b; return b != nullptr;)
// The thunk itself sets the result to TRUE, since DrawItem returns nothing. The control id in
// wParam is dropped because the object is the control.
#define ON_WM_DRAWITEM_REFLECT() \
    AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_DRAWITEM, AFX_THIS(_t)->DrawItem((LPDRAWITEMSTRUCT)_c.lParam); *_c.pResult = TRUE; return TRUE;)
#define ON_WM_MEASUREITEM_REFLECT() \
    AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_MEASUREITEM, AFX_THIS(_t)->MeasureItem((LPMEASUREITEMSTRUCT)_c.lParam); *_c.pResult = TRUE; return TRUE;)
// HScroll gets only the scroll code and the 16-bit position; no scroll bar pointer is needed when
// the object is the scroll bar.
#define ON_WM_HSCROLL_REFLECT() \
    AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_HSCROLL, AFX_THIS(_t)->HScroll(LOWORD(_c.wParam), HIWORD(_c.wParam)); return TRUE;)
#define ON_WM_VSCROLL_REFLECT() \
    AFX_MSG_ENTRY(WM_REFLECT_BASE + WM_VSCROLL, AFX_THIS(_t)->VScroll(LOWORD(_c.wParam), HIWORD(_c.wParam)); return TRUE;)

// ---- standard window messages ----
#define AFX_PT(l) CPoint((int)(short)LOWORD(l), (int)(short)HIWORD(l))
// Returning -1 from OnCreate makes Windows destroy the window and fail its creation; 0 lets it
// continue.
#define ON_WM_CREATE() AFX_MSG_ENTRY(WM_CREATE, *_c.pResult = (LRESULT)AFX_THIS(_t)->OnCreate((LPCREATESTRUCT)_c.lParam); return TRUE;)
#define ON_WM_DESTROY() AFX_MSG_ENTRY(WM_DESTROY, AFX_THIS(_t)->OnDestroy(); return TRUE;)
#define ON_WM_NCDESTROY() AFX_MSG_ENTRY(WM_NCDESTROY, AFX_THIS(_t)->OnNcDestroy(); return TRUE;)
#define ON_WM_CLOSE() AFX_MSG_ENTRY(WM_CLOSE, AFX_THIS(_t)->OnClose(); return TRUE;)
#define ON_WM_TIMER() AFX_MSG_ENTRY(WM_TIMER, AFX_THIS(_t)->OnTimer((UINT_PTR)_c.wParam); return TRUE;)
// The handler has to validate the update region, normally through BeginPaint and EndPaint, or
// Windows keeps sending WM_PAINT.
#define ON_WM_PAINT() AFX_MSG_ENTRY(WM_PAINT, AFX_THIS(_t)->OnPaint(); return TRUE;)
#define ON_WM_ERASEBKGND() AFX_MSG_ENTRY(WM_ERASEBKGND, *_c.pResult = AFX_THIS(_t)->OnEraseBkgnd(CDC::FromHandle((HDC)_c.wParam)); return TRUE;)
// Real color messages carry seven different numbers, so the type has to arrive in nCode. Unlike
// the reflected form, which reads the type from lParam, this thunk returns TRUE even when the
// handler yields a NULL brush.
#define ON_WM_CTLCOLOR()                                                                          \
    AFX_MSG_ENTRY(WM_CTLCOLOR, *_c.pResult = (LRESULT)AFX_THIS(_t)->OnCtlColor(CDC::FromHandle((HDC)_c.wParam), \
                  CWnd::FromHandle((HWND)_c.lParam), _c.nCode); return TRUE;)
#define ON_WM_SIZE() AFX_MSG_ENTRY(WM_SIZE, AFX_THIS(_t)->OnSize((UINT)_c.wParam, (short)LOWORD(_c.lParam), (short)HIWORD(_c.lParam)); return TRUE;)
// The RECT is the drag rectangle in screen coordinates, and the handler may edit it in place; the
// TRUE result tells Windows the message was processed.
#define ON_WM_SIZING() AFX_MSG_ENTRY(WM_SIZING, AFX_THIS(_t)->OnSizing((UINT)_c.wParam, (LPRECT)_c.lParam); *_c.pResult = TRUE; return TRUE;)
#define ON_WM_MOVE() AFX_MSG_ENTRY(WM_MOVE, AFX_THIS(_t)->OnMove((short)LOWORD(_c.lParam), (short)HIWORD(_c.lParam)); return TRUE;)
#define ON_WM_DRAWITEM() AFX_MSG_ENTRY(WM_DRAWITEM, AFX_THIS(_t)->OnDrawItem((int)_c.wParam, (LPDRAWITEMSTRUCT)_c.lParam); *_c.pResult = TRUE; return TRUE;)
#define ON_WM_MEASUREITEM() AFX_MSG_ENTRY(WM_MEASUREITEM, AFX_THIS(_t)->OnMeasureItem((int)_c.wParam, (LPMEASUREITEMSTRUCT)_c.lParam); *_c.pResult = TRUE; return TRUE;)
// The position is only 16 bits and means something only for the thumb codes; larger ranges need
// GetScrollInfo. lParam is NULL when the window's own scroll bar sent the message, and the cast to
// CScrollBar* is unchecked.
#define ON_WM_HSCROLL() \
    AFX_MSG_ENTRY(WM_HSCROLL, AFX_THIS(_t)->OnHScroll(LOWORD(_c.wParam), HIWORD(_c.wParam), (CScrollBar*)CWnd::FromHandle((HWND)_c.lParam)); return TRUE;)
#define ON_WM_VSCROLL() \
    AFX_MSG_ENTRY(WM_VSCROLL, AFX_THIS(_t)->OnVScroll(LOWORD(_c.wParam), HIWORD(_c.wParam), (CScrollBar*)CWnd::FromHandle((HWND)_c.lParam)); return TRUE;)
// AFX_PT goes through short to keep the sign, because coordinates turn negative left of or above
// the origin, for instance during mouse capture: a low word of 0xFFF6 becomes -10 instead of
// 65526.
#define AFX_MOUSE_ENTRY(msg, fn) AFX_MSG_ENTRY(msg, AFX_THIS(_t)->fn((UINT)_c.wParam, AFX_PT(_c.lParam)); return TRUE;)
#define ON_WM_LBUTTONDOWN() AFX_MOUSE_ENTRY(WM_LBUTTONDOWN, OnLButtonDown)
#define ON_WM_LBUTTONUP() AFX_MOUSE_ENTRY(WM_LBUTTONUP, OnLButtonUp)
#define ON_WM_LBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_LBUTTONDBLCLK, OnLButtonDblClk)
#define ON_WM_RBUTTONDOWN() AFX_MOUSE_ENTRY(WM_RBUTTONDOWN, OnRButtonDown)
#define ON_WM_RBUTTONUP() AFX_MOUSE_ENTRY(WM_RBUTTONUP, OnRButtonUp)
#define ON_WM_RBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_RBUTTONDBLCLK, OnRButtonDblClk)
#define ON_WM_MBUTTONDOWN() AFX_MOUSE_ENTRY(WM_MBUTTONDOWN, OnMButtonDown)
#define ON_WM_MOUSEMOVE() AFX_MOUSE_ENTRY(WM_MOUSEMOVE, OnMouseMove)
// For the non-client mouse messages the first argument is a hit-test code such as HTCAPTION, not
// key flags, and the point is in screen coordinates.
#define ON_WM_NCLBUTTONDOWN() AFX_MOUSE_ENTRY(WM_NCLBUTTONDOWN, OnNcLButtonDown)
#define ON_WM_NCLBUTTONDBLCLK() AFX_MOUSE_ENTRY(WM_NCLBUTTONDBLCLK, OnNcLButtonDblClk)
#define ON_WM_NCMOUSEMOVE() AFX_MOUSE_ENTRY(WM_NCMOUSEMOVE, OnNcMouseMove)
// Windows sends this only after TrackMouseEvent has asked for it, and the request ends once it is
// delivered, so tracking must be started again for the next time.
#define ON_WM_MOUSELEAVE() AFX_MSG_ENTRY(WM_MOUSELEAVE, AFX_THIS(_t)->OnMouseLeave(); return TRUE;)
// The wheel delta is signed: a high word of 0xFF88 becomes -120, one notch toward the user. The
// point is in screen coordinates, unlike those of the button messages.
#define ON_WM_MOUSEWHEEL() \
    AFX_MSG_ENTRY(WM_MOUSEWHEEL, *_c.pResult = AFX_THIS(_t)->OnMouseWheel(LOWORD(_c.wParam), (short)HIWORD(_c.wParam), AFX_PT(_c.lParam)); return TRUE;)
#define ON_WM_MOUSEACTIVATE() \
    AFX_MSG_ENTRY(WM_MOUSEACTIVATE, *_c.pResult = AFX_THIS(_t)->OnMouseActivate(CWnd::FromHandle((HWND)_c.wParam), LOWORD(_c.lParam), HIWORD(_c.lParam)); return TRUE;)
// Splits lParam into the repeat count and the flag half, so flag bits move down by 16: the
// extended-key bit 24 is tested as 0x0100 and the release bit 31 as 0x8000.
#define AFX_KEY_ENTRY(msg, fn) \
    AFX_MSG_ENTRY(msg, AFX_THIS(_t)->fn((UINT)_c.wParam, (UINT)LOWORD(_c.lParam), (UINT)HIWORD(_c.lParam)); return TRUE;)
#define ON_WM_KEYDOWN() AFX_KEY_ENTRY(WM_KEYDOWN, OnKeyDown)
#define ON_WM_KEYUP() AFX_KEY_ENTRY(WM_KEYUP, OnKeyUp)
#define ON_WM_CHAR() AFX_KEY_ENTRY(WM_CHAR, OnChar)
#define ON_WM_SYSKEYDOWN() AFX_KEY_ENTRY(WM_SYSKEYDOWN, OnSysKeyDown)
#define ON_WM_SETFOCUS() AFX_MSG_ENTRY(WM_SETFOCUS, AFX_THIS(_t)->OnSetFocus(CWnd::FromHandle((HWND)_c.wParam)); return TRUE;)
#define ON_WM_KILLFOCUS() AFX_MSG_ENTRY(WM_KILLFOCUS, AFX_THIS(_t)->OnKillFocus(CWnd::FromHandle((HWND)_c.wParam)); return TRUE;)
#define ON_WM_NCCALCSIZE() \
    AFX_MSG_ENTRY(WM_NCCALCSIZE, AFX_THIS(_t)->OnNcCalcSize((BOOL)_c.wParam, (NCCALCSIZE_PARAMS*)_c.lParam); return TRUE;)
#define ON_WM_NCPAINT() AFX_MSG_ENTRY(WM_NCPAINT, AFX_THIS(_t)->OnNcPaint(); return TRUE;)
#define ON_WM_NCHITTEST() AFX_MSG_ENTRY(WM_NCHITTEST, *_c.pResult = AFX_THIS(_t)->OnNcHitTest(AFX_PT(_c.lParam)); return TRUE;)
#define ON_WM_QUERYENDSESSION() AFX_MSG_ENTRY(WM_QUERYENDSESSION, *_c.pResult = AFX_THIS(_t)->OnQueryEndSession(); return TRUE;)
#define ON_WM_ENDSESSION() AFX_MSG_ENTRY(WM_ENDSESSION, AFX_THIS(_t)->OnEndSession((BOOL)_c.wParam); return TRUE;)
#define ON_WM_POWERBROADCAST() \
    AFX_MSG_ENTRY(WM_POWERBROADCAST, *_c.pResult = (LRESULT)AFX_THIS(_t)->OnPowerBroadcast((UINT)_c.wParam, _c.lParam); return TRUE;)
#define ON_WM_DEVICECHANGE() \
    AFX_MSG_ENTRY(WM_DEVICECHANGE, *_c.pResult = AFX_THIS(_t)->OnDeviceChange((UINT)_c.wParam, (DWORD_PTR)_c.lParam); return TRUE;)
#define ON_WM_QUERYDRAGICON() AFX_MSG_ENTRY(WM_QUERYDRAGICON, *_c.pResult = (LRESULT)AFX_THIS(_t)->OnQueryDragIcon(); return TRUE;)
// The whole wParam is passed on. Windows uses its low four bits internally, so handlers must mask
// before comparing: 0xF012 & 0xFFF0 gives 0xF010, SC_MOVE.
#define ON_WM_SYSCOMMAND() AFX_MSG_ENTRY(WM_SYSCOMMAND, AFX_THIS(_t)->OnSysCommand((UINT)_c.wParam, _c.lParam); return TRUE;)
#define ON_WM_SETCURSOR()                                                                         \
    AFX_MSG_ENTRY(WM_SETCURSOR, *_c.pResult = AFX_THIS(_t)->OnSetCursor(CWnd::FromHandle((HWND)_c.wParam), \
                  LOWORD(_c.lParam), HIWORD(_c.lParam)); return TRUE;)
// When the menu is requested from the keyboard, lParam is -1 and the point arrives as (-1, -1), so
// the handler has to choose a position itself. Otherwise the point is in screen coordinates.
#define ON_WM_CONTEXTMENU() \
    AFX_MSG_ENTRY(WM_CONTEXTMENU, AFX_THIS(_t)->OnContextMenu(CWnd::FromHandle((HWND)_c.wParam), AFX_PT(_c.lParam)); return TRUE;)
#define ON_WM_GETMINMAXINFO() AFX_MSG_ENTRY(WM_GETMINMAXINFO, AFX_THIS(_t)->OnGetMinMaxInfo((MINMAXINFO*)_c.lParam); return TRUE;)
#define ON_WM_SHOWWINDOW() AFX_MSG_ENTRY(WM_SHOWWINDOW, AFX_THIS(_t)->OnShowWindow((BOOL)_c.wParam, (UINT)_c.lParam); return TRUE;)
// wParam is split in two: the low word is the activation state (WA_INACTIVE is 0), the high word
// is nonzero when the window is minimized. The window pointer refers to the other window involved,
// whose handle may be NULL.
#define ON_WM_ACTIVATE()                                                                          \
    AFX_MSG_ENTRY(WM_ACTIVATE, AFX_THIS(_t)->OnActivate(LOWORD(_c.wParam), CWnd::FromHandle((HWND)_c.lParam), \
                  (BOOL)HIWORD(_c.wParam)); return TRUE;)
#define ON_WM_ACTIVATEAPP() AFX_MSG_ENTRY(WM_ACTIVATEAPP, AFX_THIS(_t)->OnActivateApp((BOOL)_c.wParam, (DWORD)_c.lParam); return TRUE;)
#define ON_WM_ENABLE() AFX_MSG_ENTRY(WM_ENABLE, AFX_THIS(_t)->OnEnable((BOOL)_c.wParam); return TRUE;)
// The handler takes over the HDROP and must release it with DragFinish.
#define ON_WM_DROPFILES() AFX_MSG_ENTRY(WM_DROPFILES, AFX_THIS(_t)->OnDropFiles((HDROP)_c.wParam); return TRUE;)
#define ON_WM_WINDOWPOSCHANGED() AFX_MSG_ENTRY(WM_WINDOWPOSCHANGED, AFX_THIS(_t)->OnWindowPosChanged((WINDOWPOS*)_c.lParam); return TRUE;)
// Sent before the change takes effect, so edits to the WINDOWPOS alter the outcome; in
// OnWindowPosChanged the move has already happened.
#define ON_WM_WINDOWPOSCHANGING() AFX_MSG_ENTRY(WM_WINDOWPOSCHANGING, AFX_THIS(_t)->OnWindowPosChanging((WINDOWPOS*)_c.lParam); return TRUE;)
#define ON_WM_SETTINGCHANGE() AFX_MSG_ENTRY(WM_SETTINGCHANGE, AFX_THIS(_t)->OnSettingChange((UINT)_c.wParam, (LPCWSTR)_c.lParam); return TRUE;)
#define ON_WM_SYSCOLORCHANGE() AFX_MSG_ENTRY(WM_SYSCOLORCHANGE, AFX_THIS(_t)->OnSysColorChange(); return TRUE;)
#define ON_WM_CAPTURECHANGED() AFX_MSG_ENTRY(WM_CAPTURECHANGED, AFX_THIS(_t)->OnCaptureChanged(CWnd::FromHandle((HWND)_c.lParam)); return TRUE;)
#define ON_WM_CANCELMODE() AFX_MSG_ENTRY(WM_CANCELMODE, AFX_THIS(_t)->OnCancelMode(); return TRUE;)
#define ON_WM_GETDLGCODE() AFX_MSG_ENTRY(WM_GETDLGCODE, *_c.pResult = AFX_THIS(_t)->OnGetDlgCode(); return TRUE;)
#define ON_WM_INITMENUPOPUP()                                                                     \
    AFX_MSG_ENTRY(WM_INITMENUPOPUP, AFX_THIS(_t)->OnInitMenuPopup(CMenu::FromHandle((HMENU)_c.wParam), \
                  LOWORD(_c.lParam), (BOOL)HIWORD(_c.lParam)); return TRUE;)
// When a menu closes, the flags are 0xFFFF and the menu handle is NULL, so handlers must check for
// that before using the item id.
#define ON_WM_MENUSELECT() \
    AFX_MSG_ENTRY(WM_MENUSELECT, AFX_THIS(_t)->OnMenuSelect(LOWORD(_c.wParam), HIWORD(_c.wParam), (HMENU)_c.lParam); return TRUE;)
// The data belongs to the sender and is valid only during the call, so a handler must copy
// whatever it wants to keep.
#define ON_WM_COPYDATA() \
    AFX_MSG_ENTRY(WM_COPYDATA, *_c.pResult = AFX_THIS(_t)->OnCopyData(CWnd::FromHandle((HWND)_c.wParam), (COPYDATASTRUCT*)_c.lParam); return TRUE;)
#define ON_WM_PARENTNOTIFY() AFX_MSG_ENTRY(WM_PARENTNOTIFY, AFX_THIS(_t)->OnParentNotify((UINT)_c.wParam, _c.lParam); return TRUE;)
