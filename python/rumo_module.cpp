// The compiled part of the Python module rumo: frames read from files or made from arrays,
// their processing into the JSON line rumo-batch writes, and many files on worker threads
// with the interpreter's lock released. The Python part (python/rumo/) builds the user's
// objects on top.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fit/frame_processing.h"
#include "fit/model_catalogue.h"
#include "frame/image_to_frame.h"
#include "io/file_frames.h"
#include "io/folder_listing.h"
#include "pipeline/config_geometry.h"
#include "pipeline/json_lines.h"
#include "pipeline/workers.h"
#include "support/messages.h"

namespace py = pybind11;

namespace {

// A file that a reader refused, or a frame that did not load: rumo.FormatError.
struct format_error : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One frame with where it came from.
struct frame_data {
    detector_frame frame;
    std::string file;      // the path read; empty for a frame made from arrays
    // Counted from 0.
    int32_t index = 0;     // the frame in its file
    int32_t count = 1;     // the file's frames
    int32_t binning = 1;
    std::string problem;   // why it did not load; empty when it did
};
using frame_handle = std::shared_ptr<frame_data>;

// How files are read: the HDF5 dataset, N x N binning, a mask file.
struct read_options {
    std::string dataset;
    std::string mask;
    int32_t binning = 1;
    uint64_t max_pixels = defaultMaxFramePixels;
};

// Sets the Python error and throws the C++ exception that carries it to the interpreter. The
// caller must hold the interpreter's lock, so worker threads must not get here.
[[noreturn]] void raise(PyObject* kind, const std::string& text)
{
    PyErr_SetString(kind, text.c_str());
    throw py::error_already_set();
}

// Raises FileNotFoundError only when the path does not exist. Other failures, such as a folder
// without permission, are left to the code that opens the file and can say more.
void refuseMissing(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 && errno == ENOENT) {
        // The Python call below builds its error from errno, so the value has to be in place right
        // before it.
        errno = ENOENT;
        PyErr_SetFromErrnoWithFilename(PyExc_FileNotFoundError, path.c_str());
        throw py::error_already_set();
    }
}

frame_load_options loadOptions(const read_options& o)
{
    frame_load_options load;
    load.read.dataset = o.dataset;
    load.bin = o.binning;
    const std::string problem = loadOptionsProblem(load);
    if (!problem.empty())
        raise(PyExc_ValueError, problem);
    if (o.max_pixels < 1)
        raise(PyExc_ValueError, "max_pixels: needs a whole number of at least 1");
    load.maxPixels = o.max_pixels;
    if (!o.mask.empty()) {
        refuseMissing(o.mask);
        auto mask = std::make_shared<detector_image>();
        std::string problem;
        if (!readMask(o.mask, load.read, *mask, problem, load.bin, load.maxPixels))
            throw format_error("mask " + o.mask + ": " + problem);
        load.mask = mask;
    }
    return load;
}

// The folder a table names a file after: the path up to its last "/", as rumo-batch names
// the files of a folder given without a final "/".
std::string folderOf(const std::string& path)
{
    // "/data/run/a.h5" gives "/data/run"; a name without a slash gives an empty folder, and so
    // does "/a.h5".
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Frame k of an opened file, with where it came from, named as the table names it.
frame_handle frameOf(file_frames& source, const std::string& path, const frame_load_options& load, int32_t k)
{
    auto f = std::make_shared<frame_data>();
    f->frame = source.frame(k, f->problem);
    if (f->frame.loaded)
        f->problem.clear();
    f->file = path;
    f->index = k;
    f->count = source.count();
    f->binning = load.bin;
    nameForTable(folderOf(path), path, k, source.count(), f->frame);
    return f;
}

// Frame index of a file, read with the messages of a quiet run.
frame_handle frameOfFile(const std::string& path, const frame_load_options& load, int32_t index)
{
    const notes_off quiet(true);
    file_frames source(path, load);
    if (index >= source.count())
        raise(PyExc_IndexError, path + " holds " + std::to_string(source.count()) + " frame(s), not frame " +
                                    std::to_string(index));
    return frameOf(source, path, load, index);
}

frame_handle readFrame(const std::string& path, const read_options& options, int32_t index)
{
    refuseMissing(path);
    const frame_load_options load = loadOptions(options);
    frame_handle f = frameOfFile(path, load, std::max(index, 0));
    if (!f->frame.loaded)
        throw format_error(f->problem.empty() ? path + ": not loaded" : f->problem);
    return f;
}

// A 2-D array of doubles (any real dtype, C order after conversion).
py::array_t<double, py::array::c_style | py::array::forcecast> plane(const py::handle& values, const char* what)
{
    // ensure() returns an empty array instead of throwing when the conversion fails. The result
    // may be a converted copy, so the caller has to hold it for as long as it uses the data
    // pointer.
    auto a = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(values);
    if (!a || a.ndim() != 2)
        raise(PyExc_ValueError, std::string(what) + ": needs a 2-D array");
    return a;
}

frame_handle frameFromArrays(const py::object& counts, const py::object& errors, const py::object& mask, bool pad,
                             const std::string& sampleName, const std::map<std::string, double>& geometry,
                             int32_t binning, uint64_t maxPixels)
{
    const auto c = plane(counts, "counts");
    const py::ssize_t rows = c.shape(0), columns = c.shape(1);
    if (rows == 0 || columns == 0)
        raise(PyExc_ValueError, "counts: the array is empty");
    if (rows != columns && !pad)
        raise(PyExc_ValueError, "counts: the array is " + std::to_string(columns) + " wide and " +
                                    std::to_string(rows) + " high, not square; pad=True pads it with masked pixels");
    frame_load_options load;
    load.bin = binning;
    if (!loadOptionsProblem(load).empty())
        raise(PyExc_ValueError, loadOptionsProblem(load));
    if (maxPixels < 1)
        raise(PyExc_ValueError, "max_pixels: needs a whole number of at least 1");
    // Before anything of the frame's size is made.
    const std::string tooLarge = framePixelsProblem(columns, rows, binning, maxPixels);
    if (!tooLarge.empty())
        raise(PyExc_ValueError, "counts: " + tooLarge);
    detector_image image;
    image.width = static_cast<int32_t>(columns);
    image.height = static_cast<int32_t>(rows);
    image.counts.assign(c.data(), c.data() + rows * columns);
    if (!errors.is_none()) {
        const auto e = plane(errors, "errors");
        if (e.shape(0) != rows || e.shape(1) != columns)
            raise(PyExc_ValueError, "errors: needs the shape of counts");
        image.errors.assign(e.data(), e.data() + rows * columns);
    }
    if (!mask.is_none()) {
        auto m = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(mask);
        if (!m || m.ndim() != 2 || m.shape(0) != rows || m.shape(1) != columns)
            raise(PyExc_ValueError, "mask: needs a boolean array of the shape of counts");
        image.masked.assign(m.data(), m.data() + rows * columns);
    }
    for (const auto& [key, value] : geometry) {
        double* field = key == "pixel_size" ? &image.geometry.pixelSize
                        : key == "distance" ? &image.geometry.distance
                        : key == "wavelength" ? &image.geometry.wavelength
                        : key == "beam_centre_x" ? &image.geometry.beamCentreX
                        : key == "beam_centre_y" ? &image.geometry.beamCentreY
                                                 : nullptr;
        if (!field)
            raise(PyExc_ValueError, "geometry: no key " + key);
        if (!(std::isfinite(value) && (value > 0.0 || key.rfind("beam_centre", 0) == 0)))
            raise(PyExc_ValueError, key + ": needs a positive finite number");
        *field = value;
    }
    auto f = std::make_shared<frame_data>();
    const std::string problem = frameFromImage(image, nullptr, binning, sampleName, f->frame, nullptr, maxPixels);
    if (!problem.empty())
        raise(PyExc_ValueError, problem);
    f->binning = binning;
    return f;
}

// The settings as the Python side hands them over: names of rumo-batch's options.
processing_settings settingsFrom(const py::dict& d)
{
    processing_settings s;
    s.profilePoints = false;
    const auto window = [&](const char* key, double& lo, double& hi) {
        if (!d.contains(key) || d[key].is_none())
            return false;
        const auto pair = d[key].cast<std::pair<double, double>>();
        lo = pair.first;
        hi = pair.second;
        return true;
    };
    const bool fitPixels = window("fit_window", s.fitMinRadius, s.fitMaxRadius);
    const bool regressionPixels = window("regression_window", s.regressionMinRadius, s.regressionMaxRadius);
    const bool bandPixels = window("azimuthal_band", s.azimuthalMinRadius, s.azimuthalMaxRadius);
    if (bandPixels)
        setGivenBand(s, s.azimuthalMinRadius, s.azimuthalMaxRadius);
    const bool fitQ = window("fit_window_q", s.fitMinQ, s.fitMaxQ);
    const bool regressionQ = window("regression_window_q", s.regressionMinQ, s.regressionMaxQ);
    const bool bandQ = window("azimuthal_band_q", s.azimuthalMinQ, s.azimuthalMaxQ);
    if ((fitPixels && fitQ) || (regressionPixels && regressionQ) || (bandPixels && bandQ))
        raise(PyExc_ValueError, "a window is given in pixels or in q, not both");
    window("ellipse_rings", s.ellipseInnerRing, s.ellipseOuterRing);
    if (d.contains("beam_centre") && !d["beam_centre"].is_none()) {
        const py::object centre = d["beam_centre"];
        if (py::isinstance<py::str>(centre)) {
            const std::string rule = centre.cast<std::string>();
            if (rule == "auto")
                s.beamCentre = beam_centre_rule::automatic;
            else if (rule == "middle")
                s.beamCentre = beam_centre_rule::middle;
            else
                raise(PyExc_ValueError, "beam_centre: 'auto', 'middle' or (x, y), not '" + rule + "'");
        } else {
            const auto xy = centre.cast<std::pair<double, double>>();
            s.beamCentre = beam_centre_rule::given;
            s.beamCentreX = xy.first;
            s.beamCentreY = xy.second;
            s.beamCentreGivenBy = "command line";
        }
    }
    // The binning the frames were read with, judged as the reading judges it.
    frame_load_options load;
    if (d.contains("binning")) {
        const py::object b = d["binning"];
        const bool whole = py::isinstance<py::int_>(b) && !py::isinstance<py::bool_>(b);
        int overflow = 0;
        long long value = whole ? PyLong_AsLongLongAndOverflow(b.ptr(), &overflow) : 0;
        if (overflow != 0)
            value = overflow > 0 ? maxBinning + 1LL : 0;
        load.bin = value < 1 ? 0 : static_cast<int32_t>(std::min<long long>(value, maxBinning + 1LL));
    }
    if (!loadOptionsProblem(load).empty())
        raise(PyExc_ValueError, loadOptionsProblem(load));
    if (d.contains("geometry") && !d["geometry"].is_none()) {
        const auto g = d["geometry"].cast<std::tuple<double, double, double>>();
        const int binning = load.bin;
        s.scale.pixelSize = std::get<0>(g) * binning;
        s.scale.distance = std::get<1>(g);
        s.scale.wavelength = std::get<2>(g);
        s.scaleGivenBy = "command line";
    }
    if (d.contains("poni") && !d["poni"].is_none()) {
        if (d.contains("geometry") && !d["geometry"].is_none())
            raise(PyExc_ValueError, "give geometry or poni, not both");
        // Its centre is the rings' unless beam_centre says otherwise.
        const processing_settings before = s;
        const std::string problem = applyPoniFile(py::str(d["poni"]).cast<std::string>(), load.bin, s);
        if (!problem.empty())
            raise(PyExc_ValueError, "poni: " + problem);
        if (d.contains("beam_centre") && !d["beam_centre"].is_none()) {
            s.beamCentre = before.beamCentre;
            s.beamCentreX = before.beamCentreX;
            s.beamCentreY = before.beamCentreY;
            s.beamCentreGivenBy = before.beamCentreGivenBy;
        }
    }
    // A name in the core's words; what is no text is judged by its text.
    const auto name = [&](const char* key) {
        const py::object value = d[key];
        return py::isinstance<py::str>(value) ? value.cast<std::string>() : std::string(py::str(value));
    };
    if (d.contains("model")) {
        const std::string model = name("model");
        if (!modelNameProblem(model).empty())
            raise(PyExc_ValueError, modelNameProblem(model));
        s.model = model;
    }
    if (d.contains("statistic") && !d["statistic"].is_none()) {
        const std::string rule = name("statistic");
        if (!statisticRuleOf(rule, s.statistic))
            raise(PyExc_ValueError, statisticNameProblem(rule));
    }
    if (d.contains("fix") && !d["fix"].is_none())
        for (const auto& [name, value] : d["fix"].cast<std::map<std::string, double>>())
            s.fixedParameters.emplace_back(name, value);
    if (d.contains("free") && !d["free"].is_none())
        s.freedParameters = d["free"].cast<std::vector<std::string>>();
    if (d.contains("bounds") && !d["bounds"].is_none())
        for (const auto& [name, ends] : d["bounds"].cast<std::map<std::string, std::pair<double, double>>>())
            s.parameterBounds.push_back({name, ends.first, ends.second});
    const std::string problem = settingsProblem(s);
    if (!problem.empty())
        raise(PyExc_ValueError, problem);
    return s;
}

// The frame's JSON line, as rumo-batch writes it; run without the interpreter's lock. Why the
// frame was not processed goes to said, or, without one, in a line of its own.
std::string processed(const frame_data& f, const processing_settings& settings, unfitted_lines* said = nullptr)
{
    const warning_count warnings(false);
    const notes_off quiet(true);
    const processing_result result = processFrame(f.frame, settings);
    const std::string file = f.file.empty() ? std::string() : frameName(f.file, f.index, f.count);
    if (said)
        said->add(result, f.index, f.count);
    else if (!frameNote(result).empty())
        printLine(unprocessedLine(result, file.empty() ? "the arrays of " + f.frame.sampleName : file));
    return jsonLine(file, f.frame, result, f.binning, f.frame.loaded ? std::string() : f.problem, warnings.count());
}

// The frames of many files on worker threads, handed out one at a time in the files' order,
// a stack's frames as each is done. Workers stay at most a few frames ahead of the caller:
// a stack of any length holds that many frames at a time.
class many_files {
public:
    many_files(std::vector<std::string> paths, const read_options& options, processing_settings settings,
               int jobs)
        : paths_(std::move(paths)), load_(loadOptions(options)), settings_(std::move(settings))
    {
        const size_t workers = std::max<size_t>(1, std::min<size_t>(jobs, std::max<size_t>(paths_.size(), 1)));
        ahead_ = 4 * workers;
        for (size_t w = 0; w < workers; ++w)
            threads_.emplace_back([this] { work(); });
    }
    ~many_files()
    {
        {
            std::lock_guard<std::mutex> guard(lock_);
            stop_ = true;
        }
        changed_.notify_all();
        py::gil_scoped_release free;
        for (std::thread& t : threads_)
            t.join();
    }

    // The next frame's JSON line and frame; None when every frame was handed out.
    // Waits with the interpreter's lock released, taking it back every tenth of a second to
    // let a signal (Ctrl-C) raise its exception (KeyboardInterrupt) here.
    py::object next()
    {
        for (;;) {
            bool got = false, end = false;
            std::pair<std::string, frame_handle> item;
            {
                py::gil_scoped_release free;
                std::unique_lock<std::mutex> guard(lock_);
                const auto ready = [&] {
                    if (taken_ >= paths_.size())
                        return true;
                    const auto at = files_.find(taken_);
                    return at != files_.end() && (!at->second.frames.empty() || at->second.done);
                };
                changed_.wait_for(guard, std::chrono::milliseconds(100), ready);
                // A file handed out whole gives way to the next one.
                while (ready() && taken_ < paths_.size() && files_.at(taken_).frames.empty()) {
                    files_.erase(taken_);
                    ++taken_;
                }
                end = taken_ >= paths_.size();
                if (!end && ready()) {
                    file_state& file = files_.at(taken_);
                    item = std::move(file.frames.front());
                    file.frames.pop_front();
                    --buffered_;
                    got = true;
                }
                guard.unlock();
                changed_.notify_all();
            }
            if (got)
                return py::make_tuple(item.first, item.second);
            if (end)
                return py::none();
            if (PyErr_CheckSignals() != 0)
                throw py::error_already_set();
        }
    }

private:
    // A file being worked on: its frames done and not yet handed out.
    struct file_state {
        std::deque<std::pair<std::string, frame_handle>> frames;
        bool done = false;
    };

    // Room for one more frame of file i: the caller's file waits only for the caller, the
    // others for the frames ahead of the caller as a whole.
    bool room(size_t i) const
    {
        const size_t held = files_.at(i).frames.size();
        return held < ahead_ && (i == taken_ || buffered_ < ahead_);
    }

    void work()
    {
        for (;;) {
            size_t i;
            {
                std::unique_lock<std::mutex> guard(lock_);
                changed_.wait(guard, [&] {
                    return stop_ || (next_ < paths_.size() && next_ < taken_ + ahead_ && buffered_ < ahead_);
                });
                if (stop_)
                    return;
                i = next_++;
                files_[i];
            }
            const std::string& path = paths_[i];
            const notes_off quiet(true);
            file_frames source(path, load_);
            unfitted_lines said(path);
            for (int32_t k = 0; k < source.count(); ++k) {
                {
                    std::unique_lock<std::mutex> guard(lock_);
                    changed_.wait(guard, [&] { return stop_ || room(i); });
                    if (stop_)
                        return;
                }
                frame_handle f = frameOf(source, path, load_, k);
                std::string line = processed(*f, settings_, &said);
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    files_.at(i).frames.emplace_back(std::move(line), std::move(f));
                    ++buffered_;
                }
                changed_.notify_all();
            }
            said.finish();
            {
                std::lock_guard<std::mutex> guard(lock_);
                files_.at(i).done = true;
            }
            changed_.notify_all();
        }
    }

    std::vector<std::string> paths_;
    frame_load_options load_;
    processing_settings settings_;
    std::map<size_t, file_state> files_;   // by index in paths_: the files begun and not handed out
    std::vector<std::thread> threads_;
    std::mutex lock_;
    std::condition_variable changed_;
    size_t next_ = 0, taken_ = 0, ahead_ = 1, buffered_ = 0;
    bool stop_ = false;
};

// The frames of the files, counted without reading them (the frame count of each); a
// signal's exception between two files.
size_t frameCount(const std::vector<std::string>& paths, const read_options& options)
{
    // How many frames a file holds does not depend on binning or a mask.
    frame_load_options load;
    load.read.dataset = options.dataset;
    size_t frames = 0;
    for (const std::string& path : paths) {
        {
            py::gil_scoped_release free;
            const notes_off quiet(true);
            frames += size_t(file_frames(path, load).count());
        }
        if (PyErr_CheckSignals() != 0)
            throw py::error_already_set();
    }
    return frames;
}

// A view of one of the frame's arrays as side x side, kept alive by the frame's object.
py::array planeOf(const py::object& self, std::vector<double>& values)
{
    const frame_data& f = *self.cast<frame_handle>();
    // A negative side gives an empty 0 x 0 array.
    const py::ssize_t side = std::max(f.frame.size, 0);
    // Without this check the array would reach past the end of the vector.
    if (static_cast<py::ssize_t>(values.size()) < side * side)
        raise(PyExc_ValueError, "the frame holds fewer values than its side asks for");
    const std::vector<py::ssize_t> shape = {side, side};
    // Strides are in bytes: for a side of 4, the next row is 32 bytes on and the next column 8.
    const std::vector<py::ssize_t> strides = {side * static_cast<py::ssize_t>(sizeof(double)),
                                              static_cast<py::ssize_t>(sizeof(double))};
    // Passing self as the base makes this a view without a copy and keeps the frame alive while
    // the array exists. Writing to the array changes the frame.
    return py::array_t<double>(shape, strides, values.data(), self);
}

// NaN and infinity become None, so Python code can test for a missing quantity directly.
py::object numberOrNone(double value) { return std::isfinite(value) ? py::object(py::float_(value)) : py::none(); }

}  // namespace

PYBIND11_MODULE(_rumo, m)
{
    m.doc() = "The compiled part of rumo; use the package rumo.";
    // The readers' notes and the model's messages go where a Python user looks for them.
    setMessageStream(stderr);
    py::register_exception<format_error>(m, "FormatError", PyExc_ValueError);

    py::class_<read_options>(m, "ReadOptions")
        .def(py::init<>())
        .def_readwrite("dataset", &read_options::dataset)
        .def_readwrite("mask", &read_options::mask)
        .def_readwrite("binning", &read_options::binning)
        .def_readwrite("max_pixels", &read_options::max_pixels);

    py::class_<frame_data, frame_handle>(m, "FrameData")
        .def_property_readonly("counts", [](py::object self) { return planeOf(self, self.cast<frame_handle>()->frame.counts); })
        .def_property_readonly("errors", [](py::object self) { return planeOf(self, self.cast<frame_handle>()->frame.errors); })
        .def_property_readonly("side", [](const frame_data& f) { return f.frame.size; })
        .def_property_readonly("sample_name", [](const frame_data& f) { return f.frame.sampleName; })
        .def_property_readonly("file_name", [](const frame_data& f) { return f.frame.fileName; })
        .def_property_readonly("source", [](const frame_data& f) -> py::object {
            return f.file.empty() ? py::none() : py::object(py::str(f.file));
        })
        .def_property_readonly("index", [](const frame_data& f) { return f.index; })
        .def_property_readonly("frames_in_file", [](const frame_data& f) { return f.count; })
        .def_property_readonly("binning", [](const frame_data& f) { return f.binning; })
        .def_property_readonly("geometry", [](const frame_data& f) {
            const detector_geometry& g = f.frame.geometry;
            py::dict d;
            d["beam_centre"] = g.hasBeamCentre() ? py::object(py::make_tuple(g.beamCentreX, g.beamCentreY))
                                                 : py::object(py::none());
            d["pixel_size"] = numberOrNone(g.pixelSize);
            d["distance"] = numberOrNone(g.distance);
            d["wavelength"] = numberOrNone(g.wavelength);
            return d;
        });

    m.def("read_frame", &readFrame, py::arg("path"), py::arg("options"), py::arg("index"));
    m.def("frame_from_arrays", &frameFromArrays, py::arg("counts"), py::arg("errors"), py::arg("mask"),
          py::arg("pad"), py::arg("sample_name"), py::arg("geometry"), py::arg("binning"),
          py::arg("max_pixels") = defaultMaxFramePixels);
    m.attr("DEFAULT_MAX_PIXELS") = defaultMaxFramePixels;
    m.def("check_settings", [](const py::dict& d) { settingsFrom(d); }, py::arg("settings"));
    m.def(
        "process_frame",
        [](const frame_handle& f, const py::dict& d) {
            const processing_settings s = settingsFrom(d);
            py::gil_scoped_release free;
            return processed(*f, s);
        },
        py::arg("frame"), py::arg("settings"));
    m.def(
        "results_header",
        [](const std::string& key, int binning, bool automatic) {
            if (!makeModel(key, 64.0))
                raise(PyExc_ValueError, "no model " + key);
            return tableHeader(key, binning, automatic);
        },
        py::arg("model"), py::arg("binning"), py::arg("automatic") = false);
    m.def(
        "folder_files",
        [](const std::string& folder) {
            refuseMissing(folder);
            std::vector<std::string> names;
            if (!listImageFiles(folder, names))
                raise(PyExc_NotADirectoryError, folder + ": not a folder that can be read");
            std::vector<std::string> paths;
            for (const std::string& name : names)
                paths.push_back(joinPath(folder, name));
            return paths;
        },
        py::arg("folder"));
    m.def("model_keys", [] {
        std::vector<std::string> keys = modelKeys();
        keys.push_back(automaticModel);
        return keys;
    });

    py::class_<many_files>(m, "ManyFiles")
        .def(py::init([](std::vector<std::string> paths, const read_options& options, const py::dict& d, int jobs) {
                 for (const std::string& path : paths)
                     refuseMissing(path);
                 return std::make_unique<many_files>(std::move(paths), options, settingsFrom(d), jobs);
             }),
             py::arg("paths"), py::arg("options"), py::arg("settings"), py::arg("jobs"))
        .def("next", &many_files::next);
    m.def("frame_count", &frameCount, py::arg("paths"), py::arg("options"));
}
