#!/bin/busybox sh
# shellcheck shell=dash
# The first process of a guest booted by run_guests.py: its root is the
# initramfs, which holds busybox, the program under test (/bin/varnock),
# its unit tests (/bin/varnock_tests), guest_tool, run_cases.sh and the
# cases. Everything it learns goes out on the console as "@@" lines; then
# it ends the machine the way the kernel command line's varnock.end says
# (poweroff where the machine can, reboot where only a watchdog can end
# it, which qemu's -no-reboot turns into an exit).
/bin/busybox --install -s /bin
export PATH=/bin
mount -t devtmpfs dev /dev
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t tmpfs tmp /tmp

b64() { base64 | tr -d '\n'; }
# Each step names itself and the seconds the host gives it before it stops
# the machine, which then shows this step and the console's last lines.
step() { echo "@@ step $1 $2"; }
option() { tr ' ' '\n' </proc/cmdline | sed -n "s/^varnock\.$1=//p"; }

# A machine with no clock of its own (a Raspberry Pi has none) starts in
# 1970; it gets this machine's time as the command line gave it.
[ -e /dev/rtc0 ] || guest_tool set "$(option epoch)"

echo "@@ guest-start"
echo "@@ kernel $(uname -r) $(uname -m)"
echo "@@ cpu $(grep -m 1 -E '^(model name|Processor|isa)' /proc/cpuinfo | sed 's/.*: //') $(grep -m 1 '^CPU part' /proc/cpuinfo | sed 's/.*: //')"
echo "@@ clock-source $(cat /sys/devices/system/clocksource/clocksource0/current_clocksource) rtc=$([ -e /dev/rtc0 ] && echo yes || echo no)"

# The unit tests, in a folder of the tmpfs.
step unit-tests 900
mkdir -p /tmp/unit && cd /tmp/unit || exit 1
started=$(guest_tool now)
status=0
varnock_tests --gtest_brief=1 >/tmp/unit.log 2>&1 || status=$?
echo "@@ unit $status $(($(guest_tool now) - started)) $(grep -E '^\[  (PASSED|FAILED)  \]' /tmp/unit.log | b64)"
[ "$status" -eq 0 ] || echo "@@ unit-log $(tail -n 60 /tmp/unit.log | b64)"
cd / || exit 1

# The cases.
mkdir -p /tmp/work
sh /run_cases.sh /cases /tmp/work guest

# A program this processor must refuse: SIGILL, status 132.
if [ -x /bin/varnock-refused ]; then
  step refused-program 120
  mkdir -p /tmp/refused && cp /cases/01-example/board/* /tmp/refused/
  status=0
  (cd /tmp/refused && exec varnock-refused </dev/null >/dev/null 2>&1) || status=$?
  echo "@@ refused $status"
fi

# The end-to-end tests themselves, where the root has Python (and the
# tools they use: tmux, util-linux), each file in a fresh folder.
if [ -x /usr/bin/python3 ]; then
  mkdir -p /dev/pts /dev/shm
  mount -t devpts devpts /dev/pts
  mount -t tmpfs shm /dev/shm
  # The terminal tests need tmux to start; if it can't, say why once.
  step tmux-start 120
  status=0
  LANG=C.UTF-8 /usr/bin/tmux -S /tmp/tmux-check -f /dev/null new-session -d true >/tmp/tmux.log 2>&1 ||
    status=$?
  echo "@@ tmux $status $(b64 </tmp/tmux.log)"
  # Each file gets a tmpfs of its own for its temporary folders, so that
  # what one leaves takes no room from the next.
  mkdir -p /e2e-tmp /e2e-logs
  while read -r module; do
    step "e2e-$module" 960
    mount -t tmpfs -o size=50% e2e /e2e-tmp
    started=$(guest_tool now)
    status=0
    (cd /src/tests/e2e && exec env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/e2e-tmp TERM=xterm \
      LANG=C.UTF-8 TMPDIR=/e2e-tmp VARNOCK_BIN=/bin/varnock VARNOCK_SOURCE_DIR=/src \
      VARNOCK_BUILD_TEXTS=/e2e/build_texts.json \
      PYTHONDONTWRITEBYTECODE=1 timeout 900 python3 /e2e/guest_e2e.py "$module" /e2e/left_out.json) \
      >"/e2e-logs/$module" 2>&1 || status=$?
    umount /e2e-tmp
    echo "@@ e2e $module $status $(($(guest_tool now) - started)) $(grep -E '^(Ran |OK|FAILED|left out here)' "/e2e-logs/$module" | b64)"
    [ "$status" -eq 0 ] || echo "@@ e2e-log $module $(tail -n 80 "/e2e-logs/$module" | b64)"
  done </e2e/modules
fi

step power-off 60
echo "@@ guest-end"
sync
if [ "$(option end)" = reboot ]; then
  reboot -f
else
  poweroff -f
fi
sleep 60
