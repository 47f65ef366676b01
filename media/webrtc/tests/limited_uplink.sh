#!/bin/sh
# Runs the given test binary in a network namespace where only loopback is up and tells it so
# (PLOXA_UPLINK_NAMESPACE), so that the tests that shape the namespace's loopback with tc run
# there and nowhere else. Exits 77 (skipped) where a namespace or tc's htb is not available.
set -eu
binary=$1
shift
if ! unshare --net sh -c 'ip link set lo up && tc qdisc add dev lo root handle 1: htb' \
    2>/dev/null; then
  echo "limited_uplink: cannot make a network namespace with tc's htb here (needs root and iproute2)"
  exit 77
fi
exec unshare --net sh -c 'ip link set lo up && PLOXA_UPLINK_NAMESPACE=1 exec "$0" "$@"' \
  "$binary" "$@"
