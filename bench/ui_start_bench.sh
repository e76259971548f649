#!/bin/sh
# Cold start and memory of the main frame against a bare Qt Quick window:
# each started ROUNDS times (fresh processes, alternating), medians compared.
# Targets: first frame within 1.5x of the bare window's, resident memory
# within 1.5x. Needs a display (run under xvfb-run) or QT_QPA_PLATFORM.
#   bench/ui_start_bench.sh BUILD_DIR [ROUNDS]
set -eu
build=${1:?usage: ui_start_bench.sh BUILD_DIR [ROUNDS]}
rounds=${2:-7}
prog="$build/bench/bench_ui_start"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
i=0
while [ "$i" -lt "$rounds" ]; do
    for mode in bare app; do
        line=$("$prog" "$mode" 2>/dev/null | grep first_frame_ms)
        echo "$mode $line" >>"$out"
    done
    i=$((i + 1))
done
python3 - "$out" <<'PY'
import re, statistics, sys
runs = {"bare": [], "app": []}
for line in open(sys.argv[1]):
    m = re.match(r"(\w+) first_frame_ms=([\d.]+) rss_kb=(\d+)", line)
    if m:
        runs[m.group(1)].append((float(m.group(2)), int(m.group(3))))
def med(mode, i):
    return statistics.median(r[i] for r in runs[mode])
t_bare, t_app = med("bare", 0), med("app", 0)
m_bare, m_app = med("bare", 1), med("app", 1)
ok_t, ok_m = t_app <= 1.5 * t_bare, m_app <= 1.5 * m_bare
print(f"first frame: bare {t_bare:.0f} ms, main frame {t_app:.0f} ms, ratio {t_app / t_bare:.2f} (limit 1.5): {'PASS' if ok_t else 'FAIL'}")
print(f"resident:    bare {m_bare / 1024:.1f} MiB, main frame {m_app / 1024:.1f} MiB, ratio {m_app / m_bare:.2f} (limit 1.5): {'PASS' if ok_m else 'FAIL'}")
sys.exit(0 if ok_t and ok_m else 1)
PY
