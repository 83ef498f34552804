/*
 * Checks the form model without a window: which notifications an action raises and in what order,
 * and how control state follows both program calls and simulated user input. A logging form holds
 * the controls and writes down what its command hook and its handlers see, and the tests compare
 * that log or read the state back. Program calls and user actions are kept apart on purpose, since
 * the same change can be silent in one case and notify in the other.
 */
#include "platform/ui/control_handles.h"
#include "platform/ui/form.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

constexpr int kEdit = 1006;
constexpr int kEdit2 = 1008;
constexpr int kLabel = 1005;
constexpr int kCheck = 1018;
constexpr int kCombo = 1001;
constexpr int kButton = 1034;
constexpr int kProgress = 1027;
constexpr int kPicture = 1051;
constexpr int kRadio1 = 1030;
constexpr int kRadio2 = 1031;
constexpr int kRadio3 = 1032;
// Sits right behind the radio buttons; its group style marks where their group ends.
constexpr int kAfterRadios = 1033;

// Makes one log entry, for example "cmd 1006 0x300" for a command and "h 1006 0x300" for a handler
// call.
std::string Ev(const char* who, int id, int code)
{
    char buf[48];
    std::snprintf(buf, sizeof buf, "%s %d 0x%x", who, id, code);
    return buf;
}

// A form with one control of each kind; OnCommand and every control handler log what they see.
struct LoggedForm {
    LoggedForm()
    {
        Add(kLabel, UiControlKind::Label, "Quantity:");
        Add(kEdit, UiControlKind::Edit, "");
        Add(kEdit2, UiControlKind::Edit, "");
        Add(kCheck, UiControlKind::CheckBox, "Auto Increase ID");
        Add(kCombo, UiControlKind::ComboBox, "");
        Add(kButton, UiControlKind::PushButton, "Programm");
        Add(kProgress, UiControlKind::ProgressBar, "");
        Add(kPicture, UiControlKind::Picture, "");
        // The group style opens a new group here and the next control that has it opens another,
        // so the group is exactly the three radio buttons.
        Add(kRadio1, UiControlKind::RadioButton, "115200bps", UI_STYLE_GROUP);
        Add(kRadio2, UiControlKind::RadioButton, "1Mbps");
        Add(kRadio3, UiControlKind::RadioButton, "2Mbps");
        Add(kAfterRadios, UiControlKind::PushButton, "Browse...", UI_STYLE_GROUP);
        // These two items get the indexes 0 and 1, which later tests count on.
        form.AddString(kCombo, "VQ2260");
        form.AddString(kCombo, "VQ2210");
        // The callbacks keep a pointer to this object, so it must not be copied or moved. Handlers
        // are bound for six codes on each control; code 3 is not among them, which is why a combo
        // choice logs it as a command without a handler entry.
        form.SetOnCommand([this](int id, int code) { log.push_back(Ev("cmd", id, code)); });
        for (int id : form.ControlIds())
            for (int code : {0, 1, 4, 0x100, 0x200, 0x300})
                form.OnNotify(id, code, [this, id, code] { log.push_back(Ev("h", id, code)); });
    }

    void Add(int id, UiControlKind kind, const std::string& caption, uint32_t style = 0)
    {
        UiControlTemplate t;
        t.id = id;
        t.kind = kind;
        t.caption = caption;
        t.style = style;
        EXPECT_TRUE(form.AddControl(t));
    }

    CForm form;
    std::vector<std::string> log;
};

class FormFixture : public ::testing::Test {
protected:
    // Has to be declared before the two references below, which are bound to its members.
    LoggedForm logged;
    CForm& form = logged.form;
    std::vector<std::string>& log = logged.log;
};

// One row of the notification table: an optional preparation, the action under test and the exact
// log it must leave.
struct NotifyCase {
    const char* name;
    std::function<void(LoggedForm&)> before;  // not logged
    std::function<void(CForm&)> action;
    std::vector<std::string> expected;
};

// The edit's own change handler cuts one character per pass while the text is longer than 3.
void InstallCuttingHandler(LoggedForm& lf)
{
    // Takes the place of the logging handler bound in the constructor, so a change gives one
    // handler entry, now with the text. Each pass shortens the text by one, so the nesting ends:
    // "12345" becomes "1234", then "123", which is no longer than 3 and is left alone.
    lf.form.OnNotify(kEdit, UI_EN_CHANGE, [&lf] {
        // Logged before the text is set again; otherwise the nested passes would appear ahead of
        // the pass that caused them.
        lf.log.push_back(Ev("h", kEdit, 0x300) + " " + lf.form.GetText(kEdit));
        const std::string t = lf.form.GetText(kEdit);
        if (t.size() > 3)
            lf.form.SetText(kEdit, t.substr(0, t.size() - 1));
    });
}

TEST_F(FormFixture, NotificationRules)
{
    // In the expected logs the command entry comes before the handler entry for the same code. For
    // an edit, 0x100 is gaining the focus, 0x200 losing it and 0x300 a change of text; code 0 is a
    // click and 1 a combo choice.
    const std::vector<NotifyCase> cases = {
        {"program sets an edit's text: change at once", nullptr,
         [](CForm& f) { f.SetText(kEdit, "12"); },
         {Ev("cmd", kEdit, 0x300), Ev("h", kEdit, 0x300)}},
        {"program sets the same text again: change again", [](LoggedForm& l) { l.form.SetText(kEdit, "12"); },
         [](CForm& f) { f.SetText(kEdit, "12"); },
         {Ev("cmd", kEdit, 0x300), Ev("h", kEdit, 0x300)}},
        {"program sets a label's text: nothing", nullptr, [](CForm& f) { f.SetText(kLabel, "x"); }, {}},
        {"program sets a check: nothing", nullptr, [](CForm& f) { f.SetCheck(kCheck, 1); }, {}},
        {"program selects a combo item: nothing", nullptr, [](CForm& f) { f.SetCurSel(kCombo, 1); }, {}},
        {"program sets progress and picture: nothing", nullptr,
         [](CForm& f) {
             // Handlers are bound for these two controls as well, so a notification would show up
             // in the log.
             f.SetPos(kProgress, 5);
             f.SetPicture(kPicture, 133);
         },
         {}},
        {"user clicks a check box", nullptr, [](CForm& f) { f.UserClick(kCheck); },
         {Ev("cmd", kCheck, 0), Ev("h", kCheck, 0)}},
        {"user chooses a combo item", nullptr, [](CForm& f) { f.UserSelect(kCombo, 1); },
         {Ev("cmd", kCombo, 3), Ev("cmd", kCombo, 1), Ev("h", kCombo, 1)}},
        {"user types into an edit", nullptr, [](CForm& f) { f.UserType(kEdit, "5"); },
         {Ev("cmd", kEdit, 0x100), Ev("h", kEdit, 0x100), Ev("cmd", kEdit, 0x300), Ev("h", kEdit, 0x300)}},
        {"focus leaves an edit for another", [](LoggedForm& l) { l.form.UserFocus(kEdit); },
         [](CForm& f) { f.UserFocus(kEdit2); },
         {Ev("cmd", kEdit, 0x200), Ev("h", kEdit, 0x200), Ev("cmd", kEdit2, 0x100), Ev("h", kEdit2, 0x100)}},
        {"a click on a button takes the focus from the edit first", [](LoggedForm& l) { l.form.UserFocus(kEdit); },
         [](CForm& f) { f.UserClick(kButton); },
         {Ev("cmd", kEdit, 0x200), Ev("h", kEdit, 0x200), Ev("cmd", kButton, 0), Ev("h", kButton, 0)}},
        {"a disabled button cannot be clicked", [](LoggedForm& l) { l.form.Enable(kButton, false); },
         [](CForm& f) { EXPECT_FALSE(f.UserClick(kButton)); }, {}},
        {"a hidden check box cannot be clicked", [](LoggedForm& l) { l.form.Show(kCheck, false); },
         [](CForm& f) { EXPECT_FALSE(f.UserClick(kCheck)); }, {}},
        {"a read-only edit cannot be typed into", [](LoggedForm& l) { l.form.SetStyle(kEdit, UI_STYLE_READONLY); },
         [](CForm& f) { EXPECT_FALSE(f.UserType(kEdit, "1")); }, {}},
        {"a posted command waits for the pump", nullptr,
         [](CForm& f) {
             f.PostCommand(kButton, 0);
             // The result of 1 shows that the command was still queued at this point and had not
             // run inside the post.
             EXPECT_EQ(f.Loop().PumpPending(), 1u);
         },
         {Ev("cmd", kButton, 0), Ev("h", kButton, 0)}},
        {"a handler that corrects its own edit runs again, nested, after OnCommand each time",
         InstallCuttingHandler,
         [](CForm& f) {
             f.SetText(kEdit, "12345");
             EXPECT_EQ(f.GetText(kEdit), "123");  // all passes done before SetText returned
         },
         {Ev("cmd", kEdit, 0x300), Ev("h", kEdit, 0x300) + " 12345", Ev("cmd", kEdit, 0x300),
          Ev("h", kEdit, 0x300) + " 1234", Ev("cmd", kEdit, 0x300), Ev("h", kEdit, 0x300) + " 123"}},
        {"a user's edit corrected by its handler", InstallCuttingHandler,
         [](CForm& f) { f.UserType(kEdit, "9999"); },
         {Ev("cmd", kEdit, 0x100), Ev("h", kEdit, 0x100), Ev("cmd", kEdit, 0x300), Ev("h", kEdit, 0x300) + " 9999",
          Ev("cmd", kEdit, 0x300), Ev("h", kEdit, 0x300) + " 999"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new form for each row keeps text, focus and disabled controls of one case out of the
        // next.
        LoggedForm fresh;
        // Rows without preparation pass a null pointer, which makes an empty function; calling
        // that would throw.
        if (c.before)
            c.before(fresh);
        // Drops what the preparation logged, such as the 0x100 entries from giving an edit the
        // focus.
        fresh.log.clear();
        c.action(fresh.form);
        EXPECT_EQ(fresh.log, c.expected);
    }
}

TEST_F(FormFixture, CheckBoxFlipsAndRadioClearsItsGroupOnly)
{
    form.UserClick(kCheck);
    EXPECT_EQ(form.GetCheck(kCheck), 1);
    form.UserClick(kCheck);
    EXPECT_EQ(form.GetCheck(kCheck), 0);

    form.SetCheck(kRadio1, 1);
    form.SetCheck(kCheck, 1);  // not in the radio group
    // The first button was checked by the program and the third is clicked by the user; the click
    // has to clear the first.
    form.UserClick(kRadio3);
    EXPECT_EQ(form.GetCheck(kRadio1), 0);
    EXPECT_EQ(form.GetCheck(kRadio2), 0);
    EXPECT_EQ(form.GetCheck(kRadio3), 1);
    EXPECT_EQ(form.GetCheck(kCheck), 1);
}

TEST_F(FormFixture, VisibilityIsTheControlsOwnFlag)
{
    EXPECT_TRUE(form.IsVisible(kButton));
    form.Show(kButton, false);
    EXPECT_FALSE(form.IsVisible(kButton));
    form.Enable(kButton, false);
    // Showing a disabled control must not enable it: the two flags are independent.
    form.Show(kButton, true);
    EXPECT_TRUE(form.IsVisible(kButton));
    EXPECT_FALSE(form.IsEnabled(kButton));
    EXPECT_FALSE(form.IsVisible(9999));  // no such control
}

TEST_F(FormFixture, ComboKeepsSelectionInStepWithDeletions)
{
    CUiComboBox combo;
    combo.Attach(&form, kCombo);
    combo.AddString("VQ2210 SD card for offline writer");
    // Two items come from the logged form and one was just added, so the last index is 2.
    ASSERT_EQ(combo.GetCount(), 3);
    EXPECT_EQ(combo.SetCurSel(2), 2);
    EXPECT_EQ(form.GetText(kCombo), "VQ2210 SD card for offline writer");
    combo.DeleteString(0);  // an item above the selection: the selection moves up with its item
    EXPECT_EQ(combo.GetCurSel(), 1);
    EXPECT_EQ(combo.GetLBText(1), "VQ2210 SD card for offline writer");
    combo.DeleteString(1);  // the selected item itself: nothing is selected
    EXPECT_EQ(combo.GetCurSel(), -1);
    EXPECT_EQ(form.GetText(kCombo), "");
    // Only "VQ2210" is left, at index 0. Starting from -1 searches from the first item.
    EXPECT_EQ(combo.FindStringExact(-1, "VQ2210"), 0);
    EXPECT_EQ(combo.FindStringExact(-1, "vq2210"), -1);  // exact means exact, case included
    // Out of range with one item left: the call reports -1 and selects nothing.
    EXPECT_EQ(combo.SetCurSel(5), -1);
    EXPECT_EQ(combo.GetCurSel(), -1);
    combo.ResetContent();
    EXPECT_EQ(combo.GetCount(), 0);
}

// Handles that were never attached accept calls without a form behind them: the combo reports -1,
// the check box and the bar report 0, and the setters have no effect.
TEST_F(FormFixture, UnboundHandlesDoNothing)
{
    CUiComboBox combo;
    CUiButton check;
    CUiProgressCtrl progress;
    EXPECT_FALSE(combo.IsBound());
    EXPECT_EQ(combo.AddString("x"), -1);
    EXPECT_EQ(combo.GetCurSel(), -1);
    check.SetCheck(1);
    EXPECT_EQ(check.GetCheck(), 0);
    progress.SetPos(3);
    EXPECT_EQ(progress.GetPos(), 0);
}

// A bar that a worker filled while the status timer was about to move it to an earlier position
// stays full: the timer's move is one locked step that never goes back.
TEST_F(FormFixture, AdvancePosMovesTheBarOnlyForward)
{
    CUiProgressCtrl progress;
    progress.Attach(&form, kProgress);
    progress.SetRange32(0x11000, 0x15000);
    // Set before the hook is installed, so this move is not counted.
    progress.SetPos(0x15000);
    int changes = 0;
    form.SetChangeHook([&](int id) { changes += id == kProgress; });
    progress.AdvancePos(0x14000);
    EXPECT_EQ(progress.GetPos(), 0x15000);
    // An equal position counts as no move, just like the earlier one above.
    EXPECT_FALSE(form.AdvancePos(kProgress, 0x15000));
    EXPECT_EQ(changes, 0) << "no move, no change";
    // A plain set may still go back. It is the first counted change, and the advance to 0x12000 is
    // the second.
    progress.SetPos(0x11000);
    EXPECT_TRUE(form.AdvancePos(kProgress, 0x12000));
    EXPECT_EQ(progress.GetPos(), 0x12000);
    EXPECT_EQ(changes, 2);
    // The form outlives this test body while the hook refers to a local counter, so it is removed
    // here.
    form.SetChangeHook(nullptr);
}

TEST_F(FormFixture, PreTranslateSeesKeysAndCanConsumeClicks)
{
    std::vector<UiInputEvent> seen;
    bool consumeDown = false;
    // Returning true consumes the event. For keys, the simulated key press hands that result back
    // to the test.
    form.SetPreTranslate([&](const UiInputEvent& ev) {
        seen.push_back(ev);
        if (ev.type == UiInputType::KeyDown)
            return ev.key == UI_KEY_F7;
        return consumeDown && ev.type == UiInputType::LButtonDown;
    });
    form.UserFocus(kEdit);
    EXPECT_TRUE(form.UserKeyDown(UI_KEY_F7));
    EXPECT_FALSE(form.UserKeyDown('A'));
    // Two key presses, two events: moving the focus does not pass through this hook. The event
    // names the control that has the focus.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].controlId, kEdit);

    consumeDown = true;
    log.clear();
    EXPECT_FALSE(form.UserClick(kButton));
    // The edit still had the focus, so an empty log also shows that a consumed press does not even
    // take the focus away.
    EXPECT_TRUE(log.empty());
}

TEST_F(FormFixture, TooltipShowsOnlyWhileActiveAndOverItsControl)
{
    CUiToolTip tip;
    // The tooltip becomes a control of the form under this id, and its state is read through the
    // form below.
    ASSERT_TRUE(tip.Create(&form, 4354));
    tip.AddTool(kEdit2, "Please double click to choose start address");
    tip.SetMaxTipWidth(300);
    tip.RelayEvent(kEdit2);
    EXPECT_EQ(form.GetState(4354)->shownFor, 0);  // not activated yet
    tip.Activate(true);
    tip.RelayEvent(kEdit2);
    EXPECT_EQ(form.GetState(4354)->shownFor, kEdit2);
    // No tip was added for this control, so moving over it hides the one on show.
    tip.RelayEvent(kEdit);
    EXPECT_EQ(form.GetState(4354)->shownFor, 0);
    EXPECT_FALSE(form.GetState(4354)->visible);  // a tooltip takes no place in the layout
}

}  // namespace
