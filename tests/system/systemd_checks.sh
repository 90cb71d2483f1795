#!/bin/sh
# The package under a booted Debian with systemd as PID 1, run as a sysop
# runs it, through systemctl and the journal (run_guests.py boots it):
#
#   systemd_checks.sh FOLDER
#
# FOLDER holds varnock.deb (the package), upgrade.deb (the same with a
# higher version and a changed service unit), failure.txt (the line
# this machine's build writes for a board without config.dat), and the
# guide's varnock-publish script and publish.conf drop-in. Each check
# writes "@@ check NAME ok" or "@@ check NAME failed DETAIL(base64)", a
# check that cannot run here "@@ skip NAME WHY(base64)"; each step first
# "@@ step NAME SECONDS", the host's deadline for it.
set -u
exec >/dev/ttyS0 2>&1
given=$1
export SYSTEMD_PAGER='' SYSTEMD_COLORS=0 LC_ALL=C.UTF-8

b64() { base64 | tr -d '\n'; }
step() { echo "@@ step $1 $2"; }
ok() { echo "@@ check $1 ok"; }
failed() { echo "@@ check $1 failed $(printf '%s' "$2" | b64)"; }
skip() { echo "@@ skip $1 $(printf '%s' "$2" | b64)"; }
# check NAME DETAIL COMMAND...: ok when COMMAND succeeds, else failed with DETAIL.
check() {
  name=$1 detail=$2
  shift 2
  if "$@"; then ok "$name"; else failed "$name" "$detail"; fi
}
# Waits up to $1 seconds for the command that follows to succeed.
within() {
  left=$1
  shift
  until "$@"; do
    left=$((left - 1))
    [ "$left" -gt 0 ] || return 1
    sleep 1
  done
}
no_warning() { ! printf '%s' "$1" | grep -qi -e warning -e 'changed on disk'; }
has_line() { printf '%s\n' "$1" | grep -qxF "$2"; }
lacks() { ! printf '%s' "$1" | grep -qF "$2"; }
# The unit $1 as systemd holds it is the one on disk, and nothing in $2
# (what a systemctl command said) tells otherwise.
reloaded() { [ "$(systemctl show -P NeedDaemonReload "$1")" = no ] && lacks "$2" "changed on disk"; }
instance() { systemd-escape --path "$1"; }
# The unit's result and main status after its last run, as "result status".
outcome() { echo "$(systemctl show -P Result "$1") $(systemctl show -P ExecMainStatus "$1")"; }
owner() { stat -c %U "$1"; }
# The folder of the units as the package names it (on a merged /usr,
# /lib/systemd/system is the same folder, yet not to dpkg).
unit_dir() { dpkg -L varnock | sed -n 's|/varnock@\.service$||p'; }

echo "@@ kernel $(uname -r) $(uname -m)"
echo "@@ systemd $(systemctl --version | head -n 1)"
echo "@@ pid1 $(cat /proc/1/comm)"
echo "@@ release $(sed -n 's/^PRETTY_NAME=//p' /etc/os-release | tr -d '"')"

step install 120
out=$(dpkg -i "$given/varnock.deb" 2>&1)
check install "dpkg -i: $out" [ -x /usr/bin/varnock ]
check install-no-warning "dpkg -i warns: $out" no_warning "$out"
dir=$(unit_dir)
echo "@@ unit-dir $dir"
check units-where-systemd-keeps-them "the package puts the units in ${dir:-no folder}, not /usr/lib/systemd/system" \
  [ "$dir" = /usr/lib/systemd/system ]

# Two boards, each of an account of its own, with the shipped example.
step boards 60
for board in one two; do
  useradd --system --no-create-home --home-dir "/srv/bbs/$board" "bbs$board"
  mkdir -p "/srv/bbs/$board"
  cp /usr/share/doc/varnock/examples/files.bbs /usr/share/doc/varnock/examples/config.dat "/srv/bbs/$board/"
  chown -R "bbs$board:bbs$board" "/srv/bbs/$board"
done
one=$(instance /srv/bbs/one)
two=$(instance /srv/bbs/two)

# Board one: the timer as shipped (03:15) enabled, its service started as
# the timer would. Board two: its timer, with a drop-in that fires it two
# seconds after it starts, runs the service itself.
step timers 120
mkdir -p "/etc/systemd/system/varnock@$two.timer.d"
printf '[Timer]\nOnCalendar=\nOnActiveSec=2\nAccuracySec=1s\n' >"/etc/systemd/system/varnock@$two.timer.d/soon.conf"
systemctl daemon-reload
out=$(systemctl enable --now "varnock@$one.timer" "varnock@$two.timer" 2>&1)
check timers-enabled "systemctl enable --now: $out" systemctl -q is-enabled "varnock@$one.timer" "varnock@$two.timer"
listed=$(systemctl list-timers --all --no-legend 'varnock@*')
check timer-at-03:15 "list-timers: $listed" \
  sh -c "systemctl show -P NextElapseUSecRealtime 'varnock@$one.timer' | grep -q '03:15:00'"
out=$(systemctl start "varnock@$one.service" 2>&1)
check service-runs "board one: $out $(outcome "varnock@$one.service")" [ "$(outcome "varnock@$one.service")" = "success 0" ]
check page-of-the-account "board one's page: $(ls -l /srv/bbs/one)" [ "$(owner /srv/bbs/one/files.htm 2>&1)" = bbsone ]
check timer-runs-service "board two's page: $(ls -l /srv/bbs/two); $(journalctl -q -u "varnock@$two.service" -o cat)" \
  within 60 sh -c "[ -f /srv/bbs/two/files.htm ] && [ \"\$(systemctl show -P Result 'varnock@$two.service')\" = success ]"
check timer-page-of-the-account "board two's page: $(ls -l /srv/bbs/two)" [ "$(owner /srv/bbs/two/files.htm 2>&1)" = bbstwo ]
rm -r "/etc/systemd/system/varnock@$two.timer.d"
systemctl daemon-reload

# The path unit: a change to the listing gives a new page within seconds.
step path-unit 120
if [ -n "$dir" ] && [ -f "$dir/varnock@.path" ]; then
  out=$(systemctl enable --now "varnock@$one.path" 2>&1)
  check path-enabled "systemctl enable --now varnock@$one.path: $out" systemctl -q is-active "varnock@$one.path"
  # As an upload processor adds a line: before the listing's end mark.
  # shellcheck disable=SC2016 # the account's shell expands it
  runuser -u bbsone -- sh -c 'cd /srv/bbs/one && listing=$(tr -d "\032" <files.bbs) &&
    printf "%s\nNEWFILE.ZIP  uploaded today\r\n\032" "$listing" >files.bbs'
  check path-new-page "the page after the upload: $(grep -c NEWFILE /srv/bbs/one/files.htm); \
$(journalctl -q -u "varnock@$one.service" -o cat | tail -n 5)" within 30 grep -q NEWFILE.ZIP /srv/bbs/one/files.htm
  systemctl disable --now "varnock@$one.path" >/dev/null 2>&1
else
  skip path-unit "the package has no varnock@.path"
fi

# A failed night: the unit failed with the error number as its status,
# and the program's line in the journal.
step failed-night 60
mv /srv/bbs/one/config.dat /srv/bbs/one/config.dat.away
systemctl start "varnock@$one.service" >/dev/null 2>&1
want=$(cat "$given/failure.txt")
check failed-night-unit-failed "is-failed: $(systemctl is-failed "varnock@$one.service"), $(outcome "varnock@$one.service")" \
  [ "$(systemctl is-failed "varnock@$one.service")" = failed ]
check failed-night-status "the status: $(outcome "varnock@$one.service"), the line: $want" \
  [ "$(systemctl show -P ExecMainStatus "varnock@$one.service")" = "$(echo "$want" | sed -n 's/^varnock: Error \([0-9]*\) .*/\1/p')" ]
journal=$(journalctl -q -u "varnock@$one.service" -o cat)
check failed-night-journal "want the line \"$want\" in the journal: $journal" \
  has_line "$journal" "$want"
mv /srv/bbs/one/config.dat.away /srv/bbs/one/config.dat
systemctl reset-failed "varnock@$one.service"

# The README's drop-ins. User=: the run is the account's, which may not
# write a page root left there.
step drop-in-user 60
mkdir -p "/etc/systemd/system/varnock@$one.service.d"
printf '[Service]\nUser=bbsone\n' >"/etc/systemd/system/varnock@$one.service.d/user.conf"
systemctl daemon-reload
rm -f /srv/bbs/one/files.htm
systemctl start "varnock@$one.service" >/dev/null 2>&1
check drop-in-user-runs "$(outcome "varnock@$one.service"); $(ls -l /srv/bbs/one)" \
  [ "$(outcome "varnock@$one.service") $(owner /srv/bbs/one/files.htm 2>&1)" = "success 0 bbsone" ]
rm /srv/bbs/one/files.htm && : >/srv/bbs/one/files.htm && chmod 644 /srv/bbs/one/files.htm
systemctl start "varnock@$one.service" >/dev/null 2>&1
check drop-in-user-not-root "a root's page in the folder was written: $(outcome "varnock@$one.service")" \
  [ "$(systemctl is-failed "varnock@$one.service")" = failed ]
systemctl reset-failed "varnock@$one.service"
rm "/etc/systemd/system/varnock@$one.service.d/user.conf"
chown bbsone:bbsone /srv/bbs/one/files.htm

# Keeping the old page: the guide's publisher and drop-in, as pasted; a
# copy published only after a run that succeeded.
step drop-in-publish 60
install -m 755 "$given/varnock-publish" /usr/local/bin/varnock-publish
web=$(sed -n 's/^ReadWritePaths=//p' "$given/publish.conf")
mkdir -p "$web"
cp "$given/publish.conf" "/etc/systemd/system/varnock@$one.service.d/publish.conf"
systemctl daemon-reload
systemctl start "varnock@$one.service" >/dev/null 2>&1
published=$(sha256sum "$web/files.htm" 2>&1)
check drop-in-publish-good-night "$(outcome "varnock@$one.service"); $published" \
  sh -c "[ \"\$(systemctl show -P Result varnock@$one.service)\" = success ] && grep -q \"Example Board\" $web/files.htm"
mv /srv/bbs/one/config.dat /srv/bbs/one/config.dat.away
systemctl start "varnock@$one.service" >/dev/null 2>&1
check drop-in-publish-bad-night "after a failed night ($(outcome "varnock@$one.service")): $(sha256sum "$web/files.htm" 2>&1), before: $published" \
  [ "$(systemctl is-failed "varnock@$one.service") $(sha256sum "$web/files.htm" 2>&1)" = "failed $published" ]
mv /srv/bbs/one/config.dat.away /srv/bbs/one/config.dat
systemctl reset-failed "varnock@$one.service"
rm -r "/etc/systemd/system/varnock@$one.service.d"
systemctl daemon-reload

# A link the board's account planted as the page, to a file of root's in
# the folder the unit may write: the root run refuses it.
step planted-link 60
printf 'root only\n' >/srv/bbs/two/root.txt
chmod 600 /srv/bbs/two/root.txt
rm /srv/bbs/two/files.htm
runuser -u bbstwo -- ln -s root.txt /srv/bbs/two/files.htm
systemctl start "varnock@$two.service" >/dev/null 2>&1
check planted-link-refused "$(outcome "varnock@$two.service"); root.txt: $(head -c 200 /srv/bbs/two/root.txt)" \
  [ "$(systemctl is-failed "varnock@$two.service") $(cat /srv/bbs/two/root.txt)" = "failed root only" ]
echo "@@ planted-link-journal $(journalctl -q -u "varnock@$two.service" -o cat | grep '^varnock:' | tail -n 1 | b64)"
rm /srv/bbs/two/files.htm /srv/bbs/two/root.txt
systemctl reset-failed "varnock@$two.service"

# The sandbox as systemd itself scores the unit, loaded in the running
# manager.
step security 60
report=$(systemd-analyze security --no-pager "varnock@$one.service" 2>&1)
score=$(printf '%s\n' "$report" | sed -n 's/.*Overall exposure level for .*: \([0-9.]*\).*/\1/p')
echo "@@ security $score"
check security-at-most-2.5 "$(printf '%s\n' "$report" | tail -n 3)" \
  awk -v s="$score" 'BEGIN { exit !(s != "" && s + 0 <= 2.5) }'

# A reinstall and an upgrade keep the enabled timers, and the upgrade's
# changed units are the ones systemd runs: the timers are loaded, being
# active, so a manager not told to reload would still hold the old ones.
step upgrade 180
out=$(dpkg -i "$given/varnock.deb" 2>&1)
check reinstall-no-warning "dpkg -i again: $out" no_warning "$out"
check reinstall-keeps-timers "$(systemctl is-enabled "varnock@$one.timer" "varnock@$two.timer" 2>&1)" \
  systemctl -q is-active "varnock@$one.timer" "varnock@$two.timer"
out=$(dpkg -i "$given/upgrade.deb" 2>&1)
check upgrade-no-warning "dpkg -i of the upgrade: $out" no_warning "$out"
check upgrade-keeps-timers "$(systemctl is-enabled "varnock@$one.timer" "varnock@$two.timer" 2>&1)" \
  sh -c "systemctl -q is-enabled 'varnock@$one.timer' 'varnock@$two.timer' && \
systemctl -q is-active 'varnock@$one.timer' 'varnock@$two.timer'"
out=$(systemctl start "varnock@$one.service" 2>&1)
check upgrade-reloaded "NeedDaemonReload of the timer: $(systemctl show -P NeedDaemonReload "varnock@$one.timer"); \
of the service: $(systemctl show -P NeedDaemonReload "varnock@$one.service"); $out" \
  reloaded "varnock@$one.timer" "$out"

# Removal: no warning, no unit left, and systemd has forgotten them.
step remove 180
out=$(dpkg -r varnock 2>&1)
check remove-no-warning "dpkg -r: $out" no_warning "$out"
left=$(ls -d /lib/systemd/system/varnock@* /usr/lib/systemd/system/varnock@* \
  /etc/systemd/system/*.wants/varnock@* 2>/dev/null)
check remove-units-gone "left: $left" [ -z "$left" ]
listed=$(systemctl list-timers --all --no-legend 'varnock@*' 2>&1; systemctl list-unit-files --no-legend 'varnock@*' 2>&1)
check remove-reloaded "systemd still lists: $listed" lacks "$listed" varnock@
# With no file of the sysop's to keep, a removal is a purge already.
out=
if dpkg-query -W -f '${Status}' varnock 2>/dev/null | grep -q config-files; then
  out=$(dpkg -P varnock 2>&1)
fi
stamps=$(ls /var/lib/systemd/timers/stamp-varnock@* 2>/dev/null)
check purge-stamps-gone "dpkg -P: $out; left: $stamps" [ -z "$stamps" ]

step power-off 120
echo "@@ guest-end"
