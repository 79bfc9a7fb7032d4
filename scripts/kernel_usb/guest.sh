#!/usr/bin/env bash
# The checks on the kernel's USB core, run inside the guest (in this
# machine's root, read-only, with /tmp and /run in memory) by init.sh: each
# prints its result into the report; the verdict file says "passed" or
# which checks failed.
set -uo pipefail
root=$1 build=$2
out=/tmp/results
report=$out/report
cli=$build/cli/meterload-cli
gadget=$build/gadget/zq6140-gadget
work=/tmp/kernel_usb
mkdir -p "$work"
cd "$work" || exit 1
failures=()
: >"$report"
export METERLOAD_HISTORY=$work/history.jsonl

say() { echo "$*" | tee -a "$report"; }
# check NAME COMMAND...: runs one check and notes its result; the output of
# a failed one goes into the report.
check() {
  local name=$1 log start=$SECONDS
  shift
  log=$work/check.log
  if "$@" >"$log" 2>&1; then
    say "ok   $name ($((SECONDS - start)) s)"
  else
    say "FAIL $name ($((SECONDS - start)) s)"
    sed 's/^/     /' "$log" | tail -n 30 >>"$report"
    failures+=("$name")
  fi
}
finish() {
  cp "$work/outcomes.log" "$out/" 2>/dev/null
  cp "$table" "$out/table.txt" 2>/dev/null
  stop_gadget
  if [ ${#failures[@]} -eq 0 ]; then
    echo passed >"$out/verdict"
  else
    echo "failed: ${failures[*]}" >"$out/verdict"
  fi
  exit 0
}

# A firmware image for the DSP (header as the image format stores it,
# inverted), version 02.06, `$2` bytes of body.
make_image() {
  python3 - "$1" "$2" <<'PY'
import sys
header = bytearray(50)
header[1:16] = b"KORVALEN ZQ6140"
header[41:46] = b"02.06"
body = bytes(((i * 31 + 17 + (i >> 8)) & 0xFF) for i in range(int(sys.argv[2])))
open(sys.argv[1], "wb").write(bytes(~b & 0xFF for b in header) + body)
PY
}

controllers_up() {
  /tmp/modules/busybox insmod /tmp/modules/dummy_hcd.ko is_high_speed=0 num=16 || return 1
  [ "$(ls /sys/class/udc | wc -l)" -eq 16 ] || { ls /sys/class/udc; return 1; }
}

start_udev() {
  /lib/systemd/systemd-udevd --daemon || return 1
  udevadm trigger --action=add && udevadm settle --timeout=20
}

gadget_pid=""
# start_gadget SERIALS [OPTIONS...]: the gadget program with those meters,
# bound, enumerated by the host and settled in udev.
start_gadget() {
  local serials=$1 n
  shift
  rm -f "$work/gadget.in"
  mkfifo "$work/gadget.in"
  ZQSIM_SERIALS=$serials "$gadget" --mount-base "$work/ffs" "$@" <"$work/gadget.in" >"$work/gadget.out" 2>&1 &
  gadget_pid=$!
  exec 7>"$work/gadget.in"
  for n in $(seq 100); do
    grep -q '^ready' "$work/gadget.out" && break
    kill -0 "$gadget_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -q '^ready' "$work/gadget.out" || { cat "$work/gadget.out"; return 1; }
  wait_devices "$(tr ',' '\n' <<<"$serials" | grep -c .)"
}
stop_gadget() {
  [ -n "$gadget_pid" ] || return 0
  # In a subshell: a gadget that already ended would kill this script
  # with SIGPIPE.
  (echo quit >&7) 2>/dev/null
  exec 7>&-
  wait "$gadget_pid"
  gadget_pid=""
  udevadm settle --timeout=10
}
gadget_says() { (echo "$*" >&7) 2>/dev/null; }
# wait_devices N: until N ZQ6140s are on the host's bus.
wait_devices() {
  local n
  for n in $(seq 100); do
    [ "$(grep -l '^0b62$' /sys/bus/usb/devices/*/idProduct 2>/dev/null | wc -l)" -ge "$1" ] && break
    sleep 0.1
  done
  udevadm settle --timeout=10
  [ "$(grep -l '^0b62$' /sys/bus/usb/devices/*/idProduct 2>/dev/null | wc -l)" -ge "$1" ]
}

cli_lists() {
  "$cli" list | tee /dev/stderr | grep -q "$1"
}
cli_identifies() {
  "$cli" identify --serial "$1" | tee /dev/stderr | grep -q "02.05-11-07"
}
cli_installs() {
  "$cli" install "$work/main.bin" --serial "$1" --yes
}

library=$build/usb/libmeterload-usbtmc.so
here=$root/scripts/kernel_usb
# The kernel driver's node for the meter SERIAL, once the driver has its
# interface.
kernel_node() {
  local n class
  for n in $(seq 50); do
    for class in /sys/class/usbmisc/usbtmc*; do
      [ "$(cat "$class/device/../serial" 2>/dev/null)" = "$1" ] && { echo "/dev/${class##*/}"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# field ACTION TEXT: what a client script said for ACTION.
field() { sed -n "s|^$1: ||p" <<<"$2" | head -n 1 | cut -c1-30 | grep . || echo "-"; }
# The rows of the table: name, serial, quirk. 23 characters make the
# identity reply fill a 64-byte packet exactly, with its header.
table_rows=(
  "plain KTBL001 -"
  "no-zlp KQNOZLP0000000000000001 no-zlp"
  "stale-tag KTBL003 stale-tag=1000"
  "pending KTBL004 pending=12"
  "refuse-clear KTBL005 refuse-clear"
)
# side_by_side: one gadget per row, each with its quirk; for each, what our
# library (PyVISA over it) and the kernel's usbtmc driver come to on the
# same meter for identify, clear and an abort of bulk-in, and whether the
# driver has the interface back after we close. The usbmon trace of the
# whole table is kept as the evidence of each quirk.
table=$work/table
side_by_side() {
  local serials=() quirks=() nodes=() row name serial quirk ours kernel node handed ok=0 monitor start i
  for row in "${table_rows[@]}"; do
    read -r name serial quirk <<<"$row"
    serials+=("$serial")
    [ "$quirk" = - ] || quirks+=(--quirk "$quirk@$serial")
  done
  start_gadget "$(IFS=,; echo "${serials[*]}")" "${quirks[@]}" || return 1
  cat /sys/kernel/debug/usb/usbmon/0u >"$out/usbmon.txt" &
  monitor=$!
  printf '%-12s | %-41s | %-62s | %s\n' "" "our library (PyVISA)" "kernel usbtmc driver" "" >"$table"
  printf '%-12s | %-20s %-20s | %-20s %-20s %-20s | %s\n' row identify clear identify clear abort-in \
    "handed back" >>"$table"
  start=$SECONDS
  ours=$(timeout 120 python3 "$here/our_library.py" "$library" identify,clear "${serials[@]}" 2>&1)
  echo "ours ($((SECONDS - start)) s): $ours" >>"$work/outcomes.log"
  # After we close, the kernel's driver has each interface back.
  nodes=()
  for serial in "${serials[@]}"; do
    nodes+=("$(kernel_node "$serial")")
  done
  start=$SECONDS
  kernel=$(timeout 120 python3 "$here/kernel_driver.py" identify,clear,abort-in $(printf '%s ' "${nodes[@]}") 2>&1)
  echo "kernel ($((SECONDS - start)) s): $kernel" >>"$work/outcomes.log"
  for i in "${!table_rows[@]}"; do
    read -r name serial quirk <<<"${table_rows[$i]}"
    node=${nodes[$i]}
    handed=$([ -n "$node" ] && echo yes || echo no)
    printf '%-12s | %-20s %-20s | %-20s %-20s %-20s | %s\n' "$name" "$(field "$serial identify" "$ours")" \
      "$(field "$serial clear" "$ours")" "$(field "${node:-none} identify" "$kernel")" \
      "$(field "${node:-none} clear" "$kernel")" "$(field "${node:-none} abort-in" "$kernel")" "$handed" >>"$table"
    # Our library answers under every quirk, and hands the interface back.
    [ "$(field "$serial identify" "$ours")" = ok ] && [ "$handed" = yes ] || ok=1
  done
  kill "$monitor"
  stop_gadget
  cat "$table"
  return $ok
}

# wait_for FILE TEXT SECONDS: until TEXT shows in FILE.
wait_for() {
  local n
  for n in $(seq $(($3 * 10))); do
    grep -qF "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  echo "'$2' did not show in $3 s"
  return 1
}

# install --verify: the meter is switched off (the gadget unbound: the host
# sees it leave) and on (bound again: it enumerates anew), then asked again.
cli_verifies_across_disconnect() {
  local pid code
  "$cli" install "$work/main.bin" --serial "$1" --yes --verify --verify-timeout 30 2>"$work/verify.err" &
  pid=$!
  wait_for "$work/verify.err" "Switch the ZQ6140 off and on now" 60 || { kill "$pid"; return 1; }
  gadget_says "off $1"
  wait_for "$work/verify.err" "It has left the bus" 30 || { kill "$pid"; return 1; }
  gadget_says "on $1"
  wait "$pid"
  code=$?
  cat "$work/verify.err"
  [ "$code" -eq 0 ] && grep -q "Verified: the ZQ6140 reports DSP 02.06." "$work/verify.err"
}

# An unplug in the middle of the image (the gadget unbound after so many
# bytes): the install fails with the lost connection, in bounded time.
cli_loses_connection() {
  local code start=$SECONDS
  METERLOAD_USBTMC_TRANSCRIPT=$work/unplug-transcript.txt timeout 60 "$cli" install "$work/main.bin" \
    --serial "$1" --yes 2>"$work/unplug.err"
  code=$?
  cat "$work/unplug.err"
  echo "exit $code after $((SECONDS - start)) s"
  [ "$code" -eq 1 ] && grep -q "firmware update failure" "$work/unplug.err" \
    && grep -q "status=0xBFFF00A6" "$work/unplug-transcript.txt"
}

# install --all on 16 meters at once against one meter alone: the pace
# ratio, the bus's own time counted as the instrument's.
fleet_pace() {
  local serials start one sixteen
  start_gadget KFLT001 || return 1
  start=$(date +%s%N)
  "$cli" install "$work/main.bin" --all --yes || return 1
  one=$(($(date +%s%N) - start))
  stop_gadget
  serials=$(seq -f 'KFLT%03g' 1 16 | paste -sd,)
  start_gadget "$serials" || return 1
  start=$(date +%s%N)
  "$cli" install "$work/main.bin" --all --yes || return 1
  sixteen=$(($(date +%s%N) - start))
  stop_gadget
  awk -v one="$one" -v sixteen="$sixteen" 'BEGIN { printf "fleet: one meter %.2f s, 16 meters %.2f s, pace ratio %.3f\n", one / 1e9, sixteen / 1e9, sixteen / one }' \
    | tee -a "$report"
}

check "dummy_hcd gives 16 device controllers" controllers_up
check "udevd runs" start_udev
check "a ZQ6140 gadget binds and enumerates" start_gadget KUSB001
make_image "$work/main.bin" 1000
check "meterload-cli list finds it" cli_lists KUSB001
check "meterload-cli identify" cli_identifies KUSB001
check "meterload-cli install" cli_installs KUSB001
stop_gadget
ZQSIM_RECEIVED_VERSIONS=02.06-11-07 check "install --verify across a real disconnect" \
  eval 'start_gadget KUSB003 && cli_verifies_across_disconnect KUSB003'
stop_gadget
check "an unplug mid-image gives the lost connection" \
  eval 'start_gadget KUSB004 --quirk unplug-after=600 && cli_loses_connection KUSB004'
stop_gadget

check "side by side with the kernel's usbtmc driver" side_by_side
cat "$table" | tee -a "$report"
check "16 gadgets, install --all" fleet_pace
check "the VISA contract suite on the kernel's USB core" bash "$here/contract.sh" "$root" "$build" "$out/contract.log"
finish
