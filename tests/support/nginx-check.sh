#!/bin/sh
# Runs "nginx -t" on a site's generated nginx tree as its container sees it:
# in a private mount namespace the tree replaces /etc/nginx (so the absolute
# includes resolve to the generated files, not to this machine's own), and
# the hosts, log and temporary directories are private too.
# Usage: nginx-check.sh NGINX_CONFIG_PATH WORK_DIR PHP_CONTAINER_NAME
set -eu
src="$1"
work="$2"
php_container="$3"

etc="$work/etc-nginx"
mkdir -p "$etc/conf.d" "$work/log" "$work/tmp"
cp /etc/nginx/mime.types /etc/nginx/fastcgi_params "$etc/"
cp "$src/config/nginx.conf" "$etc/nginx.conf"
cp -R "$src/config/snippets" "$etc/snippets"
cp -R "$src/config/www" "$etc/www"
cp -R "$src/certs" "$etc/certs"
# nginx resolves the upstream's name while it reads the configuration.
printf '127.0.0.1\tlocalhost\n127.0.0.1\t%s\n' "$php_container" >"$work/hosts"

# shellcheck disable=SC2016  # expanded by the inner shell
exec unshare --mount sh -c '
    set -eu
    mount --bind "$1/etc-nginx" /etc/nginx
    mount --bind "$1/hosts" /etc/hosts
    mount --bind "$1/log" /var/log/nginx
    mount --bind "$1/tmp" /tmp
    status=0
    nginx -t -e /var/log/nginx/error.log || status=$?
    cat /var/log/nginx/error.log 2>/dev/null || true
    exit "$status"
' nginx-check "$work"
