# Test hosts in network namespaces of our own, for the cross-host test and
# the shard benchmark (sourced by both; needs root, iproute2, nftables and,
# for delays, vde2). One namespace is the network, holding a bridge; each
# host is a namespace with one link, eth0, to that bridge, at 10.77.0.N/24.
# A host is cut off with an nftables table of its own that drops all but
# loopback, and brought back by removing it; a delay goes on a host's link
# through a vde_switch hub and a wirefilter between the link and the bridge
# (this kernel has no netem), both ways. Every process started is recorded
# by its id and ended by hosts_teardown, which removes the namespaces too.
#
#   hosts_setup PREFIX HOST...   namespaces PREFIX-net and PREFIX-HOST
#   hosts_address HOST           its address
#   hosts_run HOST COMMAND...    runs COMMAND in the host's namespace
#   hosts_start HOST NAME COMMAND...  starts COMMAND there in a session of
#                                its own, output to $hosts_dir/NAME.log
#   hosts_stop NAME              ends that session's processes
#   hosts_delay HOST MS          adds MS milliseconds each way on its link
#   hosts_cut HOST / hosts_restore HOST
#   hosts_teardown

hosts_prefix=""
hosts_names=()
hosts_dir=""
hosts_groups=()   # sessions started (each its own process group), by leader id

hosts_address() {
	local i
	for i in "${!hosts_names[@]}"; do
		[ "${hosts_names[$i]}" = "$1" ] && { echo "10.77.0.$((i + 1))"; return 0; }
	done
	echo "hosts: no host $1" >&2
	return 1
}

# ip netns exec gives each command a mount namespace of its own, holding a copy
# of every FUSE mount on the machine; such a copy would keep a volume alive
# after its unmount, so the copies are let go before the command starts.
in_namespace() {
	local namespace=$1
	shift
	ip netns exec "$namespace" sh -c 'grep " fuse" /proc/self/mounts | cut -d" " -f2 |
		while read -r copy; do umount -l "$(printf "%b" "$copy")" 2>/dev/null; done
		exec "$@"' sh "$@"
}

hosts_run() {
	local host=$1
	shift
	in_namespace "$hosts_prefix-$host" "$@"
}

hosts_start() {
	local host=$1 name=$2 step
	shift 2
	rm -f "$hosts_dir/$name.pid"
	in_namespace "$hosts_prefix-$host" setsid -f sh -c 'echo $$ >"$0"; exec "$@"' \
		"$hosts_dir/$name.pid" "$@" </dev/null >"$hosts_dir/$name.log" 2>&1
	for ((step = 0; step < 50; step++)); do
		[ -s "$hosts_dir/$name.pid" ] && break
		sleep 0.1
	done
	hosts_groups+=("$(cat "$hosts_dir/$name.pid")")
}

hosts_stop() {
	local leader
	leader=$(cat "$hosts_dir/$1.pid")
	kill -- "-$leader" 2>/dev/null || true
	# Gone once no process of its group is left; a tenth of a second a look.
	local step
	for ((step = 0; step < 50; step++)); do
		kill -0 -- "-$leader" 2>/dev/null || return 0
		sleep 0.1
	done
}

hosts_setup() {
	hosts_prefix=$1
	shift
	hosts_names=("$@")
	hosts_dir=$(mktemp -d "/tmp/$hosts_prefix.XXXXXX")
	local net=$hosts_prefix-net host i
	ip netns add "$net"
	ip -n "$net" link set lo up
	ip -n "$net" link add br0 type bridge
	ip -n "$net" link set br0 up
	for i in "${!hosts_names[@]}"; do
		host=${hosts_names[$i]}
		ip netns add "$hosts_prefix-$host"
		ip -n "$hosts_prefix-$host" link set lo up
		ip -n "$net" link add "v$i" type veth peer name eth0 netns "$hosts_prefix-$host"
		ip -n "$net" link set "v$i" master br0 up
		ip -n "$hosts_prefix-$host" addr add "10.77.0.$((i + 1))/24" dev eth0
		ip -n "$hosts_prefix-$host" link set eth0 up
	done
}

hosts_delay() {
	local host=$1 ms=$2 net=$hosts_prefix-net i
	for i in "${!hosts_names[@]}"; do [ "${hosts_names[$i]}" = "$host" ] && break; done
	local sock=$hosts_dir/vde-$i
	ip -n "$net" link add "d$i" type bridge
	ip -n "$net" link set "d$i" up
	ip -n "$net" link set "v$i" master "d$i"
	ip -n "$net" tuntap add dev "a$i" mode tap
	ip -n "$net" tuntap add dev "b$i" mode tap
	ip -n "$net" link set "a$i" master "d$i" up
	ip -n "$net" link set "b$i" master br0 up
	in_namespace "$net" vde_switch --daemon --hub --tap "a$i" --sock "$sock" \
		--pidfile "$hosts_dir/switch-$i.pid" </dev/null >"$hosts_dir/switch-$i.log" 2>&1
	# wirefilter reads commands on its standard input and ends at its end.
	hosts_start net "filter-$i" sh -c 'sleep infinity | wirefilter -v "$0:tap://$1" -d "$2"' \
		"$sock" "b$i" "$ms"
}

hosts_cut() {
	hosts_run "$1" nft -f - <<-'RULES'
		table inet cut {
			chain in { type filter hook input priority 0; policy drop; iif lo accept; }
			chain out { type filter hook output priority 0; policy drop; oif lo accept; }
		}
	RULES
}

hosts_restore() {
	hosts_run "$1" nft delete table inet cut
}

hosts_teardown() {
	local group pidfile host
	for group in "${hosts_groups[@]}"; do kill -- "-$group" 2>/dev/null || true; done
	for pidfile in "$hosts_dir"/switch-*.pid; do
		[ -s "$pidfile" ] && kill "$(cat "$pidfile")" 2>/dev/null || true
	done
	for host in "${hosts_names[@]}"; do ip netns del "$hosts_prefix-$host" 2>/dev/null || true; done
	[ -n "$hosts_prefix" ] && ip netns del "$hosts_prefix-net" 2>/dev/null || true
	[ -n "$hosts_dir" ] && rm -rf "$hosts_dir"
	hosts_groups=()
	hosts_names=()
}
