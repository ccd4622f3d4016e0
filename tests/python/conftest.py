"""What the module's tests share: the source tree, the real frames, rumo-batch."""
import json
import os
import subprocess

import pytest

SOURCE = os.environ.get("RUMO_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
REAL = os.environ.get("RUMO_REAL_DATA_DIR", os.path.join(SOURCE, "..", "shared", "data", "real"))
BATCH = os.environ.get("RUMO_BATCH", os.path.join(SOURCE, "build", "rumo-batch"))


def batch_json(folder, *options):
    """rumo-batch --json - over a folder: one dict per frame, in the table's order."""
    run = subprocess.run([BATCH, "--quiet", "--jobs", "2", "--json", "-", *options, folder],
                         capture_output=True, text=True, check=True)
    return [json.loads(line) for line in run.stdout.splitlines()]


@pytest.fixture
def real_folder():
    if not os.path.isdir(REAL):
        pytest.skip(f"no real frames at {REAL}")
    return REAL
