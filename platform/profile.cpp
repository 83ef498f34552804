#include "platform/profile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/file_lock.h"
#include "platform/regular_file.h"

namespace {

// A settings file holds secrets (the product secret): one this layer creates is its owner's
// alone. An existing file keeps its bits.
constexpr unsigned kProfileFileMode = 0600;

// The whole file, or false when it cannot be opened or read, or is no regular file of at most
// kProfileSizeMax bytes (a missing file reads as empty).
bool ReadWholeFile(const std::string& path, std::string& content)
{
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool read = ReadRegularFile(fd, kProfileSizeMax, content);
    close(fd);
    return read;
}

}  // namespace

bool ProfileLoad(const std::string& path, CProfileText& text)
{
    std::string content;
    const bool read = !path.empty() && ReadWholeFile(path, content);
    text = CProfileText(read ? std::move(content) : std::string());
    return read;
}

bool ProfileGetString(const std::string& path, std::string_view section, std::string_view key, std::string* value)
{
    CProfileText text;
    return ProfileLoad(path, text) && text.Get(section, key, value);
}

bool ProfileModify(const std::string& path, const std::function<bool(CProfileText&)>& edit, std::string* why)
{
    std::string reason;
    CFileLock lock;
    std::string content;
    bool done = false;
    if (path.empty())
        reason = "no settings file";
    else if (lock.Acquire(path, kProfileFileMode, &reason) && lock.ReadAll(content, kProfileSizeMax, &reason)) {
        CProfileText text(std::move(content));
        if (!edit(text))
            reason = "the change was refused";
        else
            done = !text.Changed() ||
                   WriteFileAtomic(path, text.Text().data(), text.Text().size(), {kProfileFileMode}, &reason);
    }
    if (!done && why)
        *why = reason;
    return done;
}

bool ProfileWriteString(const std::string& path, std::string_view section, std::string_view key, std::string_view value)
{
    return ProfileModify(path, [&](CProfileText& text) { return text.Set(section, key, value); });
}
