/*
 * Finds the processes that have a character device open by walking the numeric folders of a proc
 * tree and comparing the device number behind each descriptor with that of the path. For a
 * pseudo-terminal it also recognises holders of the master side and leaves them out. Whatever
 * cannot be read, or disappears during the walk, is skipped, so the result is a snapshot of what
 * was visible.
 */
#include "platform/port_holders.h"

#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <string_view>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr std::string_view kPtsFolder = "/dev/pts/";
// The pseudo-terminal multiplexer (/dev/ptmx): a descriptor of it is the master side of one.
constexpr unsigned kPtmxMajor = 5;
constexpr unsigned kPtmxMinor = 2;

// The numeric entries of a folder (process ids in /proc, descriptors in /proc/PID/fd).
std::vector<long> NumberedEntries(const std::string& folder)
{
    std::vector<long> numbers;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return numbers;
    while (const dirent* entry = readdir(dir)) {
        char* end = nullptr;
        const long n = std::strtol(entry->d_name, &end, 10);
        // Accepts only names that are numbers to the last character, which drops "..", "self" and
        // the like.
        if (end != entry->d_name && *end == '\0')
            numbers.push_back(n);
    }
    closedir(dir);
    return numbers;
}

// The pseudo-terminal number of a /dev/pts/N path (after following links), else -1.
long PtyIndex(const std::string& path)
{
    char* real = realpath(path.c_str(), nullptr);
    if (!real)
        return -1;
    const std::string resolved = real;
    std::free(real);
    if (resolved.compare(0, kPtsFolder.size(), kPtsFolder) != 0)
        return -1;
    char* end = nullptr;
    const long n = std::strtol(resolved.c_str() + kPtsFolder.size(), &end, 10);
    // Text after the number, or none at all, fails here: "/dev/pts/ptmx" gives -1.
    return end && *end == '\0' ? n : -1;
}

// The pseudo-terminal a master descriptor serves ("tty-index:" of its fdinfo), else -1.
long MasterIndex(const std::string& fdinfo)
{
    std::ifstream in(fdinfo);
    std::string line;
    while (std::getline(in, line)) {
        // The prefix is 10 characters long; strtol skips the white space between it and the
        // number.
        if (line.rfind("tty-index:", 0) == 0)
            return std::strtol(line.c_str() + 10, nullptr, 10);
    }
    return -1;
}

std::string CommandName(const std::string& procDir)
{
    std::ifstream in(procDir + "/comm");
    std::string name;
    std::getline(in, name);
    // The process may have ended since its descriptors were read; it then stays listed as "?".
    return name.empty() ? "?" : name;
}

}  // namespace

std::vector<PortHolder> PortHolders(const std::string& path, const std::string& procRoot)
{
    std::vector<PortHolder> holders;
    struct stat device {};
    if (::stat(path.c_str(), &device) != 0 || !S_ISCHR(device.st_mode))
        return holders;
    const long ptyIndex = PtyIndex(path);
    for (const long pid : NumberedEntries(procRoot)) {
        if (pid == static_cast<long>(getpid()))
            continue;
        const std::string procDir = procRoot + "/" + std::to_string(pid);
        bool holds = false, servesIt = false;
        for (const long fd : NumberedEntries(procDir + "/fd")) {
            struct stat open {};
            // stat follows the descriptor's link, so st_rdev is the number of the device that is
            // open, whatever path it was opened by.
            if (::stat((procDir + "/fd/" + std::to_string(fd)).c_str(), &open) != 0 || !S_ISCHR(open.st_mode))
                continue;
            // Masters opened through the multiplexer share its device number, so only the index in
            // fdinfo tells which terminal one serves.
            if (open.st_rdev == device.st_rdev)
                holds = true;
            else if (ptyIndex >= 0 && major(open.st_rdev) == kPtmxMajor && minor(open.st_rdev) == kPtmxMinor &&
                     MasterIndex(procDir + "/fdinfo/" + std::to_string(fd)) == ptyIndex)
                servesIt = true;
        }
        // A process with both ends open counts as the terminal's server and is left out.
        if (holds && !servesIt)
            holders.push_back({static_cast<pid_t>(pid), CommandName(procDir)});
    }
    return holders;
}

std::string DescribePortHolders(const std::vector<PortHolder>& holders)
{
    std::string text;
    for (const PortHolder& holder : holders) {
        if (!text.empty())
            text += ", ";
        text += holder.name + " (pid " + std::to_string(holder.pid) + ")";
    }
    return text;
}
