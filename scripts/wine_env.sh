# Shell functions for running our Windows builds under Wine; sourced by the
# scripts and by the test wrappers.
#
# Debian's `wine` script always picks the 32-bit loader when wine32 is
# installed, so each build calls its loader directly: the 32-bit loader for
# x86, the 64-bit one (with WINELOADER pointing at it) for x64.

wine_loader_dir=${WINE_LOADER_DIR:-/usr/lib/wine}
wine_scripts_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# wine_use ARCH PREFIX: exports WINE (the loader to call) and the settings of
# a private prefix for the x86 or x64 build.
wine_use() {
  case $1 in
    x86) WINE=$wine_loader_dir/wine; WINEARCH=win32 ;;
    x64) WINE=$wine_loader_dir/wine64; WINEARCH=win64 ;;
    *) echo "wine_use: unknown architecture '$1' (x86 or x64)" >&2; return 2 ;;
  esac
  WINELOADER=$WINE
  WINEPREFIX=$2
  WINEDEBUG=${WINEDEBUG:--all}
  WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
  export WINE WINEARCH WINELOADER WINEPREFIX WINEDEBUG WINEDLLOVERRIDES
}

# wine_prepare: sets up the prefix that wine_use chose, once (concurrent
# callers wait for the first one), and makes sure its wine server and system
# processes run.
#
# The first program of a session starts Wine's system processes, which
# inherit its standard output and live as long as the server: a test runner
# reading that output would wait for them. So they start here, detached from
# the caller's output, in a server that stays WINE_PERSIST seconds (default
# 60; empty: until it is stopped) after the last program ends.
#
# Under qemu-user a set-up now and then hangs for good; it is then stopped,
# the half-made prefix removed and the set-up tried again, up to three times.
# What the last attempt printed is kept in PREFIX.setup.log.
wine_prepare() {
  wine_ensure_prefix || return 1
  wineserver -p"${WINE_PERSIST-60}" >/dev/null 2>&1 </dev/null || true
  timeout -k 10 120 "$WINE" wineboot >/dev/null 2>&1 </dev/null || true
}

# wine_ensure_prefix: sets up the prefix that wine_use chose unless it is
# ready; concurrent callers wait for the first one.
wine_ensure_prefix() {
  [ -f "$WINEPREFIX/.meterload-ready" ] && return 0
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    # A waiting caller gives up after the longest set-up could take.
    flock -w 1000 9 || { echo "wine_prepare: another set-up of $WINEPREFIX still holds its lock" >&2; exit 1; }
    [ -f "$WINEPREFIX/.meterload-ready" ] && exit 0
    wine_setup_prefix 9>&-
  ) 9>"$WINEPREFIX.lock"
}

# wine_setup_prefix: makes the prefix, in up to three attempts of at most
# 240 s each. Called with the prefix's lock held but not inherited: a
# program left running would otherwise hold the lock after the set-up ended.
#
# Under qemu-user the set-up sometimes never ends although its work is done:
# Wine has said that the configuration was updated, then a process hangs on
# its way out. Such a set-up is taken as done once its server has saved the
# registry on being stopped.
wine_setup_prefix() {
  local attempt started updated pid finished log=$WINEPREFIX.setup.log
  for attempt in 1 2 3; do
    rm -rf "$WINEPREFIX" && mkdir -p "$WINEPREFIX" || return 1
    started=$SECONDS
    # (METERLOAD_QEMU_SEGMENTS: see scripts/qemu/wine_under_qemu.c)
    METERLOAD_QEMU_SEGMENTS=off WINEDEBUG=err+all timeout -k 10 240 "$WINE" wineboot -i >"$log" 2>&1 </dev/null &
    pid=$!
    while kill -0 "$pid" 2>/dev/null; do
      if grep -q 'has been updated' "$log"; then
        # Its last seconds: give it 20 more to end by itself.
        updated=$SECONDS
        while kill -0 "$pid" 2>/dev/null && [ $((SECONDS - updated)) -lt 20 ]; do sleep 1; done
        break
      fi
      sleep 1
    done
    if ! kill -0 "$pid" 2>/dev/null && wait "$pid"; then
      finished=exited
    elif grep -q 'has been updated' "$log"; then
      finished="had updated the configuration, then did not end"
    else
      finished=""
    fi
    # The system processes that the set-up left running were started as it
    # was (under qemu, without per-thread segments); a new server starts them
    # again as every later program runs. Stopping the server saves the
    # registry.
    wine_stop_server
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
    if [ -n "$finished" ] && [ -s "$WINEPREFIX/system.reg" ] && [ -d "$WINEPREFIX/drive_c/windows/system32" ]; then
      touch "$WINEPREFIX/.meterload-ready"
      [ "$finished" = exited ] || echo "wine_prepare: the set-up of $WINEPREFIX $finished; it was stopped" >&2
      [ "$attempt" -gt 1 ] && echo "wine_prepare: $WINEPREFIX set up at attempt $attempt" >&2
      return 0
    fi
    echo "wine_prepare: setting up $WINEPREFIX with $WINE failed or took over 240 s" \
      "(attempt $attempt, $((SECONDS - started)) s); the end of what it printed:" >&2
    tail -n 5 "$log" | sed 's/^/  /' >&2
  done
  return 1
}

# wine_stop_server: stops the prefix's wine server and every program of it,
# and waits for them to end, at most a minute.
wine_stop_server() {
  timeout -k 5 30 wineserver -k >/dev/null 2>&1 </dev/null || true
  timeout -k 5 30 wineserver -w >/dev/null 2>&1 </dev/null || true
}

# wine_path FILE: the Windows form of a path, in the chosen prefix.
wine_path() {
  "$WINE" winepath -w "$1" 2>/dev/null | tr -d '\r'
}

# wine_runs_x86: whether this machine runs 32-bit programs at all; some
# kernels refuse them ("Exec format error"). Decided by running the 32-bit
# loader, a 32-bit program itself.
wine_runs_x86() {
  "$wine_loader_dir/wine" --version >/dev/null 2>&1
}

# wine_x86_refusal: why the 32-bit loader does not run, in one line.
wine_x86_refusal() {
  "$wine_loader_dir/wine" --version 2>&1 >/dev/null | tail -n 1 | sed -E 's/^.*line [0-9]+: //'
}

# wine_x86_way: how this machine runs 32-bit programs, decided by running the
# 32-bit Wine loader. Prints "native"; or "qemu" where the kernel refuses
# them but qemu-user runs them in a private binfmt_misc instance
# (qemu_i386.sh); or "none: " and why neither works.
wine_x86_way() {
  local why
  if wine_runs_x86; then
    echo native
  elif why=$(bash "$wine_scripts_dir/qemu_i386.sh" --check 2>&1); then
    echo qemu
  else
    why=${why//$'\n'/; }
    echo "none: $(wine_x86_refusal); under qemu-user: ${why:-it did not run}"
  fi
}

# kernel_runs_x86: whether the kernel runs 32-bit x86 programs, decided by
# running the smallest one (exit(0)), with no library or Wine needed.
kernel_runs_x86() {
  local dir=$wine_scripts_dir/../build program status
  mkdir -p "$dir" && program=$(mktemp -p "$dir" i386-probe.XXXXXX) || return 1
  python3 - "$program" <<'EOF'
import struct, sys
base = 0x08048000
code = bytes.fromhex("b801000000" "31db" "cd80")  # mov eax, 1 (exit); xor ebx, ebx; int 0x80
size = 52 + 32 + len(code)
header = struct.pack("<16sHHIIIIIHHHHHH", b"\x7fELF\x01\x01\x01", 2, 3, 1, base + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0)
segment = struct.pack("<8I", 1, 0, base, base, size, size, 5, 0x1000)
with open(sys.argv[1], "wb") as out:
    out.write(header + segment + code)
EOF
  chmod +x "$program"
  "$program" 2>/dev/null
  status=$?
  rm -f "$program"
  return "$status"
}

# x86_can_run: whether this kind of machine can run 32-bit x86 programs,
# natively or under qemu-user, decided from the machine (not from Wine, the
# preloaded library or the compilers that build them); prints why not.
x86_can_run() {
  local why
  kernel_runs_x86 && return 0
  why=$(bash "$wine_scripts_dir/qemu_i386.sh" --possible 2>&1) && return 0
  echo "the kernel refuses 32-bit programs and under qemu-user: ${why#qemu_i386: }"
  return 1
}

# wine_x86_emulated ARCH: whether ARCH's programs run under qemu-user here
# (inside qemu_i386.sh), where a program that qemu itself ends ("qemu:
# uncaught target signal") did not run rather than failed.
wine_x86_emulated() {
  [ "$1" = x86 ] && [ -n "${METERLOAD_X86_EMULATED:-}" ]
}
