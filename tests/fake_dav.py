#!/usr/bin/python3
"""A CardDAV server that misbehaves on request, for the sync's tests.

usage: fake_dav.py FOLDER [HOST]

Serves the address book /book/ on HOST (127.0.0.1) at a port of the
system's choosing, its cards kept in memory, three to begin with. Before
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
"""

import hashlib
import os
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


def etag(text):
    return '"%s"' % hashlib.sha1(text.encode()).hexdigest()[:16]


def mode():
    try:
        with open(os.path.join(FOLDER, "mode")) as f:
            return f.read().strip() or "good"
    except FileNotFoundError:
        return "good"


def cards_now(current):
    cards = dict(CARDS)
    if current == "oversized":
        cards["big.vcf"] = BIG
    return cards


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
        self.wfile.write(body)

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
        if current == "redirect":
            with open(os.path.join(FOLDER, "redirect")) as f:
                self.answer(307, "", [("Location", f.read().strip() + self.path)])
            return
        with LOCK:
            cards = cards_now(current)
        name = self.path[len(BOOK):] if self.path.startswith(BOOK) else None
        if self.command == "PROPFIND":
            rows = [(BOOK, "<{p}resourcetype><{p}collection/><card:addressbook/></{p}resourcetype>", "200 OK")]
            if self.headers.get("Depth") == "1":
                rows += [(BOOK + n, "<{p}getetag>%s</{p}getetag>" % escape(etag(t)), "200 OK")
                         for n, t in sorted(cards.items())]
            self.answer_multistatus(current, self.multistatus(rows, prefix="x"))
        elif self.command == "REPORT" and "sync-collection" in body:
            self.listing(current, cards)
        elif self.command == "REPORT" and "addressbook-multiget" in body:
            rows = []
            for href in body.split("href>")[1::2]:
                href = href.rsplit("<", 1)[0]
                n = href[len(BOOK):]
                if n in cards:
                    props = "<{p}getetag>%s</{p}getetag>" % escape(etag(cards[n]))
                    if current == "noetag" and n == "a.vcf":
                        props = ""
                    rows.append((href, props + "<card:address-data>%s</card:address-data>" % escape(cards[n]),
                                 "200 OK"))
                else:
                    rows.append((href, None, "404 Not Found"))
            self.answer_multistatus(current, self.multistatus(rows, prefix="D"))
        elif self.command == "GET" and name in cards:
            self.answer(200, cards[name], [("ETag", etag(cards[name])), ("Content-Type", "text/vcard")])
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
ThreadingHTTPServer((HOST, 0), Handler).serve_forever()
