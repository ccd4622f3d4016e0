#include "batch/part_merge.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <streambuf>
#include <unordered_set>

#include "batch/batch_run.h"
#include "batch/output_paths.h"
#include "pipeline/replaced_file.h"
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
    // Only a run that chose its models changes model within its table; parts of runs of two
    // models would make a table no run writes.
    const bool automatic = std::find(header.begin(), header.end(), automaticModelNote()) != header.end();
    return header[0] == reference[0] || (automatic && isModelHeader(header[0]) && isModelHeader(reference[0]));
}

// An output stream onto a C stream, for the merge's temporary file.
class file_buffer : public std::streambuf {
public:
    explicit file_buffer(std::FILE* file) : file_(file) {}

protected:
    int_type overflow(int_type c) override
    {
        if (traits_type::eq_int_type(c, traits_type::eof()))
            return traits_type::not_eof(c);
        return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* text, std::streamsize n) override
    {
        return std::streamsize(std::fwrite(text, 1, size_t(n), file_));
    }

private:
    std::FILE* file_;
};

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
    // The first character tells the kind: "#" a table's header, "{" JSON Lines; an empty
    // part is a shard without files of a JSON Lines run, and no table (which has at least
    // its header).
    std::vector<int> firsts;
    for (size_t p = 0; p < parts.size(); ++p) {
        std::ifstream probe(parts[p], std::ios::binary);
        if (!probe) {
            problem = "cannot read part " + parts[p] + ": " + std::strerror(errno);
            return false;
        }
        const int first = probe.get();
        if (first != std::char_traits<char>::eof() && first != '{' && first != '#') {
            problem = "part " + parts[p] + " is neither a results table nor JSON Lines";
            return false;
        }
        firsts.push_back(first);
        json = json || first == '{';
    }
    for (size_t p = 0; p < parts.size(); ++p) {
        const int first = firsts[p];
        const bool empty = first == std::char_traits<char>::eof();
        if (empty && !json) {
            problem = "part " + parts[p] + " is empty: a results table has at least its header";
            return false;
        }
        const bool partJson = empty || first == '{';
        if (partJson != json)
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
    // JSON Lines tell the run's model: "models" is filled with --model auto, else "model"
    // is the one model of the run (null for a frame without a fit, which tells nothing).
    std::string runModel, runModelPart;
    const auto sameModels = [&](size_t p, const std::string& line) {
        const auto valueOf = [&](const std::string& key) {
            const size_t at = line.find(",\"" + key + "\":");
            if (at == std::string::npos)
                return std::string();
            const size_t from = at + key.size() + 4;
            const size_t end = line.find_first_of(",]", from);
            return line.substr(from, end == std::string::npos ? std::string::npos : end - from);
        };
        const std::string models = valueOf("models"), model = valueOf("model");
        const std::string lineModel = models.empty() || models == "null" ? (model == "null" ? "" : model) : "auto";
        if (lineModel.empty())
            return true;
        if (runModel.empty()) {
            runModel = lineModel;
            runModelPart = parts[p];
            return true;
        }
        if (lineModel == runModel)
            return true;
        const auto unquoted = [](std::string text) {
            text.erase(std::remove(text.begin(), text.end(), '"'), text.end());
            return text;
        };
        problem = "part " + parts[p] + " is of a run with another model than " + runModelPart + " (" +
                  unquoted(lineModel) + ", not " + unquoted(runModel) + ")";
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
                if (json && !sameModels(p, line.text))
                    return false;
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

int runMerge(const std::vector<std::string>& parts, const std::string& output, const std::string& plot)
{
    // The output (and the plot) judged before anything is written: writable, and none of
    // the parts by device and inode ("./p1.txt" is "p1.txt").
    run_paths paths;
    paths.outputs.push_back({"--output " + output, output});
    if (!plot.empty())
        paths.outputs.push_back({"--plot " + plot, plot});
    for (const std::string& part : parts)
        paths.inputs.push_back({"the part " + part, part});
    std::string refusal;
    if (const int refused = checkRunPaths(paths, refusal)) {
        std::fprintf(stderr, "%s\n", refusal.c_str());
        return refused;
    }
    // Written beside the output and renamed over it only when the whole merge succeeded.
    replaced_file file;
    std::string why;
    if (!file.open(output, why)) {
        std::fprintf(stderr, "rumo-batch: cannot write %s: %s\n", output.c_str(), why.c_str());
        return batchOutputError;
    }
    std::string problem;
    file_buffer buffer(file.stream());
    std::ostream out(&buffer);
    if (!mergeParts(parts, out, problem)) {
        std::fprintf(stderr, "rumo-batch: %s\n", problem.c_str());
        return batchUsageOrFolderError;
    }
    if (!file.close(true, why)) {
        std::fprintf(stderr, "rumo-batch: cannot write %s: %s\n", output.c_str(), why.c_str());
        return batchOutputError;
    }
    return batchOk;
}
