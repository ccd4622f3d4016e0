#!/usr/bin/env python3
"""Process a folder's detector frames with rumo on a Dask cluster and write the results table
that rumo-batch writes for the same folder, byte for byte.

    PYTHONPATH=build python3 scripts/dask/process_folder.py FOLDER results.txt [--workers 2]
        [--model porod|correlation-length|broad-peak|auto] [--scheduler tcp://HOST:8786]

Without --scheduler the script starts a LocalCluster of --workers processes (one thread
each) on this machine. Each task processes one file and sends back its results without the
frames' pixels; the table is put together in the folder's order. On many machines see
scripts/dask/README.md: a Slurm job starts the scheduler and the workers, and this script
is given the scheduler's address.
"""

import argparse
import sys
import tempfile

import rumo


def process_file(path, model):
    """One task: every frame of one file; the results travel back without their frames."""
    settings = rumo.Settings(model=model)
    return [rumo.Result(r.to_dict()) for r in rumo.process_many([path], jobs=1, settings=settings)]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("folder")
    parser.add_argument("output")
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--model", default="porod", choices=rumo.models())
    parser.add_argument("--scheduler", help="address of a running Dask scheduler (default: a LocalCluster)")
    args = parser.parse_args(argv)

    from dask.distributed import Client, LocalCluster

    paths = rumo.folder_files(args.folder)
    # The workers' scratch space in a folder of its own, not in the current one.
    with tempfile.TemporaryDirectory(prefix="rumo-dask-") as scratch:
        if args.scheduler:
            client = Client(args.scheduler)
            cluster = None
        else:
            cluster = LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,
                                   dashboard_address=None, local_directory=scratch)
            client = Client(cluster)
        try:
            futures = client.map(process_file, paths, model=args.model, pure=False)
            results = [r for per_file in client.gather(futures) for r in per_file]
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    with open(args.output, "w", encoding="utf-8") as table:
        table.write(rumo.results_table(results, model=args.model))
    print(f"{len(results)} frames, {args.output} written", file=sys.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(main())
