// Writes the example frames of this folder: 64 x 64 Porod patterns made by the model's
// own simulate with fixed seeds, so every run writes the same bytes.
//
//   make_examples FOLDER           write the frames into FOLDER
//   make_examples --check FOLDER   compare FOLDER's frames with what would be written;
//                                  status 1 when one differs or is missing
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/detector_frame.h"
#include "io/format_002.h"
#include "fit/porod.h"

namespace {

constexpr int side = 64;
constexpr double pi = 3.14159265358979323846;

struct example {
    const char* file;
    const char* sample;                // one word, what the frame shows
    std::vector<double> parameters;    // I0, p, bg, theta, isotropy, x0, y0
    double noise;                      // relative
    uint32_t seed;
    double beamStopRadius;             // masked disc around the centre; 0: none
    bool truncated;                    // cut in the middle of the Errors section
};

const std::vector<example>& examples()
{
    static const std::vector<example> list = {
        {"01_isotropic.002", "isotropic", {2e6, 3.0, 0.0, 0.0, 1.0, 31.4, 32.7}, 0.02, 101, 0, false},
        {"02_horizontal.002", "horizontal", {1e6, 3.0, 0.0, 0.05, 2.0, 32.3, 31.2}, 0.02, 202, 0, false},
        {"03_tilted.002", "tilted", {3e7, 4.0, 0.0, pi / 6, 1.8, 30.8, 33.1}, 0.02, 303, 0, false},
        {"04_vertical.002", "vertical", {5e6, 3.5, 0.0, pi / 2, 1.6, 33.6, 30.4}, 0.02, 404, 0, false},
        {"05_steep.002", "steep", {2e8, 4.5, 0.0, 2 * pi / 3, 1.3, 31.9, 32.2}, 0.03, 505, 0, false},
        {"06_beamstop.002", "beamstop", {4e6, 3.2, 0.0, 1.1, 1.4, 32.4, 31.6}, 0.02, 606, 4.0, false},
        {"07_background.002", "background", {1e6, 3.0, 40.0, 0.4, 1.5, 31.2, 32.9}, 0.02, 707, 0, false},
        {"08_truncated.002", "truncated", {2e6, 3.0, 0.0, 0.0, 1.0, 32.0, 32.0}, 0.02, 808, 0, true},
    };
    return list;
}

std::string readFile(const std::string& path, bool& found)
{
    std::ifstream in(path, std::ios::binary);
    found = static_cast<bool>(in);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The frame file's text as the frame writer makes it, with the sample line put in
// second place (the writer writes none) and, for a truncated example, cut short.
std::string exampleText(const example& e, const std::string& scratch)
{
    const porod model(64.0);
    detector_frame frame(side, 1.0);
    model.simulate(e.parameters, frame, e.noise, e.seed);
    if (e.beamStopRadius > 0) {
        for (int k = 0; k < frame.dataSize; ++k) {
            const double dx = k % side - e.parameters[5], dy = k / side - e.parameters[6];
            if (std::sqrt(dx * dx + dy * dy) < e.beamStopRadius) {
                frame.counts[k] = 0.0;
                frame.errors[k] = maskedError;
            }
        }
    }
    write_frame(scratch, frame);
    bool found = false;
    std::string text = readFile(scratch, found);
    std::remove(scratch.c_str());
    if (!found) {
        std::cerr << "make_examples: cannot write " << scratch << "\n";
        std::exit(2);
    }

    const size_t firstLineEnd = text.find('\n') + 1;
    text.insert(firstLineEnd, std::string("SampleName= ") + e.sample + "\n");
    if (e.truncated) {
        // As if the transfer had stopped: the Errors section ends after 100 of its 512 lines.
        const size_t errors = text.find("%Errors\n");
        size_t cut = errors + std::strlen("%Errors\n");
        for (int line = 0; line < 100; ++line)
            cut = text.find('\n', cut) + 1;
        text.resize(cut);
    }
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
    if (!(argc == 2 && argv[1][0] != '-') && !check) {
        std::cerr << "Usage: make_examples [--check] FOLDER\n";
        return 2;
    }
    const std::string folder = argv[argc - 1];
    char scratchName[] = "/tmp/make_examples-XXXXXX";
    const int descriptor = ::mkstemp(scratchName);
    if (descriptor < 0) {
        std::cerr << "make_examples: no scratch file\n";
        return 2;
    }
    ::close(descriptor);

    int status = 0;
    for (const example& e : examples()) {
        const std::string path = folder + "/" + e.file;
        const std::string text = exampleText(e, scratchName);
        if (check) {
            bool found = false;
            if (readFile(path, found) != text) {
                std::cerr << path << (found ? " differs from what make_examples writes\n" : " is missing\n");
                status = 1;
            }
            continue;
        }
        std::ofstream out(path, std::ios::binary);
        out << text;
        out.close();
        if (!out) {
            std::cerr << "make_examples: cannot write " << path << "\n";
            return 2;
        }
        std::cout << path << "\n";
    }
    std::remove(scratchName);
    return status;
}
