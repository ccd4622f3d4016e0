"""The Dask example on a LocalCluster of two workers writes rumo-batch's table."""
import os
import subprocess
import sys

import pytest

from conftest import BATCH, SOURCE


def test_dask_example_writes_the_table_of_rumo_batch(tmp_path):
    pytest.importorskip("dask.distributed")
    examples = os.path.join(SOURCE, "examples")
    for model in ("porod", "auto"):
        ours, theirs = tmp_path / f"dask_{model}.txt", tmp_path / f"batch_{model}.txt"
        subprocess.run([sys.executable, os.path.join(SOURCE, "scripts", "dask", "process_folder.py"), examples,
                        str(ours), "--workers", "2", "--model", model], check=True, timeout=300)
        subprocess.run([BATCH, "--quiet", "--model", model, "--output", str(theirs), examples], check=True)
        assert ours.read_text() == theirs.read_text()
