#!/usr/bin/env bash
# The node's lock rules, proved at compile time: every node source compiled by
# clang with -Wthread-safety -Werror (syntax only). A sample that breaks a rule
# on purpose must fail the same check, so a mark that stopped meaning anything
# (the macros emptied, the warning gone) is noticed too.
set -euo pipefail
source_dir="$1"
clang="${2:-clang++}"
if ! command -v "$clang" >/dev/null 2>&1; then
  echo "clang++ is needed to check the node's lock rules (scripts/bootstrap installs it)" >&2
  exit 1
fi
cd "$source_dir"
check() { "$clang" -std=c++20 -fsyntax-only -Wthread-safety -Wthread-safety-beta -Werror -I. "$@"; }
export -f check
export clang
ls node/*.cpp | xargs -P "$(nproc)" -I{} bash -c 'check "$1"' _ {}
if check tests/node/thread_safety_violation.cpp 2>/dev/null; then
  echo "a read of a guarded member without its lock passed the check" >&2
  exit 1
fi
echo "node lock rules hold"
