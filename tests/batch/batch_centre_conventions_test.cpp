// rumo-batch's geometry.beamCentre for files whose centre the field's own writers put in
// the header (pyFAI's getSPD into EDF with fabio, a Pilatus CBF header with fabio, an
// NXdetector with h5py): the beam's pixel, whatever each format's origin.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "batch/json_value.h"
#include "batch/tool_run.h"
#include "common/test_support.h"
#include "io/python_fixture.h"

TEST(BatchCentreConventions, JsonBeamCentreIsTheBeamsPixelForEachPeersFile)
{
    TempDir dir;
    const std::string folder = dir.file("run");
    ::mkdir(folder.c_str(), 0700);
    const double column = 50.3, row = 40.8;
    const std::map<std::string, std::string> files = {
        {"a.edf", "edf"}, {"b.cbf", "cbf"}, {"c.h5", "nexus-pixels"}, {"d.nxs", "nexus-mm"}};
    for (const auto& [name, kind] : files) {
        const script_run run = runScript("write_peer_centres.py", {kind, folder + "/" + name, "50.3", "40.8"});
        ASSERT_TRUE(run.ok()) << run.output << " (python3-pyfai, python3-fabio and python3-h5py are needed)";
    }
    const tool_run r = runTool({"--quiet", "--json", "-", "--output", dir.file("t.txt"), folder});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<json_value> lines = parseJsonLines(r.out);
    ASSERT_EQ(lines.size(), files.size());
    for (const json_value& line : lines) {
        const json_value* file = line.find("file");
        ASSERT_NE(file, nullptr);
        SCOPED_TRACE(file->text);
        const json_value* geometry = line.find("geometry");
        ASSERT_NE(geometry, nullptr);
        const json_value* source = geometry->find("beamCentreSource");
        ASSERT_NE(source, nullptr);
        EXPECT_EQ(source->text, "file");
        const json_value* centre = geometry->find("beamCentre");
        ASSERT_NE(centre, nullptr);
        ASSERT_EQ(centre->items.size(), 2u);
        EXPECT_NEAR(centre->items[0].value, column, 0.05);
        EXPECT_NEAR(centre->items[1].value, row, 0.05);
    }
}
