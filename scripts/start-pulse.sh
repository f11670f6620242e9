#!/usr/bin/env bash
# Starts a private PulseAudio daemon with a null sink for tests and benchmarks.
# Usage: source scripts/start-pulse.sh   (exports PULSE_SERVER, sets PA_PID)
# Stop it with: kill "$PA_PID"
PA_DIR=$(mktemp -d /tmp/qtavora-pa.XXXXXX)
mkdir -p "$PA_DIR/xdg" "$PA_DIR/home"
chmod 700 "$PA_DIR/xdg"
cat > "$PA_DIR/ci.pa" <<PA
load-module module-native-protocol-unix socket=$PA_DIR/native auth-anonymous=1
load-module module-null-sink sink_name=nullsink rate=44100 channels=2
set-default-sink nullsink
PA
HOME="$PA_DIR/home" XDG_RUNTIME_DIR="$PA_DIR/xdg" pulseaudio --daemonize=no -n -F "$PA_DIR/ci.pa" \
  --exit-idle-time=-1 --use-pid-file=no --log-target=file:"$PA_DIR/pa.log" &
PA_PID=$!
export PULSE_SERVER="unix:$PA_DIR/native"
for _ in $(seq 1 200); do
  pactl info >/dev/null 2>&1 && break
  sleep 0.05
done
pactl info >/dev/null 2>&1 || { echo "start-pulse: PulseAudio did not come up, see $PA_DIR/pa.log" >&2; }
