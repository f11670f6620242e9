#!/usr/bin/env bash
# Takes docs/screenshot.png: the main window playing a station, from the real
# program on an X server of its own (Xvfb with openbox), with a PulseAudio
# null sink, the fake directory and a local ICY station (no traffic leaves
# the machine). Needs the test packages: ./scripts/install-deps.sh --test
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset dev >/dev/null
cmake --build build/dev -j "$(nproc)" --target q-tavora-testhost q-tavora-screenshot
./build/dev/tests/q-tavora-screenshot ./build/dev/tests/q-tavora-testhost docs/screenshot.png
