"""RUMO from Python: read small-angle scattering detector frames, fit the anisotropic
models (Porod, correlation length, broad peak) with the same numbers as the window and
rumo-batch, and process many frames on the core's worker threads.

    >>> import rumo
    >>> result = rumo.process("examples/03_tilted.002")
    >>> result.status, result.fit["p"], result.fit_std_errors["p"]

Frames come from files (``rumo.read``) or from NumPy arrays (``rumo.Frame``); results carry
every field of the JSON line that ``rumo-batch --json`` writes (``Result.to_dict()``).
NumPy serves the frames' arrays; pandas (``to_dataframe``) and matplotlib (``plot``,
``plot_series``) are optional and imported only when those functions are called.
"""

from __future__ import annotations

import dataclasses
import functools
import json
import math
import numbers
import operator
import os
import sys
import threading
from typing import Any, Dict, Iterable, Iterator, List, Optional, Sequence, Tuple, Union

import _rumo

__version__ = "1.0.0"

__all__ = [
    "Frame",
    "FormatError",
    "Result",
    "Results",
    "Settings",
    "models",
    "plot",
    "plot_series",
    "process",
    "process_many",
    "read",
    "folder_files",
    "results_table",
    "to_dataframe",
    "__version__",
    "DEFAULT_MAX_PIXELS",
]

#: The most pixels of a frame after binning and padding unless ``max_pixels`` raises it.
DEFAULT_MAX_PIXELS: int = _rumo.DEFAULT_MAX_PIXELS

FormatError = _rumo.FormatError
FormatError.__doc__ = "A file that its reader refused, with the reader's one-line reason (a ValueError)."


def models() -> List[str]:
    """The model names that ``model=`` and ``Settings.model`` take, ``"auto"`` last."""
    return list(_rumo.model_keys())


def _path(path: Union[str, "os.PathLike[str]"]) -> str:
    if not isinstance(path, (str, os.PathLike)):
        raise TypeError(f"a path is a str or os.PathLike, not {type(path).__name__}")
    return os.fspath(path)


def _binning(binning: Any) -> int:
    """The binning for the core to judge, in the words of every front end: what is no whole
    number is 0, and a whole number beyond int32 the largest, both refused there."""
    if isinstance(binning, bool) or not isinstance(binning, numbers.Integral):
        return 0
    return max(0, min(int(binning), 2 ** 31 - 1))


def _read_options(dataset: Optional[str], mask: Optional[str], binning: int,
                  max_pixels: Optional[int] = None) -> "_rumo.ReadOptions":
    options = _rumo.ReadOptions()
    options.dataset = dataset or ""
    options.mask = _path(mask) if mask is not None else ""
    options.binning = _binning(binning)
    if max_pixels is not None:
        options.max_pixels = _max_pixels(max_pixels)
    return options


def _max_pixels(value: Any) -> int:
    """The most pixels of a frame after binning and padding (default DEFAULT_MAX_PIXELS)."""
    if value is None:
        return _rumo.DEFAULT_MAX_PIXELS
    if isinstance(value, bool) or not isinstance(value, numbers.Integral) or not 1 <= value < 2**63:
        raise ValueError(f"max_pixels: needs a whole number of at least 1, not {value!r}")
    return int(value)


class Frame:
    """A square detector frame: ``counts`` and ``errors`` as float64 arrays of shape
    (side, side), row 0 first, masked pixels with an error of 1e10.

    ``Frame(counts, errors=None, *, mask=None, pad=False, sample_name="UnnamedSample",
    pixel_size=None, distance=None, wavelength=None, beam_centre=None, binning=1)`` makes one
    from arrays: NaN or negative counts and the ``True`` pixels of a boolean ``mask`` are
    masked; errors default to sqrt(max(count, 1)); a non-square array needs ``pad=True``
    (padded with masked pixels at the right or bottom). ``pixel_size`` and ``distance`` in
    metres, ``wavelength`` in ångström and ``beam_centre`` (x, y) in pixels (pixel i's centre
    at i: a file's Center_1, Beam_xy or beam_center_x less half a pixel) give the geometry a
    file would. ``max_pixels`` (default ``rumo.DEFAULT_MAX_PIXELS``, 4096 x 4096)
    bounds the frame's pixels after binning and padding: a larger one raises ValueError
    before it is made. ``rumo.read`` gives the frames of files.

    The arrays are views of the frame's own storage: no copy is made, and writing into them
    changes the frame.
    """

    def __init__(self, counts: Any, errors: Any = None, *, mask: Any = None, pad: bool = False,
                 sample_name: str = "UnnamedSample", pixel_size: Optional[float] = None,
                 distance: Optional[float] = None, wavelength: Optional[float] = None,
                 beam_centre: Optional[Tuple[float, float]] = None, binning: int = 1,
                 max_pixels: Optional[int] = None) -> None:
        geometry: Dict[str, float] = {}
        for key, value in (("pixel_size", pixel_size), ("distance", distance), ("wavelength", wavelength)):
            if value is not None:
                geometry[key] = float(value)
        if beam_centre is not None:
            x, y = beam_centre
            geometry["beam_centre_x"], geometry["beam_centre_y"] = float(x), float(y)
        if mask is not None:
            import numpy as np

            mask = np.asarray(mask)
            if mask.dtype != np.bool_:
                raise ValueError("mask: needs a boolean array of the shape of counts")
        self._data = _rumo.frame_from_arrays(counts, errors, mask, bool(pad), str(sample_name), geometry,
                                             _binning(binning), _max_pixels(max_pixels))

    @classmethod
    def _of(cls, data: "_rumo.FrameData") -> "Frame":
        frame = cls.__new__(cls)
        frame._data = data
        return frame

    @property
    def counts(self) -> "np.ndarray":
        """The counts, (side, side) float64, a view of the frame's storage."""
        return self._data.counts

    @property
    def errors(self) -> "np.ndarray":
        """The uncertainties, (side, side) float64; 1e10 or more marks a masked pixel."""
        return self._data.errors

    @property
    def side(self) -> int:
        """The number of pixels along each edge."""
        return self._data.side

    @property
    def sample_name(self) -> str:
        """The sample name from the file ("UnnamedSample" without one)."""
        return self._data.sample_name

    @property
    def source(self) -> Optional[str]:
        """The path the frame was read from; None for a frame made from arrays."""
        return self._data.source

    @property
    def index(self) -> int:
        """The frame's place in its file (0 for a file of one frame)."""
        return self._data.index

    @property
    def geometry(self) -> Dict[str, Any]:
        """The file's geometry in this frame's pixels: ``beam_centre`` (x, y) with pixel i's
        centre at i (the file's own key less half a pixel, binned as the pixels are),
        ``pixel_size`` and ``distance`` in metres, ``wavelength`` in ångström; None where the
        file has none."""
        return self._data.geometry

    def __repr__(self) -> str:
        where = self.source if self.source is not None else "arrays"
        return f"<rumo.Frame {self.side} x {self.side} of {self.sample_name!r} from {where}>"


def read(path: Union[str, "os.PathLike[str]"], *, dataset: Optional[str] = None, mask: Optional[str] = None,
         binning: int = 1, index: Optional[int] = None, max_pixels: Optional[int] = None) -> Frame:
    """Read frame ``index`` (default 0) of a detector file: ".002", EDF, CBF, TIFF, HDF5/NeXus.

    ``dataset`` names the HDF5 dataset (default: found by the NeXus rules), ``mask`` a mask
    image (its non-zero pixels masked), ``binning`` sums N x N blocks of pixels, and a frame
    of more than ``max_pixels`` pixels after binning and padding (default
    ``rumo.DEFAULT_MAX_PIXELS``) is refused before it is read.
    Raises FileNotFoundError for a missing path, rumo.FormatError (a ValueError) with the
    reader's reason for a file it cannot read, IndexError for a frame the file lacks.
    """
    if index is not None and (isinstance(index, bool) or not isinstance(index, numbers.Integral) or index < 0):
        raise ValueError(f"index: needs a whole number of at least 0, not {index!r}")
    data = _rumo.read_frame(_path(path), _read_options(dataset, mask, binning, max_pixels), int(index or 0))
    return Frame._of(data)


def folder_files(folder: Union[str, "os.PathLike[str]"]) -> List[str]:
    """The detector images of a folder as rumo-batch and the window list them: ".002",
    ".edf", ".tif", ".tiff", ".cbf", ".h5", ".hdf5", ".nxs" files (not hidden, not in
    subfolders), in file-name order, each as folder + "/" + name."""
    return list(_rumo.folder_files(_path(folder)))


@dataclasses.dataclass
class Settings:
    """The numbers of one processing, named as rumo-batch's options (``--fit-window`` is
    ``fit_window``). Radii in pixels, q in 1/Å, windows as (min, max); None keeps the default.

    - ``fit_window`` (5, 25), ``regression_window`` (10, 20), ``azimuthal_band`` (the fit
      window), or their ``..._q`` forms in q, which need the detector's scale;
    - ``ellipse_rings`` (15, 30): the rings of the ellipse estimate's levels;
    - ``beam_centre``: "auto" (found in the pattern), "middle", or (x, y) in pixels; a frame
      that (x, y) lies outside of is fitted around its own centre instead, and says so (the
      result's ``geometry["beamCentreProblem"]`` and a line on standard error);
    - ``geometry``: (pixel size in m, distance in m, wavelength in Å) of the detector's pixel;
    - ``poni``: the path of pyFAI's PONI file, whose geometry (pixel size, distance,
      wavelength, rot1..rot3) and beam centre are used instead (not with ``geometry``;
      ``beam_centre`` still chooses the rings' centre);
    - ``model``: "porod", "correlation-length", "broad-peak" or "auto";
    - ``fix``: parameters held at a value, such as {"p": 4.0};
    - ``free``: parameters a model holds by default set free, such as ["porod_exp"];
    - ``statistic``: "auto" (Poisson for frames of counted events, made without errors;
      the chi-square otherwise), "chi2" or "poisson";
    - ``bounds``: parameters kept within (lo, hi), None an open side, such as {"bg": (0, None)};
    - ``binning``: the N of N x N binning the frames were read with (it scales ``geometry``),
      a whole number from 1 to 1024.

    Settings that cannot be used raise ValueError when a processing starts, in the words
    rumo-batch and the window use for the same values.
    """

    fit_window: Optional[Tuple[float, float]] = None
    regression_window: Optional[Tuple[float, float]] = None
    azimuthal_band: Optional[Tuple[float, float]] = None
    fit_window_q: Optional[Tuple[float, float]] = None
    regression_window_q: Optional[Tuple[float, float]] = None
    azimuthal_band_q: Optional[Tuple[float, float]] = None
    ellipse_rings: Optional[Tuple[float, float]] = None
    beam_centre: Union[None, str, Tuple[float, float]] = None
    geometry: Optional[Tuple[float, float, float]] = None
    model: str = "porod"
    fix: Dict[str, float] = dataclasses.field(default_factory=dict)
    bounds: Dict[str, Tuple[Optional[float], Optional[float]]] = dataclasses.field(default_factory=dict)
    binning: int = 1
    statistic: str = "auto"
    free: List[str] = dataclasses.field(default_factory=list)
    poni: Optional[str] = None

    def _as_dict(self, model: Optional[str] = None) -> Dict[str, Any]:
        d: Dict[str, Any] = {}
        for field in dataclasses.fields(self):
            value = getattr(self, field.name)
            if field.name.endswith(("window", "band", "rings", "_q")) and value is not None:
                value = _pair(field.name, value)
            d[field.name] = value
        if model is not None:
            d["model"] = model
        if d["geometry"] is not None:
            d["geometry"] = tuple(float(v) for v in d["geometry"])
            if len(d["geometry"]) != 3:
                raise ValueError("geometry: needs (pixel size, distance, wavelength)")
        if isinstance(d["beam_centre"], (tuple, list)):
            d["beam_centre"] = _pair("beam_centre", d["beam_centre"])
        if d["poni"] is not None:
            d["poni"] = os.fsdecode(d["poni"])
        d["fix"] = {str(k): float(v) for k, v in dict(d["fix"] or {}).items()}
        # One name alone is one parameter, not its letters.
        free = d["free"] or []
        if isinstance(free, str):
            free = [free]
        try:
            d["free"] = [str(k) for k in free]
        except TypeError:
            raise ValueError("free: needs a parameter's name or a list of names") from None
        d["bounds"] = {str(k): _bound(str(k), v) for k, v in dict(d["bounds"] or {}).items()}
        return d


def _pair(name: str, value: Any) -> Tuple[float, float]:
    try:
        lo, hi = value
        return float(lo), float(hi)
    except (TypeError, ValueError):
        raise ValueError(f"{name}: needs two numbers, not {value!r}") from None


def _bound(name: str, value: Any) -> Tuple[float, float]:
    """(lo, hi) with None for an open side, as two numbers (an open side infinite)."""
    try:
        lo, hi = value
        return (-math.inf if lo is None else float(lo), math.inf if hi is None else float(hi))
    except (TypeError, ValueError):
        raise ValueError(f"bounds {name}: needs (lo, hi), numbers or None, not {value!r}") from None


def _settings(settings: Optional[Settings], model: Optional[str], binning: int = 1) -> Dict[str, Any]:
    if settings is None:
        settings = Settings(binning=binning)
    elif not isinstance(settings, Settings):
        raise ValueError(f"settings: needs a rumo.Settings, not {type(settings).__name__}")
    d = settings._as_dict(model)
    _rumo.check_settings(d)
    return d


def _named(names: Sequence[str], values: Optional[Sequence[Any]]) -> Dict[str, Any]:
    return dict(zip(names, values)) if values else {}


class Result:
    """One frame's processing. Its attributes mirror the JSON line of ``rumo-batch --json``
    (``to_dict()`` is that line, field for field): ``status`` ("ok", "fit stopped: evaluation
    limit", "fit failed: ...", "no ellipse", "not loaded"), ``model``, ``ellipse``,
    ``regression``, ``start`` and ``fit`` (dicts by parameter name; theta in radians, the
    isotropy itself), ``parameter_units`` (by name), ``fit_errors``, ``fit_std_errors``, ``fit_covariance`` (an n x n array),
    ``chi2``, ``orientation``, ``geometry``, ``models`` (with model "auto"), ``verdict`` and
    ``verdict_reasons`` (whether the numbers can be used, and why not) and ``frame``.
    A fit that fails is a result with its status, not an exception.
    """

    def __init__(self, record: Dict[str, Any], frame: Optional[Frame] = None) -> None:
        self._record = record
        self._frame = frame
        # Reads the frame again where a long run let it go (Results); None: not so.
        self._reread = None

    @property
    def frame(self) -> Optional[Frame]:
        """The frame processed (None after pickling); in ``process_many``'s results, read again
        from its file when the result let it go."""
        frame = self.__dict__.get("_frame")
        reread = self.__dict__.get("_reread")
        return frame if frame is not None or reread is None else reread()

    @frame.setter
    def frame(self, frame: Optional[Frame]) -> None:
        self._frame = frame

    def to_dict(self) -> Dict[str, Any]:
        """The JSON line's object (a deep copy): the fields of rumo-batch --json, in its order."""
        return json.loads(json.dumps(self._record))

    def __getattr__(self, name: str) -> Any:
        # Only for the record's own fields under their JSON names (fileName, atBounds, ...).
        record = self.__dict__.get("_record")
        if record is not None and name in record:
            return record[name]
        raise AttributeError(name)

    def __getstate__(self) -> Dict[str, Any]:
        # Results travel between processes (Dask) without their frames.
        return {"_record": self._record, "_frame": None, "_reread": None}

    def __setstate__(self, state: Dict[str, Any]) -> None:
        self.__dict__.update(state)

    @property
    def status(self) -> str:
        return self._record["status"]

    @property
    def ok(self) -> bool:
        """True for a fit that ended on its tolerance."""
        return self._record["status"] == "ok"

    @property
    def model(self) -> Optional[str]:
        return self._record.get("model")

    @property
    def parameter_names(self) -> List[str]:
        return list(self._record.get("parameterNames") or [])

    @property
    def parameter_units(self) -> Dict[str, str]:
        """Each parameter's unit by name, from the model's table ("" for none)."""
        return _named(self.parameter_names, self._record.get("parameterUnits"))

    @property
    def ellipse(self) -> List[float]:
        return self._record["ellipse"]

    @property
    def regression(self) -> List[float]:
        return self._record["regression"]

    @property
    def start(self) -> Dict[str, float]:
        return _named(self.parameter_names, self._record["start"])

    @property
    def fit(self) -> Dict[str, float]:
        return _named(self.parameter_names, self._record["fit"])

    @property
    def fit_errors(self) -> Dict[str, Optional[float]]:
        return _named(self.parameter_names, self._record["fitErrors"])

    @property
    def fit_std_errors(self) -> Dict[str, Optional[float]]:
        return _named(self.parameter_names, self._record["fitStdErrors"])

    @property
    def fit_covariance(self) -> "np.ndarray":
        import numpy as np

        values = self._record["fitCovariance"]
        n = len(self.parameter_names)
        if not values or n == 0:
            return np.empty((0, 0))
        return np.array([np.nan if v is None else v for v in values], dtype=float).reshape(n, n)

    @property
    def chi2(self) -> Optional[float]:
        return self._record["chi2Fit"]

    @property
    def orientation(self) -> Dict[str, Any]:
        return self._record["orientation"]

    @property
    def geometry(self) -> Dict[str, Any]:
        return self._record["geometry"]

    @property
    def models(self) -> Optional[List[Dict[str, Any]]]:
        return self._record.get("models")

    @property
    def verdict(self) -> Optional[str]:
        """Whether the numbers can be used: "good", "misfit", "limit", "degenerate" or
        "failed"; None where nothing was fitted."""
        return self._record.get("verdict")

    @property
    def verdict_reasons(self) -> List[str]:
        return list(self._record.get("verdictReasons") or [])

    def __repr__(self) -> str:
        return f"<rumo.Result {self._record.get('fileName')!r} {self.status} {self.model}>"


def process(frame_or_path: Union[Frame, str, "os.PathLike[str]"], *, settings: Optional[Settings] = None,
            model: Optional[str] = None) -> Result:
    """Process one frame (a ``Frame`` or the path of a file, whose first frame is taken)
    as the window and rumo-batch do, and return its ``Result``.

    ``model`` ("porod", "correlation-length", "broad-peak", "auto") overrides
    ``settings.model``. A path raises as ``read`` does; settings that cannot be used raise
    ValueError; a fit that fails is a result with its status.
    """
    frame = frame_or_path if isinstance(frame_or_path, Frame) else read(frame_or_path)
    d = _settings(settings, model)
    d["binning"] = frame._data.binning  # the frame's own, which scales a given geometry
    _rumo.check_settings(d)
    return Result(json.loads(_rumo.process_frame(frame._data, d)), frame)


def process_many(paths: Union[str, "os.PathLike[str]", Iterable[Union[str, "os.PathLike[str]"]]], *,
                 jobs: Optional[int] = None, settings: Optional[Settings] = None, model: Optional[str] = None,
                 dataset: Optional[str] = None, mask: Optional[str] = None,
                 binning: Optional[int] = None) -> "Results":
    """Process every frame of many files on the core's worker threads (``jobs``, default the
    number of cores) with the interpreter's lock released. ``paths`` is one path (a str or
    os.PathLike: that file's frames), a list or any iterable of paths. ``dataset``, ``mask``
    and ``binning`` read the files as ``read`` does (``binning`` defaults to
    ``settings.binning``). As in rumo-batch, a file that cannot be read gives a result with
    status "not loaded" and its reason; a missing path raises FileNotFoundError before any
    work starts.

    Returns a ``Results``: iterating it yields each result as its frame is done, in input
    order, a stack's frames in turn; ``len`` and indexing compute what they need. Ctrl-C
    (KeyboardInterrupt) while it waits for a frame stops the waiting at once.
    """
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    paths = [_path(p) for p in paths]
    if jobs is None:
        jobs = os.cpu_count() or 1
    if isinstance(jobs, bool) or not isinstance(jobs, numbers.Integral) or jobs < 1:
        raise ValueError(f"jobs: needs a whole number of at least 1, not {jobs!r}")
    if binning is None:
        binning = settings.binning if isinstance(settings, Settings) else 1
    elif isinstance(settings, Settings) and settings.binning != binning:
        raise ValueError(f"binning: {binning} here, {settings.binning} in the settings")
    d = _settings(settings, model, binning)
    d["binning"] = binning
    options = _read_options(dataset, mask, binning)
    return Results(_rumo.ManyFiles(paths, options, d, int(jobs)), paths, options)


def _reread(path: str, index: int, options: "_rumo.ReadOptions") -> Optional[Frame]:
    try:
        return Frame._of(_rumo.read_frame(path, options, index))
    except (OSError, ValueError, IndexError):
        return None


# Records kept by the thousand share their keys: a third of the memory of each.
_KEPT_RECORD = json.JSONDecoder(object_pairs_hook=lambda pairs: {sys.intern(k): v for k, v in pairs})


class Results(Sequence[Result]):
    """The results of ``process_many``, one per frame in input order: a sequence (``len``,
    indexing, slices) whose results are computed when first asked for and then kept, and
    which iterates lazily, each result as soon as its frame is done. ``len`` counts the
    files' frames without reading them. Each kept result holds its record (about 3 KB); the
    frame it was processed from stays only with the last results computed, and an earlier
    result's ``frame`` is read again from its file when asked for.
    """

    # The results computed last, which keep their frames.
    _FRAMES_KEPT = 16

    def __init__(self, run: "_rumo.ManyFiles", paths: List[str], options: "_rumo.ReadOptions") -> None:
        self._run: Optional["_rumo.ManyFiles"] = run
        self._paths = paths
        self._options = options
        self._done: List[Result] = []
        self._frames = 0
        self._lock = threading.Lock()

    def _more(self) -> bool:
        """Computes the next result; False when there is none."""
        with self._lock:
            if self._run is None:
                return False
            item = self._run.next()
            if item is None:
                # Every frame handed out: the workers end.
                self._run = None
                return False
            line, data = item
            result = Result(_KEPT_RECORD.decode(line), Frame._of(data))
            if data.source is not None:
                result._reread = functools.partial(_reread, data.source, data.index, self._options)
            self._done.append(result)
            older = len(self._done) - 1 - self._FRAMES_KEPT
            if older >= 0 and self._done[older]._reread is not None:
                self._done[older]._frame = None
            return True

    def __iter__(self) -> Iterator[Result]:
        i = 0
        while i < len(self._done) or self._more():
            yield self._done[i]
            i += 1

    def __len__(self) -> int:
        if self._run is None:
            return len(self._done)
        if not self._frames:
            self._frames = _rumo.frame_count(self._paths, self._options)
        return max(self._frames, len(self._done))

    def __getitem__(self, index):
        if isinstance(index, slice):
            return [self[i] for i in range(*index.indices(len(self)))]
        index = operator.index(index)
        if index < 0:
            index += len(self)
        if index < 0:
            raise IndexError("Results index out of range")
        while len(self._done) <= index:
            if not self._more():
                raise IndexError("Results index out of range")
        return self._done[index]

    def __repr__(self) -> str:
        state = "all" if self._run is None else "so far"
        return f"<rumo.Results: {len(self._done)} frames done ({state})>"


def results_table(results: Iterable[Result], model: str = "porod") -> str:
    """The text of the results table that rumo-batch (and the window's Process Folder) writes
    for these results in this order, ``model`` being the model asked for: a model's header,
    and another header before each line whose model differs (with "auto", each header with
    the note that says so); a line without a model ("No correct data") stays under the header
    in force, which before any model's line is that of the model asked for (Porod's with
    "auto")."""
    lines: List[str] = []
    in_force: Optional[str] = None
    binning = 1
    first = "porod" if model == "auto" else model
    for r in results:
        d = r._record
        binning = d.get("binning") or 1
        line_model = d.get("model") or (first if in_force is None else in_force)
        if line_model != in_force:
            lines.append(_rumo.results_header(line_model, binning, model == "auto"))
            in_force = line_model
        lines.append(f"{d['sampleName']} {d['fileName']} {d['resultLine']}")
    if not lines:
        lines.append(_rumo.results_header(first, binning, model == "auto"))
    return "\n".join(lines) + "\n"


def to_dataframe(results: Iterable[Result]):
    """A pandas DataFrame with a row per result: file, sampleName, fileName, status, verdict, model,
    chi2, each fitted parameter and its standard error (``<name>_err``), and the
    orientation numbers. Needs pandas."""
    try:
        import pandas as pd
    except ImportError as missing:
        raise ImportError("rumo.to_dataframe needs pandas (Debian: python3-pandas)") from missing
    rows = []
    for r in results:
        row: Dict[str, Any] = {
            "file": r.to_dict()["file"],
            "sampleName": r.sampleName,
            "fileName": r.fileName,
            "status": r.status,
            "verdict": r.verdict,
            "model": r.model,
            "chi2": r.chi2,
        }
        errors = r.fit_std_errors
        for name, value in r.fit.items():
            row[name] = value
            row[name + "_err"] = errors.get(name)
        for key in ("axisDeg", "hermans2d", "hermans3d", "fwhmDeg"):
            row[key] = r.orientation.get(key)
        rows.append(row)
    return pd.DataFrame(rows)


def plot(result: Result, ax=None):
    """Draw the frame (log colour scale; black where masked or at most 0) with the fitted
    centre and the fit window's inner and outer ellipses of the fitted angle and isotropy.
    Needs matplotlib; returns the axes."""
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib.patches import Ellipse

    if ax is None:
        _, ax = plt.subplots()
    frame = result.frame
    if frame is not None:
        counts = np.where(frame.errors < 1e10, frame.counts, np.nan)
        positive = np.where(counts > 0, counts, np.nan)
        ax.imshow(np.log10(positive), origin="lower", cmap="inferno")
        ax.set_facecolor("black")  # masked pixels and counts of 0 or less
    fit = result.fit
    window = result.geometry.get("fitWindow") if result.geometry else None
    if fit and window and all(fit.get(k) is not None for k in ("theta", "isotropy", "x0", "y0")):
        angle = np.degrees(fit["theta"])
        for radius in window:
            # Elliptic radius r: r along theta, r / isotropy across it.
            ax.add_patch(Ellipse((fit["x0"], fit["y0"]), 2 * radius, 2 * radius / fit["isotropy"], angle=angle,
                                 fill=False, color="cyan", lw=1))
        ax.plot([fit["x0"]], [fit["y0"]], "+", color="cyan")
    ax.set_title(f"{result.fileName} {result.model or ''} {result.status}")
    ax.set_xlabel("x")
    ax.set_ylabel("y")
    return ax


def plot_series(results: Sequence[Result], name: str, ax=None):
    """Draw parameter ``name`` (a fitted parameter such as "p", "chi2", or an orientation number
    such as "hermans2d") over the frames, with its standard error as error bars; frames
    without it are left out but counted. Needs matplotlib; returns the axes."""
    import matplotlib.pyplot as plt
    import numpy as np

    if ax is None:
        _, ax = plt.subplots()
    xs, ys, es = [], [], []
    for i, r in enumerate(results):
        if name == "chi2":
            value, error = r.chi2, None
        elif name in r.orientation:
            value, error = r.orientation.get(name), r.orientation.get(name + "Error")
        else:
            value, error = r.fit.get(name), r.fit_std_errors.get(name)
        if value is None:
            continue
        xs.append(i + 1)
        ys.append(value)
        es.append(np.nan if error is None else error)
    ax.errorbar(xs, ys, yerr=es, fmt="o", capsize=2)
    ax.set_xlabel("frame")
    ax.set_ylabel(name)
    return ax
