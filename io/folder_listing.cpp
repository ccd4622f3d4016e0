/*
 * Scans one folder with a filter on the name, keeps the regular files and returns their bare names
 * sorted; joinPath turns such a name back into a path. Both listings share this scan and differ
 * only in the filter they pass.
 */
#include "io/folder_listing.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "io/image_readers.h"

namespace {

bool hasFrameExtension(const std::string& name)
{
    const std::string extension = ".002";
    // The strict size test keeps the subtraction from wrapping on short names and refuses a name
    // that is only the extension.
    return name.size() > extension.size() &&
           name.compare(name.size() - extension.size(), extension.size(), extension) == 0;
}

bool isRegularFile(const std::string& path)
{
    struct stat info;
    // stat follows links, so a link to a regular file counts and a dangling one does not.
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

std::string joinPath(const std::string& folder, const std::string& name)
{
    if (!folder.empty() && folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

namespace {

template <typename Accept>
bool listFiles(const std::string& folder, std::vector<std::string>& names, Accept accept)
{
    names.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.' || !accept(name))
            continue;
        // The entry's own type spares a stat per file; links and file systems that do not
        // say are asked.
        const bool regular = entry->d_type == DT_REG ||
                             ((entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) &&
                              isRegularFile(joinPath(folder, name)));
        if (regular)
            names.push_back(name);
    }
    ::closedir(dir);
    // readdir promises no order; the sort is by character, so "a10.002" comes before "a2.002".
    std::sort(names.begin(), names.end());
    return true;
}

}  // namespace

bool listFrameFiles(const std::string& folder, std::vector<std::string>& names)
{
    return listFiles(folder, names, hasFrameExtension);
}

bool listImageFiles(const std::string& folder, std::vector<std::string>& names)
{
    return listFiles(folder, names, [](const std::string& name) {
        // A name that is nothing but its extension (".edf") is hidden and never gets here.
        return formatOfPath(name) != image_format::unknown;
    });
}
