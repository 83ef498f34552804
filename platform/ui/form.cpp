/*
 * Keeps a form's controls as plain state, without a window, and routes commands between that state
 * and the program. Setters change a control under m_mutex through Mutate, then call the change
 * hook with the lock released. The User methods play a person's input: they check that the control
 * can take it, offer mouse and key events to the pre-translate hook, update the state and send the
 * matching notification. Commands pass through m_loop to DispatchCommand, which runs the general
 * hook and then the handler for that id and code. Id 0 is no control: it stands for the form
 * itself in change reports and for no focus.
 */
#include "platform/ui/form.h"

#include <algorithm>
#include <cctype>

namespace {

// Case-insensitive order of sorted combo boxes.
bool LessNoCase(const std::string& a, const std::string& b)
{
    // The casts matter: std::tolower is undefined for negative values, which a plain char holds
    // for bytes above 127 where char is signed.
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) < std::tolower(static_cast<unsigned char>(y));
    });
}

bool TakesFocus(UiControlKind k)
{
    return UiKindTakesFocus(k);
}

// A static control that reports clicks and double clicks.
bool IsNotifyingStatic(const UiControlState& s)
{
    const bool isStatic = s.kind == UiControlKind::Label || s.kind == UiControlKind::ColorStatic ||
                          s.kind == UiControlKind::Picture;
    return isStatic && (s.style & UI_STYLE_NOTIFY);
}

}  // namespace

CForm::CForm() = default;

// Commands given to the loop capture this, so the loop is shut down while the mutex, the handlers
// and the controls still exist.
CForm::~CForm() { m_loop.Shutdown(); }

bool CForm::IsEditKind(UiControlKind k)
{
    return k == UiControlKind::Edit || k == UiControlKind::MultiLineEdit;
}

bool CForm::IsComboKind(UiControlKind k)
{
    return k == UiControlKind::ComboBox || k == UiControlKind::ComboBoxEdit;
}

// The caller must hold m_mutex, and may use the returned pointer only while it does.
CForm::Control* CForm::Find(int id)
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

const CForm::Control* CForm::Find(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : &it->second;
}

// The hook is copied under the lock and called without it, so it can read or change the form. A
// hook that changes the form causes another call of itself.
void CForm::Changed(int id)
{
    ChangeHook hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_changeHook;
    }
    if (hook)
        hook(id);
}

// Applies f to the control's state under the lock; f returns false when it refuses the change.
template <typename F>
bool CForm::Mutate(int id, F&& f)
{
    {
        // f runs with the lock held, so it must not call a method of the form that locks. It also
        // has to refuse before it alters anything: a false result skips the change report but
        // undoes nothing.
        std::lock_guard lock(m_mutex);
        Control* c = Find(id);
        if (!c || !f(c->state))
            return false;
    }
    Changed(id);
    return true;
}

// ---- Building ----

bool CForm::AddControl(const UiControlTemplate& t)
{
    {
        std::lock_guard lock(m_mutex);
        // Id 0 is refused because focus and change reports give it a meaning of its own. A
        // duplicate id leaves the first control untouched.
        if (t.id == 0 || m_controls.count(t.id))
            return false;
        Control c;
        c.state.id = t.id;
        c.state.kind = t.kind;
        c.state.rect = t.rect;
        c.state.style = t.style;
        c.state.visible = t.visible;
        c.state.enabled = t.enabled;
        if (t.kind != UiControlKind::ComboBox)  // a drop-down list shows its selection only
            c.state.text = t.caption;
        c.order = m_nextOrder++;
        m_controls.emplace(t.id, std::move(c));
    }
    Changed(t.id);
    return true;
}

bool CForm::HasControl(int id) const
{
    std::lock_guard lock(m_mutex);
    return Find(id) != nullptr;
}

// Gives the ids in the order the controls were added, by sorting on the order number each one got
// then. Radio groups depend on this order.
std::vector<int> CForm::ControlIds() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::pair<size_t, int>> byOrder;
    for (const auto& [id, c] : m_controls)
        byOrder.emplace_back(c.order, id);
    std::sort(byOrder.begin(), byOrder.end());
    std::vector<int> ids;
    for (const auto& [order, id] : byOrder)
        ids.push_back(id);
    return ids;
}

// The result is a copy, so it can be read without the lock but may be out of date by the time it
// is used.
std::optional<UiControlState> CForm::GetState(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    if (!c)
        return std::nullopt;
    return c->state;
}

// Common path of the setters for the form's own fields: store under the lock, then report a change
// with id 0. The field is passed by reference, and nothing reads it before the lock is taken.
template <typename T>
void CForm::SetFormField(T& field, T value)
{
    {
        std::lock_guard lock(m_mutex);
        field = std::move(value);
    }
    Changed(0);
}

// Returns by value so that the copy is made while the lock is held.
template <typename T>
T CForm::GetFormField(const T& field) const
{
    std::lock_guard lock(m_mutex);
    return field;
}

void CForm::SetTitle(const std::string& title)
{
    SetFormField(m_title, title);
}

std::string CForm::GetTitle() const
{
    return GetFormField(m_title);
}

void CForm::SetLanguage(unsigned languageId)
{
    SetFormField(m_language, languageId);
}

unsigned CForm::GetLanguage() const
{
    return GetFormField(m_language);
}

void CForm::SetMenu(std::vector<UiMenu> menus)
{
    SetFormField(m_menus, std::move(menus));
}

std::vector<UiMenu> CForm::GetMenu() const
{
    return GetFormField(m_menus);
}

// Changes every item that carries the command, in all menus, and reports one change at the end.
// Command 0 never matches, so items without a command cannot be renamed by accident.
bool CForm::SetMenuItemText(int command, const std::string& text)
{
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        for (UiMenu& menu : m_menus)
            for (UiMenuItem& item : menu.items)
                if (command != 0 && item.command == command) {
                    item.text = text;
                    found = true;
                }
    }
    if (found)
        Changed(0);
    return found;
}

bool CForm::RemoveMenuItem(int command)
{
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        for (UiMenu& menu : m_menus) {
            const auto removed = std::erase_if(menu.items, [&](const UiMenuItem& item) {
                return command != 0 && item.command == command;
            });
            // Accumulates over the menus, so a later menu without the item does not hide an
            // earlier removal.
            found = found || removed != 0;
        }
    }
    if (found)
        Changed(0);
    return found;
}

void CForm::SetFormRect(const UiRect& rect)
{
    SetFormField(m_formRect, rect);
}

UiRect CForm::GetFormRect() const
{
    return GetFormField(m_formRect);
}

// ---- Text and checks ----

bool CForm::SetText(int id, const std::string& text)
{
    bool notify = false;
    const bool ok = Mutate(id, [&](UiControlState& s) {
        // A drop-down list takes only a text equal to one of its items, case included, and selects
        // the first such item. With items "A" and "B", "B" selects index 1, while "b" is refused
        // and changes nothing.
        if (s.kind == UiControlKind::ComboBox) {
            auto it = std::find(s.items.begin(), s.items.end(), text);
            if (it == s.items.end())
                return false;
            s.selection = int(it - s.items.begin());
        }
        s.text = text;
        notify = IsEditKind(s.kind);
        return true;
    });
    // Sent after Mutate has released the lock, so the handler can read the new text. Only edit
    // kinds notify here; an editable combo box changes silently.
    if (ok && notify)
        SendCommand(id, UI_EN_CHANGE);
    return ok;
}

std::string CForm::GetText(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c ? c->state.text : std::string();
}

bool CForm::SetCheck(int id, int state)
{
    return Mutate(id, [&](UiControlState& s) {
        s.check = state;
        return true;
    });
}

int CForm::GetCheck(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c ? c->state.check : 0;
}

// ---- Combo boxes ----

int CForm::AddString(int id, const std::string& text)
{
    int index = -1;
    Mutate(id, [&](UiControlState& s) {
        if (!IsComboKind(s.kind))
            return false;
        auto pos = s.items.end();
        // upper_bound places a new item after those that compare equal. In a sorted list of
        // "Alpha" and "beta", adding "ALPHA" gives index 1.
        if (s.style & UI_STYLE_SORT)
            pos = std::upper_bound(s.items.begin(), s.items.end(), text, LessNoCase);
        // Taken before the insert, which makes the iterator invalid.
        index = int(pos - s.items.begin());
        s.items.insert(pos, text);
        // Keeps the same item selected when the new one lands at or before it: with selection 1,
        // an insert at 1 moves it to 2. No selection (-1) stays -1.
        if (s.selection >= index)
            ++s.selection;
        return true;
    });
    return index;
}

int CForm::InsertString(int id, int index, const std::string& text)
{
    int at = -1;
    Mutate(id, [&](UiControlState& s) {
        if (!IsComboKind(s.kind) || index > int(s.items.size()))
            return false;
        // A negative index appends: with three items, -1 becomes 3. An index equal to the count
        // appends too, and a larger one was refused above, leaving the result at -1.
        at = index < 0 ? int(s.items.size()) : index;
        s.items.insert(s.items.begin() + at, text);
        if (s.selection >= at)
            ++s.selection;
        return true;
    });
    return at;
}

int CForm::DeleteString(int id, int index)
{
    int remaining = -1;
    Mutate(id, [&](UiControlState& s) {
        if (!IsComboKind(s.kind) || index < 0 || index >= int(s.items.size()))
            return false;
        s.items.erase(s.items.begin() + index);
        // Deleting the selected item clears the selection, and a drop-down list loses its text
        // with it, while an editable combo box keeps what its field shows. Deleting an earlier
        // item shifts the selection: with 2 selected, deleting 0 leaves 1.
        if (s.selection == index) {
            s.selection = -1;
            if (s.kind == UiControlKind::ComboBox)
                s.text.clear();
        } else if (s.selection > index) {
            --s.selection;
        }
        remaining = int(s.items.size());
        return true;
    });
    return remaining;
}

bool CForm::ResetContent(int id)
{
    return Mutate(id, [&](UiControlState& s) {
        if (!IsComboKind(s.kind))
            return false;
        s.items.clear();
        s.selection = -1;
        s.text.clear();
        return true;
    });
}

// Returns -1 for an unknown id or another kind of control, which tells these apart from an empty
// combo box, whose count is 0.
int CForm::GetCount(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c && IsComboKind(c->state.kind) ? int(c->state.items.size()) : -1;
}

std::string CForm::GetItemText(int id, int index) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    if (!c || index < 0 || index >= int(c->state.items.size()))
        return std::string();
    return c->state.items[size_t(index)];
}

int CForm::FindStringExact(int id, int startAfter, const std::string& text) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    if (!c)
        return -1;
    const auto& items = c->state.items;
    // The search starts one past startAfter, so -1 begins at the first item, and lower values are
    // raised to 0. It does not wrap round to the items before the start.
    for (int i = std::max(startAfter + 1, 0); i < int(items.size()); ++i)
        if (items[size_t(i)] == text)
            return i;
    return -1;
}

int CForm::SetCurSel(int id, int index)
{
    int result = -1;
    Mutate(id, [&](UiControlState& s) {
        if (!IsComboKind(s.kind))
            return false;
        // An index outside the list clears the selection. This counts as a change and reaches the
        // change hook, although the method returns -1. An editable combo box loses its text only
        // for exactly -1; for other bad indexes it keeps it.
        if (index < 0 || index >= int(s.items.size())) {
            s.selection = -1;
            if (s.kind == UiControlKind::ComboBox || index == -1)
                s.text.clear();
            return true;
        }
        s.selection = index;
        s.text = s.items[size_t(index)];
        result = index;
        return true;
    });
    return result;
}

int CForm::GetCurSel(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c && IsComboKind(c->state.kind) ? c->state.selection : -1;
}

// ---- Progress, pictures, visibility, rectangles, colours ----

bool CForm::SetRange(int id, int low, int high)
{
    // The position is neither checked against the range nor moved into it, here or in the position
    // setters.
    return Mutate(id, [&](UiControlState& s) {
        s.rangeLow = low;
        s.rangeHigh = high;
        return true;
    });
}

bool CForm::SetPos(int id, int pos)
{
    return Mutate(id, [&](UiControlState& s) {
        s.pos = pos;
        return true;
    });
}

bool CForm::AdvancePos(int id, int pos)
{
    return Mutate(id, [&](UiControlState& s) {
        // The position moves forward only. At 40, a call with 30 or 40 is refused and causes no
        // change report, so progress reports that arrive out of order cannot move the bar back;
        // SetPos can.
        if (pos <= s.pos)
            return false;
        s.pos = pos;
        return true;
    });
}

int CForm::GetPos(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c ? c->state.pos : 0;
}

bool CForm::SetPicture(int id, int bitmapId)
{
    return Mutate(id, [&](UiControlState& s) {
        s.picture = bitmapId;
        return true;
    });
}

int CForm::GetPicture(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c ? c->state.picture : 0;
}

bool CForm::Show(int id, bool visible)
{
    return Mutate(id, [&](UiControlState& s) {
        s.visible = visible;
        return true;
    });
}

bool CForm::IsVisible(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c && c->state.visible;
}

bool CForm::Enable(int id, bool enabled)
{
    return Mutate(id, [&](UiControlState& s) {
        s.enabled = enabled;
        return true;
    });
}

bool CForm::IsEnabled(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c && c->state.enabled;
}

bool CForm::SetRect(int id, const UiRect& rect)
{
    return Mutate(id, [&](UiControlState& s) {
        s.rect = rect;
        return true;
    });
}

UiRect CForm::GetRect(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c ? c->state.rect : UiRect{};
}

bool CForm::SetStyle(int id, uint32_t style)
{
    return Mutate(id, [&](UiControlState& s) {
        s.style = style;
        return true;
    });
}

uint32_t CForm::GetStyle(int id) const
{
    std::lock_guard lock(m_mutex);
    const Control* c = Find(id);
    return c ? c->state.style : 0;
}

bool CForm::SetTextColor(int id, UiColor color)
{
    return Mutate(id, [&](UiControlState& s) {
        s.textColor = color;
        // One flag covers both colours: setting either the text or the background colour raises
        // it.
        s.hasColors = true;
        return true;
    });
}

bool CForm::SetBackgroundColor(int id, UiColor color)
{
    return Mutate(id, [&](UiControlState& s) {
        s.backColor = color;
        s.hasColors = true;
        return true;
    });
}

bool CForm::SetFont(int id, const UiFont& font)
{
    return Mutate(id, [&](UiControlState& s) {
        s.font = font;
        return true;
    });
}

// ---- Tooltips ----

bool CForm::AddTool(int tooltipId, int controlId, const std::string& text)
{
    return Mutate(tooltipId, [&](UiControlState& s) {
        if (s.kind != UiControlKind::Tooltip)
            return false;
        // A control has one text per tooltip, so a second call for the same control replaces the
        // first text.
        for (auto& tool : s.tools) {
            if (tool.first == controlId) {
                tool.second = text;
                return true;
            }
        }
        s.tools.emplace_back(controlId, text);
        return true;
    });
}

bool CForm::SetMaxTipWidth(int tooltipId, int width)
{
    return Mutate(tooltipId, [&](UiControlState& s) {
        if (s.kind != UiControlKind::Tooltip)
            return false;
        s.maxTipWidth = width;
        return true;
    });
}

bool CForm::ActivateTooltip(int tooltipId, bool active)
{
    return Mutate(tooltipId, [&](UiControlState& s) {
        if (s.kind != UiControlKind::Tooltip)
            return false;
        s.active = active;
        // Switching the tooltip off also hides it at once; switching it on shows nothing until the
        // next relayed mouse event.
        if (!active)
            s.shownFor = 0;
        return true;
    });
}

bool CForm::RelayToTooltip(int tooltipId, int controlUnderMouse)
{
    return Mutate(tooltipId, [&](UiControlState& s) {
        if (s.kind != UiControlKind::Tooltip)
            return false;
        // Cleared first, so that moving to a control without a tool, or relaying while the tooltip
        // is inactive, hides what was shown.
        s.shownFor = 0;
        if (s.active) {
            for (const auto& tool : s.tools)
                if (tool.first == controlUnderMouse)
                    s.shownFor = controlUnderMouse;
        }
        return true;
    });
}

// ---- Focus ----

void CForm::SetFocus(int id)
{
    // Moves the focus, then tells the control that lost it and after that the one that gained it.
    // The kinds are noted under the lock because the notifications are sent after its release.
    int old = 0;
    UiControlKind oldKind = UiControlKind::Label;
    UiControlKind newKind = UiControlKind::Label;
    {
        std::lock_guard lock(m_mutex);
        if (id != 0 && !Find(id))
            return;
        // Setting the focus where it already is sends nothing, so handlers do not see a false loss
        // and gain.
        if (m_focus == id)
            return;
        old = m_focus;
        // Stored before any notification goes out: a handler for the loss of focus already reads
        // the new id from GetFocus.
        m_focus = id;
        if (const Control* c = Find(old))
            oldKind = c->state.kind;
        if (const Control* c = Find(id))
            newKind = c->state.kind;
    }
    if (old != 0) {
        if (IsEditKind(oldKind))
            SendCommand(old, UI_EN_KILLFOCUS);
        else if (IsComboKind(oldKind))
            SendCommand(old, UI_CBN_KILLFOCUS);
    }
    if (id != 0) {
        if (IsEditKind(newKind))
            SendCommand(id, UI_EN_SETFOCUS);
        else if (IsComboKind(newKind))
            SendCommand(id, UI_CBN_SETFOCUS);
    }
}

int CForm::GetFocus() const
{
    std::lock_guard lock(m_mutex);
    return m_focus;
}

// ---- Routing ----

void CForm::SetOnCommand(CommandHook hook)
{
    std::lock_guard lock(m_mutex);
    m_onCommand = std::move(hook);
}

// There is one handler for each pair of id and code. A new handler replaces the old one, and an
// empty one removes it.
void CForm::OnNotify(int id, int code, Handler handler)
{
    std::lock_guard lock(m_mutex);
    if (handler)
        m_handlers[{id, code}] = std::move(handler);
    else
        m_handlers.erase({id, code});
}

bool CForm::HasHandler(int id, int code) const
{
    std::lock_guard lock(m_mutex);
    return m_handlers.count({id, code}) != 0;
}

void CForm::SetPreTranslate(PreTranslateHook hook)
{
    std::lock_guard lock(m_mutex);
    m_preTranslate = std::move(hook);
}

void CForm::SetChangeHook(ChangeHook hook)
{
    std::lock_guard lock(m_mutex);
    m_changeHook = std::move(hook);
}

void CForm::SetTimerHandler(std::function<void(int id)> handler)
{
    m_loop.SetTimerHandler(std::move(handler));
}

// Both callbacks are copied before either runs, so a general hook that replaces the handler
// affects the next command, not this one. The hook cannot stop the handler: both run when both are
// set.
void CForm::DispatchCommand(int id, int code)
{
    CommandHook onCommand;
    Handler handler;
    {
        std::lock_guard lock(m_mutex);
        onCommand = m_onCommand;
        auto it = m_handlers.find({id, code});
        if (it != m_handlers.end())
            handler = it->second;
    }
    if (onCommand)
        onCommand(id, code);
    if (handler)
        handler();
}

bool CForm::SendCommand(int id, int code)
{
    return m_loop.Send([this, id, code] { DispatchCommand(id, code); });
}

// The closure carries only the id and the code. Handlers are looked up when the command is
// dispatched, so one changed in the meantime takes effect.
bool CForm::PostCommand(int id, int code)
{
    return m_loop.Post([this, id, code] { DispatchCommand(id, code); });
}

// True means the hook consumed the event and the caller should stop handling it. Without a hook
// nothing is consumed.
bool CForm::PreTranslate(const UiInputEvent& ev)
{
    PreTranslateHook hook;
    {
        std::lock_guard lock(m_mutex);
        hook = m_preTranslate;
    }
    return hook && hook(ev);
}

// ---- The user's input ----

void CForm::RadioGroupSiblings(int id, std::vector<int>& out) const
{
    // Called before the lock is taken, because ControlIds locks the same mutex.
    const std::vector<int> ids = ControlIds();
    std::lock_guard lock(m_mutex);
    auto self = std::find(ids.begin(), ids.end(), id);
    if (self == ids.end())
        return;
    auto first = self;
    // Walks back to the nearest control with the group style, or to the first control when there
    // is none. With controls 10 (group), 11, 12 (group) and 13, a search from 11 starts at 10 and
    // ends before 12, so 10 is the only possible sibling.
    while (first != ids.begin() && !(Find(*first)->state.style & UI_STYLE_GROUP))
        --first;
    for (auto it = first; it != ids.end(); ++it) {
        const UiControlState& s = Find(*it)->state;
        // The first control is exempt, since its own group style opens the group rather than
        // ending it.
        if (it != first && (s.style & UI_STYLE_GROUP))
            break;
        if (*it != id && s.kind == UiControlKind::RadioButton)
            out.push_back(*it);
    }
}

bool CForm::UserClick(int id)
{
    const auto s = GetState(id);
    if (!s || !s->visible || !s->enabled)
        return false;
    const bool notifyingStatic = IsNotifyingStatic(*s);
    const bool button = s->kind == UiControlKind::PushButton || s->kind == UiControlKind::CheckBox ||
                        s->kind == UiControlKind::RadioButton;
    if (!button && !notifyingStatic)
        return false;
    // The order is button down, focus, button up, check state, command. A hook that consumes the
    // first event leaves the form unchanged; one that consumes the second stops the click after
    // the focus has moved.
    if (PreTranslate({UiInputType::LButtonDown, id, 0}))
        return false;
    if (TakesFocus(s->kind))
        SetFocus(id);
    if (PreTranslate({UiInputType::LButtonUp, id, 0}))
        return false;
    if (s->kind == UiControlKind::CheckBox) {
        Mutate(id, [](UiControlState& st) {
            // Flips the state as it is now, not as in the copy taken at the start, because hooks
            // and focus handlers have run since. Any nonzero state becomes 0.
            st.check = st.check ? 0 : 1;
            return true;
        });
    } else if (s->kind == UiControlKind::RadioButton) {
        std::vector<int> siblings;
        RadioGroupSiblings(id, siblings);
        // The others are cleared before this button is set, so change hooks do not see two buttons
        // of the group checked along the way.
        for (int other : siblings)
            SetCheck(other, 0);
        SetCheck(id, 1);
    }
    // Sent last, so the handler reads the check state that results from the click.
    SendCommand(id, button ? UI_BN_CLICKED : UI_STN_CLICKED);
    return true;
}

bool CForm::UserType(int id, const std::string& text)
{
    const auto s = GetState(id);
    if (!s || !s->visible || !s->enabled || (s->style & UI_STYLE_READONLY))
        return false;
    if (!IsEditKind(s->kind) && s->kind != UiControlKind::ComboBoxEdit)
        return false;
    SetFocus(id);
    // Replaces the whole text rather than adding to it. SetText is not used because it would send
    // a change notification of its own for edit kinds, and the one below would be a second.
    Mutate(id, [&](UiControlState& st) {
        st.text = text;
        return true;
    });
    SendCommand(id, IsEditKind(s->kind) ? UI_EN_CHANGE : UI_CBN_EDITCHANGE);
    return true;
}

bool CForm::UserSelect(int id, int index)
{
    const auto s = GetState(id);
    if (!s || !s->visible || !s->enabled || !IsComboKind(s->kind))
        return false;
    if (index < 0 || index >= int(s->items.size()))
        return false;
    SetFocus(id);
    SetCurSel(id, index);
    // Selecting the current item again still notifies. SetCurSel alone, as the program calls it,
    // sends no notification.
    SendCommand(id, UI_CBN_SELCHANGE);
    return true;
}

bool CForm::UserFocus(int id)
{
    // Id 0 takes the focus away from every control, so there is no control to check.
    if (id != 0) {
        const auto s = GetState(id);
        if (!s || !s->visible || !s->enabled || !TakesFocus(s->kind))
            return false;
    }
    SetFocus(id);
    return true;
}

// Offers the key to the hook together with the focused control's id, or 0 when none has focus. No
// text is changed; typing goes through UserType.
bool CForm::UserKeyDown(uint32_t key)
{
    return PreTranslate({UiInputType::KeyDown, GetFocus(), key});
}

bool CForm::UserMenu(int command)
{
    bool found = false;
    {
        std::lock_guard lock(m_mutex);
        for (const UiMenu& menu : m_menus)
            for (const UiMenuItem& item : menu.items)
                found = found || (command != 0 && item.command == command);
    }
    // A menu command is sent with code 0 and the command as its id, once even when several items
    // carry it, and after the lock is released.
    if (found)
        SendCommand(command, 0);
    return found;
}

// The result tells whether the hook consumed the event, so a double click that reaches a static
// control's handler still returns false. Other mouse events have no effect here beyond the hook.
bool CForm::UserMouse(UiInputType type, int id)
{
    if (PreTranslate({type, id, 0}))
        return true;
    if (type == UiInputType::LButtonDblClk) {
        const auto s = GetState(id);
        if (s && s->visible && s->enabled && IsNotifyingStatic(*s))
            SendCommand(id, UI_STN_DBLCLK);
    }
    return false;
}
