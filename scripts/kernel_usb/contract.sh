#!/usr/bin/env bash
# The VISA contract suite (tests/contract) with the USB library on the
# kernel's own USB core: run by guest.sh inside the guest, as root, with
# dummy_hcd's device controllers up and udevd running; each case's meters are
# zq6140-gadget's. Prints one line per case; with LOG, the whole output goes
# there and the usbmon trace of the run beside it (LOG.usbmon).
#
# Usage: contract.sh ROOT BUILD [LOG]
# Exit: 0 when every case that ran passed, 1 when one failed or none ran.
set -uo pipefail
root=$1 build=$2
log=${3:-/tmp/contract.log}
program=$build/tests/contract/contract_gadget_tests
[ -x "$program" ] || { echo "contract: no $program (build the target contract_gadget_tests)"; exit 1; }
cd "$root" || exit 1

monitor=""
if [ -r /sys/kernel/debug/usb/usbmon/0u ]; then
  cat /sys/kernel/debug/usb/usbmon/0u >"$log.usbmon" &
  monitor=$!
fi
start=$SECONDS
timeout --kill-after=10 "${CONTRACT_TIMEOUT:-300}" "$program" >"$log" 2>&1
status=$?
elapsed=$((SECONDS - start))
[ -n "$monitor" ] && kill "$monitor"

# A case's result line ends with its time: "[       OK ] KernelUsb/VisaContract.Name/usbtmc (12 ms)",
# a failed one with its parameter before it.
sed -nE 's/^\[ +(OK|FAILED|SKIPPED) +\] [^.]+\.([^/ ]+)\/.* \(([0-9]+ ms)\)$/\1 \2 \3/p' "$log" \
  | awk '{ result = $1 == "OK" ? "passed" : $1 == "FAILED" ? "failed" : "skipped"
           printf "%-8s %s (%s %s)\n", result, $2, $3, $4 }' >"$log.cases"
cat "$log.cases"
passed=$(grep -c '^passed' "$log.cases")
failed=$(grep -c '^failed' "$log.cases")
skipped=$(grep -c '^skipped' "$log.cases")
echo "contract: $passed passed, $failed failed, $skipped skipped in $elapsed s (program exit $status)"
# Why cases were skipped, and what the failed ones said.
grep 'cannot be emulated here' "$log" | sort -u | head -n 5
[ "$failed" -eq 0 ] || grep -A 4 ': Failure$' "$log" | head -n 60
[ "$status" -eq 124 ] || [ "$status" -eq 137 ] && echo "contract: the program did not finish within ${CONTRACT_TIMEOUT:-300} s"
[ "$failed" -eq 0 ] && [ "$passed" -gt 0 ] && [ "$status" -eq 0 ]
