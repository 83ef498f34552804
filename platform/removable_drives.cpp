/*
 * Walks the mount table line by line, keeps entries whose device lies under /dev/, and looks in
 * the block folder to see whether that device or its parent disk is removable. Escapes are decoded
 * before the device path is resolved, because the last part of the resolved path is the name
 * looked up there. Entries that cannot be parsed or judged are skipped, so a failure shortens the
 * list and is not reported.
 */
#include "platform/removable_drives.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace {

bool ReadsOne(const std::string& path)
{
    std::ifstream f(path);
    std::string value;
    return f && (f >> value) && value == "1";
}

bool IsDirectory(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The block device's name: the last part of its path after symbolic links are followed
// (/dev/disk/by-label/X leads to /dev/sdb1 and gives "sdb1").
std::string BlockName(const std::string& device)
{
    char buf[PATH_MAX];
    // A path that cannot be resolved is used as given. Without a '/', rfind gives npos and npos +
    // 1 wraps to 0, which keeps the whole text.
    const std::string resolved = ::realpath(device.c_str(), buf) ? std::string(buf) : device;
    return resolved.substr(resolved.rfind('/') + 1);
}

// Whether the block device, or the disk that holds it as a partition, is removable.
bool IsRemovable(const std::string& sysBlockRoot, const std::string& name)
{
    if (name.empty())
        return false;
    // A whole disk has its own folder here; a partition such as sdb1 sits inside its disk's folder
    // (sdb/sdb1) and takes the disk's flag.
    if (IsDirectory(sysBlockRoot + "/" + name))
        return ReadsOne(sysBlockRoot + "/" + name + "/removable");
    DIR* dir = ::opendir(sysBlockRoot.c_str());
    if (!dir)
        return false;
    bool removable = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string disk = entry->d_name;
        if (disk.empty() || disk[0] == '.')
            continue;
        if (IsDirectory(sysBlockRoot + "/" + disk + "/" + name)) {  // a partition of this disk
            removable = ReadsOne(sysBlockRoot + "/" + disk + "/removable");
            break;
        }
    }
    ::closedir(dir);
    return removable;
}

}  // namespace

std::string UnescapeMountField(const std::string& field)
{
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within one byte: \040 gives 0 * 64 + 4 * 8 +
        // 0 = 32, a blank. Any other backslash is copied as it stands.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3' &&
            field[i + 2] >= '0' && field[i + 2] <= '7' && field[i + 3] >= '0' && field[i + 3] <= '7') {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

std::vector<std::string> ListRemovableDrives(const std::string& mountsPath, const std::string& sysBlockRoot)
{
    std::vector<std::string> roots;
    std::ifstream mounts(mountsPath);
    std::string line;
    while (std::getline(mounts, line)) {
        std::istringstream fields(line);
        std::string device;
        std::string mountPoint;
        if (!(fields >> device >> mountPoint) || device.rfind("/dev/", 0) != 0)
            continue;
        if (!IsRemovable(sysBlockRoot, BlockName(UnescapeMountField(device))))
            continue;
        std::string root = UnescapeMountField(mountPoint);
        if (root.empty() || root.back() != '/')
            root += '/';
        // Compared after the '/' is added, so both sides have the same form; the linear search
        // keeps mount-table order.
        if (std::find(roots.begin(), roots.end(), root) == roots.end())
            roots.push_back(root);
    }
    return roots;
}
