#!/usr/bin/python3
"""A CardDAV server that misbehaves on request, for the sync's tests.

usage: fake_dav.py FOLDER [HOST]

Serves the address book /book/ on HOST (127.0.0.1) at a port of the
system's choosing, which it writes to FOLDER/port, its cards kept in
memory, three to begin with. Before
each request it reads the mode from FOLDER/mode (a missing file is "good"),
so that a test can turn a fault on and off between two syncs; it appends
each request to FOLDER/requests as "METHOD PATH LOGIN" (LOGIN: "login" or
"-"). The modes:

  good       a plain server
  oversized  the book holds a card of more than 1 MiB, big.vcf
  bomb       every multistatus is an XML entity bomb
  doctype    every multistatus has a DOCTYPE naming a DTD on this server
  outside    the listing names cards outside the book
  redirect   every request is redirected to the URL in FOLDER/redirect
  silence    no multistatus is ever answered
  error500   the second PUT or DELETE is answered 500
  notxml     every multistatus is a 207 whose body is not XML
  duplicate  the listing names a card twice
  noetag     addressbook-multiget gives no ETag for a.vcf
  missing    the listing names gone.vcf, which the multiget answers 404
  dots       the listing names /book/.., /book/%2e%2E and /book/./b.vcf
  basic      every request needs a Basic login of a user in FOLDER/users
  digest     every request needs a Digest login (MD5, qop=auth) of such a user
  both       either; the 401 offers Basic first, then Digest
  drip       every answer's body comes one byte every 0.9 s
  dripread   so does every answer to a multiget or a GET; the listing is quick
  endless    every REPORT and PROPFIND is answered with a 207 whose card never ends
  ctag       no sync-collection (403), as SabreDAV 1.8: the book offers a getctag
             that changes with any of its cards
  converting the book stores vCard 3.0 and 4.0 and holds d.vcf, a 4.0 card; as
             Cyrus does, a card is handed over converted to the version asked
             for (3.0 unless told), its size as stored in getcontentlength
  convertingsilent  as converting, but no addressbook-multiget is ever answered

FOLDER/users holds "NAME PASSWORD" lines (alice not-for-others when it is
missing); each request that logs in appends "SCHEME NAME" to FOLDER/logins,
and each refused one "401 -".
"""

import base64
import hashlib
import os
import re
import secrets
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from xml.sax.saxutils import escape

FOLDER = sys.argv[1]
HOST = sys.argv[2] if len(sys.argv) > 2 else "127.0.0.1"
BOOK = "/book/"


def card(uid, family, given, phone):
    return ("BEGIN:VCARD\r\nVERSION:3.0\r\nPRODID:-//Fake//Test Server//EN\r\nUID:%s\r\n"
            "N:%s;%s;;;\r\nFN:%s %s\r\nTEL;TYPE=CELL:%s\r\n"
            "EMAIL:%s@example.org\r\nEND:VCARD\r\n" % (uid, family, given, given, family, phone, uid))


CARDS = {
    "a.vcf": card("a", "Archer", "Anne", "555 0101"),
    "b.vcf": card("b", "Baker", "Ben", "555 0102"),
    "c.vcf": card("c", "Carter", "Cleo", "555 0103"),
}
BIG = card("big", "Bigg", "Bea", "555 0199").replace(
    "END:VCARD", "NOTE:" + "x" * (1100 * 1024) + "\r\nEND:VCARD")
LOCK = threading.Lock()
WRITES = [0]
TOKEN = [1]
NONCES = set()
REALM = "fake"
ENDLESS_HEAD = ('<?xml version="1.0" encoding="utf-8"?>\n<d:multistatus xmlns:d="DAV:" '
                'xmlns:card="urn:ietf:params:xml:ns:carddav"><d:response><d:href>/book/a.vcf</d:href>'
                '<d:propstat><d:prop><d:getetag>"e"</d:getetag><card:address-data>BEGIN:VCARD\r\nNOTE:')


def etag(text):
    return '"%s"' % hashlib.sha1(text.encode()).hexdigest()[:16]


def mode():
    try:
        with open(os.path.join(FOLDER, "mode")) as f:
            return f.read().strip() or "good"
    except FileNotFoundError:
        return "good"


def users():
    try:
        with open(os.path.join(FOLDER, "users")) as f:
            return dict(line.split(None, 1) for line in f.read().splitlines() if line.strip())
    except FileNotFoundError:
        return {"alice": "not-for-others"}


def md5(text):
    return hashlib.md5(text.encode()).hexdigest()


def digest_user(header, method, known):
    """The user a Digest Authorization header proves, or None."""
    fields = {m.group(1).lower(): m.group(3) if m.group(3) is not None else m.group(4)
              for m in re.finditer(r'(\w+)=("([^"]*)"|([^,\s]*))', header)}
    user = fields.get("username")
    if user not in known or fields.get("nonce") not in NONCES or fields.get("realm") != REALM:
        return None
    ha1 = md5("%s:%s:%s" % (user, REALM, known[user]))
    ha2 = md5("%s:%s" % (method, fields.get("uri", "")))
    if fields.get("qop") == "auth":
        expected = md5(":".join([ha1, fields["nonce"], fields.get("nc", ""), fields.get("cnonce", ""), "auth", ha2]))
    else:
        expected = md5("%s:%s:%s" % (ha1, fields["nonce"], ha2))
    return user if fields.get("response") == expected else None


FOUR = ("BEGIN:VCARD\r\nVERSION:4.0\r\nUID:d\r\nKIND:individual\r\nN:Dahl;Dana;;;\r\nFN:Dana Dahl\r\n"
        "TEL;VALUE=uri;TYPE=cell:tel:+44-555-0105\r\nPHOTO:data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAAB\r\nEND:VCARD\r\n")


def cards_now(current):
    if current == "converting" and "d.vcf" not in CARDS:
        CARDS["d.vcf"] = FOUR
    cards = dict(CARDS)
    if current == "oversized":
        cards["big.vcf"] = BIG
    return cards


def served(text, version):
    """The card as a converting server hands it over in `version`."""
    stored = "4.0" if "\r\nVERSION:4.0\r\n" in text else "3.0"
    if version == stored:
        return text
    out = []
    for line in text.split("\r\n"):
        if line.startswith("VERSION:"):
            line = "VERSION:" + version
        elif version == "3.0" and line.startswith("KIND:"):
            line = "x-addressbookserver-kind:" + line[5:]
        elif version == "3.0" and line.startswith("PHOTO:data:"):
            line = line.split(";", 1)[0]
        out.append(line)
    return "\n".join(out)


BOMB = ('<?xml version="1.0"?>\n<!DOCTYPE lolz [\n <!ENTITY lol "lol">\n'
        + "".join(' <!ENTITY lol%d "%s">\n' % (i, ("&lol%d;" % (i - 1) if i > 1 else "&lol;") * 10)
                  for i in range(1, 10))
        + ']>\n<d:multistatus xmlns:d="DAV:"><d:response><d:href>/book/&lol9;.vcf</d:href>'
          '<d:propstat><d:prop><d:getetag>"x"</d:getetag></d:prop>'
          '<d:status>HTTP/1.1 200 OK</d:status></d:propstat></d:response></d:multistatus>\n')


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        if isinstance(body, str):
            body = body.encode()
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if not self.dripping:
            self.wfile.write(body)
            return
        try:
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.9)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def logged_in(self, current):
        """Whether the request carries a login the mode accepts; answers 401 when not."""
        known = users()
        header = self.headers.get("Authorization") or ""
        user = None
        if current in ("basic", "both") and header.startswith("Basic "):
            name, _, password = base64.b64decode(header[6:]).decode("utf-8", "replace").partition(":")
            user = ("basic", name) if known.get(name) == password else None
        if current in ("digest", "both") and header.startswith("Digest "):
            name = digest_user(header[7:], self.command, known)
            user = ("digest", name) if name else None
        with open(os.path.join(FOLDER, "logins"), "a") as log:
            log.write("%s %s\n" % user if user else "401 -\n")
        if user:
            return True
        challenges = []
        if current in ("basic", "both"):
            challenges.append(("WWW-Authenticate", 'Basic realm="%s"' % REALM))
        if current in ("digest", "both"):
            nonce = secrets.token_hex(16)
            NONCES.add(nonce)
            challenges.append(("WWW-Authenticate", 'Digest realm="%s", nonce="%s", qop="auth", algorithm=MD5'
                               % (REALM, nonce)))
        self.answer(401, "log in first", challenges)
        return False

    def endless(self):
        self.send_response(207)
        self.send_header("Content-Type", "application/xml; charset=utf-8")
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        piece = b"x" * 65536
        chunks = [ENDLESS_HEAD.encode()]
        try:
            while True:
                for chunk in chunks:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
                chunks = [piece]
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    def multistatus(self, responses, token=None, prefix="d"):
        ns = 'xmlns="DAV:"' if prefix == "" else 'xmlns:%s="DAV:"' % prefix
        p = prefix + ":" if prefix else ""
        body = ['<?xml version="1.0" encoding="utf-8"?>\n<%smultistatus %s '
                'xmlns:card="urn:ietf:params:xml:ns:carddav">' % (p, ns)]
        for href, props, status in responses:
            body.append("<%sresponse><%shref>%s</%shref>" % (p, p, escape(href), p))
            if props is None:
                body.append("<%sstatus>HTTP/1.1 %s</%sstatus>" % (p, status, p))
            else:
                body.append("<%spropstat><%sprop>%s</%sprop><%sstatus>HTTP/1.1 %s</%sstatus></%spropstat>"
                            % (p, p, props.replace("{p}", p), p, p, status, p, p))
            body.append("</%sresponse>" % p)
        if token is not None:
            body.append("<%ssync-token>http://fake/sync/%d</%ssync-token>" % (p, token, p))
        body.append("</%smultistatus>\n" % p)
        return "".join(body)

    def handle_one(self):
        current = mode()
        login = "login" if self.headers.get("Authorization") else "-"
        with open(os.path.join(FOLDER, "requests"), "a") as log:
            log.write("%s %s %s\n" % (self.command, self.path, login))
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
        self.dripping = current == "drip" or (current == "dripread" and (
            self.command == "GET" or "addressbook-multiget" in body))
        if current == "convertingsilent":
            if "addressbook-multiget" in body:
                time.sleep(600)
                return
            current = "converting"
        if current in ("basic", "digest", "both") and not self.logged_in(current):
            return
        if current == "endless" and self.command in ("REPORT", "PROPFIND"):
            self.endless()
            return
        if current == "redirect":
            with open(os.path.join(FOLDER, "redirect")) as f:
                self.answer(307, "", [("Location", f.read().strip() + self.path)])
            return
        with LOCK:
            cards = cards_now(current)
        name = self.path[len(BOOK):] if self.path.startswith(BOOK) else None
        if self.command == "PROPFIND":
            props = "<{p}resourcetype><{p}collection/><card:addressbook/></{p}resourcetype>"
            if current == "converting" and "supported-address-data" in body:
                props += ("<card:supported-address-data><card:address-data-type content-type=\"text/vcard\" "
                          "version=\"3.0\"/><card:address-data-type content-type=\"text/vcard\" version=\"4.0\"/>"
                          "</card:supported-address-data>")
            if current == "ctag":
                props += '<cs:getctag xmlns:cs="http://calendarserver.org/ns/">%s</cs:getctag>' % escape(
                    hashlib.sha1("".join(etag(t) for _, t in sorted(cards.items())).encode()).hexdigest())
            rows = [(BOOK, props, "200 OK")]
            if self.headers.get("Depth") == "1":
                rows += [(BOOK + n, "<{p}getetag>%s</{p}getetag>" % escape(etag(t)), "200 OK")
                         for n, t in sorted(cards.items())]
            self.answer_multistatus(current, self.multistatus(rows, prefix="x"))
        elif self.command == "REPORT" and "sync-collection" in body and current == "ctag":
            self.answer(403, "no sync-collection here")
        elif self.command == "REPORT" and "sync-collection" in body:
            self.listing(current, cards)
        elif self.command == "REPORT" and "addressbook-multiget" in body:
            rows = []
            asked = re.search(r'address-data[^>]*version="([^"]*)"', body)
            for href in body.split("href>")[1::2]:
                href = href.rsplit("<", 1)[0]
                n = href[len(BOOK):]
                if n in cards:
                    props = "<{p}getetag>%s</{p}getetag>" % escape(etag(cards[n]))
                    if current == "noetag" and n == "a.vcf":
                        props = ""
                    text = cards[n]
                    if current == "converting":
                        props += "<{p}getcontentlength>%d</{p}getcontentlength>" % len(text.encode())
                        text = served(text, asked.group(1) if asked else "3.0")
                    rows.append((href, props + "<card:address-data>%s</card:address-data>" % escape(text),
                                 "200 OK"))
                else:
                    rows.append((href, None, "404 Not Found"))
            self.answer_multistatus(current, self.multistatus(rows, prefix="D"))
        elif self.command == "GET" and name in cards:
            text = cards[name]
            if current == "converting":
                accept = re.search(r"version=([0-9.]+)", self.headers.get("Accept") or "")
                text = served(text, accept.group(1) if accept else "3.0")
            self.answer(200, text, [("ETag", etag(cards[name])), ("Content-Type", "text/vcard")])
        elif self.command in ("PUT", "DELETE") and name:
            self.write(current, name, body)
        else:
            self.answer(404 if self.command == "GET" else 405)

    def listing(self, current, cards):
        rows = [(BOOK + n, "<{p}getetag>%s</{p}getetag>" % escape(etag(t)), "200 OK")
                for n, t in sorted(cards.items())]
        if current == "outside":
            rows += [("/elsewhere/x.vcf", "<{p}getetag>\"x\"</{p}getetag>", "200 OK"),
                     ("http://other.invalid/book/y.vcf", "<{p}getetag>\"y\"</{p}getetag>", "200 OK")]
        if current == "duplicate":
            rows.append(rows[0])
        if current == "missing":
            rows.append((BOOK + "gone.vcf", "<{p}getetag>\"gone\"</{p}getetag>", "200 OK"))
        if current == "dots":
            rows += [(BOOK + "..", "<{p}getetag>\"up\"</{p}getetag>", "200 OK"),
                     (BOOK + "%2e%2E", "<{p}getetag>\"up\"</{p}getetag>", "200 OK"),
                     (BOOK + "./b.vcf", "<{p}getetag>%s</{p}getetag>" % escape(etag(cards["b.vcf"])), "200 OK")]
        self.answer_multistatus(current, self.multistatus(rows, TOKEN[0], prefix=""))

    def answer_multistatus(self, current, text):
        if current == "silence":
            time.sleep(600)
            return
        if current == "bomb":
            text = BOMB
        if current == "notxml":
            text = "this is not XML at all <<<"
        if current == "doctype":
            dtd = "http://%s:%d/evil.dtd" % (HOST, self.server.server_address[1])
            text = text.replace("?>\n", '?>\n<!DOCTYPE multistatus SYSTEM "%s">\n' % dtd, 1)
        self.answer(207, text, [("Content-Type", "application/xml; charset=utf-8")])

    def write(self, current, name, body):
        with LOCK:
            WRITES[0] += 1
            if current == "error500" and WRITES[0] == 2:
                self.answer(500, "the disk is on fire")
                return
            old = CARDS.get(name)
            match = self.headers.get("If-Match")
            none_match = self.headers.get("If-None-Match")
            if (match and (old is None or match != etag(old))) or (none_match == "*" and old is not None):
                self.answer(412)
                return
            if not match and not none_match:
                self.answer(428, "a write needs If-Match or If-None-Match")
                return
            TOKEN[0] += 1
            if self.command == "DELETE":
                del CARDS[name]
                self.answer(204)
            else:
                CARDS[name] = body
                self.answer(201 if old is None else 204, "", [("ETag", etag(body))])

    def do_PROPFIND(self):
        self.handle_one()

    def do_REPORT(self):
        self.handle_one()

    def do_GET(self):
        self.handle_one()

    def do_PUT(self):
        self.handle_one()

    def do_DELETE(self):
        self.handle_one()


ThreadingHTTPServer.daemon_threads = True
SERVER = ThreadingHTTPServer((HOST, 0), Handler)
with open(os.path.join(FOLDER, "port.new"), "w") as f:
    f.write("%d\n" % SERVER.server_address[1])
os.rename(os.path.join(FOLDER, "port.new"), os.path.join(FOLDER, "port"))
SERVER.serve_forever()
