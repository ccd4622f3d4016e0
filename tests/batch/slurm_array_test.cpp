// The Slurm job script on a real single-node cluster that the test starts and stops itself:
// the array of shards and the merge job after it give the table of one run.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "batch/tool_run.h"
#include "common/child_run.h"
#include "common/test_support.h"
#include "io/format_002.h"
#include "fit/porod.h"

namespace {

const std::string scripts = std::string(RUMO_SOURCE_DIR) + "/scripts/slurm";

// The command's exit status and its standard output (standard error into log); a command
// that has not ended after ten minutes is killed and fails.
int shell(const std::string& command, std::string& out, const std::string& log)
{
    child_options options;
    options.seconds = 600;
    const child_run run = runShell(command + " 2>>'" + log + "'", options);
    out = run.out;
    if (run.timedOut)
        writeText(log, readText(log) + run.err);
    return run.status;
}

class SlurmCluster : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string out;
        const int status = shell("bash '" + scripts + "/local-cluster.sh' start '" + dir.file("cluster") + "' 2", out,
                                 dir.file("cluster.err"));
        if (status == 77)
            GTEST_SKIP() << "no Slurm cluster here: " << readText(dir.file("cluster.err"));
        ASSERT_EQ(status, 0) << readText(dir.file("cluster.err"));
        conf = out.substr(0, out.find('\n'));
        started = true;
    }
    void TearDown() override
    {
        if (started) {
            std::string out;
            shell("bash '" + scripts + "/local-cluster.sh' stop '" + dir.file("cluster") + "'", out, dir.file("cluster.err"));
        }
    }
    // A command with the cluster's configuration.
    std::string withCluster(const std::string& command) const { return "SLURM_CONF='" + conf + "' " + command; }

    TempDir dir;
    std::string conf;
    bool started = false;
};

}  // namespace

TEST_F(SlurmCluster, ArrayAndMergeGiveTheTableOfOneRun)
{
    const std::string folder = dir.file("frames");
    ASSERT_EQ(::mkdir(folder.c_str(), 0755), 0);
    const porod model(64.0);
    for (unsigned i = 0; i < 10; ++i) {
        detector_frame frame(64, 1.0);
        model.simulate({1e6, 3.0 + 0.1 * i, 1.0, 0.2 * i, 1.3, 31.3, 32.6}, frame, 0.02, i + 1);
        write_frame(folder + "/f" + std::to_string(i) + ".002", frame);
    }
    writeText(folder + "/broken.002", "DataSize=4096\n");

    std::string out;
    const std::string log = dir.file("submit.err");
    ASSERT_EQ(shell(withCluster("RUMO_BATCH='" RUMO_BATCH "' bash '" + scripts + "/rumo-array.sbatch' '" + folder +
                                "' 4 1 '" + dir.file("merged.txt") + "'"),
                    out, log),
              0)
        << readText(log);
    // "array <id>" and "merge <id>".
    const size_t at = out.find("merge ");
    ASSERT_NE(at, std::string::npos) << out;
    const std::string mergeJob = out.substr(at + 6, out.find('\n', at) - at - 6);

    // Done when the merge job has left the queue; two minutes at most.
    std::string state;
    for (int i = 0; i < 600; ++i) {
        shell(withCluster("squeue -h -j " + mergeJob + " -o %T"), state, log);
        if (state.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    ASSERT_EQ(state, "") << "the merge job did not end: " << readText(log);
    shell(withCluster("scontrol show job " + mergeJob), out, log);
    EXPECT_NE(out.find("JobState=COMPLETED"), std::string::npos) << out;

    const tool_run whole = runTool({"--quiet", "--output", dir.file("whole.txt"), folder});
    ASSERT_EQ(whole.status, 0);
    const std::string merged = readText(dir.file("merged.txt"));
    EXPECT_EQ(linesOf(merged).size(), 12u);
    EXPECT_EQ(merged, readText(dir.file("whole.txt")));
}
