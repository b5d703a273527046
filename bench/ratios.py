#!/usr/bin/env python3
"""Prints the README's table of ratios from the JSON of one run of both benchmark programs.

Usage: ratios.py log.json frame.json
"""
import json
import os
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    rows = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b["name"].replace("_median", "")
        rows[name] = b
    return data["context"], rows


def rate(rows, name):
    return rows[name]["items_per_second"]


def main():
    context, log = load(sys.argv[1])
    _, frame = load(sys.argv[2])
    print(f"Measured on {context['num_cpus']} cores, {context['date']}; medians of repeated runs.\n")
    print("| Case | Ratio | Meaning |")
    print("|---|---|---|")
    t1 = "real_time/threads:1"
    print(f"| PluginLog / raw write, 1 thread | {rate(log, 'BM_RawWrite/' + t1) / rate(log, 'BM_PluginLog/' + t1):.2f}x | time per record against one write(2) |")
    for n in (1, 2, 4, 8):
        t = f"real_time/threads:{n}"
        print(f"| raw writes under a mutex / PluginLog, {n} thread{'s' if n > 1 else ''} | {rate(log, 'BM_RawWrite/' + t) / rate(log, 'BM_PluginLog/' + t):.2f}x | aggregate throughput, lower is better |")
    for n in (1, 2, 4, 8):
        t = f"real_time/threads:{n}"
        print(f"| PluginLog / spdlog with flush, {n} thread{'s' if n > 1 else ''} | {rate(log, 'BM_Spdlog/' + t) / rate(log, 'BM_PluginLog/' + t):.2f}x | below 1 means ahead of spdlog |")
    closed = 1e9 / rate(log, "BM_PluginLogClosed/" + t1)
    raw = 1e9 / rate(log, "BM_RawWrite/" + t1)
    print(f"| formatting alone / raw write | {closed / raw:.2f}x | a record built and dropped, log closed |")
    formatted = 1e9 / rate(log, "BM_PluginLogClosedFormatted")
    print(f"| formatting with conversions / raw write | {formatted / raw:.2f}x | \"frame %d of %s\", log closed |")
    for path in ("Capture", "Render"):
        for open_ in (0, 1):
            base = 1e9 / rate(frame, f"BM_{path}Frame/handlers:0/log_open:{open_}")
            one = 1e9 / rate(frame, f"BM_{path}Frame/handlers:1/log_open:{open_}")
            eight = 1e9 / rate(frame, f"BM_{path}Frame/handlers:8/log_open:{open_}")
            state = "open" if open_ else "closed"
            print(f"| {path.lower()} frame, log {state}: 1 and 8 handlers / 0 handlers | {one / base:.2f}x, {eight / base:.2f}x | "
                  f"each extra handler adds {(eight - base) / 8 / raw * 100:.1f}% of one raw write |")
    capture = 1e9 / rate(log, "BM_CaptureFrame8")
    two_raw = 1e9 / rate(log, "BM_TwoRawWrites")
    print(f"| capture frame, log open, 8 handlers / two raw writes | {capture / two_raw:.2f}x | "
          "two records per frame, through the shared library |")


if __name__ == "__main__":
    main()
