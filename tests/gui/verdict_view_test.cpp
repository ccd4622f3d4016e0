// The fit's verdict beside the fitted values: its word in its colour and its reasons in the
// tool tip, for each way a processing ends, on one window in turn so that no verdict lingers.
#include <QLabel>
#include <functional>

#include "fit/fit_verdict.h"
#include "fit/frame_processing.h"
#include "io/format_002.h"
#include "simulated_frames.h"
#include "window_fixture.h"

namespace {

// The simulated frame with one count too large for the chi-square: a failed fit.
void writeOverflowing(const std::string& path)
{
    writeSimulatedFrame(path, 5, "sample_S");
    detector_frame frame(0, 1.0);
    read_frame(path, frame);
    frame.counts[32 * 64 + 40] = 1e300;
    write_frame(path, frame);
}

struct verdict_case {
    const char* title;
    std::function<void(const std::string&)> write;
    const char* word;
    QColor colour;  // invalid: the label's own
};

}  // namespace

using VerdictViewTest = WindowTest;

TEST_F(VerdictViewTest, ShowsTheWordItsColourAndItsReasons)
{
    const QColor green(0x2e, 0x9d, 0x3a), amber(0xe0, 0x8a, 0x00), red(Qt::red);
    const std::vector<verdict_case> cases = {
        {"good", [](const std::string& p) { writeSimulatedFrame(p, 5, "sample_S"); }, "good", green},
        {"failed", writeOverflowing, "failed", red},
        {"centre at its travel limit",
         [](const std::string& p) { writeSimulatedFrame(p, 5, "sample_C", {1e6, 3.0, 0.0, 0.4, 1.5, 60.3, 61.6}); },
         "limit", amber},
        {"good again", [](const std::string& p) { writeSimulatedFrame(p, 6, "sample_S"); }, "good", green},
        {"not processed", writeFlatFrame, "", QColor()},
    };
    writeSimulatedFrame(dir.file("sim.002"), 5, "sample_S");
    writeConfigFile("workingFolder='" + dir.path() + "'\nworkingFile='" + dir.file("sim.002") + "'\n");
    RUMO& w = openWindow();
    ASSERT_NE(w.label_verdict, nullptr);
    // Beside the fitted values, between them and the chi-square.
    EXPECT_EQ(w.label_verdict->parentWidget(), &w);
    EXPECT_EQ(w.label_verdict->geometry().top(), w.ui->label_resultsNlopt_2->geometry().top());
    EXPECT_GT(w.label_verdict->geometry().left(), w.ui->label_resultsNlopt_2->geometry().right());
    EXPECT_LT(w.label_verdict->geometry().right(), w.ui->label_chi2_3->geometry().left());
    const QColor own = QLabel().palette().color(QPalette::Window);
    for (size_t i = 0; i < cases.size(); ++i) {
        const verdict_case& c = cases[i];
        SCOPED_TRACE(c.title);
        const std::string name = "case" + std::to_string(i) + ".002";
        c.write(dir.file(name));
        w.workingFile = QString::fromStdString(dir.file(name));
        w.loadedFile = QString::fromStdString("/" + name);
        processing_result r;
        capturedStdout([&] {
            w.loadFile();
            w.processFile(nullptr, &r);
        });
        ASSERT_TRUE(w.frame.loaded);
        EXPECT_EQ(r.verdict, c.word);
        EXPECT_EQ(w.label_verdict->text().toStdString(), c.word);
        EXPECT_EQ(w.label_verdict->palette().color(QPalette::Window), c.colour.isValid() ? c.colour : own);
        const std::string tip = w.label_verdict->toolTip().toStdString();
        if (r.verdict.empty())
            EXPECT_EQ(tip, "");
        else if (r.verdictReasons.empty())
            EXPECT_EQ(tip.rfind("good: ", 0), 0u) << tip;
        else {
            std::string reasons;
            for (const std::string& reason : r.verdictReasons)
                reasons += (reasons.empty() ? "" : "\n") + reason;
            EXPECT_EQ(tip, r.verdict + ": " + reasons);
        }
    }
}
