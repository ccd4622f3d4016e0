#include "fit/result_series.h"
#include "fit/model_catalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "common/test_support.h"
#include "fit/porod.h"

namespace {

// A results table as the tools write it: two fitted frames and one not loaded between them.
const char* const resultsText =
    "#samplename filename model chi2 I0(val) I0(err) p(val) p(err) bg(val) bg(err) theta(val) theta(err) "
    "isotropy(val) isotropy(err) x0(val) x0(err) y0(val) y0(err) \n"
    "isotropic /01_isotropic.002 Porod 0.962 2.02e+06 5.53e+03 3 0.000976 0.124 0.687 -6.76 85.5 0.999 0.00149 "
    "31.4 0.0177 32.7 0.0177\n"
    "truncated /08_truncated.002 No correct data\n"
    "tilted /03_tilted.002 Porod 0.985 3e+07 5.21e+04 4 0.000551 0.0222 0.0476 30 0.059 0.556 0.000332 30.8 "
    "0.009 33.1 0.00686\n";

const char* const orientationText =
    "#samplename filename rmin rmax axisDeg(val) axisDeg(err) hermans2d(val) hermans2d(err) hermans3d(val) "
    "hermans3d(err) fwhmDeg(val) fwhmDeg(err)\n"
    "isotropic /01_isotropic.002 5 25 -41.03 17.87 0.00067 0.00040 0.0011 0.0056 22.8 14.5\n"
    "truncated /08_truncated.002 nan nan nan nan nan nan nan nan nan nan\n";

result_table parsed(const std::string& text)
{
    std::istringstream in(text);
    result_table table;
    std::string problem;
    EXPECT_TRUE(parseResultTable(in, table, problem)) << problem;
    return table;
}

}  // namespace

TEST(ResultSeries, ATableGivesEveryFrameInOrderAndNoNumberWhereAFrameHasNone)
{
    const result_table table = parsed(resultsText);
    ASSERT_EQ(table.rows.size(), 3u);
    EXPECT_EQ(table.rows[1].sampleName, "truncated");
    EXPECT_EQ(table.rows[2].fileName, "/03_tilted.002");

    std::vector<result_series> series;
    std::string problem;
    ASSERT_TRUE(seriesOf(table, "p", series, problem)) << problem;
    ASSERT_EQ(series.size(), 1u);
    EXPECT_EQ(series[0].name, "p");
    ASSERT_EQ(series[0].values.size(), 3u);
    EXPECT_DOUBLE_EQ(series[0].values[0], 3.0);
    EXPECT_TRUE(std::isnan(series[0].values[1]));
    EXPECT_DOUBLE_EQ(series[0].values[2], 4.0);
    EXPECT_DOUBLE_EQ(series[0].errors[2], 0.000551);

    // chi2 has no uncertainty column; "chi²" is the same series.
    ASSERT_TRUE(seriesOf(table, "chi\xC2\xB2", series, problem));
    EXPECT_DOUBLE_EQ(series[0].values[2], 0.985);
    EXPECT_TRUE(std::isnan(series[0].errors[2]));

    ASSERT_TRUE(seriesOf(table, "centre", series, problem));
    ASSERT_EQ(series.size(), 2u);
    EXPECT_EQ(series[0].name, "x0");
    EXPECT_EQ(series[1].name, "y0");
    EXPECT_DOUBLE_EQ(series[1].values[0], 32.7);
}

TEST(ResultSeries, NamesOnOfferAndANameTheTableLacks)
{
    const result_table results = parsed(resultsText);
    EXPECT_EQ(seriesNames(results), (std::vector<std::string>{"chi2", "I0", "p", "bg", "theta", "isotropy", "x0",
                                                               "y0", "centre"}));
    std::vector<result_series> series;
    std::string problem;
    EXPECT_FALSE(seriesOf(results, "hermans", series, problem));
    EXPECT_TRUE(series.empty());
    EXPECT_NE(problem.find("no hermans in the table"), std::string::npos) << problem;
    EXPECT_NE(problem.find("isotropy"), std::string::npos) << problem;
    EXPECT_FALSE(seriesOf(results, "model", series, problem));

    // The orientation table holds Hermans' parameter; its "nan" is no number.
    const result_table orientation = parsed(orientationText);
    ASSERT_TRUE(seriesOf(orientation, "hermans", series, problem)) << problem;
    EXPECT_EQ(series[0].name, "hermans2d");
    EXPECT_DOUBLE_EQ(series[0].values[0], 0.00067);
    EXPECT_DOUBLE_EQ(series[0].errors[0], 0.00040);
    EXPECT_TRUE(std::isnan(series[0].values[1]));
}

// A table whose frames end with different models has a header before each change: each
// line's numbers go to its own header's columns, the columns of every header are on offer,
// and a frame whose model lacks a column has none there.
TEST(ResultSeries, AHeaderFurtherDownNamesTheColumnsOfTheLinesUnderIt)
{
    const std::string text = std::string(resultsText) +
                             "#samplename filename model chi2 A(val) A(err) p(val) p(err) x0(val) x0(err) \n"
                             "# binned 2 x 2: a comment line under a header\n"
                             "peak /04_peak.002 BroadPeak 1.1 500 20 3.5 0.1 31 0.5\n"
                             "broken /05_broken.002 No correct data\n"
                             "peak /06_peak.002 BroadPeak 1.2 510 21 3.6 0.2 32 0.6\n" + resultsText;
    const result_table table = parsed(text);
    ASSERT_EQ(table.rows.size(), 9u);
    const std::vector<std::string> names = seriesNames(table);
    EXPECT_EQ(names, (std::vector<std::string>{"chi2", "I0", "p", "bg", "theta", "isotropy", "x0", "y0", "A",
                                                "centre"}));
    std::vector<result_series> series;
    std::string problem;
    ASSERT_TRUE(seriesOf(table, "p", series, problem)) << problem;
    const double p[] = {3, NAN, 4, 3.5, NAN, 3.6, 3, NAN, 4};
    for (size_t i = 0; i < 9; ++i) {
        SCOPED_TRACE(i);
        if (std::isnan(p[i]))
            EXPECT_TRUE(std::isnan(series[0].values[i]));
        else
            EXPECT_DOUBLE_EQ(series[0].values[i], p[i]);
    }
    EXPECT_DOUBLE_EQ(series[0].errors[5], 0.2);
    // A only under its own header; I0 only under Porod's, in the lines after the second as well.
    ASSERT_TRUE(seriesOf(table, "A", series, problem)) << problem;
    EXPECT_TRUE(std::isnan(series[0].values[0]));
    EXPECT_DOUBLE_EQ(series[0].values[5], 510);
    EXPECT_TRUE(std::isnan(series[0].values[6]));
    ASSERT_TRUE(seriesOf(table, "I0", series, problem)) << problem;
    EXPECT_TRUE(std::isnan(series[0].values[3]));
    EXPECT_DOUBLE_EQ(series[0].values[8], 3e7);
    ASSERT_TRUE(seriesOf(table, "centre", series, problem)) << problem;
    EXPECT_DOUBLE_EQ(series[0].values[3], 31);
    EXPECT_TRUE(std::isnan(series[1].values[3]));
}

TEST(ResultSeries, TextsThatAreNoTableAreRefused)
{
    for (const char* text : {"", "samplename filename\n", "#filename samplename\nx y 1\n", "1 2 3\n"}) {
        SCOPED_TRACE(text);
        std::istringstream in(text);
        result_table table;
        table.columns = {"left over"};
        std::string problem;
        EXPECT_FALSE(parseResultTable(in, table, problem));
        EXPECT_FALSE(problem.empty());
        EXPECT_TRUE(table.columns.empty());
    }
    result_table table;
    std::string problem;
    EXPECT_FALSE(readResultTable("/nonexistent/results.txt", table, problem));
    EXPECT_NE(problem.find("/nonexistent/results.txt"), std::string::npos);
}

// The window's series after a run come from the processings; they must say what the written
// table says, at full precision (theta in degrees, the isotropy as 1 / D).
TEST(ResultSeries, AProcessingGivesTheNumbersOfItsTableLine)
{
    const porod model(64.0);
    detector_frame frame(64, 1.0);
    model.simulate({1e6, 3.2, 20.0, 2.6, 1.6, 30.5, 33.2}, frame, 0.02, 11);
    frame.loaded = true;
    processing_result r;
    capturedStdout([&] { r = processFrame(model, frame); });
    ASSERT_EQ(r.status, "ok");

    result_table fromResults;
    appendResult(fromResults, "s", "/f.002", model, r);
    appendResult(fromResults, "t", "/g.002", model, processing_result());
    const result_table fromText = parsed(resultsHeader(model) + "\n" + resultsLine("s", "/f.002", r.resultText) + "\n");

    for (const std::string name : {"chi2", "I0", "p", "bg", "theta", "isotropy", "x0", "y0"}) {
        SCOPED_TRACE(name);
        std::vector<result_series> exact, printed;
        std::string problem;
        ASSERT_TRUE(seriesOf(fromResults, name, exact, problem)) << problem;
        ASSERT_TRUE(seriesOf(fromText, name, printed, problem)) << problem;
        // Three significant digits in the table.
        EXPECT_NEAR(exact[0].values[0], printed[0].values[0], 5e-3 * std::fabs(printed[0].values[0]) + 1e-12);
        if (name != "chi2")
            EXPECT_NEAR(exact[0].errors[0], printed[0].errors[0], 5e-3 * std::fabs(printed[0].errors[0]));
        EXPECT_TRUE(std::isnan(exact[0].values[1]));
    }
    std::vector<result_series> hermans;
    std::string problem;
    ASSERT_TRUE(seriesOf(fromResults, "hermans", hermans, problem));
    EXPECT_DOUBLE_EQ(hermans[0].values[0], r.orientation.hermans2d.value);
    EXPECT_GT(hermans[0].values[0], 0.05);
}

// Frames of a run that end with different models: each row has its own model's numbers,
// and a column that a row's model lacks has no number there.
TEST(ResultSeries, ProcessingsOfDifferentModelsShareATable)
{
    const std::unique_ptr<model_template> peak = makeModel("broad-peak", 64.0);
    const porod power(64.0);
    detector_frame powerFrame(64, 1.0), peakFrame(64, 1.0);
    power.simulate({1e6, 3.2, 20.0, 2.6, 1.6, 30.5, 33.2}, powerFrame, 0.02, 11);
    peak->simulate({1e5, 4.0, 500.0, 0.25, 14.0, 2.0, 5.0, 0.6, 1.4, 31.3, 32.4}, peakFrame, 0.02, 12);
    powerFrame.loaded = peakFrame.loaded = true;
    processing_settings settings;
    processing_result first, second;
    settings.model = "porod";
    capturedStdout([&] { first = processFrame(powerFrame, settings); });
    settings.model = "broad-peak";
    capturedStdout([&] { second = processFrame(peakFrame, settings); });
    ASSERT_EQ(first.status, "ok");
    ASSERT_EQ(second.status, "ok");

    result_table table;
    appendResult(table, "s", "/a.002", power, first);
    appendResult(table, "s", "/b.002", *peak, second);
    std::vector<result_series> series;
    std::string problem;
    ASSERT_TRUE(seriesOf(table, "p", series, problem)) << problem;
    EXPECT_EQ(series[0].values[0], first.fit[1]);
    EXPECT_TRUE(std::isnan(series[0].values[1]));
    ASSERT_TRUE(seriesOf(table, "porod_exp", series, problem)) << problem;
    EXPECT_TRUE(std::isnan(series[0].values[0]));
    EXPECT_EQ(series[0].values[1], 4.0);  // the broad peak's held exponent
    ASSERT_TRUE(seriesOf(table, "peak_pos", series, problem)) << problem;
    EXPECT_TRUE(std::isnan(series[0].values[0]));
    EXPECT_EQ(series[0].values[1], second.fit[4]);
    ASSERT_TRUE(seriesOf(table, "I0", series, problem)) << problem;
    EXPECT_EQ(series[0].values[0], first.fit[0]);
    EXPECT_TRUE(std::isnan(series[0].values[1]));
    ASSERT_TRUE(seriesOf(table, "hermans", series, problem)) << problem;
    EXPECT_EQ(series[0].values[1], second.orientation.hermans2d.value);
}
