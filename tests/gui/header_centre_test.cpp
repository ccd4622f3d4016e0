// The window's header centre follows the readers: a file whose centre pyFAI, fabio or h5py
// wrote in its own convention is processed around the beam's pixel, and the fitted values'
// tool tip says so.
#include <sys/stat.h>

#include <string>

#include "common/child_run.h"
#include "window_fixture.h"

TEST_F(WindowTest, HeaderCentreOfEachPeersFileIsTheBeamsPixel)
{
    const std::string folder = dir.file("run");
    ::mkdir(folder.c_str(), 0700);
    const char* const files[][2] = {{"a.edf", "edf"}, {"b.cbf", "cbf"}, {"c.h5", "nexus-pixels"}, {"d.nxs", "nexus-mm"}};
    for (const auto& file : files) {
        SCOPED_TRACE(file[0]);
        const std::string path = folder + "/" + file[0];
        const child_run written = runShell(std::string("/usr/bin/python3 '") + RUMO_SOURCE_DIR +
                                           "/tests/io/write_peer_centres.py' " + file[1] + " '" + path + "' 50.3 40.8");
        ASSERT_EQ(written.status, 0) << written.out << written.err
                                     << " (python3-pyfai, python3-fabio and python3-h5py are needed)";
        writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + path + "'\n");
        RUMO* opened = nullptr;
        capturedStdout([&] { opened = &openWindow(); });
        RUMO& w = *opened;
        capturedStdout([&] { w.ui->pushButton_processFile->click(); });
        ASSERT_TRUE(w.frame.loaded);
        // Half a pixel off would read 50.8, 41.3.
        EXPECT_TRUE(w.ui->label_resultsNlopt_2->toolTip().contains("beam centre (file): 50.3, 40.8"))
            << w.ui->label_resultsNlopt_2->toolTip().toStdString();
    }
}
