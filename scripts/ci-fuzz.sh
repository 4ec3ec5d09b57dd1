#!/usr/bin/env bash
# CI: each fuzz target for a bounded time (QX_FUZZ_SECONDS, default 60 s) from the seed corpus,
# growing a corpus that is thrown away afterwards; fails on any finding.
set -euo pipefail
cd "$(dirname "$0")/.."
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
bash scripts/fuzz.sh -t "${QX_FUZZ_SECONDS:-60}" -c "$corpus"
