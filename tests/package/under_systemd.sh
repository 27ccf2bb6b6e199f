#!/usr/bin/env bash
# The package's life under a real systemd, inside the test container (never on a real machine):
# a fresh install runs; the timer is scheduled; the account cannot make a run write a file of
# root's; the service's segments of the account's group survive runs; a failed run's reason is
# in the journal at warning; a stopped run ends at its timeout with the old page kept; the
# sandbox's score; the web servers' snippets under Debian's own configurations; the upgrade from
# 1.0.0 and over itself; remove, purge and reinstall. Then, across a reboot, the timer's catch-up
# run while the service is still starting.
# Usage: under_systemd.sh life|boot-prepare|boot-check. Its files are under /srv/glimmer-test:
# glimmerstats.deb, glimmerstats-1.0.0.deb (where it could be built) and the source's tests.
set -u
readonly kHere=/srv/glimmer-test
source "$kHere/src/tests/package/checks.sh"
[ "$(systemd-detect-virt --container 2>/dev/null)" = systemd-nspawn ] && [ "$(cat /proc/1/comm)" = systemd ] ||
    { echo "FAIL: under_systemd.sh runs only in the test container, under systemd"; exit 1; }

readonly kDeb=$kHere/glimmerstats.deb
readonly kOldDeb=$kHere/glimmerstats-1.0.0.deb
readonly kUnit=glimmerstats.service
readonly kFolder=/var/lib/glimmerstats
readonly kLog=/var/log/glimmerstats/last-run.log
readonly kSim=/usr/lib/glimmerstats/glimmersim
readonly kDropIns=/run/systemd/system/$kUnit.d
# Not under /tmp or /var/tmp, which the unit has of its own: the sample service's base directory
# must be the one the run sees.
work=$kHere/work
rm -rf "$work"
install -d -m 0755 "$work"

show() { systemctl show -p "$2" --value "$1"; }
dpkg_quiet() { dpkg "$@" > "$work/dpkg.log" 2>&1 < /dev/null || { cat "$work/dpkg.log"; return 1; }; }
# The sample service's own account; its segments get the group the unit gives it.
getent passwd glimmersim >/dev/null || adduser --system --group --quiet --no-create-home glimmersim
install -d -o glimmersim -g glimmersim "$work/sim"

# sim_start GROUP [NETWORK...]: the sample service as a unit of its own, in GROUP, holding its
# segments until sim_stop, which removes them; the demo's network unless NETWORK is given.
sim_start() {
    local group=$1
    shift
    [ $# != 0 ] || set -- --machines "$source/examples/machines.csv"
    sim_stop
    systemd-run --quiet --unit=glimmersim -p User=glimmersim -p Group="$group" -p WorkingDirectory="$work/sim" \
        "${SIM:-$kSim}" --base-dir "$work/sim/service" "$@" -- sh -c ': > ready && exec sleep infinity'
    for _ in $(seq 300); do [ -e "$work/sim/ready" ] && return 0; sleep 0.1; done
    fail "the sample service did not start: $(systemctl status --no-pager glimmersim 2>&1 | tail -5)"
}
sim_stop() {
    systemctl stop glimmersim 2>/dev/null
    systemctl reset-failed glimmersim 2>/dev/null
    rm -f "$work/sim/ready"
}
# A run as the timer starts it, waited for; its Result= after.
run() {
    systemctl start "$kUnit" 2> "$work/start.err"
    result=$(show "$kUnit" Result)
}
# The run after a failure: stopped before its retry, its failed state forgotten.
settle() {
    systemctl stop "$kUnit" 2>/dev/null
    systemctl reset-failed "$kUnit" 2>/dev/null
}

# The warnings of the run that systemd last started, at warning priority.
run_warnings() {
    local id
    id=$(show "$kUnit" InvocationID)
    for _ in $(seq 20); do
        journalctl -q -p warning -o cat "_SYSTEMD_INVOCATION_ID=$id" | grep . && return
        sleep 0.1
    done
}

fresh_install() {
    echo "-- a fresh install runs"
    dpkg_quiet -i "$kDeb" || { fail "dpkg -i"; return; }
    [ "$(stat -c '%U %G %a %F' /var/log/glimmerstats)" = "root root 755 directory" ] ||
        fail "the log folder is $(stat -c '%U %G %a %F' /var/log/glimmerstats 2>&1)"
    sim_start glimmerstats
    run
    [ "$result" = success ] || fail "the first run: $result, $(cat "$work/start.err")"
    cmp -s "$kLog" "$source/tests/e2e/demo.expected.stdout" || fail "the log is not the demo's Checked lines"
    [ "$(stat -c '%U %a' "$kLog")" = "root 644" ] || fail "the log is $(stat -c '%U %a' "$kLog")"
    same_page "$kFolder/stats.html" || fail "the page is not the demo's"

    echo "-- the timer"
    systemctl enable --now --quiet glimmerstats.timer || fail "systemctl enable --now glimmerstats.timer"
    [ "$(show glimmerstats.timer ActiveState)" = active ] && [ -n "$(show glimmerstats.timer NextElapseUSecRealtime)" ] ||
        fail "the timer is not scheduled: $(systemctl list-timers --all --no-pager glimmerstats.timer)"
    # Not while the tests below start runs of their own.
    systemctl stop glimmerstats.timer
}

link_attack() {
    echo "-- the account cannot make a run write a file of root's"
    printf 'root only\n' > "$work/secret"
    chmod 0600 "$work/secret"
    runuser -u glimmerstats -- ln -sf "$work/secret" "$kLog" 2>/dev/null && fail "the account planted a link at the log"
    runuser -u glimmerstats -- mv /var/log/glimmerstats /var/log/glimmerstats.old 2>/dev/null &&
        fail "the account moved the log folder"
    runuser -u glimmerstats -- rm -f "$kLog" 2>/dev/null && [ ! -e "$kLog" ] && fail "the account removed the log"
    runuser -u glimmerstats -- sh -c "printf x > $kLog" 2>/dev/null && fail "the account wrote to the log"
    run
    [ "$result" = success ] || fail "the run after the attempts: $result"
    [ "$(cat "$work/secret")" = "root only" ] || fail "the root-only file changed"
    [ -f "$kLog" ] && [ ! -L "$kLog" ] || fail "the log is not a plain file"
}

segments_survive() {
    echo "-- segments of the account's group survive two runs"
    # As an administrator lets the account read them: the service in a group of its own, its
    # segments given to the account's, which only the glimmerstats unit then uses.
    sim_start glimmersim
    chgrp glimmerstats /dev/shm/QV72_* /dev/shm/qv72_*
    local before
    before=$(ls -l --time-style=+ /dev/shm)
    [ "$(stat -c %G /dev/shm/QV72_SearchMachineDB)" = glimmerstats ] || fail "the segments are not of the group glimmerstats"
    run
    [ "$result" = success ] || fail "the second run: $result"
    run
    [ "$result" = success ] || fail "the third run: $result"
    [ "$(ls -l --time-style=+ /dev/shm)" = "$before" ] || fail "the segments changed: $(ls -l /dev/shm)"
}

reason_at_warning() {
    echo "-- a failed run's reason at warning"
    sim_stop
    run
    [ "$result" = exit-code ] || fail "the run without the service: $result"
    local reasons
    reasons=$(run_warnings)
    grep -qx 'glimmerstats: cannot open the segment /dev/shm/QV72_GlimmerControl: No such file or directory' <<< "$reasons" ||
        fail "journalctl -p warning shows: ${reasons:-nothing}"
    journalctl -q -u "$kUnit" -p warning -o cat | grep -q '^glimmerstats: cannot open the segment' ||
        fail "journalctl -u $kUnit -p warning does not show the reason"
    settle
}

stopped_run() {
    echo "-- a stopped run ends at TimeoutStartSec= with the old page kept"
    mkdir -p "$kDropIns"
    printf '[Service]\nTimeoutStartSec=3s\nRestart=no\n' > "$kDropIns/timeout.conf"
    systemctl daemon-reload
    # A network large enough that the run is caught while it reads.
    sim_start glimmerstats --generate 300000
    cp "$kFolder/stats.html" "$work/page-before"
    local pid="" attempt
    for attempt in 1 2 3; do
        systemctl start --no-block "$kUnit"
        for _ in $(seq 2000); do
            pid=$(show "$kUnit" MainPID)
            [ "$pid" != 0 ] && kill -STOP "$pid" 2>/dev/null && break
            pid=""
            [ "$(show "$kUnit" ActiveState)" = activating ] || break
        done
        [ -n "$pid" ] && break
        settle
    done
    if [ -z "$pid" ]; then
        fail "no run could be stopped"
    else
        for _ in $(seq 100); do [ "$(show "$kUnit" ActiveState)" = activating ] || break; sleep 0.1; done
        [ "$(show "$kUnit" Result)" = timeout ] || fail "the stopped run ended with $(show "$kUnit" Result)"
        kill -0 "$pid" 2>/dev/null && fail "the stopped run's process $pid is still there"
        cmp -s "$kFolder/stats.html" "$work/page-before" || fail "the stopped run changed the page"
        ls "$kFolder" | grep -q '\.tmp$' && fail "the stopped run left a temporary page: $(ls "$kFolder")"
    fi
    rm -f "$kDropIns/timeout.conf"
    systemctl daemon-reload
    settle
    sim_start glimmerstats
}

page_group() {
    echo "-- a page given to the web server's group"
    local page=$kFolder/stats.html warned
    chgrp www-data "$page" && chmod 640 "$page"
    run
    [ "$result" = success ] || fail "the run with the page in www-data: $result"
    warned=$(run_warnings)
    [ "$warned" = "glimmerstats: warning: cannot give the new page the group of $page" ] ||
        fail "the group lost, the run warns: ${warned:-nothing}"
    # As the docs say: the account in the web server's group keeps the page's group.
    adduser --quiet glimmerstats www-data
    chgrp www-data "$page" && chmod 640 "$page"
    run
    [ "$result" = success ] && [ "$(stat -c '%G %a' "$page")" = "www-data 640" ] ||
        fail "the account in www-data: the page is $(stat -c '%G %a' "$page"), $result"
    warned=$(run_warnings)
    [ -z "$warned" ] || fail "the run in www-data warns: $warned"
    deluser --quiet glimmerstats www-data
    chgrp glimmerstats "$page" && chmod 644 "$page"
}

security_score() {
    echo "-- the sandbox, as the running manager scores it"
    local security score
    security=$(systemd-analyze security --no-pager "$kUnit" 2>&1)
    score=$(sed -n 's/^.*Overall exposure level for [^:]*: \([0-9.]*\) .*$/\1/p' <<< "$security")
    [ -n "$score" ] && awk -v s="$score" 'BEGIN { exit !(s <= 1.5) }' ||
        { fail "systemd-analyze security: exposure ${score:-unknown}, above 1.5"; grep '✗' <<< "$security"; }
    echo "exposure $score"
    [ "$(show "$kUnit" IPAddressDeny | tr ' ' '\n' | sort | tr '\n' ' ')" = "0.0.0.0/0 ::/0 " ] ||
        fail "IPAddressDeny=$(show "$kUnit" IPAddressDeny)"
}

# served NAME: the page 200 with Cache-Control, the folder's other files 404, from the server on
# 127.0.0.1:80.
served() {
    local base=http://127.0.0.1/glimmer answer path
    for _ in $(seq 50); do curl -s -o /dev/null "$base/" && break; sleep 0.1; done
    answer=$(curl -s -D "$work/headers" -o "$work/served" -w '%{http_code}' "$base/stats.html")
    [ "$answer" = 200 ] && cmp -s "$work/served" "$kFolder/stats.html" || fail "$1 answers the page with $answer"
    grep -qi '^cache-control: no-cache' "$work/headers" || fail "$1 sends no Cache-Control: no-cache"
    answer=$(curl -s -o /dev/null -w '%{http_code} %{redirect_url}' "$base/")
    [ "$answer" = "302 $base/stats.html" ] || fail "$1 answers /glimmer/ with $answer"
    for path in template.html stats.html.1-0.tmp; do
        answer=$(curl -s -o /dev/null -w '%{http_code}' "$base/$path")
        [ "$answer" = 404 ] || fail "$1 answers /glimmer/$path with $answer"
    done
}

web_servers() {
    echo "-- the web servers' snippets, where the package installs them"
    printf 'a run is writing this\n' > "$kFolder/stats.html.1-0.tmp"
    sed -i 's|^\(\s*server_name _;\)$|\1\n\tinclude /etc/glimmerstats/nginx.conf;|' /etc/nginx/sites-available/default
    grep -q 'include /etc/glimmerstats/nginx.conf' /etc/nginx/sites-available/default || fail "no place for nginx's include"
    nginx -t -q 2> "$work/nginx.err" || fail "nginx -t: $(cat "$work/nginx.err")"
    systemctl start nginx && served nginx
    systemctl stop nginx
    ln -s /etc/glimmerstats/apache.conf /etc/apache2/conf-available/glimmerstats.conf
    a2enconf -q glimmerstats > /dev/null
    # Debian leaves mod_headers off: the check says so rather than the page going without it.
    apache2ctl -t 2>&1 | grep -q "Invalid command 'Header'" || fail "apache2ctl -t without mod_headers: $(apache2ctl -t 2>&1)"
    a2enmod -q headers > /dev/null
    apache2ctl -t 2> "$work/apache.err" || fail "apache2ctl -t: $(cat "$work/apache.err")"
    systemctl start apache2 && served Apache
    systemctl stop apache2
    a2disconf -q glimmerstats > /dev/null
    rm -f /etc/apache2/conf-available/glimmerstats.conf "$kFolder/stats.html.1-0.tmp"
    sed -i '/include \/etc\/glimmerstats\/nginx.conf;/d' /etc/nginx/sites-available/default
}

upgrades() {
    echo "-- the upgrade from 1.0.0"
    if [ ! -f "$kOldDeb" ]; then
        echo "skipped: no 1.0.0 package could be built here"
    else
        dpkg_quiet -P glimmerstats || fail "dpkg -P before 1.0.0"
        # 1.0.0 did not ship the sample service.
        SIM=$kHere/glimmersim sim_start glimmerstats
        dpkg_quiet -i "$kOldDeb" || fail "dpkg -i 1.0.0"
        run
        [ "$result" = success ] || fail "the run under 1.0.0: $result"
        printf '<!-- edited under 1.0.0 -->\n' >> "$kFolder/template.html"
        cp "$kFolder/template.html" "$work/edited"
        dpkg -i "$kDeb" > "$work/upgrade.log" 2>&1 < /dev/null || { cat "$work/upgrade.log"; fail "dpkg -i over 1.0.0"; }
        grep -q '^glimmerstats: the page is still made from /var/lib/glimmerstats/template.html' "$work/upgrade.log" ||
            fail "no notice of the page folder's template: $(cat "$work/upgrade.log")"
        cmp -s "$kFolder/template.html" "$work/edited" || fail "the upgrade changed the page folder's template"
        sim_start glimmerstats
        run
        [ "$result" = success ] || fail "the first run after the upgrade: $result, $(cat "$work/start.err")"
        cmp -s "$kLog" "$source/tests/e2e/demo.expected.stdout" || fail "the log after the upgrade"
        grep -q 'edited under 1.0.0' "$kFolder/stats.html" || fail "the page is not made from the kept template"
        dpkg -i "$kDeb" > "$work/upgrade.log" 2>&1 < /dev/null || fail "dpkg -i over itself"
        grep -q 'the page is still made from' "$work/upgrade.log" && fail "the notice came twice"
        ln -sf /etc/glimmerstats/template.html "$kFolder/template.html"
        run
        [ "$result" = success ] && same_page "$kFolder/stats.html" || fail "the run with the template switched to /etc"
    fi

    echo "-- an upgrade over itself keeps the edited template"
    printf '<!-- edited by the administrator -->\n' >> /etc/glimmerstats/template.html
    cp /etc/glimmerstats/template.html "$work/edited"
    dpkg_quiet -i "$kDeb" || fail "dpkg -i over itself"
    cmp -s /etc/glimmerstats/template.html "$work/edited" || fail "the upgrade did not keep the edited template"
    run
    [ "$result" = success ] && grep -q 'edited by the administrator' "$kFolder/stats.html" ||
        fail "the run after the upgrade over itself: $result"
}

remove_purge_reinstall() {
    echo "-- remove, purge, reinstall"
    dpkg_quiet -r glimmerstats || fail "dpkg -r"
    [ ! -e /usr/bin/glimmerstats ] && [ -f /etc/glimmerstats/template.html ] || fail "dpkg -r: the tool stays or /etc goes"
    dpkg_quiet -P glimmerstats || fail "dpkg -P"
    local path
    for path in /etc/glimmerstats "$kFolder" /var/log/glimmerstats /usr/lib/glimmerstats \
            /etc/systemd/system/timers.target.wants/glimmerstats.timer /var/lib/systemd/timers/stamp-glimmerstats.timer; do
        [ -e "$path" ] || [ -L "$path" ] && fail "the purge left $path"
    done
    systemctl daemon-reload
    [ "$(show "$kUnit" LoadState)" = not-found ] || fail "the unit is still known after the purge"
    getent passwd glimmerstats >/dev/null || fail "the purge removed the account"
    dpkg_quiet -i "$kDeb" || fail "dpkg -i again"
    sim_start glimmerstats
    run
    [ "$result" = success ] && same_page "$kFolder/stats.html" || fail "the run after the reinstall: $result"
}

# Across the reboot: a service unit that takes a while to put its segments in place, an hour-old
# timer stamp, an old page.
boot_prepare() {
    echo "-- before the reboot: the catch-up run is due, the service starts slowly"
    cat > /etc/systemd/system/glimmersim.service <<UNIT
[Service]
User=glimmersim
Group=glimmerstats
WorkingDirectory=$kHere/boot
ExecStartPre=/bin/sleep 20
ExecStart=$kSim --machines $source/examples/machines.csv --base-dir $kHere/boot/service -- sleep infinity
[Install]
WantedBy=multi-user.target
UNIT
    install -d -o glimmersim -g glimmersim "$kHere/boot"
    systemctl enable --quiet glimmersim.service glimmerstats.timer
    touch -d '-2 hours' "$kFolder/stats.html"
    mkdir -p /var/lib/systemd/timers
    touch -d '-1 hour' /var/lib/systemd/timers/stamp-glimmerstats.timer
}

boot_check() {
    echo "-- after the reboot: within 90 s the catch-up run has made the page"
    local boot now
    # The container's own boot: its manager's start (uptime is the host's).
    boot=$(date -d "$(ps -o lstart= -p 1)" +%s)
    for _ in $(seq 90); do
        [ "$(stat -c %Y "$kFolder/stats.html")" -ge "$boot" ] && [ "$(show "$kUnit" Result)" = success ] && break
        sleep 1
    done
    now=$(date +%s)
    [ "$(stat -c %Y "$kFolder/stats.html")" -ge "$boot" ] || fail "no fresh page $((now - boot)) s after the boot"
    [ "$(show "$kUnit" Result)" = success ] && ! systemctl -q is-failed "$kUnit" ||
        fail "the unit is $(show "$kUnit" ActiveState), $(show "$kUnit" Result)"
    # The run came before the service's segments and was tried again.
    [ "$(show "$kUnit" NRestarts)" -ge 1 ] || fail "the catch-up run was not tried again: the test missed its case"
    echo "fresh page $(( $(stat -c %Y "$kFolder/stats.html") - boot )) s after the boot, $(show "$kUnit" NRestarts) retries"
    [ "$(systemctl is-system-running)" = running ] || fail "the system is $(systemctl is-system-running): $(systemctl --failed --no-pager)"
}

case ${1:-} in
life)
    fresh_install
    link_attack
    segments_survive
    reason_at_warning
    sim_start glimmerstats
    stopped_run
    page_group
    security_score
    web_servers
    upgrades
    remove_purge_reinstall
    sim_stop
    finish "the package under systemd"
    ;;
boot-prepare)
    boot_prepare
    finish "the reboot's preparation"
    ;;
boot-check)
    boot_check
    finish "the catch-up run at boot"
    ;;
*)
    echo "usage: under_systemd.sh life|boot-prepare|boot-check"
    exit 2
    ;;
esac
