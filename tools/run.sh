#!/usr/bin/env bash
# Runs Kelo from the current folder.
set -euo pipefail
build=${1:-build}
exec "$build/kelo86" -h
