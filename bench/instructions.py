#!/usr/bin/env python3
"""Counts user-space instructions per record (or per frame) under callgrind and prints the table.

Usage: instructions.py [--program PATH] [--iterations N] [--budget N] [--keep DIR]

Runs zorv_skiv_instruction_count (default: the bench preset's) once under valgrind --tool=callgrind. The program dumps one count per case; each is divided by the iterations.
With --budget, exits 1 when the typical record with the log open ("PluginLog, log open") costs more
than N instructions; the count, unlike a time, is the same on every run of the same build.
With --keep, the dumps stay in DIR, one per case, for callgrind_annotate --inclusive=yes.
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile

TYPICAL = "PluginLog, log open"
RAW_WRITE = "raw write(2) under a std::mutex"
TRIGGER = "desc: Trigger: Client Request: "  # a dump's header line that names its case


def count(program, iterations, keep):
    """Runs the program under callgrind; returns [(case, instructions per iteration)] in run order."""
    with tempfile.TemporaryDirectory() as scratch:
        out = keep or scratch
        os.makedirs(out, exist_ok=True)
        command = ["valgrind", "--tool=callgrind", "--collect-atstart=no", "--quiet",
                   f"--callgrind-out-file={out}/callgrind.out", program, str(iterations)]
        run = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.exit(f"instructions.py: {' '.join(command)} failed with {run.returncode}: {run.stderr.strip()}")
        dumps = sorted(glob.glob(f"{out}/callgrind.out.*"), key=lambda path: int(path.rsplit(".", 1)[1]))
        cases = []
        for path in dumps:
            name = total = None
            with open(path) as f:
                for line in f:
                    if line.startswith(TRIGGER):
                        name = line[len(TRIGGER):].strip()
                    elif line.startswith("totals: "):
                        total = int(line.split()[1])
            if name is None or total is None:
                sys.exit(f"instructions.py: no case name or total in {path}")
            cases.append((name, total / iterations))
        return cases


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", default="build/bench/bench/zorv_skiv_instruction_count",
                        help="the counting program")
    parser.add_argument("--iterations", type=int, default=10000, help="counted iterations per case")
    parser.add_argument("--budget", type=float, help="most instructions allowed for the typical record")
    parser.add_argument("--keep", help="directory that keeps the callgrind dumps")
    args = parser.parse_args()
    if args.iterations <= 0:
        parser.error("--iterations must be positive")

    cases = count(args.program, args.iterations, args.keep)
    counts = dict(cases)
    for needed in (TYPICAL, RAW_WRITE):
        if needed not in counts:
            sys.exit(f"instructions.py: the program reported no case '{needed}'")
    print(f"User-space instructions under callgrind, mean of {args.iterations} calls per case.\n")
    print("| Case | Instructions | Per | / raw writes of as many records |")
    print("|---|---|---|---|")
    for name, instructions in cases:
        records = 2 if "frame," in name else 1  # each frame call writes two records
        per = "frame" if records == 2 else "record"
        print(f"| {name} | {instructions:,.0f} | {per} | {instructions / (records * counts[RAW_WRITE]):.1f}x |")
    if args.budget is not None:
        typical = counts[TYPICAL]
        if typical > args.budget:
            print(f"\nFAIL: '{TYPICAL}' costs {typical:,.0f} instructions, over its budget of {args.budget:,.0f}")
            return 1
        print(f"\nOK: '{TYPICAL}' costs {typical:,.0f} instructions, within its budget of {args.budget:,.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
