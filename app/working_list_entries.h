#pragma once
// Entries of the working-file list: the path of a file of one frame, or "<path>#<index>"
// for each frame of a stack, as rumo-batch names them in its table.
#include <QString>
#include <cstdint>

struct frame_entry {
    QString path;        // the file to open
    int32_t index = 0;   // the frame in it (0-based)
    bool stacked = false;  // the entry named a frame of a stack ("#<index>")
};

// entry split at a final "#<digits>" when what comes before is a file of an image format
// that can hold several frames; any other entry is a path to open as it is, frame 0.
frame_entry splitFrameEntry(const QString& entry);

// The name filters of Search File's dialog: every supported image first (the default),
// then the ".002" frames alone.
QString frameFileFilters();
