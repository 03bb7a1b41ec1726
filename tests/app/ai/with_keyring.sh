#!/bin/sh
# Runs a test program on a session bus of its own with an unlocked keyring (the Secret Service
# of gnome-keyring), in a home folder of its own that is removed afterwards.
set -eu
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
HOME=$home XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config XDG_RUNTIME_DIR=$home/run \
  dbus-run-session -- sh -c '
    printf test-password | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    TIDEWELL_KEYRING_TEST=1 "$@"' sh "$@"
