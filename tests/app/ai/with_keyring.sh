#!/bin/sh
# Runs a test program on a session bus of its own with an unlocked keyring (the Secret Service
# of gnome-keyring), in a home folder of its own that is removed afterwards.
#
# gnome-keyring-daemon leaves its starter at once and outlives the bus: the first one, those the
# bus starts when a test has ended the last, and those a test starts with --replace. Each has the
# run's home folder in its environment, which is how they are found and ended when the run ends,
# whichever way it ends.
set -eu
home=$(mktemp -d)

# The keyring daemons of this run: those whose environment names its home folder.
daemons() {
  for pid in $(pgrep gnome-keyring 2>/dev/null); do
    if { tr '\0' '\n' < "/proc/$pid/environ"; } 2>/dev/null | grep -qxF "HOME=$home"; then
      echo "$pid"
    fi
  done
}

# Ends them and waits until they are gone (a daemon writing into the home folder while it is
# removed would leave it behind); the bound only keeps a daemon that ignores SIGTERM from
# holding the run up, and it is killed then.
end_daemons() {
  left=$(daemons)
  [ -n "$left" ] || return 0
  kill $left 2>/dev/null || true
  tries=0
  while [ -n "$(daemons)" ] && [ "$tries" -lt 200 ]; do
    sleep 0.05
    tries=$((tries + 1))
  done
  left=$(daemons)
  if [ -n "$left" ]; then kill -9 $left 2>/dev/null || true; fi
}

finish() {
  end_daemons
  rm -rf "$home"
}
trap finish EXIT
# A test run stopped by a signal ends through the EXIT trap too.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -m 700 "$home/run"
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run \
  dbus-run-session -- sh -c '
    printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    TIDEWELL_KEYRING_TEST=1 "$@"' sh "$@"
