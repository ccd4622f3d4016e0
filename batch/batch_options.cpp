#include "batch/batch_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>

#include "fit/model_catalogue.h"
#include "io/file_frames.h"
#include "pipeline/config_geometry.h"
#include "support/config_lines.h"
#include "support/messages.h"

const char* const batchUsage =
    "Usage: rumo-batch [--jobs N] [--output FILE] [--json FILE] [--config FILE]\n"
    "                  [--fit-window RMIN:RMAX] [--regression-window RMIN:RMAX]\n"
    "                  [--mask FILE] [--bin N] [--max-pixels N] [--dataset PATH]\n"
    "                  [--azimuthal-band RMIN:RMAX] [--orientation FILE]\n"
    "                  [--beam-centre X:Y|auto|middle] [--ellipse-rings R1:R2]\n"
    "                  [--geometry PIXEL_SIZE:DISTANCE:WAVELENGTH] [--fit-window-q QMIN:QMAX]\n"
    "                  [--regression-window-q QMIN:QMAX] [--azimuthal-band-q QMIN:QMAX]\n"
    "                  [--poni FILE] [--profile DIR]\n"
    "                  [--integrate DIR [--bins N] [--q-range QMIN:QMAX]\n"
    "                  [--solid-angle] [--polarisation FACTOR]]\n"
    "                  [--model NAME|auto] [--fix NAME=VALUE]... [--free NAME]...\n"
    "                  [--bound NAME=LO:HI]...\n"
    "                  [--statistic chi2|poisson|auto]\n"
    "                  [--shard K/N] [--quiet] [--verbose] (FOLDER | --files-from FILE)\n"
    "       rumo-batch [options] --follow [--idle-exit SECONDS] FOLDER\n"
    "       rumo-batch --merge --output FILE PART...\n"
    "       (either form) [--series NAME --plot FILE]\n"
    "Processes every detector image of FOLDER (.002, .edf, .tif, .tiff, .cbf, .h5, .hdf5,\n"
    ".nxs; in file-name order, every frame of a stack) and writes the results table to\n"
    "FOLDER/results.txt, or to FILE with --output.\n"
    "  --jobs N                        N frames in parallel (default: the number of cores)\n"
    "  --output FILE                   write the results table to FILE\n"
    "  --json FILE                     also write one JSON object per frame and line to FILE\n"
    "                                  ('-': standard output)\n"
    "  --config FILE                   take the fit window and the azimuthal band from a\n"
    "                                  rumogui.conf file (minRadius_chi2, maxRadius_chi2,\n"
    "                                  minRadius_azimuthal, maxRadius_azimuthal)\n"
    "  --fit-window RMIN:RMAX          fit the pixels between these radii (default 5:25)\n"
    "  --regression-window RMIN:RMAX   start line from these elliptic radii (default 10:20)\n"
    "                                  Radii are in pixels, 0 <= RMIN < RMAX; a window given\n"
    "                                  here wins over the config file's.\n"
    "  --mask FILE                     mask the pixels that are non-zero in FILE (an image of\n"
    "                                  any of these formats, the size of the images)\n"
    "  --bin N                         sum N x N blocks of pixels (default 1)\n"
    "  --max-pixels N                  load no frame of more than N pixels after binning and\n"
    "                                  padding to a square (default 16777216, 4096 x 4096)\n"
    "  --dataset PATH                  the HDF5 dataset to read (default: NeXus default, then\n"
    "                                  /entry/data/data, then the first 2D or 3D dataset)\n"
    "  --azimuthal-band RMIN:RMAX      the azimuthal profile from the pixels between these\n"
    "                                  distances from the fitted centre (default: the fit window)\n"
    "  --beam-centre X:Y               draw the ellipse estimate's rings around this centre (pixels\n"
    "                                  of the frame, x the column, y the row) instead of the\n"
    "                                  file's own or the middle; auto: the file's own, else found\n"
    "                                  in the pattern (the default for images other than .002);\n"
    "                                  middle: the frame's middle\n"
    "  --ellipse-rings R1:R2           the rings whose mean counts set the ellipse estimate's\n"
    "                                  levels (default 15:30)\n"
    "  --geometry P:D:W                pixel size (m), sample-to-detector distance (m) and\n"
    "                                  wavelength (Å), instead of the file's own: q in 1/Å\n"
    "  --poni FILE                     the geometry of pyFAI's PONI file (pixel size, distance,\n"
    "                                  wavelength, rot1..rot3, the beam centre) instead\n"
    "                                  of the file's own or the config's\n"
    "  --fit-window-q QMIN:QMAX        the windows in q (1/Å) instead of pixels, for frames\n"
    "  --regression-window-q QMIN:QMAX   with a geometry\n"
    "  --azimuthal-band-q QMIN:QMAX\n"
    "  --profile DIR                   write each frame's radial profile (q or radius, mean\n"
    "                                  count - bg, standard error) to DIR/<name>.dat, <name>\n"
    "                                  the file's whole name (DIR/<name>_<index>.dat for a\n"
    "                                  frame of a stack)\n"
    "  --integrate DIR                 write each frame's azimuthal average in q (q in 1/Å,\n"
    "                                  mean intensity, its error; pyFAI's integrate1d without\n"
    "                                  pixel splitting) to DIR/<name>.dat, named as --profile\n"
    "                                  names its files; frames without a geometry get none\n"
    "  --bins N                        with --integrate: N bins uniform in q (default 200)\n"
    "  --q-range QMIN:QMAX             with --integrate: the bins' range in 1/Å (default: the\n"
    "                                  image's pixels, least to greatest q)\n"
    "  --solid-angle                   with --integrate: divide by each pixel's solid angle\n"
    "                                  relative to the normal's, (L/|t|)^3, as pyFAI does\n"
    "  --polarisation FACTOR           with --integrate: divide by pyFAI's polarisation\n"
    "                                  factor of the pixel, FACTOR from -1 to 1 (0: unpolarised)\n"
    "  --model NAME                    the model fitted: porod (the default), correlation-length\n"
    "                                  or broad-peak; auto: each of them, and of their fits the\n"
    "                                  one of the lowest information criterion (BIC) kept;\n"
    "                                  wins over the config file's model. The table has a\n"
    "                                  header line before each change of model\n"
    "  --fix NAME=VALUE                hold the model's parameter NAME at VALUE (with auto: in\n"
    "                                  each model that has it); may be given more than once\n"
    "  --free NAME                     let the fit free a parameter NAME the model holds by\n"
    "                                  default (porod_exp of correlation-length and\n"
    "                                  broad-peak, at 4); may be given more than once\n"
    "  --statistic chi2|poisson|auto   what the fit minimises: the chi-square with the frame's\n"
    "                                  errors, or the Poisson deviance of counted events (zero\n"
    "                                  counts included, unbiased at low counts); auto (the\n"
    "                                  default): Poisson for images without an error array,\n"
    "                                  the chi-square otherwise. Wins over the config file's\n"
    "                                  statistic\n"
    "  --bound NAME=LO:HI              keep the parameter NAME within LO..HI (either may be\n"
    "                                  empty: no bound on that side; with auto: in each model\n"
    "                                  that has it); may be given more than once; replaces the\n"
    "                                  config file's bound. Held values and bounds outside the\n"
    "                                  model's range are refused\n"
    "  --orientation FILE              write the orientation table (axis, Hermans' order\n"
    "                                  parameters, peak width) to FILE ('-': standard output)\n"
    "  --shard K/N                     only the files at positions i (from 0) of the sorted\n"
    "                                  list with i mod N = K - 1, for N runs on N machines\n"
    "  --files-from FILE               the paths to process, one per line ('-': standard\n"
    "                                  input), instead of a FOLDER; file names in the table\n"
    "                                  are relative to their common folder\n"
    "  --merge                         write one table to --output from the tables (or the\n"
    "                                  --json files) of shards 1 to N, given in that order:\n"
    "                                  the table of one run over all files\n"
    "  --follow                        after the folder's files, process each new one as\n"
    "                                  soon as its writer closes it (or it is moved in),\n"
    "                                  appending its lines; Ctrl-C ends it\n"
    "  --idle-exit SECONDS             with --follow: end after SECONDS without a new file\n"
    "  --quiet                         no progress bar on standard error\n"
    "  --verbose                       also the model's warning lines (a value outside its\n"
    "                                  recommended interval), one per pixel and evaluation\n"
    "  --series NAME                   with --plot: draw NAME over the frames after the run\n"
    "                                  or the merge: a column of the table (chi2, p,\n"
    "                                  isotropy, theta, x0, ...), centre (x0 and y0) or\n"
    "                                  hermans (from the --orientation FILE)\n"
    "  --plot FILE                     the drawing: FILE.png (800 x 500 pixels) or FILE.svg\n"
    "  --help                          this text\n";
// The usage text states the limit of a frame's pixels and the default bins.
static_assert(integration_settings().bins == 200, "the usage text says 200 bins");
static_assert(defaultMaxFramePixels == 16777216, "the usage text says 16777216");

namespace {

// "K/N", 1 <= K <= N <= 1000000.
bool parseShard(const char* text, int& index, int& count)
{
    const char* slash = std::strchr(text, '/');
    if (!slash)
        return false;
    auto whole = [](const std::string& digits, int& value) {
        if (digits.empty() || digits.size() > 7 || digits.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoi(digits);
        return true;
    };
    return whole(std::string(text, slash), index) && whole(std::string(slash + 1), count) && index >= 1 &&
           count >= 1 && index <= count && count <= 1000000;
}

// A whole number from 1 to 1024.
bool parseCount(const char* text, int& jobs)
{
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || value < 1 || value > 1024)
        return false;
    jobs = static_cast<int>(value);
    return true;
}

// Any whole number, in the range of long.
bool parseWhole(const char* text, long& value)
{
    errno = 0;
    char* end = nullptr;
    value = std::strtol(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && !std::isspace(static_cast<unsigned char>(*text));
}

// strtod alone would let leading blanks, a lone sign and "inf" through.
bool parseRadius(const char* begin, const char* end, double& value)
{
    if (begin == end || std::isspace(static_cast<unsigned char>(*begin)))
        return false;
    const std::string text(begin, end);
    char* stop = nullptr;
    value = std::strtod(text.c_str(), &stop);
    return stop == text.c_str() + text.size() && std::isfinite(value);
}

// "RMIN:RMAX", both finite numbers; their order is settingsProblem's to judge.
bool parseWindow(const char* text, double& rmin, double& rmax)
{
    const char* colon = std::strchr(text, ':');
    if (!colon)
        return false;
    return parseRadius(text, colon, rmin) && parseRadius(colon + 1, text + std::strlen(text), rmax);
}

// "P:D:W", three positive finite numbers.
bool parseGeometry(const std::string& text, detector_geometry& geometry)
{
    const size_t first = text.find(':');
    const size_t second = first == std::string::npos ? first : text.find(':', first + 1);
    if (second == std::string::npos)
        return false;
    const char* begin = text.c_str();
    double values[3];
    const size_t ends[4] = {0, first, second, text.size()};
    for (int k = 0; k < 3; ++k) {
        const size_t from = k == 0 ? 0 : ends[k] + 1;
        if (!parseRadius(begin + from, begin + ends[k + 1], values[k]) || !(values[k] > 0.0))
            return false;
    }
    geometry.pixelSize = values[0];
    geometry.distance = values[1];
    geometry.wavelength = values[2];
    return true;
}

struct window_option {
    bool given = false;
    double rmin = 0, rmax = 0;
    std::string text;
};

// The window's own problem, told apart from the rest of the settings, which are the defaults here.
std::string windowProblem(bool fit, double rmin, double rmax)
{
    processing_settings alone;
    (fit ? alone.fitMinRadius : alone.regressionMinRadius) = rmin;
    (fit ? alone.fitMaxRadius : alone.regressionMaxRadius) = rmax;
    return settingsProblem(alone);
}

bool readConfigFile(const std::string& path, config_settings& config, std::string& message)
{
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        message = "rumo-batch: cannot read config " + path + ": " + std::strerror(errno);
        return false;
    }
    const bool fits = readConfigLines(file, config);
    // A folder opens but cannot be read.
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        message = "rumo-batch: cannot read config " + path + ": " + std::strerror(error);
        return false;
    }
    if (!fits) {
        message = "rumo-batch: config " + path + " holds more than " + std::to_string(maxConfigBytes) +
                  " bytes, not a configuration file";
        return false;
    }
    return true;
}

// A plot is a PNG or an SVG file, told by its extension.
bool plotFileName(const std::string& path)
{
    const size_t dot = path.find_last_of("./");
    if (dot == std::string::npos || path[dot] != '.')
        return false;
    std::string extension = path.substr(dot + 1);
    for (char& c : extension)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == "png" || extension == "svg";
}

}  // namespace

// CLI11 recognises the options and collects their values, in command-line order. The words
// are then replayed in that order, so that the first mistake on the line is the one reported.
// The tool's grammar is stricter than CLI11's: an option is its exact name and its value the
// next word, so where CLI11 reads a word otherwise ("--jobs=4", "-hx", "--", "-5"), that word
// is an unknown option.
parse_outcome parseBatchOptions(int argc, char** argv, batch_options& options, std::string& message)
{
    CLI::App app;
    // --help prints batchUsage, from main.
    app.set_help_flag();
    // Unknown words are reported below, in their place on the line.
    app.allow_extras();
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
    for (const char* name : {"--jobs", "--output", "--json", "--config", "--fit-window", "--regression-window",
                             "--mask", "--bin", "--max-pixels", "--dataset", "--azimuthal-band", "--orientation", "--shard",
                             "--files-from", "--idle-exit", "--series", "--plot", "--beam-centre", "--ellipse-rings",
                             "--geometry", "--poni", "--fit-window-q", "--regression-window-q", "--azimuthal-band-q",
                             "--profile", "--model", "--fix", "--free", "--bound", "--statistic"})
        app.add_option(name);
    for (const char* name : {"--integrate", "--bins", "--q-range", "--polarisation"})
        app.add_option(name);
    for (const char* name : {"-h,--help", "--quiet", "--verbose", "--merge", "--follow"})
        app.add_flag(name);
    app.add_flag("--solid-angle");
    // As many places as words, so that every word CLI11 takes for a positional lands here unsplit
    // (an unlimited positional would split "[a,b]").
    CLI::Option* const words = app.add_option("WORD")->expected(std::max(argc, 1));
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError&) {
        // An option left without its value at the end of the line; what was read before it is
        // replayed below, and the word at which the replay stops is the mistake.
    }

    std::vector<std::string> positional;
    std::string configPath;
    window_option fitWindow, regressionWindow, band;
    window_option fitWindowQ, regressionWindowQ, bandQ, rings;
    std::string beamCentreText;
    bool geometryGiven = false;
    detector_geometry geometry;
    std::string poniPath;   // --poni's, read once the binning is known
    std::vector<std::string> integrationGiven;   // --bins, --q-range, ... as given, for --integrate
    std::string modelText;   // --model's, empty: the config file's or the default
    std::string statisticText;  // --statistic's, likewise
    // --fix's, in order, each with its words for a message.
    std::vector<std::pair<std::string, double>> fixed;
    std::vector<std::string> fixTexts;
    // --free's, in order.
    std::vector<std::string> freed;
    // --bound's likewise; given, they replace the config file's.
    std::vector<parameter_bound> bounds;
    std::vector<std::string> boundTexts;
    std::map<const CLI::Option*, size_t> used;   // each option's results replayed so far
    int i = 1;                                   // argv's next word
    for (const CLI::Option* option : app.parse_order()) {
        const size_t result = used[option]++;
        if (i >= argc || result >= option->results().size())
            break;
        const std::string& value = option->results()[result];
        const std::string word = argv[i];
        if (option == words) {
            // CLI11 takes "-5" and "---x" for positionals; to the tool they are unknown options.
            if (word != value || (value.size() > 1 && value[0] == '-'))
                break;
            positional.push_back(value);
            ++i;
            continue;
        }
        if (!option->check_name(word))
            break;
        if (word == "--help" || word == "-h")
            return parse_outcome::help;
        if (option->get_expected_min() == 0) {
            if (word == "--quiet")
                options.quiet = true;
            else if (word == "--verbose")
                options.verbose = true;
            else if (word == "--merge")
                options.merge = true;
            else if (word == "--follow")
                options.follow = true;
            else if (word == "--solid-angle") {
                options.integration.solidAngle = true;
                integrationGiven.push_back(word);
            }
            ++i;
            continue;
        }
        if (i + 1 >= argc || value != argv[i + 1])
            break;
        i += 2;
        const std::string& arg = word;   // the option's exact name
        if (arg == "--jobs" && !parseCount(value.c_str(), options.jobs)) {
            message = "rumo-batch: --jobs takes a whole number from 1 to 1024, not '" + value + "'";
            return parse_outcome::usage_error;
        }
        // The windows in pixels and in q: two numbers each, their order judged with the settings.
        const struct {
            const char* name;
            window_option* window;
            const char* form;
        } windows[] = {
            {"--fit-window", &fitWindow, "RMIN:RMAX, two finite numbers of pixels"},
            {"--regression-window", &regressionWindow, "RMIN:RMAX, two finite numbers of pixels"},
            {"--azimuthal-band", &band, "RMIN:RMAX, two finite numbers of pixels"},
            {"--fit-window-q", &fitWindowQ, "QMIN:QMAX, two finite numbers in 1/Å"},
            {"--regression-window-q", &regressionWindowQ, "QMIN:QMAX, two finite numbers in 1/Å"},
            {"--azimuthal-band-q", &bandQ, "QMIN:QMAX, two finite numbers in 1/Å"},
        };
        for (const auto& w : windows) {
            if (arg != w.name)
                continue;
            if (!parseWindow(value.c_str(), w.window->rmin, w.window->rmax)) {
                message = "rumo-batch: " + arg + " takes " + w.form + ", not '" + value + "'";
                return parse_outcome::usage_error;
            }
            w.window->given = true;
            w.window->text = arg + " " + value;
        }
        if (arg == "--bin") {
            long whole = 0;
            if (!parseWhole(value.c_str(), whole)) {
                message = "rumo-batch: --bin takes a whole number from 1 to " + std::to_string(maxBinning) +
                          ", not '" + value + "'";
                return parse_outcome::usage_error;
            }
            frame_load_options load;
            load.bin = whole < 1 ? 0 : static_cast<int32_t>(std::min<long>(whole, maxBinning + 1L));
            const std::string problem = loadOptionsProblem(load);
            if (!problem.empty()) {
                message = "rumo-batch: --bin " + value + ": " + problem;
                return parse_outcome::usage_error;
            }
            options.bin = load.bin;
        }
        if (arg == "--max-pixels") {
            errno = 0;
            char* end = nullptr;
            const long long pixels = std::strtoll(value.c_str(), &end, 10);
            if (errno != 0 || end == value.c_str() || *end != '\0' || value[0] == '+' || pixels < 1 ||
                pixels > std::numeric_limits<int32_t>::max()) {
                message = "rumo-batch: --max-pixels takes a whole number from 1 to " +
                          std::to_string(std::numeric_limits<int32_t>::max()) + ", not '" + value + "'";
                return parse_outcome::usage_error;
            }
            options.maxPixels = static_cast<uint64_t>(pixels);
        }
        if (arg == "--shard" && !parseShard(value.c_str(), options.shardIndex, options.shardCount)) {
            message = "rumo-batch: --shard takes K/N with 1 <= K <= N, not '" + value + "'";
            return parse_outcome::usage_error;
        }
        if (arg == "--files-from")
            options.filesFrom = value;
        if (arg == "--idle-exit") {
            double seconds = 0;
            if (!parseRadius(value.c_str(), value.c_str() + value.size(), seconds) || seconds < 0) {
                message = "rumo-batch: --idle-exit takes a number of seconds, not '" + value + "'";
                return parse_outcome::usage_error;
            }
            options.idleExit = seconds;
        }
        if (arg == "--mask")
            options.mask = value;
        if (arg == "--dataset")
            options.dataset = value;
        if (arg == "--output")
            options.output = value;
        if (arg == "--json")
            options.json = value;
        if (arg == "--orientation")
            options.orientation = value;
        if (arg == "--config")
            configPath = options.config = value;
        if (arg == "--series")
            options.series = value;
        if (arg == "--plot")
            options.plot = value;
        if (arg == "--ellipse-rings") {
            if (!parseWindow(value.c_str(), rings.rmin, rings.rmax)) {
                message = "rumo-batch: --ellipse-rings takes R1:R2, pixels with 0 < R1 < R2, not '" + value + "'";
                return parse_outcome::usage_error;
            }
            processing_settings alone;
            alone.ellipseInnerRing = rings.rmin;
            alone.ellipseOuterRing = rings.rmax;
            const std::string problem = settingsProblem(alone);
            if (!problem.empty()) {
                message = "rumo-batch: --ellipse-rings " + value + ": " + problem;
                return parse_outcome::usage_error;
            }
            rings.given = true;
        }
        if (arg == "--beam-centre") {
            double x = 0, y = 0;
            if (value != "auto" && value != "middle" && !parseWindow(value.c_str(), x, y)) {
                message = "rumo-batch: --beam-centre takes X:Y (pixels of the frame), auto or middle, not '" + value +
                          "'";
                return parse_outcome::usage_error;
            }
            beamCentreText = value;
        }
        if (arg == "--geometry") {
            if (!parseGeometry(value, geometry)) {
                message = "rumo-batch: --geometry takes PIXEL_SIZE:DISTANCE:WAVELENGTH, three positive numbers "
                          "(metres, metres, ångström), not '" + value + "'";
                return parse_outcome::usage_error;
            }
            geometryGiven = true;
        }
        if (arg == "--poni")
            poniPath = value;
        if (arg == "--profile")
            options.profileFolder = value;
        if (arg == "--integrate")
            options.integrateFolder = value;
        if (arg == "--bins" || arg == "--q-range" || arg == "--polarisation") {
            integration_settings alone;
            bool read = false;
            if (arg == "--bins") {
                long bins = 0;
                read = parseWhole(value.c_str(), bins) && bins >= 1 && bins <= integration_settings::maxBins;
                alone.bins = options.integration.bins = read ? static_cast<int32_t>(bins) : 0;
            } else if (arg == "--q-range") {
                read = parseWindow(value.c_str(), alone.qMin, alone.qMax);
                options.integration.qMin = alone.qMin;
                options.integration.qMax = alone.qMax;
            } else {
                read = parseRadius(value.c_str(), value.c_str() + value.size(), alone.polarisation);
                options.integration.polarisation = alone.polarisation;
            }
            const std::string problem = read ? integrationSettingsProblem(alone) : std::string();
            if (!read || !problem.empty()) {
                const std::string takes =
                    arg == "--bins" ? "a whole number from 1 to " + std::to_string(integration_settings::maxBins)
                    : arg == "--q-range" ? "QMIN:QMAX in 1/Å, 0 <= QMIN < QMAX"
                                         : "a factor from -1 to 1";
                message = "rumo-batch: " + arg + " takes " + takes + ", not '" + value + "'";
                return parse_outcome::usage_error;
            }
            integrationGiven.push_back(arg);
        }
        if (arg == "--model" || arg == "--statistic") {
            const std::string problem = arg == "--model" ? modelNameProblem(value) : statisticNameProblem(value);
            if (!problem.empty()) {
                message = "rumo-batch: " + arg + " " + value + ": " + problem;
                return parse_outcome::usage_error;
            }
            (arg == "--model" ? modelText : statisticText) = value;
        }
        if (arg == "--fix") {
            // Whether the model has that parameter is judged once the model is known.
            const size_t equals = value.find('=');
            double held = 0;
            if (equals == std::string::npos || equals == 0 ||
                !parseRadius(value.c_str() + equals + 1, value.c_str() + value.size(), held)) {
                message = "rumo-batch: --fix takes NAME=VALUE, a parameter's name and a finite number, not '" +
                          value + "'";
                return parse_outcome::usage_error;
            }
            fixed.emplace_back(value.substr(0, equals), held);
            fixTexts.push_back(arg + " " + value);
        }
        if (arg == "--free") {
            // Whether the model has that parameter is judged once the model is known.
            if (value.empty()) {
                message = "rumo-batch: --free takes NAME, a parameter's name";
                return parse_outcome::usage_error;
            }
            freed.push_back(value);
        }
        if (arg == "--bound") {
            parameter_bound bound;
            if (!parseParameterBound(value, bound)) {
                message = "rumo-batch: --bound takes NAME=LO:HI, a parameter's name and two numbers or empty ends, "
                          "not '" + value + "'";
                return parse_outcome::usage_error;
            }
            bounds.push_back(bound);
            boundTexts.push_back(arg + " " + value);
        }
    }
    // The replay stops at the first word CLI11 read otherwise than the tool does, or at the
    // option that the line ended before its value.
    if (i < argc) {
        const std::string word = argv[i];
        const CLI::Option* const option = word[0] == '-' ? app.get_option_no_throw(word) : nullptr;
        if (option && option != words && option->get_expected_min() > 0 && i + 1 == argc)
            message = "rumo-batch: " + word + " needs a value (see --help)";
        else
            message = "rumo-batch: unknown option " + word + " (see --help)";
        return parse_outcome::usage_error;
    }
    if (options.series.empty() != options.plot.empty()) {
        message = "rumo-batch: --series NAME and --plot FILE go together (see --help)";
        return parse_outcome::usage_error;
    }
    if (!options.plot.empty() && !plotFileName(options.plot)) {
        message = "rumo-batch: --plot takes a file ending in .png or .svg, not '" + options.plot + "'";
        return parse_outcome::usage_error;
    }
    if (!integrationGiven.empty() && options.integrateFolder.empty()) {
        message = "rumo-batch: " + integrationGiven.front() + " goes with --integrate DIR (see --help)";
        return parse_outcome::usage_error;
    }
    if (options.merge) {
        // Merging reads tables and writes one; nothing is processed.
        if (!options.json.empty() || !options.orientation.empty() || !options.filesFrom.empty() ||
            options.shardCount != 1 || options.follow || !options.integrateFolder.empty()) {
            message = "rumo-batch: --merge takes only --output and the parts (see --help)";
            return parse_outcome::usage_error;
        }
        if (options.output.empty() || positional.empty()) {
            message = "rumo-batch: --merge needs --output FILE and at least one PART (see --help)";
            return parse_outcome::usage_error;
        }
        options.parts = positional;
        return parse_outcome::run;
    }
    if (options.follow && (!options.filesFrom.empty() || options.shardCount != 1)) {
        message = "rumo-batch: --follow takes a FOLDER, without --files-from or --shard (see --help)";
        return parse_outcome::usage_error;
    }
    if (options.idleExit >= 0 && !options.follow) {
        message = "rumo-batch: --idle-exit goes with --follow (see --help)";
        return parse_outcome::usage_error;
    }
    if (!options.filesFrom.empty() && !positional.empty()) {
        message = "rumo-batch: give either a FOLDER or --files-from, not both (see --help)";
        return parse_outcome::usage_error;
    }
    if (positional.size() > 1) {
        message = "rumo-batch: only one FOLDER may be given (see --help)";
        return parse_outcome::usage_error;
    }
    if (options.filesFrom.empty() && (positional.empty() || positional[0].empty())) {
        message = "rumo-batch: no FOLDER given (see --help)";
        return parse_outcome::usage_error;
    }
    if (!positional.empty())
        options.folder = positional[0];
    if ((!options.output.empty() && options.output == options.json)) {
        message = "rumo-batch: --output and --json must name different files";
        return parse_outcome::usage_error;
    }
    // Also refuses --json - with --orientation -: standard output carries one of them.
    if (!options.orientation.empty() &&
        (options.orientation == options.output || options.orientation == options.json)) {
        message = "rumo-batch: --orientation must name a file of its own";
        return parse_outcome::usage_error;
    }

    processing_settings& settings = options.settings;
    // The batch tool draws no profile graph.
    settings.profilePoints = false;
    std::string fitSource = "default fit window";
    std::string bandSource = "default azimuthal band";
    if (!modelText.empty())
        settings.model = modelText;   // the config's bounds judged in it, unless the config names one
    if (!configPath.empty()) {
        config_settings config;
        if (!readConfigFile(configPath, config, message))
            return parse_outcome::usage_error;
        settings.fitMinRadius = config.minRadius_chi2;
        settings.fitMaxRadius = config.maxRadius_chi2;
        fitSource = "config " + configPath + " (minRadius_chi2 " + formatG(config.minRadius_chi2) +
                    ", maxRadius_chi2 " + formatG(config.maxRadius_chi2) + ")";
        configBand(config, settings.azimuthalMinRadius, settings.azimuthalMaxRadius);
        bandSource = "config " + configPath + " (minRadius_azimuthal " + formatG(config.minRadius_azimuthal) +
                     ", maxRadius_azimuthal " + formatG(config.maxRadius_azimuthal) + ")";
        std::vector<config_problem> problems = unreadProblems(config, {"minRadius_azimuthal", "maxRadius_azimuthal"});
        for (const config_problem& p : applyConfigGeometry(config, options.bin, settings))
            problems.push_back(p);
        if (!problems.empty()) {
            message = "rumo-batch: config " + configPath + ": " + problems.front().text;
            return parse_outcome::usage_error;
        }
    }
    if (fitWindow.given) {
        settings.fitMinRadius = fitWindow.rmin;
        settings.fitMaxRadius = fitWindow.rmax;
        fitSource = fitWindow.text;
    }
    if (band.given) {
        setGivenBand(settings, band.rmin, band.rmax);
        bandSource = band.text;
    }
    if (regressionWindow.given) {
        settings.regressionMinRadius = regressionWindow.rmin;
        settings.regressionMaxRadius = regressionWindow.rmax;
    }
    const std::pair<const window_option*, const window_option*> bothForms[] = {
        {&fitWindow, &fitWindowQ}, {&regressionWindow, &regressionWindowQ}, {&band, &bandQ}};
    for (const auto& [pixels, q] : bothForms)
        if (pixels->given && q->given) {
            message = "rumo-batch: give " + pixels->text.substr(0, pixels->text.find(' ')) + " or " +
                      q->text.substr(0, q->text.find(' ')) + ", not both";
            return parse_outcome::usage_error;
        }
    if (fitWindowQ.given) {
        settings.fitMinQ = fitWindowQ.rmin;
        settings.fitMaxQ = fitWindowQ.rmax;
    }
    if (regressionWindowQ.given) {
        settings.regressionMinQ = regressionWindowQ.rmin;
        settings.regressionMaxQ = regressionWindowQ.rmax;
    }
    if (bandQ.given) {
        settings.azimuthalMinQ = bandQ.rmin;
        settings.azimuthalMaxQ = bandQ.rmax;
    }
    if (rings.given) {
        settings.ellipseInnerRing = rings.rmin;
        settings.ellipseOuterRing = rings.rmax;
    }
    if (!poniPath.empty()) {
        if (geometryGiven) {
            message = "rumo-batch: give --geometry or --poni, not both";
            return parse_outcome::usage_error;
        }
        // Its centre is the rings' unless --beam-centre says otherwise.
        const std::string problem = applyPoniFile(poniPath, options.bin, settings);
        if (!problem.empty()) {
            message = "rumo-batch: --poni " + problem;
            return parse_outcome::usage_error;
        }
    }
    if (beamCentreText == "auto") {
        settings.beamCentre = beam_centre_rule::automatic;
    } else if (beamCentreText == "middle") {
        settings.beamCentre = beam_centre_rule::middle;
    } else if (!beamCentreText.empty()) {
        parseWindow(beamCentreText.c_str(), settings.beamCentreX, settings.beamCentreY);
        settings.beamCentre = beam_centre_rule::given;
        settings.beamCentreGivenBy = "command line";
    }
    if (!modelText.empty())
        settings.model = modelText;
    if (!statisticText.empty())
        statisticRuleOf(statisticText, settings.statistic);
    settings.fixedParameters = fixed;
    settings.freedParameters = freed;
    if (!bounds.empty())
        settings.parameterBounds = bounds;
    if (geometryGiven) {
        // The pixel given is the detector's; a frame's pixel is bin x bin of them. No tilt or
        // centre of a config's PONI file stays with it.
        settings.scale = detector_geometry();
        settings.scale.pixelSize = geometry.pixelSize * options.bin;
        settings.scale.distance = geometry.distance;
        settings.scale.wavelength = geometry.wavelength;
        settings.scaleGivenBy = "command line";
    }
    std::string problem = windowProblem(true, settings.fitMinRadius, settings.fitMaxRadius);
    if (!problem.empty()) {
        message = "rumo-batch: " + fitSource + ": " + problem;
        return parse_outcome::usage_error;
    }
    problem = windowProblem(false, settings.regressionMinRadius, settings.regressionMaxRadius);
    if (!problem.empty()) {
        message = "rumo-batch: " + regressionWindow.text + ": " + problem;
        return parse_outcome::usage_error;
    }
    for (size_t k = 0; k < fixed.size(); ++k) {
        // Each held parameter's own problem, in the model chosen.
        processing_settings alone;
        alone.model = settings.model;
        alone.fixedParameters = {fixed[k]};
        problem = settingsProblem(alone);
        if (!problem.empty()) {
            message = "rumo-batch: " + fixTexts[k] + ": " + problem;
            return parse_outcome::usage_error;
        }
    }
    for (const std::string& name : freed) {
        // Each freed parameter's own problem, in the model chosen, with the held values.
        processing_settings alone;
        alone.model = settings.model;
        alone.fixedParameters = fixed;
        alone.freedParameters = {name};
        problem = settingsProblem(alone);
        if (!problem.empty()) {
            message = "rumo-batch: --free " + name + ": " + problem;
            return parse_outcome::usage_error;
        }
    }
    for (size_t k = 0; k < bounds.size(); ++k) {
        // Each bound's own problem, with the bounds before it.
        processing_settings alone;
        alone.model = settings.model;
        alone.parameterBounds.assign(bounds.begin(), bounds.begin() + static_cast<std::ptrdiff_t>(k) + 1);
        problem = settingsProblem(alone);
        if (!problem.empty()) {
            message = "rumo-batch: " + boundTexts[k] + ": " + problem;
            return parse_outcome::usage_error;
        }
    }
    for (size_t k = 0; k < fixed.size(); ++k) {
        // A held value outside a bound (the command line's or the config's).
        processing_settings alone;
        alone.model = settings.model;
        alone.fixedParameters = {fixed[k]};
        alone.parameterBounds = settings.parameterBounds;
        problem = settingsProblem(alone);
        if (!problem.empty()) {
            message = "rumo-batch: " + fixTexts[k] + ": " + problem;
            return parse_outcome::usage_error;
        }
    }
    problem = settingsProblem(settings);
    if (!problem.empty() && problem.rfind("azimuthal band", 0) == 0) {
        message = "rumo-batch: " + bandSource + ": " + problem;
        return parse_outcome::usage_error;
    }
    if (!problem.empty()) {
        message = "rumo-batch: " + problem;
        return parse_outcome::usage_error;
    }
    return parse_outcome::run;
}
