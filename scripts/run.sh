#!/usr/bin/env bash
# Installs what is missing, builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQTAVORA_TESTS=OFF -DQTAVORA_BENCH=OFF
cmake --build build -j "$(nproc)" --target q-tavora
exec ./build/q-tavora
