#!/bin/busybox sh
# The guest's first process: loads the modules, mounts the host's root and
# the results share, and runs guest.sh inside the host's root. Whatever
# happens, it powers the machine off so that qemu ends.
/bin/busybox --install -s /bin
export PATH=/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev

# In dependency order: the package has no modules.dep.
load_order="virtio_ring virtio virtio_pci_legacy_dev virtio_pci_modern_dev virtio_pci netfs fscache 9pnet 9pnet_virtio 9p usb-common usbcore usbmon udc-core configfs libcomposite usb_f_fs usbtmc"
# Loaded by guest.sh with its options.
guest_modules="dummy_hcd"
for m in $load_order; do
  insmod /modules/$m.ko || echo "init: insmod $m failed"
done

fail() {
  echo "init: $*"
  echo "failed: $*" >/results/verdict 2>/dev/null
  poweroff -f
}
mount -t 9p -o trans=virtio,version=9p2000.L,ro hostroot /host || fail "cannot mount the host's root"
mount -t 9p -o trans=virtio,version=9p2000.L,msize=262144 results /results || fail "cannot mount the results share"
. /results/job
# A checkout or build folder under /tmp or /run would be hidden by the
# guest's own tmpfs there: keep a view of each and put it back on top.
kept=""
for dir in "$ROOT" "$BUILD"; do
  case $dir in /tmp/* | /run/*) kept="$kept $dir" ;; esac
done
n=0
for dir in $kept; do
  mkdir -p /kept/$n && mount --bind "/host$dir" /kept/$n || fail "cannot keep $dir in view"
  n=$((n + 1))
done
mount -t proc proc /host/proc
mount -t sysfs sys /host/sys
mount -t devtmpfs dev /host/dev
mount -t devpts devpts /host/dev/pts 2>/dev/null
mount -t tmpfs tmp /host/tmp
mount -t tmpfs run /host/run
mount -t configfs none /host/sys/kernel/config
mount -t debugfs none /host/sys/kernel/debug
n=0
for dir in $kept; do
  mkdir -p "/host$dir" && mount --bind /kept/$n "/host$dir" || fail "cannot put $dir back in view"
  n=$((n + 1))
done
mkdir -p /host/tmp/results
mount --bind /results /host/tmp/results
# The modules the guest loads later (dummy_hcd with its options), and busybox
# for insmod: the host need not have kmod.
cp /bin/busybox /modules/busybox
mkdir -p /host/tmp/modules && mount --bind /modules /host/tmp/modules

chroot /host /bin/bash "$ROOT/scripts/kernel_usb/guest.sh" "$ROOT" "$BUILD" >/results/guest.log 2>&1
[ -s /results/verdict ] || echo "failed: guest.sh ended before its verdict" >/results/verdict
sync
poweroff -f
