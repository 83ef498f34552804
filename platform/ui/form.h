// CForm: the toolkit-free model of a form. It holds the controls by id with their state (text,
// check, items and selection, progress, picture, visibility, enabled state, rectangle, colours,
// font), the keyboard focus and the command routing, and owns the message loop of the
// user-interface thread. Every layer reads and sets controls by id through it; a renderer draws
// it and feeds the user's input back through the User* calls.
//
// Notification rules (those of the original window system, which the form's logic relies on):
// - setting an edit's text raises its change notification (UI_EN_CHANGE) at once, also when the
//   text is set from inside a handler of that same edit (the handlers then run again, nested);
// - setting a check, a selection, a progress position or a picture raises nothing;
// - a user's click, choice, typing or focus change raises the control's notification;
// - every notification passes the OnCommand hook first and then the control's own handler.
//
// Threads: every call may be made from any thread. State changes take effect at once under the
// form's lock. Notifications and their handlers run on the owner thread of the loop: raised on
// another thread they are sent to it, and the raising thread waits until they have been handled
// (so the owner thread must keep pumping while workers run). Handlers are never called with the
// lock held, so they may call back into the form.
#pragma once

#include "platform/ui/message_loop.h"
#include "platform/ui/ui_types.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A snapshot of one control's state.
struct UiControlState {
    int id = 0;
    UiControlKind kind = UiControlKind::Label;
    UiRect rect;
    std::string text;             // caption or edit text; a drop-down list's selected item
    uint32_t style = 0;
    bool visible = true;          // the control's own flag, whether or not the form is shown
    bool enabled = true;
    int check = 0;                // check boxes and radio buttons: 1 ticked, 0 clear
    std::vector<std::string> items;  // combo boxes
    int selection = -1;           // combo boxes: selected item, -1 none
    int rangeLow = 0;             // progress bars
    int rangeHigh = 100;
    int pos = 0;
    int picture = 0;              // pictures: bitmap resource id, 0 none
    bool hasColors = false;       // colour statics: colours set
    UiColor textColor = 0;
    UiColor backColor = 0;
    UiFont font;
    std::vector<std::pair<int, std::string>> tools;  // tooltips: {control id, hint text}
    int maxTipWidth = -1;
    bool active = false;          // tooltips: activated
    int shownFor = 0;             // tooltips: the control whose hint shows now, 0 none
};

// Input events that pass the form's pre-translation hook before they reach a control.
enum class UiInputType : uint8_t { KeyDown, MouseMove, LButtonDown, LButtonUp, LButtonDblClk };
struct UiInputEvent {
    UiInputType type = UiInputType::KeyDown;
    int controlId = 0;  // the control under the mouse, or the focused control for keys
    uint32_t key = 0;   // key code of KeyDown (UiKey, or an upper-case letter or digit)
};

class CForm {
public:
    using CommandHook = std::function<void(int id, int code)>;
    using Handler = std::function<void()>;
    using PreTranslateHook = std::function<bool(const UiInputEvent&)>;
    using ChangeHook = std::function<void(int id)>;

    CForm();
    ~CForm();
    CForm(const CForm&) = delete;
    CForm& operator=(const CForm&) = delete;

    CMessageLoop& Loop() { return m_loop; }

    // ---- Building ----
    // Adds a control; false when the id is 0 or already taken.
    bool AddControl(const UiControlTemplate& t);
    bool HasControl(int id) const;
    // Ids in the order the controls were added.
    std::vector<int> ControlIds() const;
    std::optional<UiControlState> GetState(int id) const;
    void SetTitle(const std::string& title);
    std::string GetTitle() const;
    // The window's menu bar. Menu commands are raised like the controls' commands: OnCommand
    // first, then the handler registered for (command, 0).
    void SetMenu(std::vector<UiMenu> menus);
    std::vector<UiMenu> GetMenu() const;
    // Renames or removes the entries with that command; false when there is none.
    bool SetMenuItemText(int command, const std::string& text);
    bool RemoveMenuItem(int command);
    // The language of the form's texts, a language id as the message boxes take it (0: not
    // said): the window shows the toolkit's own texts (standard buttons, file dialogs) in it.
    void SetLanguage(unsigned languageId);
    unsigned GetLanguage() const;
    // The form's own rectangle (its scroll size).
    void SetFormRect(const UiRect& rect);
    UiRect GetFormRect() const;

    // ---- Control state (any thread) ----
    // Edits raise UI_EN_CHANGE; a drop-down list selects the item with exactly that text (false
    // when there is none). False for an unknown id.
    bool SetText(int id, const std::string& text);
    std::string GetText(int id) const;
    bool SetCheck(int id, int state);
    int GetCheck(int id) const;
    // Combo boxes. Indexes count from 0; -1 means an error or no selection.
    int AddString(int id, const std::string& text);
    int InsertString(int id, int index, const std::string& text);
    int DeleteString(int id, int index);  // the remaining count, or -1
    bool ResetContent(int id);
    int GetCount(int id) const;
    std::string GetItemText(int id, int index) const;
    // First item after startAfter (-1: from the start) whose text equals text exactly, or -1.
    int FindStringExact(int id, int startAfter, const std::string& text) const;
    // Selects an item (-1 clears the selection); returns the index, or -1 when out of range.
    int SetCurSel(int id, int index);
    int GetCurSel(int id) const;
    // Progress bars.
    bool SetRange(int id, int low, int high);
    bool SetPos(int id, int pos);
    // Moves the position on to pos in one locked step, never back: false (nothing changed) when it
    // stands at pos or beyond, so that a position another thread has set meanwhile stays.
    bool AdvancePos(int id, int pos);
    int GetPos(int id) const;
    // Pictures: the bitmap resource shown.
    bool SetPicture(int id, int bitmapId);
    int GetPicture(int id) const;
    bool Show(int id, bool visible);
    bool IsVisible(int id) const;
    bool Enable(int id, bool enabled);
    bool IsEnabled(int id) const;
    bool SetRect(int id, const UiRect& rect);
    UiRect GetRect(int id) const;
    bool SetStyle(int id, uint32_t style);
    uint32_t GetStyle(int id) const;
    // Colour statics and fonts.
    bool SetTextColor(int id, UiColor color);
    bool SetBackgroundColor(int id, UiColor color);
    bool SetFont(int id, const UiFont& font);
    // Tooltips: register a hint for a control, limit the tip width, switch it on, and show the
    // hint of the control under the mouse (0 hides it).
    bool AddTool(int tooltipId, int controlId, const std::string& text);
    bool SetMaxTipWidth(int tooltipId, int width);
    bool ActivateTooltip(int tooltipId, bool active);
    bool RelayToTooltip(int tooltipId, int controlUnderMouse);

    // Moves the keyboard focus (0: none). The control that loses it raises its focus-loss
    // notification, the one that gains it its focus notification.
    void SetFocus(int id);
    int GetFocus() const;

    // ---- Routing ----
    // Runs first for every notification (the view's OnCommand).
    void SetOnCommand(CommandHook hook);
    // The control's own handler for one notification code (one per id and code; null removes).
    void OnNotify(int id, int code, Handler handler);
    bool HasHandler(int id, int code) const;
    // Sees every input event first; returning true consumes it.
    void SetPreTranslate(PreTranslateHook hook);
    // Called after any state change, on the changing thread (for a renderer). Must not block.
    void SetChangeHook(ChangeHook hook);
    // Timer calls (the view's OnTimer).
    void SetTimerHandler(std::function<void(int id)> handler);

    // Raises a notification now: the OnCommand hook, then the handler. From another thread it is
    // sent to the owner thread; false when the loop was shut down first.
    bool SendCommand(int id, int code);
    // Queues a notification for the owner thread (a posted command).
    bool PostCommand(int id, int code);
    void SetTimer(int id, unsigned periodMs) { m_loop.SetTimer(id, periodMs); }
    bool KillTimer(int id) { return m_loop.KillTimer(id); }
    bool PostTimer(int id) { return m_loop.PostTimer(id); }

    // ---- The user's input (from a renderer, or scripted by tests) ----
    // UserClick, UserType, UserSelect and UserFocus return false when the control cannot take
    // the input (unknown, hidden, disabled, read-only, the wrong kind) or the pre-translation
    // hook consumed it.
    // A click: mouse down and up pass the hook; the control takes the focus; a check box flips,
    // a radio button ticks (clearing its group); then the click notification.
    bool UserClick(int id);
    // Typing (or pasting) a whole new text into an edit: focus, text, change notification.
    bool UserType(int id, const std::string& text);
    // Choosing an item of a combo box: focus, selection, UI_CBN_SELCHANGE.
    bool UserSelect(int id, int index);
    // Moving the focus to a control (0 takes it away from every control, as leaving the form).
    bool UserFocus(int id);
    // A key press: passes the hook with the focused control. Returns true when the hook consumed
    // it (the toolkit then does not type the key).
    bool UserKeyDown(uint32_t key);
    // A menu command chosen by the user: false when the menu has no such entry.
    bool UserMenu(int command);
    // A mouse event over a control: passes the hook; returns true when the hook consumed it.
    // Otherwise a double click on a notifying static raises UI_STN_DBLCLK.
    bool UserMouse(UiInputType type, int id);

private:
    struct Control {
        UiControlState state;
        size_t order = 0;
    };

    Control* Find(int id);
    const Control* Find(int id) const;
    void Changed(int id);
    void DispatchCommand(int id, int code);
    bool PreTranslate(const UiInputEvent& ev);
    void RadioGroupSiblings(int id, std::vector<int>& out) const;
    static bool IsEditKind(UiControlKind k);
    static bool IsComboKind(UiControlKind k);
    template <typename F>
    bool Mutate(int id, F&& f);
    // Sets a field of the whole form (title, language, menu, rectangle) and tells the window.
    template <typename T>
    void SetFormField(T& field, T value);
    template <typename T>
    T GetFormField(const T& field) const;

    CMessageLoop m_loop;
    mutable std::mutex m_mutex;
    std::map<int, Control> m_controls;
    size_t m_nextOrder = 0;
    std::string m_title;
    unsigned m_language = 0;
    std::vector<UiMenu> m_menus;
    UiRect m_formRect;
    int m_focus = 0;
    CommandHook m_onCommand;
    std::map<std::pair<int, int>, Handler> m_handlers;
    PreTranslateHook m_preTranslate;
    ChangeHook m_changeHook;
};
