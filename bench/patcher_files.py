#!/usr/bin/env python3
"""Writes the load benchmark's patcher files: N object boxes in a column, each
corded from its outlet 0 to the next box's inlet 0. The box text names
"benchpass", a one-inlet, one-outlet class that bench_patcher registers.

    bench/patcher_files.py FOLDER [N ...]      (default N: 1000 2000 5000 20000)

Each file is FOLDER/chain-N.kivpat. bench_patcher loads the files of the
folder named by KIV_BENCH_PATCHERS (it writes the same files itself into a
temporary folder when the variable is not set)."""
import json
import os
import sys


def chain(n, kivclass="newobj"):
    boxes = []
    lines = []
    for i in range(1, n + 1):
        box = {"id": f"obj-{i}", "kivclass": kivclass, "numinlets": 1, "numoutlets": 1,
               "patching_rect": [20.0, 20.0 + 30.0 * i, 60.0, 22.0]}
        if kivclass == "newobj":
            box["text"] = "benchpass"
        boxes.append({"box": box})
        if i < n:
            lines.append({"patchline": {"source": [f"obj-{i}", 0], "destination": [f"obj-{i + 1}", 0]}})
    return {"patcher": {"fileversion": 1, "classnamespace": "box", "rect": [0.0, 0.0, 640.0, 480.0],
                        "boxes": boxes, "lines": lines}}


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    folder = sys.argv[1]
    counts = [int(a) for a in sys.argv[2:]] or [1000, 2000, 5000, 20000]
    os.makedirs(folder, exist_ok=True)
    for n in counts:
        with open(os.path.join(folder, f"chain-{n}.kivpat"), "w", encoding="utf-8") as f:
            json.dump(chain(n), f, indent="\t")
    return 0


if __name__ == "__main__":
    sys.exit(main())
