<?php
// A CardDAV server for the sync tests, run by `php -S 127.0.0.1:0` with
// this file as its router. Its setting comes from the environment:
// SABRE_DB, the SQLite file of the principals, the books and the cards,
// made on the first request; SABRE_AUTH, "basic" or "digest"; SABRE_USER
// and SABRE_PASSWORD, the one login.
require_once 'Sabre/autoload.php';

class OneUserBasic extends Sabre\DAV\Auth\Backend\AbstractBasic {
    protected function validateUserPass($username, $password) {
        return $username === getenv('SABRE_USER') && $password === getenv('SABRE_PASSWORD');
    }
}

class OneUserDigest extends Sabre\DAV\Auth\Backend\AbstractDigest {
    public function getDigestHash($realm, $username) {
        if ($username !== getenv('SABRE_USER')) return null;
        return md5($username . ':' . $realm . ':' . getenv('SABRE_PASSWORD'));
    }
}

$pdo = new PDO('sqlite:' . getenv('SABRE_DB'));
$pdo->setAttribute(PDO::ATTR_ERRMODE, PDO::ERRMODE_EXCEPTION);
$pdo->exec('PRAGMA busy_timeout = 10000');
$user = getenv('SABRE_USER');
$pdo->exec('CREATE TABLE IF NOT EXISTS principals (id INTEGER PRIMARY KEY ASC, uri TEXT UNIQUE, email TEXT,
                displayname TEXT, vcardurl TEXT);
            CREATE TABLE IF NOT EXISTS groupmembers (id INTEGER PRIMARY KEY ASC, principal_id INTEGER,
                member_id INTEGER, UNIQUE(principal_id, member_id));
            CREATE TABLE IF NOT EXISTS addressbooks (id INTEGER PRIMARY KEY ASC, principaluri TEXT,
                displayname TEXT, uri TEXT, description TEXT, ctag INTEGER);
            CREATE TABLE IF NOT EXISTS cards (id INTEGER PRIMARY KEY ASC, addressbookid INTEGER, carddata BLOB,
                uri TEXT, lastmodified INTEGER);');
$pdo->prepare('INSERT OR IGNORE INTO principals (uri, email, displayname) VALUES (?, ?, ?)')
    ->execute(['principals/' . $user, $user . '@127.0.0.1', $user]);

function exception_error_handler($errno, $errstr, $errfile, $errline) {
    throw new ErrorException($errstr, 0, $errno, $errfile, $errline);
}
set_error_handler('exception_error_handler', E_ALL & ~E_DEPRECATED);

$principals = new Sabre\DAVACL\PrincipalBackend\PDO($pdo);
$server = new Sabre\DAV\Server([
    new Sabre\DAVACL\PrincipalCollection($principals),
    new Sabre\CardDAV\AddressBookRoot($principals, new Sabre\CardDAV\Backend\PDO($pdo)),
]);
$server->setBaseUri('/');
$auth = getenv('SABRE_AUTH') === 'digest' ? new OneUserDigest() : new OneUserBasic();
$server->addPlugin(new Sabre\DAV\Auth\Plugin($auth, 'SabreDAV'));
$server->addPlugin(new Sabre\CardDAV\Plugin());
$server->addPlugin(new Sabre\DAVACL\Plugin());
$server->exec();
