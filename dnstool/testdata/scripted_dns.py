"""A scripted name server for the DNS query tool's tests.

It binds one UDP socket at port 53 for each role below, every one on a
loopback address of its own picked at random (another one is tried while the
port is taken there), writes "role address" lines to the ready file once all
are bound, and answers until it is stopped. Run with Debian's Python
(/usr/bin/python3), which sees python3-dnslib.

Roles:
  rare     the record types dnslib has no class for, as raw data (WKS, HINFO,
           MINFO, RP, X25, RT, an unknown type), an SOA in the authority
           section of a name that does not exist, and A, MX, TXT of a host
  foreign  first a datagram from another address and one with another ID,
           then the answer
  silent   never answers
  root, tld, leaf
           a referral chain: root and tld name the next server, leaf gives
           two mail exchangers
  loop1, loop2
           name each other
  self     names itself
  deep0 .. deep17
           each names the next; deep17 gives a mail exchanger
"""
import errno
import os
import random
import select
import socket
import struct
import sys

from dnslib import A, DNSRecord, MX, NS, QTYPE, RCODE, RD, RR, SOA, TXT

ROLES = ["rare", "foreign", "silent", "root", "tld", "leaf", "loop1", "loop2", "self"] + [
    "deep%d" % i for i in range(18)
]


def bind53():
    for _ in range(50):
        address = "127.%d.%d.%d" % (random.randint(1, 254), random.randint(0, 255), random.randint(1, 254))
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            s.bind((address, 53))
            return s, address
        except OSError as e:
            s.close()
            if e.errno != errno.EADDRINUSE:
                raise
    raise SystemExit("port 53 taken on every address tried")


def labels(name):
    out = b""
    for part in name.split("."):
        if part:
            out += bytes([len(part)]) + part.encode()
    return out + b"\0"


def cstr(text):
    return bytes([len(text)]) + text.encode()


def raw(name, rtype, data, ttl=3600):
    return RR(name, rtype, rdata=RD(data), ttl=ttl)


def rare_records(qname):
    name = str(qname).rstrip(".").lower()
    if name == "wks.rare.test":
        # 192.0.2.25, TCP, bitmap with port 25 (smtp) and port 110 (pop3).
        bitmap = bytearray(14)
        bitmap[3] |= 0x40
        bitmap[13] |= 0x02
        return [raw(qname, 11, bytes([192, 0, 2, 25, 6]) + bytes(bitmap))]
    if name == "hinfo.rare.test":
        return [raw(qname, 13, cstr("PDP-11/70") + cstr("RSX-11M"))]
    if name == "minfo.rare.test":
        return [raw(qname, 14, labels("list-request.rare.test") + labels("owner-list.rare.test"))]
    if name == "rp.rare.test":
        return [raw(qname, 17, labels("admin.rare.test") + labels("info.rare.test"))]
    if name == "x25.rare.test":
        return [raw(qname, 19, cstr("311061700956"))]
    if name == "rt.rare.test":
        return [raw(qname, 21, struct.pack("!H", 20) + labels("relay.rare.test"))]
    if name == "unknown.rare.test":
        return [raw(qname, 4711, bytes(range(0x41, 0x41 + 40))), RR(qname, QTYPE.A, rdata=A("192.0.2.47"), ttl=59)]
    if name == "host.rare.test":
        return [
            RR(qname, QTYPE.A, rdata=A("192.0.2.1"), ttl=3600),
            RR(qname, QTYPE.MX, rdata=MX("mx.rare.test", 10), ttl=86400),
            RR(qname, QTYPE.TXT, rdata=TXT(["v=spf1 mx -all", "second"]), ttl=300),
        ]
    return None


def soa():
    return RR("rare.test", QTYPE.SOA, ttl=600,
              rdata=SOA("ns.rare.test", "hostmaster.rare.test", (2024010101, 7200, 900, 1209600, 600)))


def referral(request, target):
    reply = request.reply()
    reply.header.ra = 0
    # The next server by its address, written as a host name, then one that
    # names no server of the test: it does not hold the query name, so the
    # first stays the one to ask.
    reply.add_auth(RR(request.q.qname, QTYPE.NS, rdata=NS(target), ttl=172800))
    reply.add_auth(RR(request.q.qname, QTYPE.NS, rdata=NS("b.root-servers.invalid"), ttl=172800))
    return reply


def answer(role, request, addresses):
    q = request.q
    if role == "rare":
        reply = request.reply()
        records = rare_records(q.qname)
        if records is None:
            reply.header.rcode = RCODE.NXDOMAIN
            reply.add_auth(soa())
        for r in records or []:
            reply.add_answer(r)
        return reply
    if role in ("root", "tld"):
        return referral(request, addresses["tld" if role == "root" else "leaf"])
    if role == "leaf":
        reply = request.reply()
        reply.add_answer(RR(q.qname, QTYPE.MX, rdata=MX("mx1.chain.test", 10), ttl=3600))
        reply.add_answer(RR(q.qname, QTYPE.MX, rdata=MX("mx2.chain.test", 20), ttl=3600))
        return reply
    if role in ("loop1", "loop2"):
        return referral(request, addresses["loop2" if role == "loop1" else "loop1"])
    if role == "self":
        return referral(request, addresses["self"])
    if role.startswith("deep"):
        n = int(role[4:])
        if n == 17:
            reply = request.reply()
            reply.add_answer(RR(q.qname, QTYPE.MX, rdata=MX("mx.deep.test", 5), ttl=3600))
            return reply
        return referral(request, addresses["deep%d" % (n + 1)])
    reply = request.reply()
    reply.add_answer(RR(q.qname, QTYPE.A, rdata=A("192.0.2.99"), ttl=60))
    return reply


def main():
    ready_file = sys.argv[1]
    sockets = {}
    addresses = {}
    for role in ROLES:
        s, address = bind53()
        sockets[s] = role
        addresses[role] = address
    by_role = {role: s for s, role in sockets.items()}
    with open(ready_file + ".tmp", "w") as f:
        for role in ROLES:
            f.write("%s %s\n" % (role, addresses[role]))
    os.rename(ready_file + ".tmp", ready_file)
    while True:
        ready, _, _ = select.select(list(sockets), [], [])
        for s in ready:
            data, peer = s.recvfrom(4096)
            role = sockets[s]
            try:
                request = DNSRecord.parse(data)
            except Exception:
                continue
            if role == "silent":
                continue
            reply = answer(role, request, addresses)
            packed = reply.pack()
            if role == "foreign":
                by_role["silent"].sendto(packed, peer)  # right ID, wrong source
                other = DNSRecord.parse(packed)
                other.header.id = (request.header.id + 1) & 0xFFFF
                other.rr = [RR(request.q.qname, QTYPE.A, rdata=A("203.0.113.66"), ttl=60)]
                s.sendto(other.pack(), peer)  # right source, wrong ID
            s.sendto(packed, peer)


if __name__ == "__main__":
    main()
