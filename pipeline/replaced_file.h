#pragma once
// A file written whole or not at all. Its bytes go to a temporary file beside it ("." and
// its name and six more characters), renamed over it once complete: until then the previous
// file stays as it was, and a symbolic link in its place is replaced, never written through.
// A target that exists and is no regular file (a device such as /dev/null, a pipe) is
// written in place, as nothing can be renamed over it.
#include <cstdio>
#include <string>

class replaced_file {
public:
    replaced_file() = default;
    replaced_file(const replaced_file&) = delete;
    replaced_file& operator=(const replaced_file&) = delete;
    // An open file not closed is thrown away: the target keeps its previous bytes.
    ~replaced_file();

    // Creates the temporary file (mode as a new file of this process gets it); false, with
    // the reason in problem, when it cannot.
    bool open(const std::string& target, std::string& problem);
    std::FILE* stream() const { return stream_; }
    const std::string& target() const { return target_; }

    // Puts the file in place now, still open: what is written after goes to the target
    // (a file that grows as it is written, such as a followed folder's table). False, with
    // the reason, when the rename fails.
    bool place(std::string& problem);

    // Flushes and closes; with keep, puts the file in place. False, with the reason, when a
    // write, the close or the rename failed: the temporary file is then removed (a file
    // already in place stays, holding what was written).
    bool close(bool keep, std::string& problem);

private:
    std::string target_, temporary_;
    std::FILE* stream_ = nullptr;
    bool inPlace_ = false;
};

// Writes text to path as a replaced_file; false, with the reason in problem, when it cannot.
bool writeWholeFile(const std::string& path, const std::string& text, std::string& problem);

// A new empty file beside target, hidden, its name ending as target's does (".svg", ...),
// with the mode a new file of this process gets: for a writer that takes a path, its file
// then renamed over target. False, with the reason in problem, when it cannot be made.
bool temporaryBeside(const std::string& target, std::string& temporary, std::string& problem);
