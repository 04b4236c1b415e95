#!/usr/bin/env bash
# Usage: bench/run.sh [SIZE]
# The benchmark command: builds Release with the benchmarks (build/bench-release), generates the
# log bench/data/app-<SIZE>.jsonl when missing (SIZE defaults to 1g), and measures kesa side by
# side with its peers in one session:
#   - wc -l and cat (the physical limits) against the line index build;
#   - kesa --plain --level error against jq and rg doing the same selection;
#   - case-insensitive search counts (an ASCII and a non-ASCII needle) against rg -ci;
#   - kesa --plain=table throughput, and the peak RSS of every kesa command;
#   - the terminal viewer's first screen on a 200x50 pseudo-terminal against less's
#     (bench/tui_bench.py --first-screen: medians of 10 alternating runs), with the time its
#     sample of the log takes (sample_bench on the same log) beside it;
#   - one record of up to 8 MiB in seven shapes (bench/data/large-record*.jsonl: 4.19 million
#     zeros, 600,000 small arrays, 930,000 floats, strings of 7 MiB of ASCII, of multi-byte
#     UTF-8 and of escapes, 100,000 keys): kesa --plain=table, the
#     viewer's first screen and Enter, browser mode's row page and record detail of it
#     (bench/large_record_bench.py) against jq parsing it, each with its peak RSS;
#   - browser-mode downloads (bench/download_bench.py) of JSONL, JSON, CSV and HTML against the
#     core's export of the same format and against the loopback ceiling (the log sent by
#     sendfile to the same client);
#   - the core's JSON, CSV and HTML exports against cat and wc -l;
#   - every Google Benchmark executable built from bench/*_bench.cpp.
# Prints one table (time, MB/s with MB = 10^6 bytes, peak RSS, speed relative to the peers in
# the same run) and replaces bench/RESULTS.md with it. Results are recorded only from a tree
# without uncommitted changes, so the commit named in RESULTS.md is what was measured: from a
# dirty tree the run refuses to start, unless KESA_BENCH_NO_RECORD=1 asks for the table alone.
# A benchmark target that does not build fails the run.
# KESA_BENCH_ONLY=large measures the group "Large record" alone and keeps every other row of
# bench/RESULTS.md, and the lines that say when and where they were measured, as they were;
# the file says which rows this run measured.
# Environment: KESA_BENCH_RUNS (timed runs per fast command, default 3), KESA_BENCH_SLOW_RUNS
# (for jq, default 2), KESA_BENCH_NO_RECORD, KESA_BENCH_ONLY, KESA_BENCH_JOBS (build jobs,
# default 4). Every
# *_bench executable gets KESA_BENCH_LOG (the generated log) and KESA_BENCH_NEEDLE (the search
# needle) in its environment.
set -euo pipefail

size=${1:-1g}
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build/bench-release"
runs=${KESA_BENCH_RUNS:-3}
slow_runs=${KESA_BENCH_SLOW_RUNS:-2}
needle=TIMEOUT
# The non-ASCII needle of view_bench's BM_CountSearchNonAsciiFold.
needle_non_ascii=łukasz
# Google Benchmarks standing for the kesa side of a whole-command comparison: executable and an
# extended regular expression on the benchmark name (the first match that reports bytes wins).
index_bench=index_bench
index_pattern='IndexBuild'
count_bench=view_bench
count_pattern='CountSearchAsciiFold'

record=1
[[ "${KESA_BENCH_NO_RECORD:-0}" == 1 ]] && record=0
only=${KESA_BENCH_ONLY:-}
case "$only" in
  "" | large) ;;
  *) echo "run.sh: KESA_BENCH_ONLY is 'large' or unset" >&2; exit 2 ;;
esac
if [[ "$only" == large && ! -f "$root/bench/RESULTS.md" ]]; then
  echo "run.sh: KESA_BENCH_ONLY=large keeps the other rows of bench/RESULTS.md, which is missing" >&2
  exit 1
fi
dirty=$(git -C "$root" status --porcelain -- . ':!bench/RESULTS.md' ':!bench/data' 2>/dev/null || true)
if [[ -n "$dirty" && $record == 1 ]]; then
  echo "run.sh: uncommitted changes; commit them (or measure a clean clone) before recording," >&2
  echo "        or set KESA_BENCH_NO_RECORD=1 to print the table without recording it:" >&2
  head -n 10 <<<"$dirty" >&2
  exit 1
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/kesa-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
rows="$work/rows.tsv"
notes="$work/notes.txt"
: >"$rows"
: >"$notes"

section() { printf '\n== %s ==\n' "$*" >&2; }
note() { printf -- '- %s\n' "$*" >>"$notes"; echo "  note: $*" >&2; }
# row GROUP MEASURE TIME MBPS RSS VS
row() { printf '%s\t%s\t%s\t%s\t%s\t%s\n' "$@" >>"$rows"; }
na_row() { row "$1" "$2" "not available" "-" "-" "-"; }
calc() { awk "BEGIN { printf \"$1\", $2 }"; }

# ---- Tools and build ------------------------------------------------------------------------
section "Tools"
bash "$root/scripts/deps.sh" bench
for tool in hyperfine jq rg less /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "run.sh: $tool is missing" >&2; exit 1; }
done

section "Build (Release, -DKESA_BENCH=ON) in $build"
bench_names=()
for source in "$root"/bench/*_bench.cpp; do
  [[ -e "$source" ]] && bench_names+=("$(basename "$source" .cpp)")
done
if ! bash "$root/bench/build.sh" "${KESA_BENCH_JOBS:-4}"; then
  echo "run.sh: the build failed; nothing is measured" >&2
  exit 1
fi
built=(kesa generate_log "${bench_names[@]}")
echo "built kesa, generate_log and ${#bench_names[@]} benchmark executables" >&2
is_built() { local t; for t in "${built[@]}"; do [[ "$t" == "$1" ]] && return 0; done; return 1; }
kesa="$build/src/kesa"

load_start=$(cut -d' ' -f1-3 /proc/loadavg)

section "Data"
log=$(bash "$root/bench/make-data.sh" "$size")
bytes=$(stat -c %s "$log")
lines=$(wc -l <"$log")
mb=$(calc '%.1f' "$bytes / 1e6")
echo "$log: $mb MB, $lines lines" >&2

# ---- Helpers --------------------------------------------------------------------------------
# timed NAME RUNS WARMUP COMMAND: hyperfine one shell command; sets mean and sd (seconds).
timed() {
  local name=$1 n=$2 warm=$3 command=$4
  mean="" sd=""
  if hyperfine --style basic --runs "$n" --warmup "$warm" --output=pipe \
       --export-json "$work/$name.json" "$command" >&2; then
    mean=$(jq -r '.results[0].mean' "$work/$name.json")
    sd=$(jq -r '.results[0].stddev // 0' "$work/$name.json")
  else
    note "'$command' failed under hyperfine"
  fi
}
time_text() { calc '%.3f ± %.3f s' "$1, $2"; }
mbps_of() { calc '%.0f' "$bytes / 1e6 / $1"; }
# Speed relative to a peer: how many times faster than the peer (peer time / own time).
vs() { calc "%.2f× $3" "$2 / $1"; }
# peak_rss COMMAND...: peak resident set size in MB of one run, output discarded.
peak_rss() {
  if /usr/bin/time -f '%M' -o "$work/rss" "$@" >/dev/null 2>"$work/rss.err"; then
    calc '%.1f MB' "$(tail -n 1 "$work/rss") / 1024"
  else
    echo "-"
  fi
}

# What kesa's plain output can do, tried on the head of the log.
head -n 2000 "$log" >"$work/sample.jsonl"
sample_lines=$(wc -l <"$work/sample.jsonl")
kesa_can() {
  is_built kesa || return 1
  case "$1" in
    plain) "$kesa" --plain "$work/sample.jsonl" >"$work/probe" 2>/dev/null &&
             cmp -s "$work/probe" "$work/sample.jsonl" ;;
    level) "$kesa" --plain --level error "$work/sample.jsonl" >"$work/probe" 2>/dev/null || return 1
           local n
           n=$(wc -l <"$work/probe")
           ((n > 0 && n < sample_lines)) ;;
    table) "$kesa" --plain=table "$work/sample.jsonl" >"$work/probe" 2>/dev/null &&
             head -n 1 "$work/probe" | grep -Eq 'LEVEL|MESSAGE|LINE' ;;
  esac
}

if [[ "$only" != large ]]; then
  # ---- Google Benchmarks ----------------------------------------------------------------------
  # Run first, so the whole-command comparisons below can use the index and count figures.
  section "Google Benchmarks"
  gb_rows="$work/gb.tsv"
  : >"$gb_rows"
  for name in "${bench_names[@]}"; do
    if ! is_built "$name"; then continue; fi
    echo "-- $name" >&2
    if KESA_BENCH_LOG="$log" KESA_BENCH_NEEDLE="$needle" timeout 900 \
         "$build/bench/$name" --benchmark_out="$work/gb-$name.json" --benchmark_out_format=json \
         >&2; then
      jq -r --arg exe "$name" '.benchmarks[] | select((.run_type // "iteration") == "iteration")
          | select(.error_occurred != true)
          | [$exe, (.name | sub("/min_time:[0-9.]+"; "") | sub("/real_time$"; "")), .real_time, .time_unit, (.bytes_per_second // 0),
             (.items_per_second // 0), (.rows // .lines // "")] | @tsv' "$work/gb-$name.json" >>"$gb_rows" ||
        note "$name wrote no readable results"
    else
      note "$name failed or timed out; its figures are not available"
    fi
  done
  # gb_pick EXE PATTERN: the first benchmark of EXE whose name matches and that reports bytes/s.
  gb_pick() {
    awk -F'\t' -v exe="$1" -v pat="$2" '$1 == exe && $2 ~ pat && $5 > 0 { print; exit }' "$gb_rows"
  }
  gb_time() {  # real time of one iteration in seconds
    awk -F'\t' '{ f = ($4 == "ns") ? 1e-9 : ($4 == "us") ? 1e-6 : ($4 == "ms") ? 1e-3 : 1;
                  printf "%.6f", $3 * f }' <<<"$1"
  }
  gb_mbps() { awk -F'\t' '{ printf "%.0f", $5 / 1e6 }' <<<"$1"; }

  # ---- Physical limits against the line index -------------------------------------------------
  section "Physical limits and the line index"
  g="Line index"
  timed wc "$runs" 1 "wc -l '$log'"
  wc_mean=$mean
  [[ -n "$wc_mean" ]] && row "$g" "wc -l" "$(time_text "$mean" "$sd")" "$(mbps_of "$mean")" "-" "peer"
  timed cat "$runs" 1 "cat '$log' > /dev/null"
  cat_mean=$mean
  [[ -n "$cat_mean" ]] && row "$g" "cat > /dev/null" "$(time_text "$mean" "$sd")" \
    "$(mbps_of "$mean")" "-" "peer"
  pick=$(gb_pick "$index_bench" "$index_pattern")
  if [[ -n "$pick" ]]; then
    t=$(gb_time "$pick")
    row "$g" "line index build ($(cut -f2 <<<"$pick"))" "$(calc '%.3f s' "$t")" "$(gb_mbps "$pick")" \
      "-" "$(vs "$t" "${wc_mean:-0}" "wc -l"), $(vs "$t" "${cat_mean:-0}" cat)"
  else
    na_row "$g" "line index build ($index_bench)"
  fi

  # ---- Level filter ---------------------------------------------------------------------------
  section "Records of level error and above"
  g="--level error"
  jq_program='def lv: if type == "string" then {"trace":0,"trc":0,"debug":1,"dbg":1,"info":2,
    "inf":2,"msg":2,"warn":3,"warning":3,"wrn":3,"error":4,"err":4,"fatal":5,"ftl":5,"critical":5,
    "crit":5,"panic":6,"pnc":6}[ascii_downcase] elif type == "number" then {"10":0,"20":1,"30":2,
    "40":3,"50":4,"60":5}[tostring] else null end;
    fromjson? | objects | select(([.Level, .level, .lvl, .severity, .severity_text, .loglevel,
    ((.log | objects | .level) // .["log.level"])] | map(select(. != null)) | .[0] | lv // -1) >= 4)'
  rg_pattern='("(Level|level|lvl|severity|severity_text|loglevel|log\.level)"|"log":\{"level"): ?("(?i:error|err|fatal|ftl|critical|crit|panic|pnc)"|[56]0[,}])'
  printf '%s\n' "$jq_program" >"$work/level.jq"
  timed jq "$slow_runs" 0 "jq -c -R -f '$work/level.jq' '$log' > '$work/jq.out'"
  jq_mean=$mean
  [[ -n "$jq_mean" ]] && row "$g" "jq -R 'fromjson?', level >= error" \
    "$(time_text "$mean" "$sd")" "$(mbps_of "$mean")" "-" "peer"
  timed rg "$runs" 1 "rg '$rg_pattern' '$log' > '$work/rg.out'"
  rg_mean=$mean
  [[ -n "$rg_mean" ]] && row "$g" "rg (level regex)" "$(time_text "$mean" "$sd")" \
    "$(mbps_of "$mean")" "-" "peer"
  if kesa_can level; then
    timed kesa_level "$runs" 1 "'$kesa' --plain --level error '$log' > '$work/kesa.out'"
    if [[ -n "$mean" ]]; then
      row "$g" "kesa --plain --level error" "$(time_text "$mean" "$sd")" "$(mbps_of "$mean")" \
        "$(peak_rss "$kesa" --plain --level error "$log")" \
        "$(vs "$mean" "${jq_mean:-0}" jq), $(vs "$mean" "${rg_mean:-0}" rg)"
    fi
  else
    na_row "$g" "kesa --plain --level error"
    is_built kesa && note "kesa --plain --level error does not work yet (tried on the first 2000 lines)"
  fi
  pick=$(gb_pick view_bench 'CountLevelFilterError')
  if [[ -n "$pick" ]]; then
    t=$(gb_time "$pick")
    row "$g" "kesa count ($(cut -f2 <<<"$pick"))" "$(calc '%.3f s' "$t")" "$(gb_mbps "$pick")" "-" \
      "$(vs "$t" "${jq_mean:-0}" jq), $(vs "$t" "${rg_mean:-0}" rg), $(vs "$t" "${wc_mean:-0}" "wc -l")"
    note "kesa counts $(cut -f7 <<<"$pick") rows of level error and above ($(cut -f2 <<<"$pick"))"
  else
    na_row "$g" "kesa count (view_bench CountLevelFilterError)"
  fi
  out_lines() { if [[ -f "$work/$1.out" ]]; then wc -l <"$work/$1.out"; else echo "-"; fi; }
  note "--level error output lines: kesa $(out_lines kesa), jq $(out_lines jq), rg $(out_lines rg). jq keeps the $(LC_ALL=C grep -c $'invalid utf-8 \xff' "$log" || true) error lines with invalid UTF-8 (it decodes them with U+FFFD) that kesa classifies as invalid JSON; rg also matches malformed and non-object lines that carry the text, and cannot tell which level key comes first"

  # ---- Case-insensitive search count ----------------------------------------------------------
  section "Case-insensitive search counts ('$needle', '$needle_non_ascii')"
  g="Search count"
  # search_rows KEY NEEDLE PATTERN: rg -ci with NEEDLE as the peer, then the kesa count benchmark
  # matching PATTERN beside it.
  search_rows() {
    local key=$1 text=$2 pattern=$3 peer_mean pick t
    timed "$key" "$runs" 1 "rg -ci '$text' '$log'"
    peer_mean=$mean
    if [[ -n "$peer_mean" ]]; then
      row "$g" "rg -ci $text" "$(time_text "$mean" "$sd")" "$(mbps_of "$mean")" "-" "peer"
      note "rg -ci $text counts $(rg -ci "$text" "$log") lines"
    fi
    pick=$(gb_pick "$count_bench" "$pattern")
    if [[ -n "$pick" ]]; then
      t=$(gb_time "$pick")
      row "$g" "kesa count ($(cut -f2 <<<"$pick"))" "$(calc '%.3f s' "$t")" "$(gb_mbps "$pick")" "-" \
        "$(vs "$t" "${peer_mean:-0}" "rg -ci")"
      note "kesa counts $(cut -f7 <<<"$pick") rows hitting $text ($(cut -f2 <<<"$pick"))"
    else
      na_row "$g" "kesa count ($count_bench $pattern)"
    fi
  }
  search_rows rgci "$needle" "$count_pattern"
  search_rows rgci_non_ascii "$needle_non_ascii" 'CountSearchNonAsciiFold'

  # ---- Field filter ---------------------------------------------------------------------------
  section "Field filter (service:billing)"
  g="Field filter"
  rg_field_pattern='"service":(\{"name":)?"[^"]*billing'
  timed rgfield "$runs" 1 "rg -c '$rg_field_pattern' '$log'"
  rgf_mean=$mean
  [[ -n "$rgf_mean" ]] && row "$g" "rg -c (service regex)" "$(time_text "$mean" "$sd")" \
    "$(mbps_of "$mean")" "-" "peer"
  pick=$(gb_pick view_bench 'CountFieldFilter')
  if [[ -n "$pick" ]]; then
    t=$(gb_time "$pick")
    row "$g" "kesa count ($(cut -f2 <<<"$pick"))" "$(calc '%.3f s' "$t")" "$(gb_mbps "$pick")" "-" \
      "$(vs "$t" "${rgf_mean:-0}" rg), $(vs "$t" "${wc_mean:-0}" "wc -l")"
    note "field filter service:billing: kesa counts $(cut -f7 <<<"$pick") rows, rg $(rg -c "$rg_field_pattern" "$log" || echo 0) lines"
  else
    na_row "$g" "kesa count (view_bench CountFieldFilter)"
  fi

  # ---- Plain table ----------------------------------------------------------------------------
  section "Plain table"
  g="Plain output"
  timed cat_pipe "$runs" 1 "cat '$log'"
  catp_mean=$mean
  [[ -n "$catp_mean" ]] && row "$g" "cat (to a pipe)" "$(time_text "$mean" "$sd")" \
    "$(mbps_of "$mean")" "-" "peer"
  if kesa_can plain; then
    timed kesa_jsonl "$runs" 1 "'$kesa' --plain '$log'"
    [[ -n "$mean" ]] && row "$g" "kesa --plain (jsonl passthrough)" "$(time_text "$mean" "$sd")" \
      "$(mbps_of "$mean")" "$(peak_rss "$kesa" --plain "$log")" "$(vs "$mean" "${catp_mean:-0}" cat)"
  else
    na_row "$g" "kesa --plain (jsonl passthrough)"
  fi
  if kesa_can table; then
    timed kesa_table "$runs" 1 "'$kesa' --plain=table '$log'"
    [[ -n "$mean" ]] && row "$g" "kesa --plain=table" "$(time_text "$mean" "$sd")" \
      "$(mbps_of "$mean")" "$(peak_rss "$kesa" --plain=table "$log")" \
      "$(vs "$mean" "${catp_mean:-0}" cat)"
  else
    na_row "$g" "kesa --plain=table"
  fi

  # ---- First screen ---------------------------------------------------------------------------
  section "First screen of the terminal viewer (200x50 pseudo-terminal)"
  g="First screen"
  if is_built kesa && command -v less >/dev/null &&
     python3 "$root/bench/tui_bench.py" --first-screen "$kesa" "$log" >"$work/first.txt"; then
    cat "$work/first.txt" >&2
    read -r _ kesa_first less_first < <(grep '^first-screen-ms ' "$work/first.txt")
    row "$g" "less (first page and prompt)" "$(calc '%.1f ms' "$less_first")" "-" "-" "peer"
    row "$g" "kesa (first frame with rows)" "$(calc '%.1f ms' "$kesa_first")" "-" "-" \
      "$(vs "$kesa_first" "$less_first" less)"
    # The part of it that samples the log, timed in-process by sample_bench on the same log.
    sample=$(awk -F'\t' '$1 == "sample_bench" && $2 ~ /SampleSource/ { print; exit }' "$gb_rows")
    if [[ -n "$sample" ]]; then
      sample_ms=$(calc '%.2f' "$(gb_time "$sample") * 1000")
      row "$g" "of which: the sample ($(cut -f7 <<<"$sample") lines, sample_bench)" \
        "$(calc '%.2f ms' "$sample_ms")" "-" "-" \
        "$(calc '%.0f%% of kesa first screen' "100 * $sample_ms / $kesa_first")"
    else
      na_row "$g" "of which: the sample (sample_bench)"
    fi
    note "first screen: medians of 10 runs from exec, kesa and less alternating on the same terminal; the sample's share is sample_bench's BM_SampleSource on the same log, in-process (the mean of its iterations), against kesa's median"
  else
    na_row "$g" "kesa first screen"
    note "the first-screen benchmark failed or less is missing"
  fi
fi

# ---- One large record -----------------------------------------------------------------------
# One record just under the 8 MiB cap, then a small one, in seven shapes (4.19 million zeros,
# 600,000 small arrays, 930,000 floats -1.25e-3, one string of 7 MiB of ASCII, one of multi-byte
# UTF-8, one of escapes, an object of 100,000 keys): what jq takes to parse
# it against kesa's table, its viewer's first screen and Enter, and browser mode's row page and
# detail of it (bench/large_record_bench.py), each with its peak resident memory.
section "One record of up to 8 MiB in seven shapes, and a small one"
g="Large record"
kib_text() { calc '%.1f MB' "$1 / 1024"; }
for shape in zeros arrays floats string utf8 escapes wide; do
  if [[ $shape == zeros ]]; then
    large="$root/bench/data/large-record.jsonl"
  else
    large="$root/bench/data/large-record-$shape.jsonl"
  fi
  [[ -f "$large" ]] || python3 "$root/bench/large_record_bench.py" --make "$large" "$shape"
  large_bytes=$(stat -c %s "$large")
  large_mbps() { calc '%.1f' "$large_bytes / 1e6 / $1"; }
  timed "jq_large_$shape" "$runs" 1 "jq -c length '$large' > /dev/null"
  jql_mean=$mean
  [[ -n "$jql_mean" ]] && row "$g" "$shape: jq -c length" "$(time_text "$mean" "$sd")" \
    "$(large_mbps "$mean")" "$(peak_rss jq -c length "$large")" "peer"
  if is_built kesa; then
    timed "kesa_large_table_$shape" "$runs" 1 "'$kesa' --plain=table '$large'"
    [[ -n "$mean" ]] && row "$g" "$shape: kesa --plain=table" "$(time_text "$mean" "$sd")" \
      "$(large_mbps "$mean")" "$(peak_rss "$kesa" --plain=table "$large")" \
      "$(vs "$mean" "${jql_mean:-0}" jq)"
  fi
  if is_built kesa && command -v curl >/dev/null &&
     python3 "$root/bench/large_record_bench.py" "$kesa" "$large" "$runs" >"$work/large.txt"; then
    cat "$work/large.txt" >&2
    read -r _ screen_ms screen_sd screen_kib < <(grep '^first-screen ' "$work/large.txt")
    read -r _ enter_ms enter_sd enter_kib < <(grep '^viewer-detail ' "$work/large.txt")
    read -r _ detail_s detail_sd detail_kib < <(grep '^record-detail ' "$work/large.txt")
    read -r _ page_s page_sd page_kib < <(grep '^row-page ' "$work/large.txt")
    row "$g" "$shape: kesa viewer, first screen (200x50 pty)" \
      "$(calc '%.1f ± %.1f ms' "$screen_ms, $screen_sd")" \
      "$(large_mbps "$(calc '%.6f' "$screen_ms / 1000")")" "$(kib_text "$screen_kib")" \
      "$(vs "$(calc '%.6f' "$screen_ms / 1000")" "${jql_mean:-0}" jq)"
    row "$g" "$shape: kesa viewer, Enter on it: its detail" \
      "$(calc '%.1f ± %.1f ms' "$enter_ms, $enter_sd")" \
      "$(large_mbps "$(calc '%.6f' "$enter_ms / 1000")")" "$(kib_text "$enter_kib")" \
      "$(vs "$(calc '%.6f' "$enter_ms / 1000")" "${jql_mean:-0}" jq)"
    row "$g" "$shape: kesa --web, GET /records/{id} of it (curl)" \
      "$(time_text "$detail_s" "$detail_sd")" "$(large_mbps "$detail_s")" \
      "$(kib_text "$detail_kib")" "$(vs "$detail_s" "${jql_mean:-0}" jq)"
    row "$g" "$shape: kesa --web, GET /views/all/rows?limit=1, its row (curl)" \
      "$(time_text "$page_s" "$page_sd")" "$(large_mbps "$page_s")" "$(kib_text "$page_kib")" \
      "$(vs "$page_s" "${jql_mean:-0}" jq)"
  else
    na_row "$g" "$shape: kesa viewer first screen and browser detail"
    note "the large-record benchmark of the $shape shape failed"
  fi
done
note "large records: bench/data/large-record.jsonl (zeros) and large-record-{arrays,floats,string,utf8,escapes,wide}.jsonl (bench/large_record_bench.py --make LOG SHAPE), each one record just under 8 MiB and a small one; the viewer's first screen is the median of $runs runs from exec until the large record's row and the hint are drawn, with the largest VmHWM at that moment; Enter on it in the same viewers is the median time from the key until the detail's title is drawn, with the largest VmHWM after it; the record detail and the row page are each the mean of $runs requests to a server of their own once its index is complete, timed by curl from its connection to the answer's last byte (without the start of curl's process), with the server's VmHWM after them"

if [[ "$only" != large ]]; then
  # ---- Browser-mode download ------------------------------------------------------------------
  section "Browser-mode JSONL download of the whole log"
  g="Download"
  pick=$(gb_pick export_bench 'format:0')
  export_t=""
  if [[ -n "$pick" ]]; then
    export_t=$(gb_time "$pick")
    row "$g" "core JSONL export into memory ($(cut -f2 <<<"$pick"))" "$(calc '%.3f s' "$export_t")" \
      "$(gb_mbps "$pick")" "-" "peer"
  fi
  # download_stats FILE: mean and sample standard deviation of the seconds of its download lines.
  download_stats() {
    awk '/ download: / { t[++n] = $(NF-6) } END { s = 0; for (i = 1; i <= n; ++i) s += t[i]
      m = s / n; v = 0; for (i = 1; i <= n; ++i) v += (t[i] - m) ^ 2
      printf "%.6f %.6f", m, (n > 1 ? sqrt(v / (n - 1)) : 0) }' "$1"
  }
  # What any download reaches here: the log sent unchanged by sendfile over loopback to curl.
  ceiling_t=""
  if command -v curl >/dev/null &&
     python3 "$root/bench/download_bench.py" --ceiling "$log" "$runs" >"$work/ceiling.txt"; then
    cat "$work/ceiling.txt" >&2
    stats=$(download_stats "$work/ceiling.txt")
    ceiling_t=${stats% *}
    row "$g" "loopback ceiling: the log by sendfile to curl" "$(time_text "$ceiling_t" "${stats#* }")" \
      "$(mbps_of "$ceiling_t")" "-" "peer"
  fi
  # download_row FORMAT LABEL CORE_SECONDS: browser mode's download of the whole log in FORMAT
  # (bench/download_bench.py, curl to /dev/null), beside the core's export of that format and the
  # loopback ceiling.
  download_row() {
    local format=$1 label=$2 core_t=$3 out="$work/download-$1.txt" stats rss ratios ratio
    if is_built kesa && command -v curl >/dev/null &&
       python3 "$root/bench/download_bench.py" "$kesa" "$log" "$format" "$runs" >"$out"; then
      cat "$out" >&2
      stats=$(download_stats "$out")
      mean=${stats% *} sd=${stats#* }
      rss=$(awk '/peak RSS/ { printf "%.1f MB", $(NF-1) / 1024 }' "$out")
      ratios=()
      [[ -n "$core_t" ]] && ratios+=("$(vs "$mean" "$core_t" "core export")")
      [[ -n "$ceiling_t" ]] && ratios+=("$(vs "$mean" "$ceiling_t" "loopback ceiling")")
      ratio="-"
      if ((${#ratios[@]} > 0)); then
        ratio=$(printf '%s, ' "${ratios[@]}")
        ratio=${ratio%, }
      fi
      row "$g" "$label" "$(time_text "$mean" "$sd")" "$(mbps_of "$mean")" "${rss:--}" "$ratio"
    else
      na_row "$g" "$label"
      note "the browser-mode $format download benchmark failed"
    fi
  }
  download_row jsonl "kesa --web, GET of an export ticket (curl)" "$export_t"

  # ---- Exports --------------------------------------------------------------------------------
  # The core's export of the whole log to each format (export_bench, into memory), beside the
  # physical limits measured above in the same run.
  section "Exports of the whole log"
  g="Exports"
  [[ -n "$cat_mean" ]] && row "$g" "cat > /dev/null" "$(time_text "$cat_mean" 0)" "$(mbps_of "$cat_mean")" \
    "-" "peer"
  for format in 1:JSON:json 2:CSV:csv 3:HTML:html; do
    IFS=: read -r index label api <<<"$format"
    pick=$(gb_pick export_bench "format:$index/")
    t=""
    if [[ -n "$pick" ]]; then
      t=$(gb_time "$pick")
      row "$g" "core $label export ($(cut -f2 <<<"$pick"))" "$(calc '%.3f s' "$t")" \
        "$(gb_mbps "$pick")" "-" "$(vs "$t" "${cat_mean:-0}" cat), $(vs "$t" "${wc_mean:-0}" "wc -l")"
    else
      na_row "$g" "core $label export (export_bench)"
    fi
    download_row "$api" "kesa --web, $label download (curl)" "$t"
  done

  # ---- Core benchmark rows --------------------------------------------------------------------
  while IFS=$'\t' read -r exe name real unit bps ips _; do
    per=$(awk -v t="$real" -v u="$unit" 'BEGIN {
      s = t * ((u == "ns") ? 1e-9 : (u == "us") ? 1e-6 : (u == "ms") ? 1e-3 : 1)
      if (s >= 1) printf "%.3f s", s; else if (s >= 1e-3) printf "%.1f ms", s * 1e3
      else if (s >= 1e-6) printf "%.1f µs", s * 1e6; else printf "%.1f ns", s * 1e9 }')
    if awk "BEGIN { exit !($bps > 0) }"; then
      ratio="-"
      [[ -n "$wc_mean" ]] && ratio=$(calc '%.2f× wc -l' "$bps * $wc_mean / $bytes")
      row "Core: $exe" "$name" "$per" "$(calc '%.0f' "$bps / 1e6")" "-" "$ratio"
    elif awk "BEGIN { exit !($ips > 0) }"; then
      row "Core: $exe" "$name" "$per" "$(calc '%.3g items/s' "$ips")" "-" "-"
    else
      row "Core: $exe" "$name" "$per" "-" "-" "-"
    fi
  done <"$gb_rows"
  [[ ${#bench_names[@]} -eq 0 ]] && note "no bench/*_bench.cpp exists yet"
fi

# ---- Table and RESULTS.md -------------------------------------------------------------------
table() {
  printf 'Group\tMeasurement\tTime\tMB/s\tPeak RSS\tSpeed vs peer\n' | cat - "$rows" |
    awk -F'\t' '{ for (i = 1; i <= NF; ++i) { cell[NR, i] = $i; t = $i;
                   gsub(/[\200-\277]/, "", t); w = length(t); pad[NR, i] = length($i) - w;
                   if (w > width[i]) width[i] = w } } END {
      for (r = 1; r <= NR; ++r) { line = "|";
        for (i = 1; i <= 6; ++i) line = line sprintf(" %-" (width[i] + pad[r, i]) "s |", cell[r, i]); print line
        if (r == 1) { line = "|"; for (i = 1; i <= 6; ++i) { d = ""; for (k = 0; k < width[i] + 2; ++k) d = d "-"; line = line d "|" } print line } } }'
}
section "Results"
cores=$(nproc)
cpu=$(lscpu 2>/dev/null | sed -n 's/^Model name: *//p' | head -n 1)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo unknown)
previous="$root/bench/RESULTS.md"
earlier=""
if [[ "$only" == large ]]; then
  # The recorded rows of every other group, in their places around this run's rows, and the
  # recorded notes on them.
  awk -F'|' -v measured="$rows" 'function trim(t) { gsub(/^ +| +$/, "", t); return t }
    /^\| / && ++n > 1 { g = trim($2); if (g == "Large record") next
      if (g != "First screen" && seen && !put) { while ((getline r < measured) > 0) print r; put = 1 }
      if (g == "First screen") seen = 1
      printf "%s\t%s\t%s\t%s\t%s\t%s\n", g, trim($3), trim($4), trim($5), trim($6), trim($7) }
    END { if (!put) while ((getline r < measured) > 0) print r }' "$previous" >"$work/merged.tsv"
  mv "$work/merged.tsv" "$rows"
  grep -E '^- ' "$previous" | sed -n '/^- Date: /,/^- MB\/s /!p' | grep -v -i 'large[ -]record' >>"$notes" || true
  earlier=$(grep -m 1 '^- Earlier rows: ' "$previous" || true)
  if [[ -z "$earlier" ]]; then
    earlier="- Earlier rows: $(sed -n 's/^- Date: //p' "$previous" | head -n 1); $(sed -n 's/^- Machine: //p' "$previous" | head -n 1)"
  fi
fi
{
  echo "# Benchmark results"
  echo
  echo "Latest run of \`bench/run.sh $size\`, replaced on every run. Do not edit by hand."
  echo
  if [[ "$only" == large ]]; then
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $commit; this run (KESA_BENCH_ONLY=large) measured the group \"Large record\" alone, and every other row is that of the earlier run below"
  else
    echo "- Date: $(date -u '+%Y-%m-%d %H:%M UTC'); commit $commit"
  fi
  echo "- Machine: $cores cores (${cpu:-unknown CPU}), $(free -g | awk '/^Mem:/ { print $2 }') GB RAM, $(uname -sr); load average at the start $load_start, at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  [[ -n "$earlier" ]] && echo "$earlier"
  echo "- Log: bench/data/$(basename "$log"), $mb MB, $lines lines (generate_log --size $size --seed 1)"
  echo "- Tools: $(hyperfine --version), $(jq --version), $(rg --version | head -n 1)"
  echo "- Whole commands: hyperfine mean ± σ of $runs runs after one warm-up ($slow_runs runs, no warm-up, for jq), page cache warm, output to a pipe or file. Core rows: Google Benchmark, time per iteration."
  echo "- MB/s counts 10^6 bytes of the log per second. \"Speed vs peer\" is the peer's time divided by kesa's (above 1: kesa is faster)."
  echo
  table
  echo
  echo "Notes:"
  echo
  if [[ -s "$notes" ]]; then cat "$notes"; else echo "- none"; fi
} >"$work/RESULTS.md"
echo >&2
table
echo
cat "$notes"
if [[ $record == 1 ]]; then
  mv "$work/RESULTS.md" "$root/bench/RESULTS.md"
  echo "Written to bench/RESULTS.md (commit $commit)" >&2
else
  echo "Not recorded (KESA_BENCH_NO_RECORD=1)" >&2
fi
