#pragma once
#include <string>
#include <vector>

// Names of the ".002" regular files of the folder (not hidden, not in subfolders),
// sorted by name. False when the folder cannot be read.
bool listFrameFiles(const std::string& folder, std::vector<std::string>& names);

// The same for every detector image the readers know (".002", ".edf", ".tif", ".tiff",
// ".cbf", ".h5", ".hdf5", ".nxs", in any case), in one file-name order.
bool listImageFiles(const std::string& folder, std::vector<std::string>& names);

// The path of a listed file as the window builds it: one "/" between folder and name.
std::string joinPath(const std::string& folder, const std::string& name);
