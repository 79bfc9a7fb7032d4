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
# The guest runs in a chroot, where udevadm settle would return at once
# ("Running in chroot, ignoring request") instead of waiting for udev.
export SYSTEMD_IGNORE_CHROOT=1
# The guest's devtmpfs has no /dev/fd, which bash's <(...) needs.
[ -e /dev/fd ] || ln -s /proc/self/fd /dev/fd

say() { echo "$*" | tee -a "$report"; }
# check NAME COMMAND...: runs one check and notes its result; the output of
# a failed one goes into the report.
check() {
  local name=$1 start=$SECONDS
  shift
  "$@" >"$work/check.log" 2>&1
  noted "$name" $? $((SECONDS - start)) "$work/check.log"
}
# noted NAME STATUS SECONDS LOG: a check's result in the report.
noted() {
  if [ "$2" -eq 0 ]; then
    say "ok   $1 ($3 s)"
  else
    say "FAIL $1 ($3 s)"
    sed 's/^/     /' "$4" | tail -n 30 >>"$report"
    failures+=("$1")
  fi
}
# together NAME COMMAND...: a check run beside the others started so, until
# all_together; for checks that mostly wait on their meters.
together_names=()
together_pids=()
together() {
  local name=$1 i=${#together_names[@]} start=$SECONDS
  shift
  ("$@" >"$work/together-$i.log" 2>&1; status=$?; echo $((SECONDS - start)) >"$work/together-$i.time"; exit $status) &
  together_pids+=($!)
  together_names+=("$name")
}
all_together() {
  local i status
  for i in "${!together_pids[@]}"; do
    wait "${together_pids[$i]}"
    status=$?
    noted "${together_names[$i]}" $status "$(cat "$work/together-$i.time" 2>/dev/null)" "$work/together-$i.log"
  done
  together_names=()
  together_pids=()
}
finish() {
  cp "$work/outcomes.log" "$out/" 2>/dev/null
  cp "$table" "$out/table.txt" 2>/dev/null
  (cd "$work" && cp ours.txt kernel.txt handed.txt nodes.txt identify.json install.json again-*.json "$out/") 2>/dev/null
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
# wait_devices N: until N ZQ6140s are on the host's bus (30 s at most).
wait_devices() {
  local n
  for n in $(seq 300); do
    [ "$(grep -l '^0b62$' /sys/bus/usb/devices/*/idProduct 2>/dev/null | wc -l)" -ge "$1" ] && break
    sleep 0.1
  done
  udevadm settle --timeout=10
  [ "$(grep -l '^0b62$' /sys/bus/usb/devices/*/idProduct 2>/dev/null | wc -l)" -ge "$1" ]
}

# shows TEXT COMMAND...: the command succeeds and TEXT is in what it said.
shows() {
  local text=$1 said
  shift
  said=$("$@" 2>&1)
  local status=$?
  echo "$said"
  [ "$status" -eq 0 ] && grep -qF -- "$text" <<<"$said"
}
cli_lists() { shows "$1" "$cli" list; }
cli_identifies() { shows "02.05-11-07" "$cli" identify --serial "$1"; }
cli_installs() {
  "$cli" install "$work/main.bin" --serial "$1" --yes
}

library=$build/usb/libmeterload-usbtmc.so
here=$root/scripts/kernel_usb
# The kernel driver's node for the meter SERIAL, once the driver has its
# interface.
kernel_node() {
  local n class serial
  for n in $(seq 50); do
    for class in /sys/class/usbmisc/usbtmc*; do
      read -r serial <"$class/device/../serial" 2>/dev/null && [ "$serial" = "$1" ] \
        && { echo "/dev/${class##*/}"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# meters_on_bus SERIAL...: "SERIAL BUS-ADDRESS" of each that is on the bus.
# Read with builtins only: a process costs tens of ms under emulation.
meters_on_bus() {
  local dir product serial bus address
  for dir in /sys/bus/usb/devices/*; do
    read -r product <"$dir/idProduct" 2>/dev/null && [ "$product" = 0b62 ] || continue
    read -r serial <"$dir/serial" && read -r bus <"$dir/busnum" && read -r address <"$dir/devnum" || continue
    [[ " $* " == *" $serial "* ]] && echo "$serial $bus-$address"
  done
}
# switch_off_and_on SERIAL...: those meters switched off and on, as the
# operator does; their one-shot faults are armed again. Until every one is
# back on the bus under a new address.
switch_off_and_on() {
  local n serial before now
  before=$(meters_on_bus "$@")
  for serial in "$@"; do gadget_says "off $serial"; done
  for serial in "$@"; do gadget_says "on $serial"; done
  for n in $(seq 600); do
    now=$(meters_on_bus "$@")
    all_new "$before" "$now" $# && break
    sleep 0.1
  done
  udevadm settle --timeout=10
  all_new "$before" "$now" $#
}
# all_new BEFORE NOW N: NOW lists N meters, none at an address of BEFORE.
all_new() {
  local line n=0
  while read -r line; do
    [ -n "$line" ] || continue
    [[ $'\n'"$1"$'\n' == *$'\n'"$line"$'\n'* ]] && return 1
    n=$((n + 1))
  done <<<"$2"
  [ "$n" -eq "$3" ]
}
# The rows of the table, each "name serial quirk one-shot":
# side_by_side_table.py. A python process takes seconds to start here.
mapfile -t table_rows <<<"$(python3 "$root/scripts/kernel_usb/side_by_side_table.py" rows)"
table_serials=()
table_quirks=()
for row in "${table_rows[@]}"; do
  read -r name serial quirk _ <<<"$row"
  table_serials+=("$serial")
  [ "$quirk" = - ] || table_quirks+=(--quirk "$quirk@$serial")
done
# The table side by side: one gadget meter per row, each with its quirk,
# met in turn by our library (PyVISA over it: identify, clear), the
# kernel's usbtmc driver (identify, clear, abort of bulk-in; it must have
# each interface back after us) and meterload-cli (list --identify; install;
# for the one-shot faults, identify again), the meters switched off
# and on before each so that each meets its fault afresh.
# side_by_side_table.py makes the table and judges each row. The usbmon
# trace is kept as the evidence of each quirk.
table=$work/table
# table_clients: PyVISA over our library, then the kernel's driver.
table_clients() {
  local serial node start status=0
  cat /sys/kernel/debug/usb/usbmon/0u >"$out/usbmon.txt" &
  echo $! >"$work/usbmon.pid"
  start=$SECONDS
  timeout 120 python3 "$here/our_library.py" "$library" identify,clear "${table_serials[@]}" >"$work/ours.txt" 2>&1
  echo "ours ($((SECONDS - start)) s):" >>"$work/outcomes.log"
  cat "$work/ours.txt" >>"$work/outcomes.log"
  # After we close, the kernel's driver has each interface back.
  : >"$work/handed.txt"
  for serial in "${table_serials[@]}"; do
    node=$(kernel_node "$serial") && echo "$serial $node" >>"$work/handed.txt"
  done
  start=$SECONDS
  switch_off_and_on "${table_serials[@]}" || status=1
  echo "switched off and on ($((SECONDS - start)) s)" >>"$work/outcomes.log"
  : >"$work/nodes.txt"
  for serial in "${table_serials[@]}"; do
    node=$(kernel_node "$serial") && echo "$serial $node" >>"$work/nodes.txt"
  done
  start=$SECONDS
  timeout 120 python3 "$here/kernel_driver.py" identify,clear,abort-in $(cut -d' ' -f2 "$work/nodes.txt") \
    >"$work/kernel.txt" 2>&1
  echo "kernel ($((SECONDS - start)) s):" >>"$work/outcomes.log"
  cat "$work/kernel.txt" >>"$work/outcomes.log"
  return $status
}
# table_cli: meterload-cli on the table's meters, then the table. Every
# meter on the bus is listed; only the table's are installed.
table_cli() {
  local row name serial quirk one_shot status=0 chosen=()
  for serial in "${table_serials[@]}"; do chosen+=(--serial "$serial"); done
  timed "switched off and on" switch_off_and_on "${table_serials[@]}" || status=1
  METERLOAD_USBTMC_TRANSCRIPT=$out/list-transcript.txt timed "list --identify" \
    "$cli" list --identify --json >"$work/identify.json"
  timed "switched off and on" switch_off_and_on "${table_serials[@]}" || status=1
  timed "install" "$cli" install "$work/main.bin" "${chosen[@]}" --yes --json >"$work/install.json"
  # The next query after a one-shot fault: each meter on its own (the others
  # are in update mode now, and a listing would wait on each).
  for row in "${table_rows[@]}"; do
    read -r name serial quirk one_shot <<<"$row"
    [ "$one_shot" = yes ] || continue
    timed "identify $serial" "$cli" identify --serial "$serial" --json >"$work/again-$serial.json"
  done
  kill "$(cat "$work/usbmon.pid")"
  python3 "$here/side_by_side_table.py" table "$work" >"$table" || status=1
  cat "$table"
  return $status
}
# timed NAME COMMAND...: the command, its messages and time in outcomes.log.
timed() {
  local name=$1 start=$SECONDS status
  shift
  "$@" 2>>"$work/outcomes.log"
  status=$?
  echo "$name: exit $status ($((SECONDS - start)) s)" >>"$work/outcomes.log"
  return $status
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
  local pid code said=$work/verify-$1.err
  "$cli" install "$work/main.bin" --serial "$1" --yes --verify --verify-timeout 120 2>"$said" &
  pid=$!
  wait_for "$said" "Switch the ZQ6140 off and on now" 60 || { kill "$pid"; return 1; }
  gadget_says "off $1"
  wait_for "$said" "It has left the bus" 30 || { kill "$pid"; return 1; }
  gadget_says "on $1"
  wait "$pid"
  code=$?
  cat "$said"
  [ "$code" -eq 0 ] && grep -q "Verified: the ZQ6140 reports DSP 02.06." "$said"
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
# cli_installs_alone SERIAL: install --all with that one meter on the bus,
# timed for fleet_pace.
cli_installs_alone() {
  local start
  start=$(date +%s%N)
  "$cli" install "$work/main.bin" --all --yes || return 1
  echo $(($(date +%s%N) - start)) >"$work/one-meter.ns"
}
fleet_pace() {
  local serials start one sixteen
  one=$(cat "$work/one-meter.ns") || return 1
  serials=$(seq -f 'KFLT%03g' 1 16 | paste -sd,)
  start_gadget "$serials" "$@" || return 1
  start=$(date +%s%N)
  "$cli" install "$work/main.bin" --all --yes || return 1
  sixteen=$(($(date +%s%N) - start))
  stop_gadget
  awk -v one="$one" -v sixteen="$sixteen" 'BEGIN { printf "fleet: one meter %.2f s, 16 meters %.2f s, pace ratio %.3f\n", one / 1e9, sixteen / 1e9, sixteen / one }' \
    | tee -a "$report"
}

# A package of two images (the DSP's entry 1 goes last), installed.
cli_installs_package() {
  make_image "$work/panel.bin" 600
  "$cli" pack "$work/fw.pak" "$work/main.bin" "$work/panel.bin" --force || return 1
  shows "update completed" "$cli" install "$work/fw.pak" --serial "$1" --yes
}

# The controllers again, at high speed: dummy_hcd reloaded.
controllers_high_speed() {
  /tmp/modules/busybox rmmod dummy_hcd || return 1
  /tmp/modules/busybox insmod /tmp/modules/dummy_hcd.ko is_high_speed=1 num=16 || return 1
  [ "$(ls /sys/class/udc | wc -l)" -eq 16 ] || { ls /sys/class/udc; return 1; }
}
# The host sees meter SERIAL at 480 Mbit/s.
at_high_speed() {
  local id
  for id in $(grep -l "^$1\$" /sys/bus/usb/devices/*/serial 2>/dev/null); do
    cat "${id%/*}/speed"
    [ "$(cat "${id%/*}/speed")" = 480 ] && return 0
  done
  return 1
}

# No udev daemon, as in a container: udevd ended by its pid, its control
# socket gone with it; the library then reads the buses afresh at each search.
stop_udev() {
  local pid n
  pid=$(/tmp/modules/busybox pidof systemd-udevd) || return 1
  kill $pid
  for n in $(seq 50); do
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill -0 $pid 2>/dev/null && return 1
  if [ -e /run/udev/control ]; then
    echo "/run/udev/control outlived udevd: removed"
    rm -f /run/udev/control
  fi
  return 0
}

check "dummy_hcd gives 16 device controllers" controllers_up
check "udevd runs" start_udev
make_image "$work/main.bin" 1000
# KUSB001 and 002 for the plain checks, 003 and 005 (whose firmware answers
# 3 s after it is back on the bus) switched off and on by install --verify,
# 004 unplugged mid-image; beside them the table's meters, met once those
# checks are done (their power switches share the gadget's commands). They
# report 02.06 once they accepted an image and were switched off and on.
ZQSIM_RECEIVED_VERSIONS=02.06-11-07 check "fifteen ZQ6140 gadgets bind and enumerate" \
  start_gadget "KUSB001,KUSB002,KUSB003,KUSB004,KUSB005,$(IFS=,; echo "${table_serials[*]}")" \
  --quirk unplug-after=600@KUSB004 --quirk boot-ms=3000@KUSB005 "${table_quirks[@]}"
check "meterload-cli list finds them" cli_lists KUSB005
check "meterload-cli identify" cli_identifies KUSB001
# Each of these waits on its own meters most of the time.
together "meterload-cli install" cli_installs KUSB001
together "meterload-cli install of a package" cli_installs_package KUSB002
together "install --verify across a real disconnect" cli_verifies_across_disconnect KUSB003
together "install --verify across a disconnect, the meter answering 3 s after it is back" \
  cli_verifies_across_disconnect KUSB005
together "an unplug mid-image gives the lost connection" cli_loses_connection KUSB004
all_together
# Off the bus, so that the table's listings see only the table's meters.
for serial in KUSB001 KUSB002 KUSB003 KUSB005; do gadget_says "off $serial"; done
check "the table: our library through PyVISA, the kernel's usbtmc driver" table_clients
check "the table: meterload-cli, and each row as it must be" table_cli
cat "$table" | tee -a "$report"
stop_gadget

# At full speed, with udevd, before the controllers are loaded again.
check "the VISA contract suite on the kernel's USB core" bash "$here/contract.sh" "$root" "$build" "$out/contract.log"
check "dummy_hcd again, at high speed" controllers_high_speed
check "a ZQ6140 gadget at high speed, seen at 480 Mbit/s" \
  eval 'start_gadget KFLT001 --high-speed && at_high_speed KFLT001'
check "high speed: meterload-cli list" cli_lists KFLT001
check "high speed: meterload-cli identify" cli_identifies KFLT001
check "high speed: meterload-cli install, one meter alone" cli_installs_alone KFLT001
stop_gadget
check "16 gadgets at high speed, install --all" fleet_pace --high-speed
ZQSIM_RECEIVED_VERSIONS=02.06-11-07 check "a ZQ6140 gadget for the checks without udevd" \
  start_gadget KNUD001 --high-speed
check "udevd ended" stop_udev
check "no udevd: meterload-cli list" cli_lists KNUD001
check "no udevd: meterload-cli identify" cli_identifies KNUD001
check "no udevd: install --verify sees the meter leave and come back" cli_verifies_across_disconnect KNUD001
finish
