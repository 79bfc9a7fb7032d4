#!/usr/bin/env bash
# Runs the checks of guest.sh on the Linux kernel's own USB core: Debian's
# current kernel (the package linux-image-amd64 depends on, unpacked, never
# installed) boots under qemu without KVM, from an initramfs of busybox and
# the USB modules; the guest sees this machine's root read-only over 9p, so
# the programs just built run unchanged, and writes its results into a
# writable share. qemu exits 0 whatever the guest does: the verdict is the
# file the guest leaves there.
#
# Usage: run.sh [BUILD_DIR]   (default build/linux)
# Exit: 0 passed, 1 failed, 77 not run here (no qemu, no kernel package).
set -uo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
build=$(cd "${1:-build/linux}" && pwd) || { echo "kernel_usb: no build folder ${1:-build/linux}"; exit 1; }
work=$root/build/kernel_usb
results=$work/results
# About 4 to 9 minutes in the guest here, the longer on a machine busy with
# other builds (a run beside a Wine test stage took over 10): the limit is
# for a guest that hangs, not for a slow one.
limit=${KERNEL_USB_TIMEOUT:-900}
# Two virtual processors, each its own host thread: the gadget's endpoint
# threads and the host side's programs then run side by side.
cpus=${KERNEL_USB_CPUS:-2}

command -v qemu-system-x86_64 >/dev/null || { echo "kernel_usb: qemu-system-x86_64 is not installed: not run"; exit 77; }
busybox=$(command -v busybox) && file -L "$busybox" | grep -q 'statically linked' \
  || { echo "kernel_usb: busybox-static is not installed: not run"; exit 77; }

# The kernel package of the day: its name changes with each kernel update.
package=$(apt-cache depends linux-image-amd64 2>/dev/null | awk '/Depends: linux-image-[0-9]/ {print $2; exit}')
[ -n "$package" ] || { echo "kernel_usb: apt knows no linux-image-amd64 here: not run"; exit 77; }
kernel_dir=$work/$package
if [ ! -d "$kernel_dir/boot" ]; then
  mkdir -p "$work/download"
  rm -f "$work"/download/*.deb
  # A mirror that fails once is asked again.
  for try in 1 2 3; do
    (cd "$work/download" && apt-get download "$package" >/dev/null 2>&1) && break
    [ "$try" -eq 3 ] && { echo "kernel_usb: apt-get download $package failed three times: not run"; exit 77; }
    sleep 10
  done
  rm -rf "$kernel_dir.tmp"
  dpkg-deb -x "$work"/download/"$package"_*.deb "$kernel_dir.tmp" || { echo "kernel_usb: unpacking $package failed"; exit 1; }
  mv "$kernel_dir.tmp" "$kernel_dir"
  rm -f "$work"/download/*.deb
fi
vmlinuz=$(ls "$kernel_dir"/boot/vmlinuz-* | head -n 1)
modules=$(ls -d "$kernel_dir"/lib/modules/* | head -n 1)

# The initramfs: busybox, the modules in the order init.sh loads them, init.
initrd=$work/initrd-$(basename "$modules").cpio.gz
if [ ! -s "$initrd" ] || [ "$initrd" -ot scripts/kernel_usb/init.sh ]; then
  tree=$work/initramfs
  rm -rf "$tree"
  mkdir -p "$tree"/{bin,dev,proc,sys,host,results,modules}
  cp "$busybox" "$tree/bin/busybox"
  while read -r name; do
    found=$(find "$modules/kernel" -name "$name.ko" | head -n 1)
    [ -n "$found" ] || { echo "kernel_usb: $package has no module $name"; exit 1; }
    cp "$found" "$tree/modules/"
    echo "$name" >>"$tree/modules/order"
  done < <(sed -n 's/^\(load_order\|guest_modules\)="\(.*\)"$/\2/p' scripts/kernel_usb/init.sh | tr ' ' '\n')
  cp scripts/kernel_usb/init.sh "$tree/init"
  chmod +x "$tree/init"
  (cd "$tree" && find . | "$busybox" cpio -o -H newc 2>/dev/null | gzip -1) >"$initrd.tmp" && mv "$initrd.tmp" "$initrd"
fi

# boot_guest: one run of the guest; its status is qemu's (124 or 137: the
# timeout ended it).
boot_guest() {
  rm -rf "$results"
  mkdir -p "$results"
  # What the guest runs, in this machine's root as it sees it.
  cat >"$results/job" <<JOB
ROOT=$root
BUILD=$build
JOB
  timeout --kill-after=10 "$limit" qemu-system-x86_64 -machine q35 -accel tcg,thread=multi -smp "$cpus" -m 1024 \
    -nographic -no-reboot -nic none \
    -kernel "$vmlinuz" -initrd "$initrd" \
    -append "console=ttyS0 quiet panic=-1 no_timer_check rdinit=/init" \
    -virtfs local,path=/,mount_tag=hostroot,security_model=none,readonly=on,multidevs=remap \
    -virtfs local,path="$results",mount_tag=results,security_model=none,multidevs=remap \
    </dev/null >"$work/console.log" 2>&1
}

echo "kernel_usb: booting $(basename "$vmlinuz") under qemu (no KVM)"
start=$SECONDS
boot_guest
status=$?
# A guest that never reached its checks (a kernel that did not boot under
# emulation on a loaded machine) is booted once more; one whose checks ran
# is judged on them.
if [ ! -f "$results/report" ]; then
  echo "kernel_usb: the guest did not reach its checks (qemu exit $status); booting it again. Its console:"
  tail -n 20 "$work/console.log"
  start=$SECONDS
  boot_guest
  status=$?
fi
elapsed=$((SECONDS - start))
[ -f "$results/report" ] && cat "$results/report"
if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
  echo "kernel_usb: the guest did not finish within $limit s; its console:"
  tail -n 40 "$work/console.log"
  exit 1
fi
verdict=$(cat "$results/verdict" 2>/dev/null)
case "$verdict" in
  passed) echo "kernel_usb: passed in $elapsed s"; exit 0 ;;
  "") echo "kernel_usb: the guest left no verdict (qemu exit $status); its console:"; tail -n 40 "$work/console.log"; exit 1 ;;
  *)
    echo "kernel_usb: $verdict ($elapsed s); the end of guest.log:"
    tail -n 20 "$results/guest.log" 2>/dev/null | sed 's/^/  /'
    exit 1
    ;;
esac
