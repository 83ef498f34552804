/*
 * Answers message boxes through a replaceable handler, or by a terminal prompt when none is
 * installed. UiMessageBox copies the handler under one lock and calls it after letting go; the
 * fallback passes the standard streams to NoWindowMessageBox, which holds a second lock until it
 * has its answer.
 */
#include "platform/ui/message_box.h"

#include <cctype>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

std::mutex g_handlerMutex;
UiMessageBoxHandler g_handler;
// One question on the terminal at a time, whichever thread asks.
std::mutex g_terminalMutex;

// Drops whitespace and lower-cases the rest, so " Y es" gives "yes". End of input before any
// character gives an empty word, which matches no accepted answer.
std::string ReadAnswerWord(FILE* in)
{
    std::string word;
    int ch;
    while ((ch = std::fgetc(in)) != EOF && ch != '\n') {
        if (!std::isspace(ch))
            word += char(std::tolower(ch));
    }
    return word;
}

int NoWindowDefault(const UiMessageBoxRequest& request)
{
    return NoWindowMessageBox(request, stdin, stderr, isatty(STDIN_FILENO) == 1);
}

}  // namespace

int UiAnswerThatDoesNotGoOn(unsigned type)
{
    // The mask removes the icon bits: 0x24 (question icon, Yes/No) leaves 0x4 and gives UI_IDNO.
    switch (type & UI_MB_BUTTONS_MASK) {
    case UI_MB_OK:
        return UI_IDOK;
    case UI_MB_YESNO:
        return UI_IDNO;
    default:
        return UI_IDCANCEL;
    }
}

int NoWindowMessageBox(const UiMessageBoxRequest& request, FILE* in, FILE* err, bool inIsTerminal)
{
    std::lock_guard lock(g_terminalMutex);
    if (!request.caption.empty())
        std::fprintf(err, "%s: ", request.caption.c_str());
    std::fputs(request.text.c_str(), err);
    if (request.text.empty() || request.text.back() != '\n')
        std::fputc('\n', err);

    const unsigned buttons = request.type & UI_MB_BUTTONS_MASK;
    // Returning before the read keeps a notice or a redirected input from blocking the caller.
    if (buttons == UI_MB_OK || !inIsTerminal || !in) {
        std::fflush(err);
        return UiAnswerThatDoesNotGoOn(request.type);
    }
    switch (buttons) {
    case UI_MB_OKCANCEL:
        std::fputs("[OK/Cancel] ", err);
        break;
    case UI_MB_YESNO:
        std::fputs("[Yes/No] ", err);
        break;
    case UI_MB_YESNOCANCEL:
        std::fputs("[Yes/No/Cancel] ", err);
        break;
    // A button set without a prompt of its own is not asked: 0x2 gives UI_IDCANCEL.
    default:
        std::fflush(err);
        return UiAnswerThatDoesNotGoOn(request.type);
    }
    std::fflush(err);
    const std::string word = ReadAnswerWord(in);
    if (buttons == UI_MB_OKCANCEL)
        return word == "ok" || word == "o" ? UI_IDOK : UI_IDCANCEL;
    if (word == "yes" || word == "y")
        return UI_IDYES;
    if (buttons == UI_MB_YESNOCANCEL && (word == "no" || word == "n"))
        return UI_IDNO;
    return UiAnswerThatDoesNotGoOn(request.type);
}

int UiMessageBox(const UiMessageBoxRequest& request)
{
    UiMessageBoxHandler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        // Called on a copy outside the lock, the handler may itself open a box or replace the
        // handler.
        handler = g_handler;
    }
    return handler ? handler(request) : NoWindowDefault(request);
}

int UiMessageBox(const std::string& text, const std::string& caption, unsigned type, unsigned languageId)
{
    return UiMessageBox(UiMessageBoxRequest{text, caption, type, languageId});
}

UiMessageBoxHandler SetMessageBoxHandler(UiMessageBoxHandler handler)
{
    std::lock_guard lock(g_handlerMutex);
    return std::exchange(g_handler, std::move(handler));
}
