#include "batch/part_merge.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_set>

#include "batch/batch_run.h"

namespace {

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

// A part read line by line, one line ahead, so that a stack's frames can be taken as one
// file without holding the part in memory (the JSON Lines of a large run run to gigabytes).
class part_reader {
public:
    explicit part_reader(const std::string& path) : path_(path), in_(path, std::ios::binary) {}

    bool opened() const { return bool(in_); }
    const std::string& path() const { return path_; }

    // The next whole line into line; false at the end or on an error (then problem says so).
    bool nextLine(std::string& line, std::string& problem)
    {
        if (!std::getline(in_, line)) {
            if (in_.bad())
                problem = "cannot read part " + path_;
            return false;
        }
        if (in_.eof()) {
            problem = "part " + path_ + " ends inside a line (its run did not finish)";
            return false;
        }
        return true;
    }

    // The header: its first line and the comment lines under it ("# binned ..."); the line
    // after them is kept for nextFile.
    bool header(std::vector<std::string>& lines, std::string& problem)
    {
        lines.clear();
        std::string line;
        if (!nextLine(line, problem))
            return false;
        lines.push_back(line);
        while ((havePeek_ = nextLine(peek_, problem)) && !peek_.empty() && peek_[0] == '#') {
            lines.push_back(std::move(peek_));
            havePeek_ = false;
        }
        return problem.empty();
    }

    // The lines of the next file (one, or the frames of a stack: "<base>#k" with k one more
    // than the line before, of the same base) and its name for the order check (empty
    // when it cannot be compared). False at the end of the part or on an error.
    bool nextFile(std::vector<std::string>& lines, std::string& key, bool json, std::string& problem)
    {
        lines.clear();
        if (!havePeek_ && !(havePeek_ = nextLine(peek_, problem)))
            return false;
        std::string base;
        const std::string name = frameNameOf(peek_, json);
        long index = stackIndex(name, base);
        // A table names a frame that was read by its path after the folder, one that was
        // not by its full path: only the first kind are compared, and lines without
        // numbers ("No correct data") may be either.
        const std::string noData = " No correct data";
        const bool comparable = json || peek_.size() < noData.size() ||
                                peek_.compare(peek_.size() - noData.size(), noData.size(), noData) != 0;
        key = comparable ? (index >= 0 ? base : name) : std::string();
        lines.push_back(std::move(peek_));
        havePeek_ = false;
        while (index >= 0 && (havePeek_ = nextLine(peek_, problem))) {
            std::string nextBase;
            const long next = stackIndex(frameNameOf(peek_, json), nextBase);
            if (next != index + 1 || nextBase != base || index < 0)
                break;
            lines.push_back(std::move(peek_));
            havePeek_ = false;
            index = next;
        }
        return problem.empty();
    }

private:
    std::string path_;
    std::ifstream in_;
    std::string peek_;
    bool havePeek_ = false;
};

}  // namespace

bool mergeParts(const std::vector<std::string>& parts, std::ostream& merged, std::string& problem)
{
    problem.clear();
    std::vector<std::unique_ptr<part_reader>> readers;
    std::vector<std::string> header;
    bool json = false;
    for (size_t p = 0; p < parts.size(); ++p) {
        readers.push_back(std::make_unique<part_reader>(parts[p]));
        part_reader& reader = *readers.back();
        if (!reader.opened()) {
            problem = "cannot read part " + parts[p] + ": " + std::strerror(errno);
            return false;
        }
        // The first character tells the kind: "#" a table's header, "{" JSON Lines; an
        // empty part is a shard without files of a JSON Lines run.
        std::ifstream probe(parts[p], std::ios::binary);
        const int first = probe.get();
        const bool empty = first == std::char_traits<char>::eof();
        const bool partJson = empty || first == '{';
        if (!partJson && first != '#') {
            problem = "part " + parts[p] + " is neither a results table nor JSON Lines";
            return false;
        }
        if (p == 0)
            json = partJson;
        if (partJson != json && !(empty && json)) {
            problem = "part " + parts[p] + " has another header than " + parts[0];
            return false;
        }
        if (!json) {
            std::vector<std::string> lines;
            if (!reader.header(lines, problem)) {
                if (problem.empty())
                    problem = "part " + parts[p] + " has no header";
                return false;
            }
            if (p == 0) {
                header = lines;
                for (const std::string& line : header)
                    merged << line << '\n';
            } else if (lines != header) {
                problem = "part " + parts[p] + " has another header than " + parts[0];
                return false;
            }
        }
    }

    // Shard K holds files K - 1, K - 1 + N, ...: round after round, a file from each part
    // in turn; once a part has run out, every later one has too, and part 1 ends at most
    // one round after the last.
    auto outOfOrder = [&](size_t p, const std::string& why) {
        problem = "part " + parts[p] + ": " + why + ": the parts are not shards 1 to " + std::to_string(parts.size()) +
                  " of one run, in order";
        return false;
    };
    // Lines by their hash: a line written twice is refused without keeping the lines.
    std::unordered_set<size_t> seen;
    std::string lastKey;
    std::vector<std::string> lines;
    std::string key;
    for (size_t round = 0;; ++round) {
        size_t ended = 0;
        for (size_t p = 0; p < readers.size(); ++p) {
            if (!readers[p]->nextFile(lines, key, json, problem)) {
                if (!problem.empty())
                    return false;
                ++ended;
                continue;
            }
            if (ended > 0)
                return outOfOrder(p, "a file after the end of " + parts[p - 1]);
            if (!key.empty()) {
                if (!lastKey.empty() && key < lastKey)
                    return outOfOrder(p, key + " comes before " + lastKey);
                lastKey = key;
            }
            for (const std::string& line : lines) {
                if (!seen.insert(std::hash<std::string>()(line)).second) {
                    problem = "part " + parts[p] + " holds a line twice: " + line.substr(0, 120);
                    return false;
                }
                merged << line << '\n';
            }
        }
        if (ended == readers.size())
            break;
        if (ended > 0) {
            // The parts that ended this round must be the last ones, and the next round empty.
            for (size_t p = 0; p < readers.size(); ++p) {
                if (readers[p]->nextFile(lines, key, json, problem))
                    return outOfOrder(p, "more files than part 1");
                if (!problem.empty())
                    return false;
            }
            break;
        }
    }
    if (!merged) {
        problem = "cannot write the merged table";
        return false;
    }
    return true;
}

int runMerge(const std::vector<std::string>& parts, const std::string& output)
{
    for (const std::string& part : parts) {
        if (part == output) {
            std::fprintf(stderr, "rumo-batch: --output %s is one of the parts\n", output.c_str());
            return batchUsageOrFolderError;
        }
    }
    // Written beside the output and renamed over it only when the whole merge succeeded.
    std::string temporary = output + ".mergeXXXXXX";
    const int fd = ::mkstemp(&temporary[0]);
    if (fd < 0) {
        std::fprintf(stderr, "rumo-batch: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        return batchOutputError;
    }
    ::close(fd);
    std::string problem;
    bool merged = false;
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        merged = mergeParts(parts, out, problem);
        out.close();
        if (merged && !out) {
            std::fprintf(stderr, "rumo-batch: cannot write %s\n", output.c_str());
            ::unlink(temporary.c_str());
            return batchOutputError;
        }
    }
    if (!merged) {
        ::unlink(temporary.c_str());
        std::fprintf(stderr, "rumo-batch: %s\n", problem.c_str());
        return batchUsageOrFolderError;
    }
    if (::rename(temporary.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "rumo-batch: cannot write %s: %s\n", output.c_str(), std::strerror(errno));
        ::unlink(temporary.c_str());
        return batchOutputError;
    }
    return batchOk;
}
