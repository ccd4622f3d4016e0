#include "pipeline/frame_source.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "io/folder_listing.h"
#include "io/image_readers.h"
#include "support/line_reader.h"

namespace {

// "/a/./b//c" as "/a/b/c"; a relative path is taken from the current folder.
std::string absolutePath(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != '/') {
        char buffer[4096];
        if (::getcwd(buffer, sizeof buffer))
            full = std::string(buffer) + "/" + path;
    }
    std::vector<std::string> parts;
    std::string part;
    for (size_t i = 0; i <= full.size(); ++i) {
        if (i == full.size() || full[i] == '/') {
            if (part == "..") {
                if (!parts.empty())
                    parts.pop_back();
            } else if (!part.empty() && part != ".") {
                parts.push_back(part);
            }
            part.clear();
        } else {
            part += full[i];
        }
    }
    std::string out;
    for (const std::string& p : parts)
        out += "/" + p;
    return out.empty() ? "/" : out;
}

}  // namespace

bool readFileList(const std::string& listPath, std::string& folder, std::vector<std::string>& names,
                  std::string& problem)
{
    std::FILE* list = listPath == "-" ? stdin : std::fopen(listPath.c_str(), "r");
    if (!list) {
        problem = "cannot read the file list " + listPath + ": " + std::strerror(errno);
        return false;
    }
    std::vector<std::string> paths;
    std::string line;
    uint64_t budget = maxFileListBytes;
    bool overBudget = false, tooMany = false;
    while (readLine(list, line, budget, overBudget, maxFileListLine)) {
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
            line.pop_back();
        if (line.empty())
            continue;
        if (paths.size() == maxFileListNames) {
            tooMany = true;
            break;
        }
        paths.push_back(absolutePath(line));
    }
    const bool failed = std::ferror(list) != 0;
    if (list != stdin)
        std::fclose(list);
    if (failed) {
        problem = "cannot read the file list " + listPath;
        return false;
    }
    // An endless input (/dev/zero) or a file that is no list is refused, not followed.
    if (overBudget || tooMany) {
        problem = "the file list " + listPath +
                  (tooMany ? " holds more than " + std::to_string(maxFileListNames) + " paths"
                   : budget == 0 ? " holds more than " + std::to_string(maxFileListBytes) + " bytes"
                                 : " has a line longer than " + std::to_string(maxFileListLine) + " bytes") +
                  ", not read";
        return false;
    }
    if (paths.empty()) {
        problem = "the file list " + listPath + " names no file";
        return false;
    }
    // The common folder: the longest run of whole folders that every path starts with.
    std::string common = paths[0].substr(0, paths[0].rfind('/'));
    for (const std::string& path : paths) {
        while (!common.empty() && path.compare(0, common.size() + 1, common + "/") != 0)
            common.erase(common.rfind('/'));
    }
    folder = common.empty() ? "/" : common;
    names.clear();
    for (const std::string& path : paths)
        names.push_back(path.substr(common.size() + 1));
    std::sort(names.begin(), names.end());
    for (size_t i = 1; i < names.size(); ++i) {
        if (names[i] == names[i - 1]) {
            problem = "the file list " + listPath + " names " + joinPath(folder, names[i]) + " twice";
            return false;
        }
    }
    return true;
}

bool frame_source::list(std::string& problem)
{
    names_.clear();
    if (!settings_.filesFrom.empty()) {
        if (!readFileList(settings_.filesFrom, settings_.folder, names_, problem))
            return false;
    } else if (!listImageFiles(settings_.folder, names_)) {
        problem = "cannot read folder " + settings_.folder + ": " + std::strerror(errno);
        return false;
    }
    if (settings_.shardCount > 1) {
        std::vector<std::string> mine;
        for (size_t i = size_t(settings_.shardIndex - 1); i < names_.size(); i += size_t(settings_.shardCount))
            mine.push_back(names_[i]);
        names_.swap(mine);
    }
    return true;
}

bool frame_source::watch()
{
    return watch_.start(settings_.folder);
}

frame_source::follow_end frame_source::follow(const std::function<void(const std::string&)>& arrived,
                                              const std::function<bool(const std::string&)>& again,
                                              const std::function<bool()>& idle, const std::atomic<int>& stop)
{
    std::set<std::string> seen(names_.begin(), names_.end());
    while (stop == 0) {
        std::string name;
        const folder_watch::event e = watch_.next(200, name);
        if (e == folder_watch::event::failed)
            return follow_end::failed;
        if (e == folder_watch::event::file && !name.empty() && name[0] != '.' &&
            formatOfPath(name) != image_format::unknown) {
            // A file seen before is read again only when asked: it may have been listed
            // while its writer was still at work.
            if (seen.insert(name).second || again(name))
                arrived(name);
        }
        if (idle())
            return follow_end::idle;
    }
    return follow_end::stopped;
}
