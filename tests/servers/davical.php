<?php
// DAViCal for the sync tests, run by `php -S 127.0.0.1:0` with this file as
// its router: every request goes to DAViCal's caldav.php, as under the
// usual web server setting that maps the site's root and /.well-known/ to it.
//
// DAViCal reads its setting from /etc/davical/NAME-conf.php, NAME being the
// request's server name: the name given here leads it instead to
// ADDRLIST_DAVICAL_CONFIG (/some/folder/davical-conf.php), which puts the
// real name back. No file of the system's is read or written for it.
$config = getenv('ADDRLIST_DAVICAL_CONFIG');
$_SERVER['SERVER_NAME'] = '../..' . substr($config, 0, -strlen('-conf.php'));
$path = parse_url($_SERVER['REQUEST_URI'], PHP_URL_PATH);
if (str_starts_with($path, '/caldav.php')) $path = substr($path, strlen('/caldav.php'));
$_SERVER['SCRIPT_NAME'] = '/caldav.php';
$_SERVER['SCRIPT_FILENAME'] = '/usr/share/davical/htdocs/caldav.php';
$_SERVER['PATH_INFO'] = $path === '' ? '/' : $path;
chdir('/usr/share/davical/htdocs');
require 'caldav.php';
