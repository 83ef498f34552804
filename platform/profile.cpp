#include "platform/profile.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/file_lock.h"

namespace {

// The whole file, or false when it cannot be opened or read (a missing file reads as empty).
bool ReadWholeFile(const std::string& path, std::string& content)
{
    content.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char chunk[4096];
    for (;;) {
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            close(fd);
            return n == 0;
        }
        content.append(chunk, static_cast<size_t>(n));
    }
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

bool ProfileModify(const std::string& path, const std::function<bool(CProfileText&)>& edit)
{
    if (path.empty())
        return false;
    CFileLock lock;
    std::string content;
    if (!lock.Acquire(path) || !lock.ReadAll(content))
        return false;
    CProfileText text(std::move(content));
    if (!edit(text))
        return false;
    if (!text.Changed())
        return true;
    return WriteFileAtomic(path, text.Text().data(), text.Text().size());
}

bool ProfileWriteString(const std::string& path, std::string_view section, std::string_view key, std::string_view value)
{
    return ProfileModify(path, [&](CProfileText& text) { return text.Set(section, key, value); });
}
