#include "batch/part_merge.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "batch/batch_run.h"

namespace {

// One file's lines: one, or the frames of a stack.
struct file_group {
    std::vector<std::string> lines;
    std::string key;   // the file's name as the line gives it, for the order check; empty: not comparable
};

// The name a line gives its frame: for a table, the word after the sample name; for JSON
// Lines, the "file" string as written.
std::string frameNameOf(const std::string& line, bool json)
{
    if (json) {
        const std::string lead = "{\"file\":\"";
        if (line.compare(0, lead.size(), lead) != 0)
            return std::string();
        std::string name;
        for (size_t i = lead.size(); i < line.size(); ++i) {
            if (line[i] == '\\' && i + 1 < line.size()) {
                name += line.substr(i, 2);
                ++i;
            } else if (line[i] == '"') {
                return name;
            } else {
                name += line[i];
            }
        }
        return std::string();
    }
    const size_t first = line.find(' ');
    if (first == std::string::npos)
        return std::string();
    const size_t second = line.find(' ', first + 1);
    return line.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

// "<base>#<index>" of a stack's frame; index -1 for any other name.
long stackIndex(const std::string& name, std::string& base)
{
    const size_t hash = name.rfind('#');
    if (hash == std::string::npos || hash + 1 >= name.size() ||
        name.find_first_not_of("0123456789", hash + 1) != std::string::npos || name.size() - hash > 10)
        return -1;
    base = name.substr(0, hash);
    return std::strtol(name.c_str() + hash + 1, nullptr, 10);
}

// The lines of one part cut into files: a frame "<base>#k" with k one more than the line
// before, of the same base, belongs to that line's file.
std::vector<file_group> groupsOf(const std::vector<std::string>& lines, bool json)
{
    std::vector<file_group> groups;
    std::string previousBase;
    long previousIndex = -1;
    for (const std::string& line : lines) {
        std::string base;
        const std::string name = frameNameOf(line, json);
        const long index = stackIndex(name, base);
        if (!groups.empty() && index > 0 && index == previousIndex + 1 && base == previousBase) {
            groups.back().lines.push_back(line);
        } else {
            // A table names a frame that was read by its path after the folder, one that was
            // not by its full path: only the first kind are compared, and lines without
            // numbers ("No correct data") may be either.
            const std::string key = index >= 0 ? base : name;
            const std::string noData = " No correct data";
            const bool comparable = json || line.size() < noData.size() ||
                                    line.compare(line.size() - noData.size(), noData.size(), noData) != 0;
            groups.push_back({{line}, comparable ? key : std::string()});
        }
        previousBase = base;
        previousIndex = index;
    }
    return groups;
}

bool readLines(const std::string& path, std::vector<std::string>& lines, std::string& problem)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        problem = "cannot read part " + path + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) {
        problem = "cannot read part " + path;
        return false;
    }
    const std::string all = text.str();
    if (!all.empty() && all.back() != '\n') {
        problem = "part " + path + " ends inside a line (its run did not finish)";
        return false;
    }
    size_t start = 0;
    while (start < all.size()) {
        const size_t end = all.find('\n', start);
        lines.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return true;
}

}  // namespace

bool mergeParts(const std::vector<std::string>& parts, std::string& merged, std::string& problem)
{
    merged.clear();
    problem.clear();
    std::string header;
    bool json = false;
    std::vector<std::vector<file_group>> groups;
    for (size_t p = 0; p < parts.size(); ++p) {
        std::vector<std::string> lines;
        if (!readLines(parts[p], lines, problem))
            return false;
        // An empty part is a shard without files of a JSON Lines run.
        if (lines.empty() && (p > 0 ? json : true)) {
            json = true;
            groups.emplace_back();
            continue;
        }
        const bool partJson = !lines.empty() && !lines[0].empty() && lines[0][0] == '{';
        if (!partJson && (lines.empty() || lines[0].empty() || lines[0][0] != '#')) {
            problem = "part " + parts[p] + " is neither a results table nor JSON Lines";
            return false;
        }
        if (p == 0) {
            json = partJson;
            if (!json)
                header = lines[0];
        } else if (partJson != json || (!json && lines[0] != header)) {
            problem = "part " + parts[p] + " has another header than " + parts[0];
            return false;
        }
        if (!json)
            lines.erase(lines.begin());
        groups.push_back(groupsOf(lines, json));
    }

    // Shard K holds files K - 1, K - 1 + N, ...: part K may have one file fewer than part 1,
    // and no part more than the one before it.
    for (size_t p = 1; p < groups.size(); ++p) {
        if (groups[p].size() > groups[p - 1].size() || groups[p].size() + 1 < groups[0].size()) {
            problem = "part " + parts[p] + " holds " + std::to_string(groups[p].size()) + " files after " +
                      std::to_string(groups[p - 1].size()) + " in " + parts[p - 1] +
                      ": the parts are not shards 1 to " + std::to_string(parts.size()) + " of one run, in order";
            return false;
        }
    }

    std::set<std::string> seen;
    std::string lastKey;
    std::vector<std::string> out;
    if (!json)
        out.push_back(header);
    for (size_t round = 0; round < groups[0].size(); ++round) {
        for (size_t p = 0; p < groups.size() && round < groups[p].size(); ++p) {
            const file_group& group = groups[p][round];
            if (!group.key.empty()) {
                if (!lastKey.empty() && group.key < lastKey) {
                    problem = "part " + parts[p] + ": " + group.key + " comes before " + lastKey +
                              ": the parts are not shards 1 to " + std::to_string(parts.size()) + " of one run, in order";
                    return false;
                }
                lastKey = group.key;
            }
            for (const std::string& line : group.lines) {
                if (!seen.insert(line).second) {
                    problem = "part " + parts[p] + " holds a line twice: " + line.substr(0, 120);
                    return false;
                }
                out.push_back(line);
            }
        }
    }
    for (const std::string& line : out)
        merged += line + "\n";
    return true;
}

int runMerge(const std::vector<std::string>& parts, const std::string& output)
{
    std::string merged, problem;
    if (!mergeParts(parts, merged, problem)) {
        std::fprintf(stderr, "rumo-batch: %s\n", problem.c_str());
        return batchUsageOrFolderError;
    }
    for (const std::string& part : parts) {
        if (part == output) {
            std::fprintf(stderr, "rumo-batch: --output %s is one of the parts\n", output.c_str());
            return batchUsageOrFolderError;
        }
    }
    std::string temporary = output + ".mergeXXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    bool written = fd >= 0;
    if (written) {
        size_t done = 0;
        while (written && done < merged.size()) {
            const ssize_t n = ::write(fd, merged.data() + done, merged.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            written = n > 0;
            done += n > 0 ? size_t(n) : 0;
        }
        written = ::close(fd) == 0 && written;
        written = written && ::rename(temporary.c_str(), output.c_str()) == 0;
        if (!written)
            ::unlink(temporary.c_str());
    }
    if (!written) {
        std::fprintf(stderr, "rumo-batch: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return batchOutputError;
    }
    return batchOk;
}
