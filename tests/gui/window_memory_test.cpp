// The window on inputs that would take unbounded memory: a thin image padded to a huge
// square, a mask or a configuration that is /dev/zero, a frame of ten gigabytes. It starts,
// shows the frame not loaded and says why.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "window_fixture.h"

namespace {

const std::string realFrame = std::string(RUMO_REAL_DATA_DIR) + "/SILIC010_64.002";

// An EDF image of width x height 32-bit floats of 1.
void thinEdf(const std::string& path, int width, int height)
{
    std::string header = "{\nHeaderID = EH:000001:000000:000000 ;\nByteOrder = LowByteFirst ;\nDataType = FloatValue ;\n"
                         "Dim_1 = " + std::to_string(width) + " ;\nDim_2 = " + std::to_string(height) +
                         " ;\nSize = " + std::to_string(width * height * 4) + " ;\n";
    header.resize(1022, ' ');
    header += "}\n";
    std::string data(static_cast<size_t>(width) * height * 4, '\0');
    const float one = 1.0f;
    for (size_t i = 0; i < data.size(); i += 4)
        std::memcpy(&data[i], &one, 4);
    writeText(path, header + data);
}

class WindowMemory : public FolderWindowTest {};

}  // namespace

// As the working file a 20000 x 1 image once took 3 GB and killed the window at every start.
TEST_F(WindowMemory, AThinImageAsTheWorkingFileIsNotLoadedAndTheWindowStarts)
{
    thinEdf(folder + "/thin.edf", 20000, 1);
    writeConfigFile("workingFolder='" + folder + "'\nworkingFile='" + folder + "/thin.edf'\n");
    RUMO& w = openWindow();
    EXPECT_EQ(w.workingFile.toStdString(), folder + "/thin.edf");
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_TRUE(w.loadProblem.contains("image is 20000 x 1, padded to 20000 x 20000 = 400000000 pixels, more than the "
                                       "limit of 16777216 (max-pixels)"))
        << w.loadProblem.toStdString();
}

// maxPixels in the configuration sets the limit, and Exit keeps it.
TEST_F(WindowMemory, TheConfigurationsLimitHoldsAndIsKept)
{
    writeText(folder + "/a.002", readText(realFrame));
    writeConfigFile("workingFolder='" + folder + "'\nmaxPixels=4095\n");
    RUMO& w = openWindow();
    EXPECT_EQ(w.workingFile.toStdString(), folder + "/a.002");
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_TRUE(w.loadProblem.contains("DataSize 4096: image is 64 x 64 = 4096 pixels, more than the limit of 4095"))
        << w.loadProblem.toStdString();
    w.writeConfig();
    EXPECT_NE(readText(dir.file("rumogui.conf")).find("\nmaxPixels=4095\n"), std::string::npos);

    writeConfigFile("workingFolder='" + folder + "'\nmaxPixels=4096\n");
    EXPECT_TRUE(openWindow().frame.loaded);
    // Without the key it is not written back.
    writeConfigFile("workingFolder='" + folder + "'\n");
    RUMO& plain = openWindow();
    EXPECT_TRUE(plain.frame.loaded);
    plain.writeConfig();
    EXPECT_EQ(readText(dir.file("rumogui.conf")).find("maxPixels"), std::string::npos);
}

// A mask of /dev/zero is refused at the reader's line limit: the window starts, loads
// nothing with a mask other than the one asked for, and says why.
TEST_F(WindowMemory, AMaskOfDevZeroIsRefusedAndTheWindowStarts)
{
    writeText(folder + "/a.002", readText(realFrame));
    ASSERT_EQ(::symlink("/dev/zero", dir.file("z.002").c_str()), 0);
    writeConfigFile("workingFolder='" + folder + "'\nmaskFile='" + dir.file("z.002") + "'\n");
    RUMO& w = openWindow();
    EXPECT_FALSE(w.mask);
    EXPECT_TRUE(w.maskProblem.contains("a line longer than 16777216 bytes")) << w.maskProblem.toStdString();
    EXPECT_FALSE(w.frame.loaded);
}

// A frame of ten gigabytes (sparse) as the working file, and a configuration that is
// /dev/zero: the defaults, one line on the debug log.
TEST_F(WindowMemory, AnEndlessConfigurationAndAHugeFrame)
{
    const std::string big = folder + "/big.002";
    writeText(big, "DataSize=16\n%Counts\n");
    ASSERT_EQ(::truncate(big.c_str(), off_t(10) << 30), 0);
    writeConfigFile("workingFolder='" + folder + "'\n");
    RUMO& w = openWindow();
    EXPECT_EQ(w.workingFile.toStdString(), big);
    EXPECT_FALSE(w.frame.loaded);
    EXPECT_TRUE(w.loadProblem.contains("a line longer than 16777216 bytes")) << w.loadProblem.toStdString();

    ASSERT_EQ(::unlink(dir.file("rumogui.conf").c_str()), 0);
    ASSERT_EQ(::symlink("/dev/zero", dir.file("rumogui.conf").c_str()), 0);
    clearLog();
    RUMO& endless = openWindow();
    EXPECT_TRUE(endless.workingFolder.isEmpty());
    EXPECT_EQ(endless.maxRadius_chi2, 25.0);
    EXPECT_TRUE(debugLog().join("\n").contains("holds more than 16777216 bytes, not read;"))
        << debugLog().join("\n").toStdString();
}
