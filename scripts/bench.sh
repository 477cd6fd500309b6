#!/usr/bin/env bash
# Measures ich6 on writer documents of about 1, 10 and 100 MB, side by side
# in one run on this machine:
#   filter      the filter with a sink that does nothing: every output
#               routine a function that returns at once (ich6_null_drive)
#   kit sink    the same through the host kit's thunks and its do-nothing
#               Sink (ich6_null_drive --sink): what the kit's dispatch adds
#   calls alone as many calls to an empty routine as the filter makes for
#               the document, and nothing else (ich6_null_drive --count, then
#               --calls-alone): the least time any filter needs to report
#               what this one reports, on this machine
#   ich6 text   end to end, document file to UTF-8 file, and the same to
#               /dev/null against uconv to /dev/null
#   ich6 html   end to end, document file to HTML page (time and size)
#   uconv/iconv the same text as plain Shift_JIS converted to UTF-8 with
#               `uconv -f windows-31j -t utf-8` and `iconv -f CP932 -t UTF-8`
#   peak memory of `ich6 text` and `ich6 html`
#   a batch    N writer documents of about 50 KB (--batch, default 10000)
#              converted by `ich6 text -o DIR` with --jobs 1 and with one
#              job per core (wall time), against the same conversions in one
#              process through the C conversion library (ich6_batch_inprocess)
#              and through the Python module (when it is built), and with
#              the outputs synced in line as the batch syncs them, in
#              groups (what durability costs); beside them, for what bounds
#              the batch, the disk's own rate (as many bytes in one file,
#              synced) and, when /dev/shm is there, --jobs per core into
#              memory, where syncs cost nothing (no target for either);
#              and the start-up of `ich6 text` on a tiny document
#              against uconv's on a tiny text, both to standard output
#              (wall time, best of 20)
# and prints the ratios the targets are stated in. Times are CPU seconds
# (user + system, the command and its children): on a shared machine they
# vary less than wall time. Absolute times are still noise; the ratios are
# measured in the same run.
#
# Usage: scripts/bench.sh [--sizes "1 10 100"] [--repeat N] [--batch N] [--keep DIR]
#   --sizes   document sizes in MB (default "1 10 100"; "" leaves them out,
#             for the batch alone)
#   --batch   documents in the batch case (default 10000; 0 leaves it out)
#   --repeat  rounds of runs; per command the best counts (default 5; a
#             document under 100 MB gets as many times more as make 100 MB)
#   --keep    write the documents and outputs to DIR and keep them
#             (default: a temporary folder, removed at the end)
# Also: ICH6_BENCH_BUILD=DIR builds into DIR (default build/bench).
set -euo pipefail
cd "$(dirname "$0")/.."

sizes="1 10 100"
repeat=5
batch=10000
keep=""
while (($#)); do
  case "$1" in
    --sizes) sizes="$2"; shift 2 ;;
    --repeat) repeat="$2"; shift 2 ;;
    --batch) batch="$2"; shift 2 ;;
    --keep) keep="$2"; shift 2 ;;
    -h|--help) awk 'NR > 1 && !/^#/ { exit } NR > 1' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "bench.sh: unknown argument $1" >&2; exit 4 ;;
  esac
done

scripts/install-deps.sh
for tool in uconv iconv bc; do
  command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing" >&2; exit 1; }
done

build="${ICH6_BENCH_BUILD:-build/bench}"
echo "building in $build" >&2
mkdir -p "$(dirname "$build")"
# The build type of the default preset: what users build.
if ! { cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DICH6_TESTS=OFF -DICH6_BENCH=ON &&
       cmake --build "$build" --target ich6 ich6_tool ich6_null_drive ich6_bench_document ich6_bench_run ich6_batch_inprocess filter_bench &&
       # The Python module, where its build is configured (Debian's interpreter and pybind11).
       { ! cmake --build "$build" --target help | grep -q '^[^ ]*_ich6:' || cmake --build "$build" --target _ich6; }; } >"$build.log" 2>&1; then
  tail -n 30 "$build.log" >&2
  echo "bench.sh: the build failed (log: $build.log)" >&2
  exit 1
fi
bin="$build/bin"

if [[ -n "$keep" ]]; then
  mkdir -p "$keep"
  work="$keep"
else
  work="$(mktemp -d "${TMPDIR:-/tmp}/ich6-bench.XXXXXX")"
  trap 'rm -rf "$work"' EXIT
fi

# run_once CMD...: "wall cpu peak_kb" of one run (ich6_bench_run).
run_once() { "$bin/ich6_bench_run" 1 "$@"; }
min() { if [[ -z "$1" ]] || (($(echo "$2 < $1" | bc -l))); then echo "$2"; else echo "$1"; fi; }
max() { if [[ -z "$1" ]] || (($(echo "$2 > $1" | bc -l))); then echo "$2"; else echo "$1"; fi; }
fmt() { printf "%.${2:-3}f" "$1"; }
mib() { echo "$1 / 1048576" | bc -l; }

declare -A doc_bytes sjis_bytes n_calls t_calls t_filter t_sink t_text t_textnull t_html t_uconv t_uconvnull t_iconv m_text m_html text_bytes html_bytes
for mb in $sizes; do
  doc="$work/doc$mb.jaw"
  sjis="$work/doc$mb.sjis"
  echo "== $mb MB: writing the document" >&2
  "$bin/ich6_bench_document" $((mb << 20)) "$doc" "$sjis"
  doc_bytes[$mb]=$(stat -c %s "$doc")
  sjis_bytes[$mb]=$(stat -c %s "$sjis")
  # One run of each first, so that every file is in the page cache and
  # every command is known to work before anything is timed.
  "$bin/ich6" text "$doc" -o "$work/text$mb.txt" 2>/dev/null
  uconv -f windows-31j -t utf-8 -o "$work/uconv$mb.txt" "$sjis"
  iconv -f CP932 -t UTF-8 -o "$work/iconv$mb.txt" "$sjis"
  n_calls[$mb]=$("$bin/ich6_null_drive" --count "$doc")
  echo "== $mb MB: measuring" >&2
  # Rounds of one run of each command, so that a change in the machine's
  # load falls on all of them alike; per command the best run counts. A
  # smaller document gets more rounds, as many as make up 100 MB: a run of
  # a few hundredths of a second is only a few ticks of the clock that
  # counts CPU time, and one busy moment of the machine is most of it.
  rounds=$((repeat * (mb < 100 ? 100 / mb : 1)))
  for ((round = 0; round < rounds; round++)); do
    read -r _ cpu _ < <(run_once "$bin/ich6_null_drive" "$doc")
    t_filter[$mb]=$(min "${t_filter[$mb]:-}" "$cpu")
    read -r _ cpu _ < <(run_once "$bin/ich6_null_drive" --sink "$doc")
    t_sink[$mb]=$(min "${t_sink[$mb]:-}" "$cpu")
    read -r _ cpu _ < <(run_once "$bin/ich6_null_drive" --calls-alone "${n_calls[$mb]}")
    t_calls[$mb]=$(min "${t_calls[$mb]:-}" "$cpu")
    read -r _ cpu peak < <(run_once "$bin/ich6" text "$doc" -o "$work/text$mb.txt")
    t_text[$mb]=$(min "${t_text[$mb]:-}" "$cpu")
    m_text[$mb]=$(max "${m_text[$mb]:-}" "$peak")
    read -r _ cpu _ < <(run_once "$bin/ich6" html "$doc" -o "$work/html$mb.html")
    t_html[$mb]=$(min "${t_html[$mb]:-}" "$cpu")
    read -r _ cpu _ < <(run_once uconv -f windows-31j -t utf-8 -o "$work/uconv$mb.txt" "$sjis")
    t_uconv[$mb]=$(min "${t_uconv[$mb]:-}" "$cpu")
    read -r _ cpu _ < <(run_once iconv -f CP932 -t UTF-8 -o "$work/iconv$mb.txt" "$sjis")
    t_iconv[$mb]=$(min "${t_iconv[$mb]:-}" "$cpu")
    # The same two with nothing written: what is left is the conversion.
    read -r _ cpu _ < <(run_once "$bin/ich6" text "$doc" -o /dev/null)
    t_textnull[$mb]=$(min "${t_textnull[$mb]:-}" "$cpu")
    read -r _ cpu _ < <(run_once uconv -f windows-31j -t utf-8 -o /dev/null "$sjis")
    t_uconvnull[$mb]=$(min "${t_uconvnull[$mb]:-}" "$cpu")
  done
  read -r _ _ peak < <(run_once "$bin/ich6" html "$doc" -o "$work/html$mb.html")
  m_html[$mb]=$peak
  text_bytes[$mb]=$(stat -c %s "$work/text$mb.txt")
  html_bytes[$mb]=$(stat -c %s "$work/html$mb.html")
  # The large outputs are not needed again.
  [[ -n "$keep" ]] || rm -f "$work/html$mb.html" "$work/uconv$mb.txt" "$work/iconv$mb.txt"
done

cores=$(nproc)
if ((batch > 0)); then
  echo "== batch: writing $batch documents of about 50 KB" >&2
  mkdir -p "$work/batch" "$work/batch-out1" "$work/batch-outn" "$work/batch-inproc"
  # Seeds the writer cannot lay out (it says why) or does not finish
  # (a few, at this size) are passed over.
  seq 1 $((batch + batch / 10)) | xargs -P "$cores" -n 200 sh -c \
    'for s; do timeout 10 "$0" make --random "$s" --size 50k -o "'"$work"'/batch/d$s.jbw" 2>/dev/null || true; done' \
    "$bin/ich6"
  # The same list for every run, in one order.
  mapfile -t batch_docs < <(find "$work/batch" -name '*.jbw' | sort -V | head -n "$batch")
  batch=${#batch_docs[@]}
  batch_bytes=$(cat "${batch_docs[@]}" | wc -c)
  "$bin/ich6" text -o "$work/batch-out1" "${batch_docs[@]}" 2>/dev/null || true
  out_bytes=$(cat "$work"/batch-out1/*.txt | wc -c)
  # A sync of a file system writes whatever is waiting on it: before each
  # run that syncs, what earlier runs left unsynced (the conversions in one
  # process, the Python module's) is written first, outside the timing.
  settle() { sync; }
  # The disk's own rate: as many bytes as the batch writes, in one file,
  # synced once (what no batch on this disk can beat).
  settle
  read -r wall _ _ < <(run_once dd if=/dev/zero of="$work/disk-rate" bs=1M count=$((out_bytes >> 20)) conv=fsync status=none)
  t_disk=$wall
  rm -f "$work/disk-rate"
  shm=""
  if [[ -d /dev/shm && -w /dev/shm ]]; then
    shm=$(mktemp -d /dev/shm/ich6-bench.XXXXXX)
    trap 'rm -rf "$shm"; [[ -n "$keep" ]] || rm -rf "$work"' EXIT
  fi
  echo "== batch: measuring" >&2
  batch_rounds=$((repeat < 3 ? repeat : 3))
  for ((round = 0; round < batch_rounds; round++)); do
    settle
    read -r wall _ _ < <(run_once "$bin/ich6" text --jobs 1 -o "$work/batch-out1" "${batch_docs[@]}")
    t_batch1=$(min "${t_batch1:-}" "$wall")
    settle
    read -r wall _ _ < <(run_once "$bin/ich6" text --jobs "$cores" -o "$work/batch-outn" "${batch_docs[@]}")
    t_batchn=$(min "${t_batchn:-}" "$wall")
    # The same into memory, where a sync costs nothing: what the batch
    # would take if the disk kept up.
    if [[ -n "$shm" ]]; then
      read -r wall _ _ < <(run_once "$bin/ich6" text --jobs "$cores" -o "$shm/batch-outn" "${batch_docs[@]}")
      t_batchshm=$(min "${t_batchshm:-}" "$wall")
      rm -rf "$shm/batch-outn"
    fi
    # In-process conversion time per document: through the conversion
    # library as the command converts, and through the Python module.
    read -r wall _ < <("$bin/ich6_batch_inprocess" "$work/batch-inproc" "${batch_docs[@]}")
    t_inproc=$(min "${t_inproc:-}" "$wall")
    # The same with each output made durable as the batch makes it: what of
    # the overhead is the syncs the batch owes its outputs.
    settle
    read -r wall _ < <("$bin/ich6_batch_inprocess" --sync "$work/batch-inproc" "${batch_docs[@]}")
    t_inproc_sync=$(min "${t_inproc_sync:-}" "$wall")
    if [[ -d "$build/python/ich6" ]]; then
      read -r wall < <(printf '%s\n' "${batch_docs[@]}" | PYTHONPATH="$build/python" /usr/bin/python3 -c '
import os, sys, time, ich6
out = sys.argv[1]
paths = sys.stdin.read().split()
start = time.monotonic()
for p in paths:
    name = os.path.splitext(os.path.basename(p))[0]
    with open(os.path.join(out, name + ".txt"), "w", encoding="utf-8") as f:
        f.write(ich6.to_text(p))
print("%.6f" % (time.monotonic() - start))' "$work/batch-inproc" 2>/dev/null)
      t_python=$(min "${t_python:-}" "$wall")
    fi
  done
  # Start-up: a tiny document and a tiny text, best of 20 runs each, both
  # to standard output: the work before the first byte. Into a file with
  # -o, ich6 also syncs the file and its folder before it ends (what a
  # complete output owes), which uconv does not; that is shown beside.
  tiny="$work/tiny.jbw"
  printf 'text こんにちは\n' | "$bin/ich6" make - -o "$tiny"
  printf 'tiny text\n' > "$work/tiny.sjis"
  for ((i = 0; i < 20; i++)); do
    read -r wall _ _ < <(run_once "$bin/ich6" text "$tiny")
    t_start=$(min "${t_start:-}" "$wall")
    read -r wall _ _ < <(run_once uconv -f windows-31j -t utf-8 "$work/tiny.sjis")
    t_start_uconv=$(min "${t_start_uconv:-}" "$wall")
    read -r wall _ _ < <(run_once "$bin/ich6" text "$tiny" -o "$work/tiny.txt")
    t_start_file=$(min "${t_start_file:-}" "$wall")
    read -r wall _ _ < <(run_once uconv -f windows-31j -t utf-8 -o "$work/tiny-uconv.txt" "$work/tiny.sjis")
    t_start_uconv_file=$(min "${t_start_uconv_file:-}" "$wall")
  done
fi

echo
echo "document sizes: the document file, and its text as plain Shift_JIS"
echo "rates: MB of document (filter, kit sink, ich6 text) or of plain text (uconv, iconv) per second"
printf "%-8s %10s %10s %9s %9s %9s %9s %9s %12s %12s\n" "size" "document" "text" \
  "filter" "kit sink" "ich6 text" "uconv" "iconv" "peak text" "peak html"
for mb in $sizes; do
  printf "%-8s %8s M %8s M %9s %9s %9s %9s %9s %9s MB %9s MB\n" "$mb MB" \
    "$(fmt "$(mib "${doc_bytes[$mb]}")" 1)" "$(fmt "$(mib "${sjis_bytes[$mb]}")" 1)" \
    "$(fmt "$(echo "$(mib "${doc_bytes[$mb]}") / ${t_filter[$mb]}" | bc -l)" 0)" \
    "$(fmt "$(echo "$(mib "${doc_bytes[$mb]}") / ${t_sink[$mb]}" | bc -l)" 0)" \
    "$(fmt "$(echo "$(mib "${doc_bytes[$mb]}") / ${t_text[$mb]}" | bc -l)" 0)" \
    "$(fmt "$(echo "$(mib "${sjis_bytes[$mb]}") / ${t_uconv[$mb]}" | bc -l)" 0)" \
    "$(fmt "$(echo "$(mib "${sjis_bytes[$mb]}") / ${t_iconv[$mb]}" | bc -l)" 0)" \
    "$(fmt "$(echo "${m_text[$mb]} / 1024" | bc -l)" 1)" \
    "$(fmt "$(echo "${m_html[$mb]} / 1024" | bc -l)" 1)"
done
echo
printf "%-8s %12s %11s %9s %9s %9s %9s %9s %9s   (CPU seconds, user + system, best of %s rounds per 100 MB)\n" "size" "routine calls" "calls alone" "filter" "kit sink" "ich6 text" "ich6 html" "uconv" "iconv" "$repeat"
for mb in $sizes; do
  printf "%-8s %12s %11s %9s %9s %9s %9s %9s %9s\n" "$mb MB" "${n_calls[$mb]}" "$(fmt "${t_calls[$mb]}")" "$(fmt "${t_filter[$mb]}")" "$(fmt "${t_sink[$mb]}")" "$(fmt "${t_text[$mb]}")" \
    "$(fmt "${t_html[$mb]}")" "$(fmt "${t_uconv[$mb]}")" "$(fmt "${t_iconv[$mb]}")"
done
if ((batch > 0)); then
  echo
  printf "batch of %s documents (%s MB), wall seconds, best of %s: --jobs 1 %s, --jobs %s %s, in one process through the C library %s (%s with the outputs synced as the batch syncs them), through the Python module %s\n" \
    "$batch" "$(fmt "$(mib "$batch_bytes")" 0)" "$batch_rounds" "$(fmt "$t_batch1")" "$cores" "$(fmt "$t_batchn")" "$(fmt "$t_inproc")" \
    "$(fmt "$t_inproc_sync")" "$(if [[ -n "${t_python:-}" ]]; then fmt "$t_python"; else echo "(module not built)"; fi)"
  printf "the batch's outputs: %s MB; the disk took %s s for as many bytes in one file synced (%s MB/s), so no batch into it takes less; --jobs %s wrote %s MB/s%s\n" \
    "$(fmt "$(mib "$out_bytes")" 0)" "$(fmt "$t_disk")" "$(fmt "$(echo "$(mib "$out_bytes") / $t_disk" | bc -l)" 0)" \
    "$cores" "$(fmt "$(echo "$(mib "$out_bytes") / $t_batchn" | bc -l)" 0)" \
    "$(if [[ -n "$shm" ]]; then echo "; into memory (/dev/shm, syncs cost nothing) --jobs $cores took $(fmt "$t_batchshm") s"; fi)"
  printf "start-up on a tiny input, wall seconds, best of 20: to standard output ich6 text %s, uconv %s; into a file (-o) ich6 text %s (synced), uconv %s\n" \
    "$(fmt "$t_start" 4)" "$(fmt "$t_start_uconv" 4)" "$(fmt "$t_start_file" 4)" "$(fmt "$t_start_uconv_file" 4)"
fi

fail=0
# target LABEL VALUE OP LIMIT UNIT: one line of the verdict.
target() {
  local verdict=ok
  [[ $(echo "$2 $3 $4" | bc -l) == 1 ]] || { verdict=MISSED; fail=1; }
  printf "  %-44s %8s %-3s [%s %s]  %s\n" "$1" "$(fmt "$2" 2)" "$5" "$3" "$4" "$verdict"
}
echo
echo "ratios, measured in this run:"
for mb in $sizes; do
  # Rates: document bytes per second against uconv's text bytes per second.
  rf=$(echo "(${doc_bytes[$mb]} / ${t_filter[$mb]}) / (${sjis_bytes[$mb]} / ${t_uconv[$mb]})" | bc -l)
  rt=$(echo "(${doc_bytes[$mb]} / ${t_text[$mb]}) / (${sjis_bytes[$mb]} / ${t_uconv[$mb]})" | bc -l)
  target "$mb MB: filter time / calls-alone time" "$(echo "${t_filter[$mb]} / ${t_calls[$mb]}" | bc -l)" '<=' 3 x
  printf "  %-44s %8s x\n" "$mb MB: (filter rate / uconv rate)" "$(fmt "$rf" 2)"
  target "$mb MB: ich6 text rate / uconv rate" "$rt" '>=' 1.4 x
  target "$mb MB: the same, both to /dev/null" \
    "$(echo "(${doc_bytes[$mb]} / ${t_textnull[$mb]}) / (${sjis_bytes[$mb]} / ${t_uconvnull[$mb]})" | bc -l)" '>=' 1.4 x
  target "$mb MB: ich6 html time / ich6 text time" "$(echo "${t_html[$mb]} / ${t_text[$mb]}" | bc -l)" '<=' 2 x
  target "$mb MB: html size / UTF-8 text size" "$(echo "${html_bytes[$mb]} / ${text_bytes[$mb]}" | bc -l)" '<=' 2.5 x
done
if ((batch > 0)); then
  overhead=$(echo "1000 * ($t_batch1 - $t_inproc) / $batch" | bc -l)
  target "batch: overhead per document (--jobs 1)" "$overhead" '<=' 0.3 ms
  printf "  %-44s %8s ms\n" "batch: the outputs' syncs, in line, in groups" "$(fmt "$(echo "1000 * ($t_inproc_sync - $t_inproc) / $batch" | bc -l)" 2)"
  target "batch: speed-up of --jobs $cores over --jobs 1" "$(echo "$t_batch1 / $t_batchn" | bc -l)" '>=' \
    "$(echo "0.8 * $cores" | bc -l)" x
  printf "  %-44s %8s x\n" "batch: the most the disk allows (its rate)" "$(fmt "$(echo "$t_batch1 / $t_disk" | bc -l)" 2)"
  if [[ -n "$shm" ]]; then
    printf "  %-44s %8s x\n" "batch: --jobs $cores into memory over --jobs 1" "$(fmt "$(echo "$t_batch1 / $t_batchshm" | bc -l)" 2)"
  fi
  target "start-up: ich6 text / uconv, tiny input" "$(echo "$t_start / $t_start_uconv" | bc -l)" '<=' 1 x
  printf "  %-44s %8s x\n" "start-up into a file (-o, synced) / uconv's" "$(fmt "$(echo "$t_start_file / $t_start_uconv_file" | bc -l)" 2)"
fi
if [[ " $sizes " == *" 10 "* && " $sizes " == *" 100 "* ]]; then
  target "time 100 MB / time 10 MB, filter" "$(echo "${t_filter[100]} / ${t_filter[10]}" | bc -l)" '<=' 11 ""
  target "time 100 MB / time 10 MB, ich6 text" "$(echo "${t_text[100]} / ${t_text[10]}" | bc -l)" '<=' 11 ""
fi
if [[ -n "${sizes// /}" ]]; then
  largest=$(echo "$sizes" | tr ' ' '\n' | sort -n | tail -n 1)
  smallest=$(echo "$sizes" | tr ' ' '\n' | sort -n | head -n 1)
  target "peak memory of ich6 text at $largest MB" "$(echo "${m_text[$largest]} / 1024" | bc -l)" '<' 16 MB
  # Independent of size: the largest document needs no more than the
  # smallest one, give or take allocator noise.
  target "peak memory of ich6 text, $largest MB - $smallest MB" \
    "$(echo "(${m_text[$largest]} - ${m_text[$smallest]}) / 1024" | bc -l)" '<' 1 MB
fi
exit "$fail"
