# Sourced by ./run demo and the shell tests, which start sorvexfs-searchd with
# --listen 127.0.0.1:0 so that it takes a free port.
#
# searchd_port LOG PID: the port the service writing its standard error to LOG
# serves at, once it says so; empty when process PID ends or 10 s pass first.
searchd_port() {
	local log=$1 pid=$2 port=""
	for _ in $(seq 100); do
		port=$(sed -n 's|.* at http://127\.0\.0\.1:\([0-9]*\)/$|\1|p' "$log")
		[ -z "$port" ] && kill -0 "$pid" 2>/dev/null || break
		sleep 0.1
	done
	echo "$port"
}
