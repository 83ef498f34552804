// Message boxes as a replaceable function. The form's logic and the workers call UiMessageBox
// from any thread; what answers it is the installed handler: the window's dialog, a test's
// script, or (the default) the no-window policy of command-line mode: caption and text go to
// standard error; a question is asked on the terminal when standard input is one, otherwise the
// answer is the one that does not go on (Cancel, No); a notice answers OK.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

// Button sets (low four bits of the type) and icons.
enum UiMessageBoxType : unsigned {
    UI_MB_OK = 0x0,
    UI_MB_OKCANCEL = 0x1,
    UI_MB_YESNOCANCEL = 0x3,
    UI_MB_YESNO = 0x4,
    UI_MB_BUTTONS_MASK = 0xF,
    UI_MB_ICONERROR = 0x10,
    UI_MB_ICONQUESTION = 0x20,
    UI_MB_ICONWARNING = 0x30,
    UI_MB_ICONINFORMATION = 0x40,
};

// Answers.
enum UiAnswer : int {
    UI_IDOK = 1,
    UI_IDCANCEL = 2,
    UI_IDYES = 6,
    UI_IDNO = 7,
};

// The language of the buttons, where a box asks for one (0: the user's, the form's language).
constexpr unsigned kUiLanguageUsEnglish = 1033;
constexpr unsigned kUiLanguageChineseSimplified = 2052;

struct UiMessageBoxRequest {
    std::string text;
    std::string caption;
    unsigned type = UI_MB_OK;
    unsigned languageId = 0;
};

using UiMessageBoxHandler = std::function<int(const UiMessageBoxRequest&)>;

// Shows a box through the installed handler and returns its answer. Any thread.
int UiMessageBox(const UiMessageBoxRequest& request);
int UiMessageBox(const std::string& text, const std::string& caption, unsigned type = UI_MB_OK,
                 unsigned languageId = 0);

// Installs a handler (null: the no-window policy) and returns the one it replaces.
UiMessageBoxHandler SetMessageBoxHandler(UiMessageBoxHandler handler);

// The answer a box gets when nobody can be asked: OK for a notice, else Cancel or No.
int UiAnswerThatDoesNotGoOn(unsigned type);

// The no-window policy on explicit streams: writes caption and text to err; asks on in when
// inIsTerminal (an answer that is not understood, or the end of input, does not go on).
int NoWindowMessageBox(const UiMessageBoxRequest& request, FILE* in, FILE* err, bool inIsTerminal);
