#!/usr/bin/env bash
# A private MariaDB server for the Windows tests under wine, which cannot
# start Linux programs themselves: ctest runs this (a Linux script, not
# emulated) before the first such test and again after the last.
#   win32-mariadb-fixture.sh start DIR   a server on 127.0.0.1 and a free
#                                        port, with TLS; DIR/server.env then
#                                        holds HOST, PORT, USER, PASSWORD,
#                                        CA (the CA certificate's path)
#   win32-mariadb-fixture.sh stop DIR    stops it and removes its files
# The server's files live in a temporary folder of their own. A watchdog
# stops the server when the process that started the script (ctest) ends
# without the stop, so nothing is left running.
set -euo pipefail

usage() {
    echo "usage: $0 start|stop DIR" >&2
    exit 2
}
[ "$#" -eq 2 ] || usage
action=$1
state_dir=$2
state=$state_dir/server.env

program() {
    local name dir
    for name in "$@"; do
        if command -v "$name" >/dev/null 2>&1; then
            command -v "$name"
            return 0
        fi
        for dir in /usr/sbin /usr/libexec /usr/local/sbin /usr/local/bin /usr/bin; do
            if [ -x "$dir/$name" ]; then
                echo "$dir/$name"
                return 0
            fi
        done
    done
    echo "$0: none of $* found (scripts/install-deps.sh installs mariadb-server)" >&2
    return 1
}

# The value of KEY in the state file.
state_value() {
    sed -n "s/^$1=//p" "$state" 2>/dev/null | head -n 1
}

server_running() {
    local pid=$1 dir=$2
    [ -n "$pid" ] && [ -r "/proc/$pid/cmdline" ] &&
        tr '\0' '\n' <"/proc/$pid/cmdline" | grep -Fqx -- "--datadir=$dir/data"
}

# Stops the server of a folder and removes the folder.
stop_server() {
    local pid=$1 dir=$2 signal waited
    if server_running "$pid" "$dir"; then
        "$admin" --no-defaults --socket="$dir/mysqld.sock" --user=root shutdown \
            >/dev/null 2>&1 || true
        for signal in "" TERM KILL; do
            if [ -n "$signal" ]; then kill "-$signal" "$pid" 2>/dev/null || true; fi
            for waited in $(seq 1 300); do
                server_running "$pid" "$dir" || break
                sleep 0.1
            done
            : "$waited"
            server_running "$pid" "$dir" || break
        done
    fi
    if server_running "$pid" "$dir"; then
        echo "$0: mariadbd $pid does not stop" >&2
        return 1
    fi
    case "$dir" in
        */crlvn-wdb.*) rm -rf -- "$dir" ;;
    esac
}

admin=$(program mariadb-admin mysqladmin)

case "$action" in
    start)
        mariadbd=$(program mariadbd mysqld)
        install_db=$(program mariadb-install-db mysql_install_db)
        client=$(program mariadb mysql)
        if [ -f "$state" ]; then
            # A server of an earlier run that was never stopped.
            stop_server "$(state_value PID)" "$(state_value SERVER_DIR)" || true
            rm -f -- "$state"
        fi
        mkdir -p -- "$state_dir"
        # A short path: the socket's may hold about 100 bytes.
        dir=$(mktemp -d /tmp/crlvn-wdb.XXXXXX)
        trap 'stop_server "${pid:-}" "$dir" || true' ERR
        mkdir -p "$dir/tls" "$dir/tmp"
        (
            cd "$dir/tls"
            printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >server.ext
            openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 3 \
                -subj "/CN=coralvane test CA"
            openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr \
                -subj "/CN=localhost"
            openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial \
                -out server.pem -days 3 -extfile server.ext
        ) >"$dir/tls.log" 2>&1
        user_name=$(id -un)
        "$install_db" --no-defaults --datadir="$dir/data" --tmpdir="$dir/tmp" \
            --user="$user_name" --auth-root-authentication-method=normal --skip-test-db \
            >"$dir/install.log" 2>&1
        run_as=()
        [ "$(id -u)" -eq 0 ] && run_as=(--user=root)
        pid=""
        for attempt in 1 2 3 4 5; do
            port=$((20000 + RANDOM % 40000))
            setsid "$mariadbd" --no-defaults --datadir="$dir/data" --socket="$dir/mysqld.sock" \
                --port="$port" --bind-address=127.0.0.1 --pid-file="$dir/server.pid" \
                --log-error="$dir/server.err" --tmpdir="$dir/tmp" --skip-name-resolve \
                --skip-log-bin "${run_as[@]}" --ssl-ca="$dir/tls/ca.pem" \
                --ssl-cert="$dir/tls/server.pem" --ssl-key="$dir/tls/server.key" \
                </dev/null >>"$dir/server.out" 2>&1 &
            pid=$!
            for waited in $(seq 1 600); do
                server_running "$pid" "$dir" || break
                "$client" --no-defaults --socket="$dir/mysqld.sock" --user=root \
                    -e 'SELECT 1' >/dev/null 2>&1 && break
                sleep 0.1
            done
            : "$waited"
            if server_running "$pid" "$dir"; then break; fi
            if ! grep -q "Address already in use" "$dir/server.err" 2>/dev/null || [ "$attempt" = 5 ]; then
                echo "$0: mariadbd did not start:" >&2
                tail -n 30 "$dir/server.err" >&2 || true
                false
            fi
            : >"$dir/server.err"
        done
        password=$(openssl rand -hex 12)
        # The login the tests use works only over TLS.
        "$client" --no-defaults --socket="$dir/mysqld.sock" --user=root <<SQL
CREATE USER 'coralvane'@'127.0.0.1' IDENTIFIED BY '$password' REQUIRE SSL;
GRANT ALL PRIVILEGES ON *.* TO 'coralvane'@'127.0.0.1' WITH GRANT OPTION;
SQL
        {
            echo "HOST=127.0.0.1"
            echo "PORT=$port"
            echo "USER=coralvane"
            echo "PASSWORD=$password"
            echo "CA=$dir/tls/ca.pem"
            echo "PID=$pid"
            echo "SERVER_DIR=$dir"
        } >"$state.new"
        mv -- "$state.new" "$state"
        trap - ERR
        # The watchdog: when ctest (this script's parent) is gone, so is the
        # server. Its output goes nowhere, so ctest does not wait for it.
        owner=$PPID
        # shellcheck disable=SC2016 # expanded by the watchdog's own shell
        setsid bash -c '
            while kill -0 "$1" 2>/dev/null && [ -d "$3" ]; do sleep 2; done
            if [ -d "$3" ]; then "$0" stop "$2"; fi
        ' "$(realpath "$0")" "$owner" "$state_dir" "$dir" </dev/null >/dev/null 2>&1 &
        echo "mariadbd $pid on 127.0.0.1:$port, files in $dir"
        ;;
    stop)
        [ -f "$state" ] || exit 0
        stop_server "$(state_value PID)" "$(state_value SERVER_DIR)"
        rm -f -- "$state"
        echo "stopped"
        ;;
    *) usage ;;
esac
