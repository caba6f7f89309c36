#!/usr/bin/env bash
# Runs a command inside a private desktop made for the tests, and tears it down afterwards:
#   - a private D-Bus session bus with gnome-keyring's Secret Service, unlocked;
#   - Xvfb (with XTEST) and the openbox window manager, plus a tray host (trayer);
#   - a PulseAudio server whose default source is a pipe: tests write audio into
#     $ZUVO_TEST_MIC and the program records it as if spoken.
# Usage: scripts/test-env.sh COMMAND [ARG...]
# ZUVO_TEST_XVFB_ARGS adds Xvfb arguments (for example "-extension XTEST").
set -euo pipefail

if [ -z "${ZUVO_TEST_ENV_BUS:-}" ]; then
  export ZUVO_TEST_ENV_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

root=$(mktemp -d /tmp/zuvo-test-env.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$root"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR="$root/run" XDG_DATA_HOME="$root/data" XDG_CONFIG_HOME="$root/config"
export XDG_CACHE_HOME="$root/cache" HOME="$root/home"
mkdir -p -m700 "$XDG_RUNTIME_DIR" && mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_CACHE_HOME" "$HOME"
export GGML_NO_BACKTRACE=1

# Secret Service: the daemon must not see a display, or it may ask for a password in a window.
keyring_env=$(env -u DISPLAY sh -c 'printf %s "zuvo-test" | gnome-keyring-daemon --unlock --components=secrets')
eval "$(printf '%s\n' "$keyring_env" | sed -n 's/^\([A-Z_]*\)=\(.*\)$/export \1="\2"/p')"

# X11 display. The server picks a free display number and writes it, then a newline, to
# fd 5 once it listens. Those are two writes, so the number goes to a file, read once the line
# is whole: a read with a timeout on a pipe can take the digits alone and lose them. A server
# that ends before naming a display is started again, its log shown each time, so a clash
# with a server starting or ending at the same moment does not end the run.
display=""
for attempt in 1 2 3 4 5; do
  : >"$root/display"
  Xvfb -displayfd 5 -screen 0 1920x1080x24 -nolisten tcp +extension XTEST ${ZUVO_TEST_XVFB_ARGS:-} \
    5>"$root/display" >"$root/xvfb.log" 2>&1 &
  xvfb=$!
  pids+=("$xvfb")
  # A loaded machine can take many seconds to bring the server up.
  for _ in $(seq 1 900); do
    if read -r line <"$root/display"; then display=$line; break; fi
    kill -0 "$xvfb" 2>/dev/null || break
    sleep 0.1
  done
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null && break  # alive but silent: no second server beside it
  wait "$xvfb" || true
  unset 'pids[-1]'
  echo "test-env: Xvfb ended before naming a display (attempt $attempt)" >&2
  cat "$root/xvfb.log" >&2
done
[ -n "$display" ] || { echo "test-env: Xvfb did not start" >&2; cat "$root/xvfb.log" >&2; exit 1; }
export DISPLAY=":$display"
# The private display is an X11 session, whatever session the tests were started from.
unset WAYLAND_DISPLAY
export XDG_SESSION_TYPE=x11
openbox --sm-disable >"$root/openbox.log" 2>&1 &
pids+=($!)
managed=""
# As long as the X server may take on a loaded machine.
for _ in $(seq 1 900); do
  # The whole answer is read before it is matched (no reader that stops early under pipefail).
  case "$(xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null || true)" in *'window id'*) managed=1 && break ;; esac
  kill -0 "${pids[-1]}" 2>/dev/null || break
  sleep 0.1
done
# Without the window manager every desktop test would fail on focus alone: say so once here.
if [ -z "$managed" ] || ! kill -0 "${pids[-1]}" 2>/dev/null; then
  echo "test-env: openbox did not start on $DISPLAY" >&2
  cat "$root/openbox.log" >&2
  exit 1
fi
trayer --edge top --align right --widthtype pixel --width 200 --height 24 >"$root/trayer.log" 2>&1 &
pids+=($!)

# Audio: a sound server with a pipe as the microphone and a null sink as the speakers.
pulse="$XDG_RUNTIME_DIR/pulse"
mkdir -p -m700 "$pulse"
export ZUVO_TEST_MIC="$pulse/mic.fifo"
pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
  --load="module-native-protocol-unix socket=$pulse/native auth-anonymous=1" \
  --load="module-null-sink sink_name=spk rate=48000 channels=1" \
  --load="module-pipe-source source_name=fifo_mic file=$ZUVO_TEST_MIC format=s16le rate=48000 channels=1" \
  >"$root/pulse.log" 2>&1 &
pids+=($!)
export PULSE_SERVER="unix:$pulse/native"
for _ in $(seq 1 400); do pactl info >/dev/null 2>&1 && break; sleep 0.05; done
pactl set-default-source fifo_mic >/dev/null 2>&1 || { echo "test-env: PulseAudio did not start" >&2; cat "$root/pulse.log" >&2; exit 1; }
pactl set-default-sink spk >/dev/null 2>&1 || true

set +e
"$@"
rc=$?
set -e
exit $rc
