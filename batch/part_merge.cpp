#include "batch/part_merge.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <unordered_set>

#include "batch/batch_run.h"
#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"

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

// A table's lines without numbers, under whichever header is in force.
const std::string noData = " No correct data";

bool withoutNumbers(const std::string& line)
{
    return line.size() >= noData.size() && line.compare(line.size() - noData.size(), noData.size(), noData) == 0;
}

// A table's header: its first line and the comment lines under it ("# binned ...").
using header_block = std::vector<std::string>;

// A frame's line and, in a table, the header it stands under in its part.
struct part_line {
    std::string text;
    std::shared_ptr<const header_block> header;
};

// A part read line by line, one line ahead, so that a stack's frames can be taken as one
// file without holding the part in memory (the JSON Lines of a large run run to gigabytes).
// A table's headers (runs of lines that begin with "#": the first at its top, another
// before each change of model) are taken out of the lines and go with each line.
class part_reader {
public:
    part_reader(const std::string& path, bool json) : path_(path), json_(json), in_(path, std::ios::binary) {}

    bool opened() const { return bool(in_); }
    const std::string& path() const { return path_; }

    // Reads up to the first frame's line; a table's first header is then known (null when
    // the table has none). False on an error.
    bool start(std::string& problem)
    {
        havePeek_ = nextLine(peek_, problem);
        return problem.empty();
    }
    const std::shared_ptr<const header_block>& firstHeader() const { return first_; }

    // The lines of the next file (one, or the frames of a stack: "<base>#k" with k one more
    // than the line before, of the same base) and its name for the order check (empty
    // when it cannot be compared). False at the end of the part or on an error.
    bool nextFile(std::vector<part_line>& lines, std::string& key, std::string& problem)
    {
        lines.clear();
        if (!havePeek_ && !(havePeek_ = nextLine(peek_, problem)))
            return false;
        std::string base;
        const std::string name = frameNameOf(peek_.text, json_);
        long index = stackIndex(name, base);
        // A table names a frame that was read by its path after the folder, one that was
        // not by its full path: only the first kind are compared, and lines without
        // numbers ("No correct data") may be either.
        const bool comparable = json_ || !withoutNumbers(peek_.text);
        key = comparable ? (index >= 0 ? base : name) : std::string();
        lines.push_back(std::move(peek_));
        havePeek_ = false;
        while (index >= 0 && (havePeek_ = nextLine(peek_, problem))) {
            std::string nextBase;
            const long next = stackIndex(frameNameOf(peek_.text, json_), nextBase);
            if (next != index + 1 || nextBase != base || index < 0)
                break;
            lines.push_back(std::move(peek_));
            havePeek_ = false;
            index = next;
        }
        return problem.empty();
    }

private:
    // The next whole line into line; false at the end or on an error (then problem says so).
    bool nextText(std::string& line, std::string& problem)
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

    // The next frame's line with the header in force, the headers before it read.
    bool nextLine(part_line& line, std::string& problem)
    {
        header_block header;
        std::string text;
        bool found = false;
        while ((found = nextText(text, problem)) && !json_ && !text.empty() && text[0] == '#')
            header.push_back(std::move(text));
        if (!header.empty()) {
            header_ = std::make_shared<const header_block>(std::move(header));
            if (!first_)
                first_ = header_;
        }
        if (!found)
            return false;
        line.text = std::move(text);
        line.header = header_;
        return true;
    }

    std::string path_;
    bool json_;
    std::ifstream in_;
    part_line peek_;
    bool havePeek_ = false;
    std::shared_ptr<const header_block> header_, first_;
};

// Whether a part's header may stand in the table of reference's run: the same header, or
// another model's results header, with the same lines under it.
bool headerFits(const header_block& header, const header_block& reference)
{
    static const std::vector<std::string> modelHeaders = [] {
        std::vector<std::string> headers;
        for (const std::string& key : modelKeys())
            headers.push_back(resultsHeader(*makeModel(key, 1.0)));
        return headers;
    }();
    const auto isModelHeader = [](const std::string& line) {
        return std::find(modelHeaders.begin(), modelHeaders.end(), line) != modelHeaders.end();
    };
    if (header.size() != reference.size() || !std::equal(header.begin() + 1, header.end(), reference.begin() + 1))
        return false;
    return header[0] == reference[0] || (isModelHeader(header[0]) && isModelHeader(reference[0]));
}

}  // namespace

bool mergeParts(const std::vector<std::string>& parts, std::ostream& merged, std::string& problem)
{
    problem.clear();
    std::vector<std::unique_ptr<part_reader>> readers;
    std::shared_ptr<const header_block> reference;
    bool json = false;
    const auto anotherHeader = [&](size_t p) {
        problem = "part " + parts[p] + " has another header than " + parts[0];
        return false;
    };
    for (size_t p = 0; p < parts.size(); ++p) {
        // The first character tells the kind: "#" a table's header, "{" JSON Lines; an
        // empty part is a shard without files of a JSON Lines run.
        std::ifstream probe(parts[p], std::ios::binary);
        if (!probe) {
            problem = "cannot read part " + parts[p] + ": " + std::strerror(errno);
            return false;
        }
        const int first = probe.get();
        const bool empty = first == std::char_traits<char>::eof();
        const bool partJson = empty || first == '{';
        if (!partJson && first != '#') {
            problem = "part " + parts[p] + " is neither a results table nor JSON Lines";
            return false;
        }
        if (p == 0)
            json = partJson;
        if (partJson != json && !(empty && json))
            return anotherHeader(p);
        readers.push_back(std::make_unique<part_reader>(parts[p], json));
        part_reader& reader = *readers.back();
        if (!reader.opened()) {
            problem = "cannot read part " + parts[p] + ": " + std::strerror(errno);
            return false;
        }
        if (!reader.start(problem))
            return false;
        if (json)
            continue;
        if (!reader.firstHeader()) {
            problem = "part " + parts[p] + " has no header";
            return false;
        }
        if (p == 0)
            reference = reader.firstHeader();
        else if (!headerFits(*reader.firstHeader(), *reference))
            return anotherHeader(p);
    }

    // The table's header in force; a line with numbers whose header is another comes
    // after that header, as in one run over all files. A line without numbers stands
    // under any, the first line under its own.
    std::shared_ptr<const header_block> written;
    // Each part's header last found to fit.
    std::vector<std::shared_ptr<const header_block>> checked(readers.size());
    const auto writeHeader = [&](const std::shared_ptr<const header_block>& header) {
        for (const std::string& line : *header)
            merged << line << '\n';
        written = header;
    };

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
    std::vector<part_line> lines;
    std::string key;
    for (size_t round = 0;; ++round) {
        size_t ended = 0;
        for (size_t p = 0; p < readers.size(); ++p) {
            if (!readers[p]->nextFile(lines, key, problem)) {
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
            for (const part_line& line : lines) {
                if (!seen.insert(std::hash<std::string>()(line.text)).second) {
                    problem = "part " + parts[p] + " holds a line twice: " + line.text.substr(0, 120);
                    return false;
                }
                if (line.header && line.header != checked[p]) {
                    if (!headerFits(*line.header, *reference))
                        return anotherHeader(p);
                    checked[p] = line.header;
                }
                if (!json && (!written || (!withoutNumbers(line.text) && *line.header != *written)))
                    writeHeader(line.header);
                merged << line.text << '\n';
            }
        }
        if (ended == readers.size())
            break;
        if (ended > 0) {
            // The parts that ended this round must be the last ones, and the next round empty.
            for (size_t p = 0; p < readers.size(); ++p) {
                if (readers[p]->nextFile(lines, key, problem))
                    return outOfOrder(p, "more files than part 1");
                if (!problem.empty())
                    return false;
            }
            break;
        }
    }
    // A run without frames: its table is the header alone.
    if (!json && !written)
        writeHeader(reference);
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
