#!/usr/bin/env python3
"""Rewrites a log of gen_log.py (log_format main) in another nginx log_format.

    python3 bench/reformat_log.py {timed|json} IN.log OUT.log

timed: a virtual host before main and two timings after it, written as
    log_format timed '$host $remote_addr - $remote_user [$time_local] "$request" '
                     '$status $body_bytes_sent "$http_referer" "$http_user_agent" '
                     '"$http_x_forwarded_for" rt=$request_time urt="$upstream_response_time"';
json: the same request as nginx writes it with
    log_format j escape=json '{"time":"$time_iso8601","addr":"$remote_addr",'
                             '"request":"$request","status":$status,"bytes":$body_bytes_sent,'
                             '"referer":"$http_referer","agent":"$http_user_agent"}';
Values keep what nginx was given: \\xHH escapes of main are undone and then
escaped as escape=json does. Never commit its output.
"""
import re
import sys

LINE = re.compile(
    rb'^(\S+) - (.*?) \[(\d\d)/(\w\w\w)/(\d{4}):(\d\d):(\d\d):(\d\d) ([+-]\d\d)(\d\d)\] '
    rb'"(.*?)" (\d+) (\d+) "(.*?)" "(.*?)"(?: "(.*?)")?$')
MONTHS = {m.encode(): i + 1 for i, m in enumerate(
    ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"])}
HEX = re.compile(rb'\\x([0-9A-Fa-f]{2})')


def raw(value):
    return HEX.sub(lambda m: bytes([int(m.group(1), 16)]), value)


def json_escaped(value):
    out = bytearray()
    for b in raw(value):
        if b == 0x22:
            out += b'\\"'
        elif b == 0x5C:
            out += b'\\\\'
        elif b < 0x20:
            out += {0x0A: b'\\n', 0x0D: b'\\r', 0x09: b'\\t', 0x08: b'\\b',
                    0x0C: b'\\f'}.get(b, b'\\u%04x' % b)
        else:
            out.append(b)
    return bytes(out)


def main():
    kind, src, dst = sys.argv[1:4]
    with open(src, 'rb') as fin, open(dst, 'wb') as fout:
        for n, line in enumerate(fin):
            m = LINE.match(line.rstrip(b'\n'))
            if not m:
                continue
            (addr, user, day, mon, year, hh, mi, ss, oh, om, req, status, size, ref, agent,
             xff) = m.groups()
            if kind == 'timed':
                fout.write(b'www%d.example ' % (n % 7) + line.rstrip(b'\n') +
                           b' rt=0.%03d urt="0.%03d, 0.%03d"\n' % (n % 997, n % 499, n % 211))
            else:
                iso = b'%s-%02d-%sT%s:%s:%s%s:%s' % (year, MONTHS[mon], day, hh, mi, ss, oh, om)
                fout.write(b'{"time":"%s","addr":"%s","request":"%s","status":%s,"bytes":%s,'
                           b'"referer":"%s","agent":"%s"}\n' % (
                               iso, addr, json_escaped(req), status, size, json_escaped(ref),
                               json_escaped(agent)))


if __name__ == '__main__':
    main()
