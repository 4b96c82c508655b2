#!/usr/bin/env bash
# A publication batch as a Slurm job array on a one-node cluster that the test starts and stops itself:
# three records, one task each, record 1 made to fail. Checks every page and media file of the others,
# that the failed task alone failed and left nothing, and that a resubmission with the source mended
# redoes only that record. Prints the array's wall time against one host process running the same batch.
#   Tests/Cluster/publish-array.sh [BUILD_DIR]     (default: build)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "${1:-$root/build}")
host="$build/vadirozev"
slurm="$root/scripts/local-slurm.sh"
work=$(mktemp -d /tmp/vadirozev-cluster.XXXXXX)
failures=0

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
finish() {
  "$slurm" stop "$work/slurm" >/dev/null 2>&1 || true
  if [[ $failures -eq 0 ]]; then rm -rf "$work"; else echo "kept for reading: $work"; fi
}
trap finish EXIT

[[ -x "$host" ]] || { echo "FAIL: $host is not built"; exit 1; }
set +e
conf=$("$slurm" start "$work/slurm")
started=$?
set -e
if [[ $started -eq 3 ]]; then
  echo "SKIPPED: Slurm or munge is not installed (scripts/install-deps.sh installs slurm-wlm and munge)"
  exit 0
fi
[[ $started -eq 0 ]] || { echo "FAIL: the one-node Slurm did not start"; exit 1; }
export SLURM_CONF=$conf

cd "$work"
ffmpeg -loglevel error -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
  -f lavfi -i sine=frequency=440:duration=2 -c:v libx264 -preset ultrafast -c:a aac -shortest src.mkv
write_jobs() {  # $1: the source of record 1
  cat >day.json <<JSON
[{"InputFile": "src.mkv", "HtmlFile": "site/p0.html", "MP4": true, "WebM": true},
 {"InputFile": "$1", "HtmlFile": "site/p1.html", "MP4": true, "WebM": true},
 {"InputFile": "src.mkv", "HtmlFile": "site/p2.html", "MP4": true, "WebM": true}]
JSON
}
write_jobs gone.mkv  # no such file: task 1 fails

records=$("$host" jobs day.json)
[[ $records == 3 ]] || fail "vadirozev jobs counts $records records, not 3"

# The tasks' states and exit codes, one "id state exitcode" line per task, by array task id.
task_states() {
  scontrol -o show job "$1" | sed -E 's/.*ArrayTaskId=([0-9]+).*JobState=([A-Z_]+).*ExitCode=([0-9:]+).*/\1 \2 \3/' | sort -n
}
submit() {
  sbatch --parsable --wait --array=0-$((records - 1)) --cpus-per-task=2 -o "log-%a.txt" \
    "$root/examples/slurm/publish-array.sbatch" day.json || true
}

export VADIROZEV=$host
start=$(date +%s%N)
job=$(submit)
array_wall=$(( ($(date +%s%N) - start) / 1000000 ))
job=${job%%;*}
states=$(task_states "$job")
expected=$'0 COMPLETED 0:0\n1 FAILED 1:0\n2 COMPLETED 0:0'
[[ $states == "$expected" ]] || fail "task states after the first array: $states"

for page in p0 p2; do
  [[ -s site/$page.html ]] || fail "site/$page.html is missing"
  grep -q "$page.files/src.mp4" "site/$page.html" || fail "site/$page.html does not link its MP4"
  for kind in mp4:h264 webm:vp8; do
    file=site/$page.files/src.${kind%%:*}
    codec=$(ffprobe -v error -select_streams v:0 -show_entries stream=codec_name -of csv=p=0 "$file" || true)
    [[ $codec == "${kind##*:}" ]] || fail "$file: video codec '$codec', not ${kind##*:}"
    frames=$(ffprobe -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames \
      -of csv=p=0 "$file" || true)
    [[ $frames == 50 ]] || fail "$file: $frames frames decoded, not 50"
  done
  [[ -s site/$page.files/src.jpg ]] || fail "site/$page.files/src.jpg (the poster) is missing"
done
[[ ! -e site/p1.html ]] || fail "the failed record wrote its page"
leftovers=$(find site -path '*p1*' -type f)
[[ -z $leftovers ]] || fail "the failed record left: $leftovers"
grep -q "gone.mkv" log-1.txt || fail "task 1's log does not name its source: $(cat log-1.txt)"

# The source back in place, the same array again: records 0 and 2 are done and skip, record 1 runs.
cp src.mkv gone.mkv
p0_before=$(md5sum site/p0.files/src.mp4)
job=$(submit)
job=${job%%;*}
states=$(task_states "$job")
expected=$'0 COMPLETED 0:0\n1 COMPLETED 0:0\n2 COMPLETED 0:0'
[[ $states == "$expected" ]] || fail "task states after the resubmission: $states"
grep -q "skipped, its outputs exist" log-0.txt || fail "task 0 did not skip: $(cat log-0.txt)"
[[ $(md5sum site/p0.files/src.mp4) == "$p0_before" ]] || fail "task 0 rewrote its MP4"
[[ -s site/p1.html && -s site/p1.files/gone.webm ]] || fail "the resubmitted record 1 did not publish"

# The same batch run by one host process, for comparison.
rm -rf site
start=$(date +%s%N)
"$host" publish --job day.json >/dev/null 2>&1 || fail "the batch in one host process failed"
serial_wall=$(( ($(date +%s%N) - start) / 1000000 ))
echo "wall time: the array of 3 tasks (one failing) ${array_wall} ms; the batch in one host process ${serial_wall} ms"

if [[ $failures -eq 0 ]]; then echo "publish-array: passed"; else echo "publish-array: $failures failed"; exit 1; fi
