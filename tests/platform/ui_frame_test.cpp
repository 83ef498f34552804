// The form model's menu bar, modal dialogs and the loop's wait hook.
#include "platform/ui/form.h"
#include "platform/ui/modal_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace {

constexpr int kAbout = 0xE140;
constexpr int kExit = 0xE141;
constexpr int kFactory = 32772;

TEST(UiMenu, CommandsPassOnCommandThenTheirHandlerAndEntriesCanBeRenamedOrRemoved)
{
    CForm form;
    form.SetMenu({{"&System", {{"&Enter Factory", kFactory}, {"E&xit", kExit}}}, {"&Help", {{"&About", kAbout}}}});
    std::vector<std::string> seen;
    form.SetOnCommand([&](int id, int code) { seen.push_back("OnCommand " + std::to_string(id) + "/" + std::to_string(code)); });
    form.OnNotify(kAbout, 0, [&] { seen.push_back("OnAppAbout"); });
    EXPECT_TRUE(form.UserMenu(kAbout));
    EXPECT_EQ(seen, (std::vector<std::string>{"OnCommand 57664/0", "OnAppAbout"}));

    EXPECT_TRUE(form.SetMenuItemText(kFactory, "&Exit Factory Mode"));
    EXPECT_EQ(form.GetMenu()[0].items[0].text, "&Exit Factory Mode");
    EXPECT_TRUE(form.RemoveMenuItem(kFactory));
    EXPECT_FALSE(form.RemoveMenuItem(kFactory));
    EXPECT_FALSE(form.SetMenuItemText(kFactory, "x"));
    seen.clear();
    EXPECT_FALSE(form.UserMenu(kFactory));  // no such entry: nothing raised
    EXPECT_FALSE(form.UserMenu(0));
    EXPECT_TRUE(seen.empty());
    EXPECT_EQ(form.GetMenu()[0].items, (std::vector<UiMenuItem>{{"E&xit", kExit}}));
}

class OkDialog : public CUiDialog {
public:
    OkDialog()
    {
        UiControlTemplate ok;
        ok.id = UI_IDC_OK;
        ok.kind = UiControlKind::PushButton;
        ok.caption = "OK";
        Form().AddControl(ok);
    }
    bool OnInitDialog() override
    {
        ++inits;
        return true;
    }
    int inits = 0;
};

TEST(UiModalDialog, WithoutAWindowADialogEndsAtOnceWithCancel)
{
    OkDialog dialog;
    EXPECT_EQ(dialog.DoModal(), UI_IDC_CANCEL);
    EXPECT_EQ(dialog.inits, 1);
    EXPECT_TRUE(dialog.Ended());
}

TEST(UiModalDialog, TheHandlerDrivesTheDialogAndItsButtonsEndIt)
{
    const UiModalDialogHandler previous = SetModalDialogHandler([](CUiDialog& d) { d.Form().UserClick(UI_IDC_OK); });
    OkDialog dialog;
    EXPECT_EQ(dialog.DoModal(), UI_IDC_OK);

    // A handler of the owner's own replaces the default end.
    OkDialog own;
    int clicks = 0;
    own.Form().OnNotify(UI_IDC_OK, 0, [&] { ++clicks; });
    EXPECT_EQ(own.DoModal(), UI_IDC_CANCEL);  // the handler returned without an end
    EXPECT_EQ(clicks, 1);
    SetModalDialogHandler(previous);
}

// While the loop waits for work, the wait hook runs in place of the loop's own wait (a window
// processes its events there), never asked to wait past the pump's deadline.
TEST(UiLoopWaitHook, WaitsGoThroughTheHook)
{
    CMessageLoop loop;
    int waits = 0;
    bool withinDeadline = true;
    const auto deadline = CMessageLoop::Clock::now() + std::chrono::seconds(30);
    loop.SetWaitHook([&](CMessageLoop::TimePoint until) {
        ++waits;
        withinDeadline = withinDeadline && until <= deadline;
    });
    EXPECT_TRUE(loop.PumpUntil([&] { return waits >= 3; }, std::chrono::seconds(30)));
    EXPECT_TRUE(withinDeadline);

    // Work that waits skips the hook: a posted task runs without a wait.
    waits = 0;
    bool ran = false;
    loop.Post([&] { ran = true; });
    EXPECT_TRUE(loop.PumpUntil([&] { return ran; }, std::chrono::seconds(30)));
    EXPECT_EQ(waits, 0);
}

}  // namespace
