#include "batch/output_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <unordered_map>

#include "batch/batch_run.h"
#include "io/folder_listing.h"

namespace {

std::string folderOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A file by what it is (device and inode, a link followed) and by where it stands (its
// folder's device and inode and its name): "./p1.txt" and "p1.txt" are one file, and so
// are two names of a file still to be made.
struct identity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool placed = false;
    dev_t folderDev = 0;
    ino_t folderIno = 0;
    std::string name;
};

identity identityOf(const std::string& path)
{
    identity id;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0) {
        id.exists = true;
        id.dev = info.st_dev;
        id.ino = info.st_ino;
    }
    if (::stat(folderOf(path).c_str(), &info) == 0) {
        id.placed = true;
        id.folderDev = info.st_dev;
        id.folderIno = info.st_ino;
        id.name = nameOf(path);
    }
    return id;
}

bool sameFile(const identity& a, const identity& b)
{
    return (a.exists && b.exists && a.dev == b.dev && a.ino == b.ino) ||
           (a.placed && b.placed && a.folderDev == b.folderDev && a.folderIno == b.folderIno && a.name == b.name);
}

// Why path cannot be a run's output; empty when it can. A regular file (or none) is
// replaced through a temporary file in its folder; any other file is written in place.
std::string unwritable(const std::string& path)
{
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return std::strerror(EISDIR);
    if (exists && !S_ISREG(info.st_mode))
        return ::access(path.c_str(), W_OK) == 0 ? std::string() : std::strerror(errno);
    const std::string folder = folderOf(path);
    struct stat folderInfo {};
    if (::stat(folder.c_str(), &folderInfo) != 0)
        return std::strerror(errno);
    if (!S_ISDIR(folderInfo.st_mode))
        return std::strerror(ENOTDIR);
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return std::strerror(errno);
    // A file its owner made read-only is not replaced.
    if (exists && ::access(path.c_str(), W_OK) != 0)
        return std::strerror(errno);
    return std::string();
}

// The frame whose profile "<entry>" is: the whole name before ".dat", or before
// "_<index>.dat"; empty for any other entry.
std::string ownerOf(const std::string& entry, const std::unordered_map<std::string, std::string>& byName)
{
    const std::string suffix = ".dat";
    if (entry.size() <= suffix.size() || entry.compare(entry.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::string();
    const std::string stem = entry.substr(0, entry.size() - suffix.size());
    if (byName.count(stem))
        return stem;
    const size_t underscore = stem.rfind('_');
    if (underscore == std::string::npos || underscore + 1 == stem.size() ||
        stem.find_first_not_of("0123456789", underscore + 1) != std::string::npos)
        return std::string();
    const std::string base = stem.substr(0, underscore);
    return byName.count(base) ? base : std::string();
}

int refuse(std::string& message, int status, const std::string& text)
{
    message = "rumo-batch: " + text;
    return status;
}

}  // namespace

namespace {

// A folder of one file per frame: the option that names it and the words for what it holds.
struct frame_folder {
    std::string option;   // "--profile", "--integrate"
    std::string folder;
    std::string files;    // "the profiles", "the azimuthal averages"
    std::string file;     // "a profile", "an azimuthal average"
};

// Makes the folder when missing (made says so); a status and message when it cannot be written.
int prepareFrameFolder(const frame_folder& f, bool& made, std::string& message)
{
    made = false;
    struct stat info {};
    if (::stat(f.folder.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        return refuse(message, batchOutputError, "cannot write " + f.files + " to " + f.folder + ": " + std::strerror(ENOTDIR));
    if (::mkdir(f.folder.c_str(), 0777) == 0)
        made = true;
    else if (errno != EEXIST)
        return refuse(message, batchOutputError, "cannot write " + f.files + " to " + f.folder + ": " + std::strerror(errno));
    if (::access(f.folder.c_str(), W_OK | X_OK) != 0)
        return refuse(message, batchOutputError, "cannot write " + f.files + " to " + f.folder + ": " + std::strerror(errno));
    return 0;
}

// One file per frame: the files' whole names, unique in the folder, so that two files of one
// name in different folders of a file list, or a name that is another's stack name ("s.h5"
// and "s.h5_1"), would write one file; and no frame's file in the place of an output or an
// input.
int checkFrameFolder(const frame_folder& f, const run_paths& paths, const std::vector<std::string>& frames,
                     std::string& message)
{
    const std::string& folder = f.folder;
    std::unordered_map<std::string, std::string> byName;
    for (const std::string& frame : frames) {
        const auto [at, added] = byName.emplace(nameOf(frame), frame);
        if (!added)
            return refuse(message, batchUsageOrFolderError,
                          f.option + " " + folder + ": " + joinPath(paths.folder, at->second) + " and " +
                              joinPath(paths.folder, frame) + " would both write " + folder + "/" + at->first + ".dat");
    }
    for (const auto& [name, frame] : byName) {
        const size_t underscore = name.rfind('_');
        if (underscore == std::string::npos || underscore + 1 == name.size() ||
            name.find_first_not_of("0123456789", underscore + 1) != std::string::npos)
            continue;
        const std::string owner = name.substr(0, underscore);
        if (byName.count(owner))
            return refuse(message, batchUsageOrFolderError,
                          f.option + " " + folder + ": " + joinPath(paths.folder, byName.at(owner)) + " and " +
                              joinPath(paths.folder, frame) + " may both write " + folder + "/" + name + ".dat");
    }
    const identity files = identityOf(folder + "/.");
    const auto inFolder = [&](const named_path& file) -> int {
        const identity id = identityOf(file.path);
        if (!id.placed || id.folderDev != files.dev || id.folderIno != files.ino)
            return 0;
        const std::string owner = ownerOf(id.name, byName);
        if (owner.empty())
            return 0;
        return refuse(message, batchUsageOrFolderError,
                      file.what + " is where " + f.option + " " + folder + " writes " + f.file + " of " +
                          joinPath(paths.folder, byName.at(owner)));
    };
    for (const named_path& output : paths.outputs)
        if (const int refused = inFolder(output))
            return refused;
    for (const named_path& input : paths.inputs)
        if (const int refused = inFolder(input))
            return refused;
    for (const std::string& frame : frames) {
        const std::string path = joinPath(paths.folder, frame);
        if (!ownerOf(nameOf(frame), byName).empty())
            if (const int refused = inFolder({"the frame " + path, path}))
                return refused;
    }
    return 0;
}

}  // namespace

int checkRunPaths(const run_paths& paths, std::string& message)
{
    std::vector<frame_folder> folders;
    if (!paths.profileFolder.empty())
        folders.push_back({"--profile", paths.profileFolder, "the profiles", "a profile"});
    if (!paths.integrateFolder.empty())
        folders.push_back({"--integrate", paths.integrateFolder, "the azimuthal averages", "an azimuthal average"});
    // The folders are made when missing, and taken away again when the run is refused.
    std::vector<std::string> made;
    const auto removeMade = [&] {
        for (auto at = made.rbegin(); at != made.rend(); ++at)
            ::rmdir(at->c_str());
    };
    for (const frame_folder& f : folders) {
        bool madeNow = false;
        const int refused = prepareFrameFolder(f, madeNow, message);
        if (madeNow)
            made.push_back(f.folder);
        if (refused != 0) {
            removeMade();
            return refused;
        }
    }
    const int status = [&]() -> int {
        // Two folders of one file per frame would write the same names.
        if (folders.size() == 2 && sameFile(identityOf(folders[0].folder + "/."), identityOf(folders[1].folder + "/.")))
            return refuse(message, batchUsageOrFolderError,
                          folders[1].option + " " + folders[1].folder + " and " + folders[0].option + " " +
                              folders[0].folder + " are one folder: both write <name>.dat");
        for (const named_path& output : paths.outputs) {
            const std::string problem = unwritable(output.path);
            if (!problem.empty())
                return refuse(message, batchOutputError, "cannot write " + output.path + ": " + problem);
        }
        std::vector<identity> outputs;
        for (const named_path& output : paths.outputs) {
            outputs.push_back(identityOf(output.path));
            for (size_t k = 0; k + 1 < outputs.size(); ++k)
                if (sameFile(outputs[k], outputs.back()))
                    return refuse(message, batchUsageOrFolderError,
                                  output.what + " and " + paths.outputs[k].what + " are one file");
        }
        bool anyExists = false;
        for (const identity& id : outputs)
            anyExists = anyExists || id.exists;
        const auto overwrites = [&](const named_path& input, const identity& id) -> int {
            for (size_t k = 0; k < outputs.size(); ++k)
                if (sameFile(outputs[k], id))
                    return refuse(message, batchUsageOrFolderError,
                                  paths.outputs[k].what + " would overwrite " + input.what + ", an input");
            return 0;
        };
        for (const named_path& input : paths.inputs)
            if (const int refused = overwrites(input, identityOf(input.path)))
                return refused;
        const std::vector<std::string> noFrames;
        const std::vector<std::string>& frames = paths.frames ? *paths.frames : noFrames;
        // A frame is a file that exists: only an output that exists can be one.
        if (anyExists) {
            for (const std::string& frame : frames) {
                const std::string path = joinPath(paths.folder, frame);
                identity id;
                struct stat info {};
                if (::stat(path.c_str(), &info) != 0)
                    continue;
                id.exists = true;
                id.dev = info.st_dev;
                id.ino = info.st_ino;
                if (const int refused = overwrites({"the frame " + path, path}, id))
                    return refused;
            }
        }
        for (const frame_folder& f : folders)
            if (const int refused = checkFrameFolder(f, paths, frames, message))
                return refused;
        return 0;
    }();
    if (status != 0)
        removeMade();
    return status;
}

std::map<std::string, std::vector<std::string>> profilesOfFiles(const std::string& folder,
                                                                const std::vector<std::string>& frames)
{
    std::map<std::string, std::vector<std::string>> found;
    std::unordered_map<std::string, std::string> byName;
    for (const std::string& frame : frames)
        byName.emplace(nameOf(frame), frame);
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.empty() || name[0] == '.')
            continue;
        const std::string owner = ownerOf(name, byName);
        if (!owner.empty())
            found[byName.at(owner)].push_back(name);
    }
    ::closedir(listing);
    return found;
}
