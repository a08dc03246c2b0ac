<?php
define( 'DB_NAME', 'wordpress' );
define( 'DB_USER', 'wp' );
define( 'DB_PASSWORD', 'secret' );
define( 'DB_HOST', 'localhost:/run/mysqld/mysqld.sock' );
define( 'DB_CHARSET', 'utf8mb4' );
define('MYSQL_CLIENT_FLAGS', MYSQLI_CLIENT_SSL | MYSQLI_CLIENT_SSL_DONT_VERIFY_SERVER_CERT);
define('WP_ALLOW_MULTISITE', true);
define( 'MULTISITE', true );
define("WP_SITEURL", "https://example.com");
define('CORALVANE_DEV_SITE', 1);
$table_prefix = 'wp_';
require_once ABSPATH . 'wp-settings.php';
