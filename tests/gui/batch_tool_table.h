#pragma once
// The table rumo-batch writes for a folder, to hold the window's "results.txt" against.
#include <gtest/gtest.h>

#include <QProcess>
#include <QString>
#include <QStringList>
#include <string>
#include <vector>

#include "common/test_support.h"

// The lines of the tool's table for folder, written to outputPath, with options (e.g. "--bin",
// "2") before the folder; empty (with a failure) when the tool fails.
inline std::vector<std::string> batchToolTable(const std::string& folder, const std::string& outputPath,
                                               const QStringList& options = {})
{
    QProcess tool;
    tool.start(RUMO_BATCH, QStringList({"--quiet", "--output", QString::fromStdString(outputPath)}) + options +
                               QStringList({QString::fromStdString(folder)}));
    if (!tool.waitForFinished(120000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0) {
        ADD_FAILURE() << "rumo-batch failed: " << tool.readAllStandardError().constData();
        return {};
    }
    return linesOf(readText(outputPath));
}
