#pragma once
// One or two results over the frames of a run: the window's series view and rumo-batch --plot
// draw it alike.
#include <string>
#include <vector>

#include "fit/result_series.h"

class QCustomPlot;

// Draws the series onto plot (cleared first): each value at its frame's number in the table
// (1 to N), with its uncertainty as an error bar; frames without a value are left out. The
// x axis spans all the frames, so that a frame's number is where its point would be.
// title goes above the graph.
void drawSeriesGraph(QCustomPlot* plot, const std::vector<result_series>& series, const std::string& title);

// The frame (0 to N - 1) whose point is nearest to the plot's pixel position, within
// maxPixels; -1 when no point is that close.
int seriesFrameAt(QCustomPlot* plot, const std::vector<result_series>& series, double x, double y,
                  double maxPixels = 8.0);

// The series drawn to a PNG or SVG file (by its extension, any case), width x height
// pixels. Needs a QApplication. False, with a few words in problem, when the file cannot be
// written or has another extension.
bool writeSeriesGraph(const std::vector<result_series>& series, const std::string& title, const std::string& path,
                      int width, int height, std::string& problem);
