#include "data/line_reader.h"

bool readLine(std::FILE* file, std::string& line)
{
    line.clear();
    // One lock per line instead of one per character.
    flockfile(file);
    int c;
    while ((c = getc_unlocked(file)) != EOF) {
        line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    funlockfile(file);
    return !line.empty();
}
