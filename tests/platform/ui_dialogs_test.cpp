#include "platform/ui/dialog_script.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/message_box.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Runs the no-window policy with the given terminal input and returns {answer, error output}.
std::pair<int, std::string> AskNoWindow(const UiMessageBoxRequest& r, const char* input, bool terminal)
{
    std::string in = input ? input : "";
    // The stream reads straight from the string's buffer, so the string has to outlive it. A null
    // input still opens a stream, which lets the close below be unconditional.
    FILE* inFile = fmemopen(in.data(), in.size() + 1, "r");  // +1: fmemopen refuses size 0
    char* errBuf = nullptr;
    size_t errLen = 0;
    FILE* errFile = open_memstream(&errBuf, &errLen);
    const int answer = NoWindowMessageBox(r, input ? inFile : nullptr, errFile, terminal);
    // Closing comes first: the buffer pointer and length are only sure to be up to date after a
    // flush or close. The buffer belongs to the caller, hence the free.
    std::fclose(errFile);
    std::fclose(inFile);
    std::string err(errBuf, errLen);
    std::free(errBuf);
    return {answer, err};
}

TEST(NoWindowMessageBox, AnswersByButtonsTerminalAndInput)
{
    struct Case {
        const char* name;
        unsigned type;
        bool terminal;
        const char* input;
        int expected;
    };
    // The rows without a terminal offer an agreeing input, so an answer taken from it would differ
    // from the expected refusal. The terminal rows show that case and surrounding blanks do not
    // matter and that one letter is enough.
    const Case cases[] = {
        {"notice, no terminal", UI_MB_OK, false, nullptr, UI_IDOK},
        {"notice, terminal: nothing is read", UI_MB_OK, true, "no\n", UI_IDOK},
        {"ok/cancel, no terminal: cancel", UI_MB_OKCANCEL, false, "ok\n", UI_IDCANCEL},
        {"yes/no, no terminal: no", UI_MB_YESNO | UI_MB_ICONQUESTION, false, "yes\n", UI_IDNO},
        {"yes/no/cancel, no terminal: cancel", UI_MB_YESNOCANCEL, false, "yes\n", UI_IDCANCEL},
        {"ok/cancel, terminal, ok", UI_MB_OKCANCEL, true, "OK\n", UI_IDOK},
        {"ok/cancel, terminal, anything else", UI_MB_OKCANCEL, true, "sure\n", UI_IDCANCEL},
        {"yes/no, terminal, y", UI_MB_YESNO, true, " y \n", UI_IDYES},
        {"yes/no, terminal, end of input", UI_MB_YESNO, true, "", UI_IDNO},
        {"yes/no/cancel, terminal, no", UI_MB_YESNOCANCEL, true, "n\n", UI_IDNO},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(AskNoWindow({"question", "Warning", c.type, 0}, c.input, c.terminal).first, c.expected);
    }
}

TEST(NoWindowMessageBox, WritesCaptionAndTextToStandardError)
{
    EXPECT_EQ(AskNoWindow({"please input number", "Warning", UI_MB_OKCANCEL, 0}, nullptr, false).second,
              "Warning: please input number\n");
    // An empty caption drops the "caption: " part, and a text that already ends its line gets no
    // second line end.
    EXPECT_EQ(AskNoWindow({"没有烧录设备\r\n", "", UI_MB_OK, 0}, nullptr, false).second, "没有烧录设备\r\n");
    EXPECT_EQ(AskNoWindow({"go on?", "pyxler", UI_MB_YESNO, 0}, "y\n", true).second, "pyxler: go on?\n[Yes/No] ");
}

TEST(DialogScript, AnswersFromItsQueueRecordsAndRestores)
{
    {
        CUiDialogScript script;
        script.QueueAnswer(UI_IDYES);
        script.QueueFile(std::string("/tmp/app.bin"));
        EXPECT_EQ(UiMessageBox("continue?", "pyxler", UI_MB_YESNO), UI_IDYES);
        EXPECT_EQ(UiMessageBox("again?", "pyxler", UI_MB_YESNO), UI_IDNO);  // queue empty: does not go on
        UiFileDialogRequest r;
        r.filters = {{"*.bin", "*.bin"}};
        EXPECT_EQ(UiFileDialog(r), std::optional<std::string>("/tmp/app.bin"));
        EXPECT_EQ(UiFileDialog(r), std::nullopt);
        EXPECT_EQ(UiFolderDialog({}), std::nullopt);
        EXPECT_EQ(script.BoxTexts(), (std::vector<std::string>{"continue?", "again?"}));
        EXPECT_EQ(script.FileDialogs().size(), 2u);
        EXPECT_EQ(script.FolderDialogs().size(), 1u);
    }
    // The script is gone: the handler it replaced is back (here the no-window policy, which
    // answers a question with No when standard input is not a terminal).
    int calls = 0;
    // Installing a handler hands back the one it replaces; an empty one here shows that the script
    // left nothing behind.
    auto previous = SetMessageBoxHandler([&](const UiMessageBoxRequest&) {
        ++calls;
        return UI_IDOK;
    });
    EXPECT_FALSE(previous);
    {
        CUiDialogScript inner;
        // The inner script takes this box, so the count stays 0 until the next call, after its
        // scope has ended.
        UiMessageBox("x", "y");
    }
    UiMessageBox("x", "y");
    EXPECT_EQ(calls, 1);
    // The handler refers to a local counter, so it has to go before the test returns.
    SetMessageBoxHandler(nullptr);
}

TEST(NoWindowAskPath, AsksOnlyOnATerminal)
{
    char in[] = "/media/sd/\n";
    // 11 bytes, without the final NUL, so the input ends right after the newline.
    FILE* inFile = fmemopen(in, sizeof in - 1, "r");
    char* errBuf = nullptr;
    size_t errLen = 0;
    FILE* errFile = open_memstream(&errBuf, &errLen);
    // This call must leave the line unread, because the next one expects it.
    EXPECT_EQ(NoWindowAskPath("Folder", inFile, errFile, false), std::nullopt);
    EXPECT_EQ(NoWindowAskPath("Folder", inFile, errFile, true), std::optional<std::string>("/media/sd/"));
    EXPECT_EQ(NoWindowAskPath("Folder", inFile, errFile, true), std::nullopt);  // end of input
    std::fclose(errFile);
    std::fclose(inFile);
    std::free(errBuf);
}

}  // namespace
