# Sourced by the test scripts. yat_web's fixed instance port, 47653, lies in
# Linux's range of ephemeral ports, so a connection or listener of a test
# running beside yat_web's tests can be given it and hold it for a while.
# Where this may (root, /proc/sys writable), the kernel is told to keep it out
# of that range; elsewhere the tests wait for the port as before.
reserve_test_port() {
  local file=/proc/sys/net/ipv4/ip_local_reserved_ports port=$1 now item
  [ -w "$file" ] || return 0
  now=$(cat "$file")
  for item in ${now//,/ }; do
    if (( port >= ${item%-*} && port <= ${item#*-} )); then return 0; fi
  done
  if echo "${now:+$now,}$port" > "$file" 2>/dev/null; then
    echo "reserved port $port (kept out of the ephemeral range)"
  fi
}
reserve_test_port 47653
