#pragma once
// rumo-batch --merge: the tables (or JSON Lines) of the shards of one run put back together.
#include <ostream>
#include <string>
#include <vector>

// The parts, the outputs of shards 1 to N in that order, as one: the lines in the order of
// one run over all files, each table header where that run writes it (at the top, and
// before a line whose model's header is not the one in force). Shard K holds the files at
// positions i with i mod N = K - 1, so the files come from the parts in turn; a stack's
// frames ("<file>#0", "<file>#1", ...) stay together as one file. JSON Lines parts (every
// line an object) merge the same way, without a header.
//
// The parts are read line by line and the merge written to merged as it goes: a large run's
// JSON Lines never sit in memory. A part that cannot be read, ends inside a line, has a
// header or kind that does not fit the first's (another model's results header does), holds
// a line twice, or whose files do not interleave in file-name order (parts given out of
// order) gives false and a one-line problem; merged then holds a part of the merge, to be
// thrown away.
bool mergeParts(const std::vector<std::string>& parts, std::ostream& merged, std::string& problem);

// The merge of the parts written to output, through a temporary file renamed over it, so
// that a refused or failed merge leaves the previous output as it was. The output and the
// plot (empty: none) are judged first: writable, and none of them a part. Exit status as
// runBatch: 0, 2 for a refused part (or an output that is one), 3 when the output cannot
// be written. Messages go to standard error.
int runMerge(const std::vector<std::string>& parts, const std::string& output, const std::string& plot = "");
