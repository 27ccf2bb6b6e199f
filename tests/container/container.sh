# Sourced: a Debian 12 container booted with its own systemd as PID 1, for the package's tests
# under a real service manager. Its root is made once with debootstrap and kept under
# GLIMMER_CONTAINER_CACHE (/var/tmp/glimmerstats-container); each run boots an overlay of it, so
# no run dirties the cache, and nothing of the host's packages, /etc, /var or accounts changes.
#   container_usable                 true, or false with the reason in $container_skip
#   container_prepare WORK           the cached root (made when missing), WORK for this run
#   container_boot                   boots it (again, after a poweroff) on the run's overlay
#   container_exec COMMAND...        runs COMMAND inside, as root, in all its namespaces
#   container_poweroff               shuts it down from inside and waits for the end
#   container_cleanup                stops it, removes its cgroups and mounts (on every exit)
# Needs root, systemd-nspawn (systemd-container) and debootstrap.
readonly kContainerSuite=bookworm
# What the tests use inside: the manager, the package's dependencies, the web servers and
# their client, the tools of the run as its unit would run it.
readonly kContainerPackages=systemd,systemd-sysv,dbus,adduser,procps,libstdc++6,nginx,apache2,curl,acl,strace
container_cache=${GLIMMER_CONTAINER_CACHE:-/var/tmp/glimmerstats-container}
container_name=glimmerstats-test-$$
container_work=""
container_nspawn=""
container_pid=""
container_skip=""
container_cgroups=()

container_usable() {
    container_skip=""
    if [ "$(id -u)" != 0 ]; then
        container_skip="a container needs root"
    elif ! command -v systemd-nspawn >/dev/null || ! command -v debootstrap >/dev/null; then
        container_skip="systemd-nspawn or debootstrap is not installed"
    elif ! grep -qw overlay /proc/filesystems && ! modprobe overlay 2>/dev/null; then
        container_skip="the kernel has no overlay file system"
    elif [ -d /sys/fs/cgroup/unified ] && [ -d /sys/fs/cgroup/systemd ]; then
        # Hybrid: the container's own cgroup in both hierarchies, as nspawn asks.
        container_cgroups=(/sys/fs/cgroup/unified/$container_name /sys/fs/cgroup/systemd/$container_name)
    elif [ -f /sys/fs/cgroup/cgroup.controllers ]; then
        container_cgroups=(/sys/fs/cgroup/$container_name)
    else
        container_skip="no cgroup hierarchy that a container can be given"
    fi
    if [ -z "$container_skip" ]; then
        local cgroup
        for cgroup in "${container_cgroups[@]}"; do
            mkdir -p "$cgroup" 2>/dev/null || { container_skip="cannot make the cgroup $cgroup"; break; }
        done
    fi
    [ -z "$container_skip" ]
}

# The cached root, named after what it holds: made in a folder of its own and renamed whole, so a
# run that is stopped half way leaves no root that looks complete.
container_root() {
    echo "$container_cache/$kContainerSuite-$(echo "$kContainerPackages" | sha256sum | cut -c1-12)"
}

container_prepare() { # container_prepare WORK
    local root partial
    root=$(container_root)
    container_work=$1
    mkdir -p "$container_cache" "$container_work"
    if [ ! -d "$root" ]; then
        (
            flock 9
            [ -d "$root" ] && exit 0
            partial=$root.partial-$$
            rm -rf "$root".partial-*
            echo "making the container's root in $root (once)"
            debootstrap --variant=minbase --include="$kContainerPackages" "$kContainerSuite" "$partial" \
                "${GLIMMER_DEBIAN_MIRROR:-http://deb.debian.org/debian}" > "$container_cache/debootstrap.log" 2>&1 ||
                { echo "debootstrap failed; see $container_cache/debootstrap.log"; rm -rf "$partial"; exit 1; }
            # The web servers start only when a test starts them; the package's tests read no
            # name service.
            chroot "$partial" systemctl disable --quiet nginx.service apache2.service
            echo "$kContainerSuite-glimmer" > "$partial/etc/hostname"
            rm -rf "$partial/var/cache/apt/archives"/*.deb
            mv "$partial" "$root"
        ) 9> "$container_cache/lock" || return 1
    fi
    mkdir -p "$container_work/upper" "$container_work/overlay" "$container_work/merged"
    mount -t overlay overlay -o "lowerdir=$root,upperdir=$container_work/upper,workdir=$container_work/overlay" \
        "$container_work/merged"
}

container_boot() {
    local cgroup
    for cgroup in "${container_cgroups[@]}"; do mkdir -p "$cgroup"; done
    # Without the unified hierarchy and bpf in the filter, IPAddressDeny= is not applied inside;
    # with --keep-unit and --register=no nspawn needs no system bus on the host.
    (
        for cgroup in "${container_cgroups[@]}"; do echo "$BASHPID" > "$cgroup/cgroup.procs"; done
        exec env SYSTEMD_NSPAWN_UNIFIED_HIERARCHY=1 systemd-nspawn --quiet --private-network \
            --system-call-filter=bpf --keep-unit --register=no --boot --directory="$container_work/merged" \
            --machine="$container_name" --console=pipe < /dev/null >> "$container_work/console.log" 2>&1
    ) &
    container_nspawn=$!
    container_pid=""
    local state=""
    for _ in $(seq 300); do
        # The container's PID 1 once it is the manager, not nspawn's child that sets it up.
        container_pid=$(ps -o pid= --ppid "$container_nspawn" 2>/dev/null | head -1 | tr -d ' ')
        [ -n "$container_pid" ] && [ "$(cat "/proc/$container_pid/comm" 2>/dev/null)" = systemd ] && state=$(container_exec systemctl is-system-running 2>/dev/null) &&
            [ "$state" != starting ] && [ "$state" != initializing ] && return 0
        case $state in running | degraded) return 0 ;; esac
        kill -0 "$container_nspawn" 2>/dev/null || break
        sleep 0.1
    done
    echo "the container did not boot: ${state:-no manager}"
    tail -20 "$container_work/console.log"
    return 1
}

container_exec() {
    nsenter -t "$container_pid" -a env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        HOME=/root LANG=C.UTF-8 TERM=dumb "$@"
}

container_wait_end() { # container_wait_end SECONDS: true when nspawn ended within them
    local tenths=$(($1 * 10))
    while [ "$tenths" -gt 0 ] && kill -0 "$container_nspawn" 2>/dev/null; do
        sleep 0.1
        tenths=$((tenths - 1))
    done
    ! kill -0 "$container_nspawn" 2>/dev/null
}

container_poweroff() {
    container_exec systemctl poweroff --no-block < /dev/null
    container_wait_end 60 || { echo "the container did not power off"; return 1; }
    wait "$container_nspawn" 2>/dev/null
    container_nspawn=""
    container_pid=""
}

container_cleanup() {
    local cgroup pid
    if [ -n "$container_nspawn" ] && kill -0 "$container_nspawn" 2>/dev/null; then
        # nspawn asks the container's manager to power off on SIGTERM; then no more asking.
        kill "$container_nspawn" 2>/dev/null
        container_wait_end 20 || kill -9 "$container_nspawn" 2>/dev/null
        wait "$container_nspawn" 2>/dev/null
    fi
    container_nspawn=""
    for cgroup in "${container_cgroups[@]}"; do
        [ -d "$cgroup" ] || continue
        # Whatever is left in the container's cgroups, then the cgroups, deepest first.
        for _ in 1 2 3; do
            find "$cgroup" -name cgroup.procs -exec cat {} + 2>/dev/null | while read -r pid; do
                kill -9 "$pid" 2>/dev/null
            done
            find "$cgroup" -depth -type d -exec rmdir {} + 2>/dev/null
            [ -d "$cgroup" ] || break
            sleep 0.2
        done
        [ -d "$cgroup" ] && echo "cannot remove the cgroup $cgroup"
    done
    if [ -n "$container_work" ]; then
        mountpoint -q "$container_work/merged" && umount -R "$container_work/merged"
        mountpoint -q "$container_work/merged" && umount -l "$container_work/merged"
        rm -rf "$container_work"
        container_work=""
    fi
}
