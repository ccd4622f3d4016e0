"""What the module's tests share: the source tree, the real frames, rumo-batch."""
import json
import os
import subprocess
import tempfile

import pytest

SOURCE = os.environ.get("RUMO_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
REAL = os.environ.get("RUMO_REAL_DATA_DIR", os.path.join(SOURCE, "..", "shared", "data", "real"))
BATCH = os.environ.get("RUMO_BATCH", os.path.join(SOURCE, "build", "rumo-batch"))


def batch_json(folder, *options):
    """rumo-batch --json - over a folder: one dict per frame, in the table's order. Its table
    goes to a scratch file: without --output it would land in the folder itself."""
    with tempfile.TemporaryDirectory() as scratch:
        run = subprocess.run([BATCH, "--quiet", "--jobs", "2", "--output", os.path.join(scratch, "results.txt"),
                              "--json", "-", *options, folder], capture_output=True, text=True, check=True)
    return [json.loads(line) for line in run.stdout.splitlines()]


@pytest.fixture
def real_folder():
    if not os.path.isdir(REAL):
        pytest.skip(f"no real frames at {REAL}")
    return REAL


@pytest.fixture(scope="session", autouse=True)
def source_folders_stay_as_they_are():
    """No test may leave a file in the frames' folders (a results table, say)."""
    folders = [os.path.join(SOURCE, "examples"), REAL] + [
        os.path.join(SOURCE, "tests", "corpus", kind) for kind in ("frames", "edf", "tiff", "cbf", "hdf5")]
    before = {f: sorted(os.listdir(f)) for f in folders if os.path.isdir(f)}
    yield
    after = {f: sorted(os.listdir(f)) for f in before}
    assert after == before
