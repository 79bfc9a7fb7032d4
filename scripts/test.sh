#!/usr/bin/env bash
# Builds every target and runs every test: the native build, the USB
# library on the Linux kernel's own USB core under qemu, its Debian
# package with the fleet playbooks, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, the simulator's tests under ThreadSanitizer, a
# short fuzzing run, and both Windows builds (programs, installers, zips) with
# their tests under Wine: the x64 build on every machine, the x86 build
# natively where the kernel runs 32-bit programs, else under qemu-user
# (scripts/qemu_i386.sh), else only its checks that read the files (PE
# format, manifests, installer and zip). Ends with what ran, how the x86
# build's tests ran, each stage's time and one summary line; a test that did
# not run is never counted as passed, and a program that fails after its
# tests passed (a crash at exit) fails. A failed test is run once more only
# in the Wine stages; a native one fails at once.
#
# With CI=true (.ci/run), a stage that this kind of machine can run but that
# did not run (the USB tests on the emulated bus, the stage on the kernel's
# USB core, the x86 tests under Wine, the simulator under ThreadSanitizer)
# fails the run, with its reason; elsewhere it is a warning line.
#
# Usage: test.sh [STAGE...]  runs only those stages (after the setup), e.g.
# `bash scripts/test.sh windows-x86`; the stages are linux, kernel-usb, deb,
# sanitize, tsan, fuzz, windows-x64 and windows-x86.
set -uo pipefail
cd "$(dirname "$0")/.."

all_stages=(linux kernel-usb deb sanitize tsan fuzz windows-x64 windows-x86)
for name in "$@"; do
  [[ " ${all_stages[*]} " == *" $name "* ]] || { echo "test.sh: no stage '$name' (${all_stages[*]})"; exit 2; }
done
chosen=("$@")
# want STAGE: whether this run runs that stage.
want() {
  [ ${#chosen[@]} -eq 0 ] || [[ " ${chosen[*]} " == *" $1 "* ]]
}

bash scripts/setup.sh || { echo "setup failed"; exit 1; }

# What this kind of machine can run, decided from the machine itself, not
# from whether a stage's run worked: each prints why not and fails where it
# cannot. A stage that the machine can run but that did not run is named in
# not_run_here: a failure with CI=true, a warning elsewhere.
not_run_here=()
# The USB tests' emulated bus: umockdev's preload library installed, and
# loading into a program here.
usb_can_run() {
  local out
  ldconfig -p 2>/dev/null | grep -q 'libumockdev-preload\.so\.0 ' \
    || { echo "umockdev is not installed (no libumockdev-preload.so.0)"; return 1; }
  out=$(LD_PRELOAD=libumockdev-preload.so.0 sh -c true 2>&1)
  [ -z "$out" ] || { echo "umockdev's preload library does not load here: ${out%%$'\n'*}"; return 1; }
}
# The kernel's USB core under qemu (scripts/kernel_usb/run.sh): qemu, a
# static busybox and Debian's kernel package known to apt.
kernel_usb_can_run() {
  command -v qemu-system-x86_64 >/dev/null || { echo "qemu-system-x86_64 is not installed"; return 1; }
  file -L "$(command -v busybox || echo /nonexistent)" 2>/dev/null | grep -q 'statically linked' \
    || { echo "busybox-static is not installed"; return 1; }
  apt-cache depends linux-image-amd64 2>/dev/null | grep -q 'Depends: linux-image-[0-9]' \
    || { echo "apt knows no linux-image-amd64"; return 1; }
}
# ThreadSanitizer: it starts where the address randomisation can be turned
# off (setarch -R) or is narrow enough for it.
tsan_can_run() {
  setarch "$(uname -m)" -R true 2>/dev/null && return 0
  local bits
  bits=$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo unknown)
  [ "$bits" != unknown ] && [ "$bits" -le 28 ] && return 0
  echo "setarch -R is refused and the kernel randomises mappings over $bits bits"
  return 1
}

# script_tests FOLDER PATTERN: the Python tests of the scripts (unittest) in
# FOLDER's files that match PATTERN, counted with the others.
script_tests() {
  local log="$logdir/$(basename "$1")-${2%%[*.]*}.log" count bad=0 skips n status
  python3 -m unittest discover -v -s "$1" -p "$2" >"$log" 2>&1
  status=$?
  count=$(sed -nE 's/^Ran ([0-9]+) tests?.*/\1/p' "$log" | tail -n 1)
  skips=$(grep -oE 'skipped=[0-9]+' "$log" | tail -n 1 | cut -d= -f2)
  for n in $(grep -E '^FAILED \(' "$log" | grep -oE '(failures|errors)=[0-9]+' | cut -d= -f2); do
    bad=$((bad + n))
  done
  count=${count:-0} skips=${skips:-0}
  # A class skipped whole is a skip that "Ran" does not count.
  [ "$skips" -le "$count" ] || count=$skips
  if [ "$status" -eq 0 ] && [ "$count" -gt 0 ]; then
    passed=$((passed + count - skips)) skipped=$((skipped + skips))
    ran+=("$1/$2 ($count tests)")
    grep -E ' \.\.\. skipped ' "$log" | head -n 5
  else
    tail -n 60 "$log"
    [ "$bad" -gt 0 ] || bad=1
    failed=$((failed + bad)) passed=$((passed + count - bad - skips)) skipped=$((skipped + skips))
    broken+=("$1/$2")
  fi
}

# stage TEXT: announces a stage, with the time since the start of the run, so
# that a slow run shows where its time went. The time until the next one is
# added to the stage named by TEXT's first word, for the summary.
stage_names=()
declare -A stage_seconds=()
current_stage="" current_since=0
stage() {
  echo "=== $* [$((SECONDS / 60)) min $((SECONDS % 60)) s]"
  stage_end
  current_stage=${1%%:*} current_since=$SECONDS
  [[ " ${stage_names[*]} " == *" $current_stage "* ]] || stage_names+=("$current_stage")
}
stage_end() {
  [ -n "$current_stage" ] || return 0
  stage_seconds[$current_stage]=$(( ${stage_seconds[$current_stage]:-0} + SECONDS - current_since ))
  current_stage=""
}
stage_times() {
  local name out=()
  for name in "${stage_names[@]}"; do
    out+=("$name $((stage_seconds[$name] / 60)) min $((stage_seconds[$name] % 60)) s")
  done
  (IFS=';'; echo "${out[*]}" | sed 's/;/; /g')
}
stage "setup done"
stage_names=(setup) stage_seconds[setup]=$SECONDS current_stage=""

export CTEST_PARALLEL_LEVEL="${CTEST_PARALLEL_LEVEL:-$(nproc)}"
export WINEDEBUG="${WINEDEBUG:--all}"
logdir=build/test-logs
mkdir -p "$logdir"
passed=0
failed=0
skipped=0
broken=()
ran=()
flaky=()
tsan_note=""
rm -f "$logdir/failures.txt"

# Adds the counts of a ctest run's closing line to the totals. ctest counts
# a skipped test among those out of N without failing it; those are counted
# as skipped, not passed.
count_ctest() {
  local log=$1 line p f s total
  line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
  if [ -z "$line" ]; then
    failed=$((failed + 1))
    return
  fi
  f=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  s=$(grep -cE '^[[:space:]]*[0-9]+ - .*\((Skipped|Not Run|Disabled)\)$' "$log")
  p=$((total - f - s))
  passed=$((passed + p))
  failed=$((failed + f))
  skipped=$((skipped + s))
}

# configure + build + test one preset; extra arguments go to ctest. Set
# `targets` to build only those, `tests_in` to run only the tests of that
# folder of the build.
run_preset() {
  local preset=$1
  shift
  stage "$preset: configure and build"
  # A log of an earlier run would speak for this one.
  rm -f "$logdir/$preset-ctest.log" "$logdir/$preset-ctest.log."*
  if ! cmake --preset "$preset" >"$logdir/$preset-configure.log" 2>&1; then
    tail -n 40 "$logdir/$preset-configure.log"
    broken+=("$preset (configure)"); failed=$((failed + 1)); return
  fi
  if ! cmake --build --preset "$preset" ${targets:+--target $targets} >"$logdir/$preset-build.log" 2>&1; then
    grep -E 'error|Error' "$logdir/$preset-build.log" | head -n 40
    broken+=("$preset (build)"); failed=$((failed + 1)); return
  fi
  [ -n "${what:-}" ] || return 0
  stage "$preset: test ($what)"
  if [ -n "${tests_in:-}" ]; then
    set -- --test-dir "build/$preset/$tests_in" --output-on-failure "$@"
  else
    set -- --preset "$preset" "$@"
  fi
  local log="$logdir/$preset-ctest.log"
  # `runner`: what runs the tests, ctest unless set.
  ${runner:-ctest} "$@" 2>&1 | tee "$log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  if ! grep -q '100% tests passed' "$log" && grep -qE 'tests passed, [0-9]+ tests? failed' "$log"; then
    failure_blocks "$log" >>"$logdir/failures.txt"
  fi
  # Tests under Wine (and qemu-user) share two cores with everything else; a
  # test that fails there is run once more on its own. Its first output is
  # kept for the end of the run, and it is named there either way. A native
  # test that fails in the parallel run is a race until shown otherwise: it
  # fails, with no second chance.
  if [[ $preset == windows-* ]] && ! grep -q '100% tests passed' "$log" \
     && grep -qE 'tests passed, [0-9]+ tests? failed' "$log"; then
    stage "$preset: the failed tests once more"
    ${runner:-ctest} "$@" --rerun-failed -j1 2>&1 | tee "$log.again" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
    if grep -q '100% tests passed' "$log.again"; then
      flaky+=("$preset: $(failed_names "$log" | paste -sd, -)")
      # The closing line of the first run, with its failures counted as passed.
      sed -E 's/[0-9]+% tests passed, [0-9]+ (tests?) failed/100% tests passed, 0 \1 failed/' "$log" >"$log.counted"
      log="$log.counted"
    else
      failure_blocks "$log.again" >>"$logdir/failures.txt"
      # The first run's passes, and the second run's verdict on the rest.
      local failed_before=$failed
      count_ctest "$log"
      failed=$failed_before
      count_ctest "$log.again"
      broken+=("$preset"); return
    fi
  fi
  count_ctest "$log"
  if grep -q '100% tests passed' "$log"; then
    ran+=("$preset ($what)")
  else
    broken+=("$preset")
  fi
}

# What the linux run did with the USB transport's tests on the emulated bus
# (label usb): how many ran, and how many could not (umockdev missing or
# refusing to start), which are counted as skipped above.
# Sets usb_total and usb_not_run.
usb_total=0 usb_not_run=0
usb_summary() {
  local log="$logdir/linux-ctest.log" names
  [ -f "$log" ] || return 0
  names=$(ctest --test-dir build/linux -N -L usb 2>/dev/null | sed -nE 's/^ *Test +#[0-9]+: (.*)$/\1/p')
  usb_total=$(grep -c . <<<"$names")
  usb_not_run=$(sed -n '/The following tests did not run:/,/^$/p' "$log" \
    | sed -nE 's/^[[:space:]]*[0-9]+ - (.*) \((Skipped|Not Run|Disabled)\)$/\1/p' | grep -cxF -f <(printf '%s\n' "$names"))
}

# The names of the tests that a ctest log lists as failed.
failed_names() {
  sed -n '/The following tests FAILED:/,$p' "$1" | sed -nE 's/^[[:space:]]*[0-9]+ - ([^ ]+).*\((Failed|Timeout|SEGFAULT|Subprocess aborted|Exception|Child aborted|OTHER_FAULT)\)$/\1/p'
}

# Each failed test's line and the output that ctest printed after it.
failure_blocks() {
  awk '/\*\*\*(Failed|Timeout|Exception)|\(Failed\)|Subprocess aborted|SEGFAULT/ && /Test +#/ {on = 1; n = 0}
       on && (/^ +Start +[0-9]+:/ || (/^ *[0-9]+\/[0-9]+ Test +#/ && n > 0)) {on = 0}
       on && n < 80 {print; n++}' "$1"
}

if want linux; then
  what="all tests" run_preset linux
  usb_summary
  usb_note="emulated USB tests (label usb) in the linux run: $((usb_total - usb_not_run)) ran, $usb_not_run not run"
  if [ -f "$logdir/linux-ctest.log" ] && { [ "$usb_total" -eq 0 ] || [ "$usb_not_run" -gt 0 ]; }; then
    if why_not=$(usb_can_run); then
      not_run_here+=("emulated USB: $usb_not_run of $usb_total tests did not run (see $logdir/linux-ctest.log), though umockdev works here")
    else
      usb_note+=" ($why_not)"
    fi
  fi
  # The test runner's own tests: its verdicts on fake test programs.
  stage "linux: the test runner's tests (tests/scripts)"
  script_tests tests/scripts 'test_ctest_batched.py'
fi

# The USB library and the command line on the Linux kernel's own USB core:
# Debian's kernel under qemu, dummy_hcd, zq6140-gadget as the meters, and the
# kernel's usbtmc driver beside our library. Each check of the guest counts
# as a test.
if want kernel-usb; then
  stage "kernel-usb: the USB library on the kernel's USB core (qemu)"
  kernel_log=$logdir/kernel-usb.log
  if ! why_not=$(kernel_usb_can_run); then
    kernel_usb_note="kernel USB stage: not run ($why_not)"
  elif ! { cmake --preset linux && cmake --build build/linux --target meterload-cli meterload_usbtmc zq6140-gadget contract_gadget_tests; } \
      >"$logdir/kernel-usb-build.log" 2>&1; then
    grep -E 'error|Error' "$logdir/kernel-usb-build.log" | head -n 40
    broken+=("kernel-usb (build)"); failed=$((failed + 1))
  else
    bash scripts/kernel_usb/run.sh build/linux 2>&1 | tee "$kernel_log"
    kernel_status=${PIPESTATUS[0]}
    kernel_ok=$(grep -c '^ok ' "$kernel_log")
    kernel_failed=$(grep -c '^FAIL ' "$kernel_log")
    case $kernel_status in
      0) passed=$((passed + kernel_ok)); ran+=("kernel-usb ($kernel_ok checks)") ;;
      77) not_run_here+=("kernel-usb: $(tail -n 1 "$kernel_log")") ;;
      *)
        [ "$kernel_failed" -gt 0 ] || kernel_failed=1
        passed=$((passed + kernel_ok)) failed=$((failed + kernel_failed))
        broken+=("kernel-usb")
        ;;
    esac
  fi
fi

# The Debian package from the linux build: lintian, its exact files and
# fields, the program and manual page unpacked from it, and the example
# playbooks run with it against two local bench PCs. Its checks are a ctest
# project of their own, so that no other test run unpacks a package.
if want deb; then
stage "deb: package and its checks"
if cmake --build --preset linux --target package >"$logdir/deb-package.log" 2>&1 \
   && cmake -S tests/packaging -B build/linux-package -DMETERLOAD_BUILD_DIR="$PWD/build/linux" \
        >"$logdir/deb-configure.log" 2>&1; then
  ctest --test-dir build/linux-package --output-on-failure 2>&1 \
    | tee "$logdir/deb-ctest.log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  count_ctest "$logdir/deb-ctest.log"
  if grep -q '100% tests passed' "$logdir/deb-ctest.log"; then
    ran+=("deb (package, lintian, unpacked program, manual page, Ansible plays)")
  else
    failure_blocks "$logdir/deb-ctest.log" >>"$logdir/failures.txt"
    broken+=("deb")
  fi
else
  tail -n 40 "$logdir/deb-package.log" "$logdir/deb-configure.log"
  broken+=("deb (package)"); failed=$((failed + 1))
fi
fi
# Python cannot load a sanitized library without preloading the runtime.
want sanitize && what="all but the PyVISA test" run_preset sanitize -LE pyvisa

# The simulator under ThreadSanitizer: only its library and its tests (the
# threads it serves at once are its own concern), in a tree of their own.
if want tsan; then
stage "tsan: simulator tests under ThreadSanitizer"
tsan_flags="-fsanitize=thread"
if cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
     -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DMETERLOAD_BENCH=OFF \
     -DCMAKE_C_FLAGS="$tsan_flags" -DCMAKE_CXX_FLAGS="$tsan_flags" \
     -DCMAKE_EXE_LINKER_FLAGS="$tsan_flags" -DCMAKE_SHARED_LINKER_FLAGS="$tsan_flags" \
     >"$logdir/tsan-configure.log" 2>&1 \
   && cmake --build build/tsan --target sim_tests zqsim >"$logdir/tsan-build.log" 2>&1; then
  # ThreadSanitizer needs a fixed memory layout; kernels that randomise
  # mappings more widely than it expects make it refuse to start, so its
  # tests run with the address randomisation off.
  no_aslr=()
  setarch "$(uname -m)" -R true 2>/dev/null && no_aslr=(setarch "$(uname -m)" -R)
  "${no_aslr[@]}" ctest --test-dir build/tsan/tests/sim --output-on-failure -LE pyvisa 2>&1 \
    | tee "$logdir/tsan-ctest.log" | grep -vE '^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed'
  if grep -q 'ThreadSanitizer: unexpected memory mapping' "$logdir/tsan-ctest.log"; then
    tsan_note="simulator tests under ThreadSanitizer not run: it cannot start on this kernel ($(grep -m1 'ThreadSanitizer: unexpected' "$logdir/tsan-ctest.log"))"
  else
    count_ctest "$logdir/tsan-ctest.log"
  fi
  if [ -n "$tsan_note" ]; then
    if why_not=$(tsan_can_run); then
      not_run_here+=("tsan: ThreadSanitizer did not start, though this kernel lets it ($(grep -m1 'ThreadSanitizer: unexpected' "$logdir/tsan-ctest.log"))")
    else
      tsan_note+="; $why_not"
    fi
  elif grep -q '100% tests passed' "$logdir/tsan-ctest.log"; then
    ran+=("tsan (simulator tests)")
  else
    failure_blocks "$logdir/tsan-ctest.log" >>"$logdir/failures.txt"
    broken+=("tsan")
  fi
else
  grep -E 'error|Error' "$logdir/tsan-build.log" "$logdir/tsan-configure.log" | head -n 40
  broken+=("tsan (build)"); failed=$((failed + 1))
fi
fi

if want fuzz; then
stage "fuzz: build and short run"
if cmake --preset fuzz >"$logdir/fuzz-configure.log" 2>&1 \
   && cmake --build --preset fuzz >"$logdir/fuzz-build.log" 2>&1; then
  for fuzzer in build/fuzz/fuzz/fuzz_*; do
    [ -x "$fuzzer" ] || continue
    name=$(basename "$fuzzer")
    corpus="build/fuzz/corpus/$name"
    mkdir -p "$corpus"
    seeds="fuzz/seeds/${name#fuzz_}"
    [ -d "$seeds" ] || seeds=""
    if "$fuzzer" -max_total_time=15 -timeout=10 -print_final_stats=1 "$corpus" $seeds \
         >"$logdir/$name.log" 2>&1; then
      echo "$name: $(grep -E 'stat::number_of_executed_units' "$logdir/$name.log" | tr -s ' ')"
      passed=$((passed + 1))
      ran+=("$name (15 s)")
    else
      tail -n 30 "$logdir/$name.log"
      broken+=("$name"); failed=$((failed + 1))
    fi
  done
else
  tail -n 40 "$logdir/fuzz-build.log" "$logdir/fuzz-configure.log"
  broken+=("fuzz (build)"); failed=$((failed + 1))
fi
fi

# The Windows tests run under Wine, each build in a prefix of its own that is
# set up before its tests start (test discovery runs under Wine too, with a
# short timeout); the GUI tests set up their own display and prefix.
. scripts/wine_env.sh
# prepare_prefix ARCH [WRAPPER...]: the build's prefix, its wine server kept
# running for the whole stage instead of one per test program. WRAPPER is
# what 32-bit programs need to run here, if anything.
prepare_prefix() {
  local arch=$1
  shift
  stage "windows-$arch: Wine prefix build/windows-$arch/wine-prefix"
  # Its settings for the tests, as for every Wine program of the stage.
  wine_use "$arch" "$PWD/build/windows-$arch/wine-prefix"
  "$@" bash -c '. scripts/wine_env.sh && wine_use "$1" "$2" && WINE_PERSIST="" wine_prepare' \
    _ "$arch" "$PWD/build/windows-$arch/wine-prefix"
}
stop_prefix() {
  local arch=$1
  shift
  WINEPREFIX="$PWD/build/windows-$arch/wine-prefix" "$@" wineserver -k 2>/dev/null || true
}
# windows_stage ARCH WHAT [WRAPPER...]: the build's prefix, then its build
# and tests, then its wine server stopped. With a WRAPPER (qemu_i386.sh),
# each test program runs once for all its cases (ctest_batched.py).
windows_stage() {
  local arch=$1 description=$2
  shift 2
  if ! prepare_prefix "$arch" "$@"; then
    broken+=("windows-$arch (Wine prefix)"); failed=$((failed + 1))
    stop_prefix "$arch" "$@"
    return 1
  elif [ $# -gt 0 ]; then
    what=$description runner="$* python3 scripts/ctest_batched.py" tests_in=. run_preset "windows-$arch"
  else
    what=$description run_preset "windows-$arch"
  fi
  stop_prefix "$arch" "$@"
}

want windows-x64 && windows_stage x64 "all tests, 64-bit Wine"

# Decided once, by running the 32-bit Wine loader: natively where the kernel
# runs 32-bit programs; else under qemu-user, in a binfmt_misc instance of a
# user namespace of its own, where each program start costs a second or more
# of emulation, so each test program runs once with all its cases; else only
# the checks that read the files.
x86_note=""
if want windows-x86; then
  x86_way=$(wine_x86_way)
  stage "windows-x86: 32-bit programs run here: $x86_way"
  case $x86_way in
    native)
      windows_stage x86 "all tests, 32-bit Wine"
      x86_note="x86 Windows tests ran natively (32-bit Wine)"
      ;;
    qemu)
      # The preloaded library's thread segments (more threads than LDT
      # entries, one after another and many at once) are tested in the
      # stage's prefix, when it could be set up.
      if windows_stage x86 "all tests, 32-bit Wine under qemu-user, each test program started once" \
        bash scripts/qemu_i386.sh; then
        stage "windows-x86: threads under qemu-user (tests/scripts)"
        METERLOAD_X86_PREFIX="$PWD/build/windows-x86/wine-prefix" script_tests tests/scripts 'test_qemu_threads.py'
      fi
      x86_note="x86 Windows tests ran under qemu-user ($(/usr/bin/qemu-i386-static --version | head -n 1)), this kernel refusing 32-bit programs ($(wine_x86_refusal)); each test program was started once for all its cases"
      ;;
    *)
      x86_note="x86 Windows tests under Wine not run: 32-bit programs do not run here (${x86_way#none: }); its programs, simulated library and packages were built and their file checks ran"
      if why_not=$(x86_can_run); then
        not_run_here+=("windows-x86: the tests under Wine did not run: ${x86_way#none: }")
      else
        x86_note+="; this machine cannot: $why_not"
      fi
      # Only the checks that read the files, so only what they read is built:
      # ctest would start every other test program under Wine just to list its
      # tests.
      what="file checks only" tests_in=tests/binaries targets="meterload meterload-cli zqsim windows_packages" \
        run_preset windows-x86
      ;;
  esac
fi
stage_end

if [ -s "$logdir/failures.txt" ]; then
  echo "=== output of the tests that failed (also in $logdir/failures.txt)"
  cat "$logdir/failures.txt"
fi
[ ${#flaky[@]} -gt 0 ] && printf 'failed once, passed when run again: %s\n' "$(IFS=';'; echo "${flaky[*]}" | sed 's/;/; /g')"
echo "time: $((SECONDS / 60)) min $((SECONDS % 60)) s"
echo "stage times: $(stage_times)"
printf 'ran: %s\n' "$(IFS=';'; echo "${ran[*]}" | sed 's/;/; /g')"
[ -n "$x86_note" ] && echo "$x86_note"
[ -n "$tsan_note" ] && echo "$tsan_note"
[ -n "${usb_note:-}" ] && echo "$usb_note"
[ -n "${kernel_usb_note:-}" ] && echo "$kernel_usb_note"
# A stage that this machine can run but that did not run fails a CI run;
# elsewhere (a developer's machine without umockdev, say) it is a warning.
for line in "${not_run_here[@]}"; do
  if [ "${CI:-}" = true ]; then
    echo "not run, though this machine can run it (a failure with CI=true): $line"
    broken+=("${line%%:*} (not run)")
  else
    echo "warning: not run, though this machine can run it (a failure with CI=true): $line"
  fi
done
[ ${#broken[@]} -gt 0 ] && echo "failing: ${broken[*]}"
echo "total: $passed passed, $failed failed, $skipped skipped"
[ "$failed" -eq 0 ] && { [ "${CI:-}" != true ] || [ ${#not_run_here[@]} -eq 0 ]; }
