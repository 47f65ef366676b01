#!/bin/sh
# Runs the given test binary in a network namespace whose one interface besides loopback holds
# a link-local address (169.254.7.7) and a private one (10.77.0.1), so a test can see which of
# them the ICE agent gathers; nothing leaves the namespace. Exits 77 (skipped) where namespaces
# cannot be made.
set -eu
binary=$1
shift
if ! unshare --net true 2>/dev/null; then
  echo "link_local_net: cannot make a network namespace here (needs root or user namespaces)"
  exit 77
fi
exec unshare --net sh -c '
  ip link set lo up &&
  ip link add ll0 type veth peer name ll1 &&
  ip addr add 169.254.7.7/16 dev ll0 &&
  ip addr add 10.77.0.1/24 dev ll0 &&
  ip link set ll0 up && ip link set ll1 up &&
  exec "$0" "$@"' "$binary" "$@"
