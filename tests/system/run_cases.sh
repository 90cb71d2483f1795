#!/bin/sh
# Runs every case of a case folder with the program named varnock on PATH
# and writes what happened, one "@@" line a fact, on standard output. The
# same script runs on this machine with its own build, to learn what each
# case must give, and inside each guest, on its kernel, busybox's sh, with
# the guest's program; run_guests.py compares the two.
#
#   run_cases.sh CASES WORK here|guest
#
# Each folder of CASES is one case: board/ (the files the board starts
# with, copied to a fresh folder under WORK), and optionally setup (shell
# commands run in the board first), tz (the TZ of the run), args (the
# program's arguments, one a line), user (the user id to run as), clock
# (seconds since 1970 to set the clock to first, in a guest only: a
# guest's clock is its own to set) and expected.htm (the page this machine
# made, to show the difference when the page is not the same). Here, each
# page is kept as WORK/pages/CASE.
set -u

cases=$1
work=$2
where=$3
mkdir -p "$work/pages"

# A file's bytes as one line of base64 (empty for no bytes).
b64() { base64 "$@" | tr -d '\n'; }
sha() { sha256sum | cut -d ' ' -f 1; }

for dir in "$cases"/*/; do
  dir=${dir%/}
  name=${dir##*/}
  board=$work/$name
  out=$work/$name.out
  rm -rf "$board" "$out"
  # The host gives each case a deadline of its own.
  echo "@@ step case-$name 300"
  mkdir -p "$board" "$out"
  cp -R "$dir/board/." "$board/"
  if [ -f "$dir/setup" ]; then
    # shellcheck disable=SC1091 # each case's own commands
    (cd "$board" && . "$dir/setup") >"$out/setup" 2>&1 || echo "@@ setup-failed $name $(b64 "$out/setup")"
  fi
  tz=UTC0
  [ -f "$dir/tz" ] && tz=$(cat "$dir/tz")
  set --
  if [ -f "$dir/args" ]; then
    while IFS= read -r argument; do set -- "$@" "$argument"; done <"$dir/args"
  fi
  if [ -f "$dir/user" ]; then
    set -- guest_tool as "$(cat "$dir/user")" varnock "$@"
  else
    set -- varnock "$@"
  fi
  moved=
  if [ "$where" = guest ] && [ -f "$dir/clock" ]; then
    moved=$(guest_tool now)
    guest_tool set "$(cat "$dir/clock")"
  fi
  before=$(guest_tool now)
  status=0
  (cd "$board" && exec env -i TZ="$tz" PATH="$PATH" timeout 120 "$@" </dev/null >"$out/stdout" 2>"$out/stderr") ||
    status=$?
  after=$(guest_tool now)
  if [ -n "$moved" ]; then
    # The clock back where it would be, and the files the run touched
    # given times of now.
    guest_tool set $((moved + after - before))
    guest_tool settle "$board" "$out"
  fi

  page=$board/files.htm
  if [ -L "$page" ]; then
    kind="link"
  elif [ -d "$page" ]; then
    kind="folder"
  elif [ -f "$page" ]; then
    kind="file"
  elif [ -e "$page" ]; then
    kind="other"
  else
    kind="none"
  fi
  echo "@@ case $name"
  echo "@@ status $status"
  echo "@@ stdout $(b64 "$out/stdout")"
  echo "@@ stderr $(b64 "$out/stderr")"
  echo "@@ clock $before $after"
  if [ "$kind" = file ]; then
    # The whole page, the page but its last line (which holds the clock),
    # and that last line.
    head_sha=$(guest_tool but-last-line "$page" | sha)
    [ "$where" = here ] && cp "$page" "$work/pages/$name"
    echo "@@ page file $(sha <"$page") $head_sha $(tail -n 1 "$page" | b64)"
    if [ -f "$dir/expected.htm" ] && [ "$(guest_tool but-last-line "$dir/expected.htm" | sha)" != "$head_sha" ]; then
      echo "@@ diff $(diff "$dir/expected.htm" "$page" | head -n 40 | b64)"
    fi
  else
    echo "@@ page $kind"
  fi
  echo "@@ end $name"
  rm -rf "$board" "$out"
done
