#!/bin/sh
# Runs the test suite (or the part chosen by ctest arguments) N times and
# prints, per test, how many of the runs failed: the proof that a test
# passes every time, not just once.
#
#     scripts/repeat-tests.sh N [ctest arguments]
#     scripts/repeat-tests.sh 10                      # the whole Release suite
#     scripts/repeat-tests.sh 20 -R e2e_test_combat   # one test
#     taskset -c 0,1 scripts/repeat-tests.sh 3 -j2    # a two-core machine
#
# The build tree is build/ (BUILD=dir to choose another); ctest runs with
# -j6 unless the arguments give -j. Every run's ctest output and JUnit file
# are kept in BUILD/repeat/<date>-<pid>/ (BUILD/repeat/latest is the newest)
# for a look at what failed. Nothing is retried:
# a run that fails counts as failed. The exit code is 1 if any run failed.
set -eu

usage() {
    echo "usage: $0 N [ctest arguments]" >&2
    exit 2
}
[ $# -ge 1 ] || usage
runs=$1
shift
case "$runs" in
    '' | *[!0-9]*) usage ;;
esac
[ "$runs" -ge 1 ] || usage

root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
case "$build" in
    /*) ;;
    *) build=$root/$build ;;
esac
[ -f "$build/CTestTestfile.cmake" ] || {
    echo "$0: no test tree in $build (make build first)" >&2
    exit 2
}
jobs="-j6"
for a in "$@"; do
    case "$a" in
        -j* | --parallel*) jobs="" ;;
    esac
done

# One folder per call, so that a second call (say a two-core one after a
# full one) keeps the first one's logs; latest points at the newest.
out=$build/repeat/$(date +%Y%m%d-%H%M%S)-$$
mkdir -p "$out"
ln -sfn "$(basename "$out")" "$build/repeat/latest"
echo "repeat-tests: $runs runs of ctest $jobs $* in $build (output in $out)"
failed_runs=0
i=1
while [ "$i" -le "$runs" ]; do
    load=$(cut -d' ' -f1-3 /proc/loadavg)
    start=$(date +%s)
    status=0
    (cd "$build" && ctest $jobs "$@" --output-on-failure --output-junit "$out/run-$i.xml") \
        >"$out/run-$i.log" 2>&1 || status=$?
    end=$(date +%s)
    summary=$(grep -E "tests passed|No tests were found" "$out/run-$i.log" | tail -n 1 || true)
    echo "run $i: $((end - start)) s, load at start $load: ${summary:-ctest exited with $status}"
    [ "$status" -eq 0 ] || failed_runs=$((failed_runs + 1))
    i=$((i + 1))
done

/usr/bin/python3 - "$out" "$runs" <<'EOF'
import glob, os, sys
import xml.etree.ElementTree as ET

out, runs = sys.argv[1], int(sys.argv[2])
seen, failed = {}, {}
for path in sorted(glob.glob(os.path.join(out, "run-*.xml"))):
    try:
        root = ET.parse(path).getroot()
    except (ET.ParseError, OSError) as e:
        print("repeat-tests: %s unreadable: %s" % (path, e))
        continue
    run = os.path.basename(path)[4:-4]
    for case in root.iter("testcase"):
        name = case.get("name")
        seen[name] = seen.get(name, 0) + 1
        status = case.get("status", "")
        if case.find("failure") is not None or case.find("error") is not None or status == "fail":
            failed.setdefault(name, []).append(run)
width = max([len(n) for n in failed] + [4])
print("\n%-*s  failed runs" % (width, "test"))
for name in sorted(failed, key=lambda n: (-len(failed[n]), n)):
    print("%-*s  %d of %d (runs %s)" % (width, name, len(failed[name]), seen[name], ", ".join(failed[name])))
missing = sorted(n for n, c in seen.items() if c < runs)
for name in missing:
    print("%-*s  ran in only %d of %d runs" % (width, name, seen[name], runs))
print("%d tests; %d failed at least once; every other test passed all %d runs"
      % (len(seen), len(failed), runs))
EOF
[ "$failed_runs" -eq 0 ]
