#!/bin/sh
# Runs the given test binary in a network namespace where only loopback is up, so nothing it
# does can reach another interface. Exits 77 (skipped) where namespaces cannot be made.
set -eu
binary=$1
shift
if ! unshare --net true 2>/dev/null; then
  echo "loopback_only: cannot make a network namespace here (needs root or user namespaces)"
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && exec "$0" "$@"' "$binary" "$@"
