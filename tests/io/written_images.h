#pragma once
// Detector images written by an independent writer (write_detector_images.py, with fabio
// and Pillow) into a folder, and the values each must read back to.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/child_run.h"
#include "common/test_support.h"
#include "io/image_readers.h"

// Writes the images of format ("edf" or "tiff") into folder; an empty string on success,
// otherwise what the writer said (a missing python3-fabio among it).
inline std::string writeDetectorImages(const std::string& format, const std::string& folder)
{
    const std::string log = folder + "/writer.log";
    const std::string command = "/usr/bin/python3 '" RUMO_SOURCE_DIR "/tests/io/write_detector_images.py' " +
                                format + " '" + folder + "' 2>'" + log + "'";
    const int status = runShell(command).status;
    if (status == 0)
        return std::string();
    return "the image writer failed (status " + std::to_string(status) + "): " + readText(log) +
           "(it needs /usr/bin/python3 with python3-fabio, python3-numpy and python3-pil)";
}

struct expected_images {
    int32_t frames = 0;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<std::vector<double>> values;   // per frame, row after row
};

// The NAME.expected file beside an image; frames 0 when it cannot be read.
inline expected_images expectedImages(const std::string& path)
{
    expected_images expected;
    std::ifstream in(path);
    if (!(in >> expected.frames >> expected.width >> expected.height))
        return expected_images();
    expected.values.assign(static_cast<size_t>(expected.frames), std::vector<double>());
    for (std::vector<double>& frame : expected.values) {
        for (int32_t k = 0; k < expected.width * expected.height; ++k) {
            std::string word;
            in >> word;
            frame.push_back(std::strtod(word.c_str(), nullptr));
        }
    }
    if (!in)
        return expected_images();
    return expected;
}

// Values equal one by one, NaN where NaN is expected; the first few differences reported.
inline ::testing::AssertionResult sameValues(const std::vector<double>& got, const std::vector<double>& expected)
{
    if (got.size() != expected.size())
        return ::testing::AssertionFailure() << got.size() << " values, expected " << expected.size();
    int differences = 0;
    std::ostringstream text;
    for (size_t k = 0; k < got.size(); ++k) {
        const bool same = std::isnan(expected[k]) ? std::isnan(got[k]) : got[k] == expected[k];
        if (!same && ++differences <= 5)
            text << " [" << k << "] " << got[k] << " expected " << expected[k] << ";";
    }
    if (differences == 0)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << differences << " values differ:" << text.str();
}

inline void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// What happens to a broken file: refused at open, or opened and refused when frame 0 is read.
struct broken_outcome {
    bool opened = false;
    bool read = false;
    std::string problem;
    std::string printed;   // anything written to stderr meanwhile
};

template <typename Open>
broken_outcome openAndReadFirst(const std::string& path, Open open)
{
    broken_outcome outcome;
    ::testing::internal::CaptureStderr();
    std::string problem;
    std::unique_ptr<image_reader> reader = open(path, problem);
    if (reader) {
        outcome.opened = true;
        detector_image image;
        outcome.read = reader->read(0, image, problem);
    }
    outcome.problem = problem;
    outcome.printed = ::testing::internal::GetCapturedStderr();
    return outcome;
}

// A test suite over the images of one format, written once for the suite. Suite names its
// format in a static member `format` ("edf", "tiff").
template <typename Suite>
class written_image_suite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        folder_ = new TempDir();
        writerProblem_ = new std::string(writeDetectorImages(Suite::format, folder_->path()));
    }
    static void TearDownTestSuite()
    {
        delete folder_;
        delete writerProblem_;
        folder_ = nullptr;
        writerProblem_ = nullptr;
    }
    void SetUp() override { ASSERT_EQ(*writerProblem_, "") << "no " << Suite::format << " fixtures"; }

    static std::string file(const std::string& name) { return folder_->file(name); }

private:
    static inline TempDir* folder_ = nullptr;
    static inline std::string* writerProblem_ = nullptr;
};
