#!/bin/sh
# Runs a command inside a private D-Bus session with a throw-away GNOME Keyring, so that tests meet a
# real Secret Service without touching the user's own keyrings or session.
#   run-in-session.sh unlocked <command...>   keyring unlocked (its login collection created with a password)
#   run-in-session.sh locked <command...>     keyring daemon running, no unlocked collection, no prompter
# The command learns which through BRENLOW_TEST_SESSION. Missing tools are an error, not a skip.
set -eu
kind=${1:?usage: run-in-session.sh unlocked|locked command...}
shift
case "$kind" in unlocked | locked) ;; *) echo "run-in-session.sh: unknown session kind '$kind'" >&2; exit 2 ;; esac
for tool in dbus-run-session gnome-keyring-daemon; do
    command -v "$tool" >/dev/null || { echo "run-in-session.sh: $tool is missing (Debian packages dbus, gnome-keyring)" >&2; exit 2; }
done

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT INT TERM
mkdir -m 700 "$home/run"
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_CACHE_HOME="$home/cache"
export XDG_RUNTIME_DIR="$home/run" BRENLOW_TEST_SESSION="$kind"
# No display: an unlock prompt must fail at once instead of waiting for a person.
unset DISPLAY WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS

if [ "$kind" = unlocked ]; then
    dbus-run-session -- sh -c 'eval "$(printf pw | gnome-keyring-daemon --unlock --components=secrets)"; exec "$@"' sh "$@"
else
    dbus-run-session -- sh -c 'eval "$(gnome-keyring-daemon --start --components=secrets)"; exec "$@"' sh "$@"
fi
