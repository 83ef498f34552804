/*
 * Sends each file or folder request to the installed handler, or asks on the terminal when there
 * is none. One mutex guards both handlers, and it is released before a handler runs, so a handler
 * may open another chooser or install a replacement.
 */
#include "platform/ui/file_dialog.h"

#include <mutex>
#include <unistd.h>
#include <utility>

namespace {

std::mutex g_mutex;
UiFileDialogHandler g_fileHandler;
UiFolderDialogHandler g_folderHandler;

std::optional<std::string> AskOnStdin(const std::string& prompt)
{
    // The question goes to stderr, which keeps it out of redirected standard output.
    return NoWindowAskPath(prompt, stdin, stderr, isatty(STDIN_FILENO) == 1);
}

}  // namespace

std::optional<std::string> NoWindowAskPath(const std::string& prompt, FILE* in, FILE* err, bool inIsTerminal)
{
    if (!inIsTerminal || !in)
        return std::nullopt;
    std::fprintf(err, "%s: ", prompt.c_str());
    std::fflush(err);
    std::string line;
    // An int, because EOF must stay distinct from every byte value.
    int ch;
    while ((ch = std::fgetc(in)) != EOF && ch != '\n')
        line += char(ch);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    // Input that ends without a newline still counts when it holds characters; only an empty line
    // gives no path.
    if (line.empty())
        return std::nullopt;
    return line;
}

std::optional<std::string> UiFileDialog(const UiFileDialogRequest& request)
{
    UiFileDialogHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_fileHandler;
    }
    if (handler)
        return handler(request);
    // With no title and the patterns *.bin and *.hex, an open dialog asks "File to open (*.bin,
    // *.hex)".
    std::string prompt = request.title.empty() ? (request.open ? "File to open" : "File to save") : request.title;
    if (!request.filters.empty()) {
        prompt += " (";
        for (size_t i = 0; i < request.filters.size(); ++i)
            prompt += (i ? ", " : "") + request.filters[i].pattern;
        prompt += ")";
    }
    return AskOnStdin(prompt);
}

std::optional<std::string> UiFolderDialog(const UiFolderDialogRequest& request)
{
    UiFolderDialogHandler handler;
    {
        std::lock_guard lock(g_mutex);
        handler = g_folderHandler;
    }
    if (handler)
        return handler(request);
    return AskOnStdin(request.instruction.empty() ? request.windowTitle : request.instruction);
}

UiFileDialogHandler SetFileDialogHandler(UiFileDialogHandler handler)
{
    std::lock_guard lock(g_mutex);
    return std::exchange(g_fileHandler, std::move(handler));
}

UiFolderDialogHandler SetFolderDialogHandler(UiFolderDialogHandler handler)
{
    std::lock_guard lock(g_mutex);
    return std::exchange(g_folderHandler, std::move(handler));
}
