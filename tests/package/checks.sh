# Sourced by the package checks: counts failures and ends with one verdict line.
set -u
source=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
fails=0
fail() {
    echo "FAIL: $*"
    fails=$((fails + 1))
}
finish() { # finish WHAT
    if [ "$fails" != 0 ]; then
        echo "$fails check(s) of $1 failed"
        exit 1
    fi
    echo "passed: $1"
}

# same_page PAGE [CHARSET]: PAGE is the demo's page, the run's time, its trend (of however many
# runs the folder has seen) and line ends in it aside, from a template declaring CHARSET: by
# default utf-8, as the Debian package's does (the sample's, in the ZIP, declares windows-1252).
same_page() {
    local time='s/[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}Z/TIME/g'
    local trend='/<figure class="trend">$/,/^<\/figure>$/d'
    cmp -s <(tr -d '\r' < "$1" | sed -E -e "$trend" -e "$time") \
        <(sed -E -e "$trend" -e "$time" -e "s/<meta charset=\"windows-1252\">/<meta charset=\"${2:-utf-8}\">/" "$source/tests/e2e/demo.expected.html")
}

# Minimal configurations of the two web servers in a folder of their own, including the
# package's example, listening on 127.0.0.1:PORT: nginx_config DIR EXAMPLES PORT writes
# DIR/nginx.conf, apache_config DIR EXAMPLES PORT DIR/apache2.conf.
nginx_config() {
    mkdir -p "$1"
    cat > "$1/nginx.conf" <<NGINX
pid $1/nginx.pid;
error_log $1/error.log;
events {}
http {
    access_log off;
    client_body_temp_path $1/body;
    proxy_temp_path $1/proxy;
    fastcgi_temp_path $1/fastcgi;
    uwsgi_temp_path $1/uwsgi;
    scgi_temp_path $1/scgi;
    server {
        listen 127.0.0.1:$3;
        include $2/nginx.conf;
    }
}
NGINX
}
apache_config() {
    local modules=/usr/lib/apache2/modules
    mkdir -p "$1"
    cat > "$1/apache2.conf" <<APACHE
ServerRoot $1
ServerName localhost
PidFile $1/apache2.pid
ErrorLog $1/error.log
Mutex file:$1
User www-data
Group www-data
Listen 127.0.0.1:$3
LoadModule mpm_event_module $modules/mod_mpm_event.so
LoadModule authz_core_module $modules/mod_authz_core.so
LoadModule alias_module $modules/mod_alias.so
LoadModule mime_module $modules/mod_mime.so
TypesConfig /etc/mime.types
LoadModule headers_module $modules/mod_headers.so
Include $2/apache.conf
APACHE
}
