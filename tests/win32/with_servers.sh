#!/usr/bin/env bash
# Runs a command with three loopback servers beside it (tests/win32/loopback_server.py):
# plain HTTP, HTTPS with the test CA's server certificate and HTTPS with a self-signed one.
# Their addresses reach the command as VORLENTIX_TEST_HTTP, VORLENTIX_TEST_HTTPS and
# VORLENTIX_TEST_HTTPS_UNTRUSTED, the served folder as VORLENTIX_TEST_SERVED (served files
# may be put there), the test CA as VORLENTIX_TEST_CA.
#   with_servers.sh <command> [arguments...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
data=$(cd "$here/../data/online" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vorlentix-servers.XXXXXX")
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/served"

start() { # name [tls options]
  local name=$1
  shift
  python3 "$here/loopback_server.py" --root "$work/served" --port-file "$work/$name.port" "$@" &
  pids+=($!)
}
start http
start https --cert "$data/server.crt" --key "$data/server.key"
start untrusted --cert "$data/untrusted.crt" --key "$data/untrusted.key"
for name in http https untrusted; do
  for _ in $(seq 100); do [ -f "$work/$name.port" ] && break; sleep 0.05; done
  [ -f "$work/$name.port" ] || { echo "loopback server $name did not start" >&2; exit 1; }
done

export VORLENTIX_TEST_HTTP="http://127.0.0.1:$(cat "$work/http.port")"
export VORLENTIX_TEST_HTTPS="https://localhost:$(cat "$work/https.port")"
export VORLENTIX_TEST_HTTPS_UNTRUSTED="https://localhost:$(cat "$work/untrusted.port")"
export VORLENTIX_TEST_SERVED="$work/served"
export VORLENTIX_TEST_CA="$data/ca.crt"
"$@"
