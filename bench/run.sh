#!/usr/bin/env bash
# Runs both benchmark programs side by side with repetitions and prints the table of ratios.
# Usage: bench/run.sh [build dir, default build/bench]
set -euo pipefail
build=${1:-build/bench}
out=$(mktemp -d)
args=(--benchmark_repetitions=5 --benchmark_report_aggregates_only=true --benchmark_min_time=0.2)
"$build/bench/zorv_skiv_log_bench" "${args[@]}" --benchmark_out="$out/log.json" --benchmark_out_format=json >/dev/null
"$build/bench/zorv_skiv_frame_bench" "${args[@]}" --benchmark_out="$out/frame.json" --benchmark_out_format=json >/dev/null
python3 "$(dirname "$0")/ratios.py" "$out/log.json" "$out/frame.json"
