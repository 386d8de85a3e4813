#!/usr/bin/env python3
"""Writes the seed corpora in fuzz/corpus/<target>/ from the sample logs and a
few hand-made cases. Run again after the sample logs change."""
import gzip
import hashlib
import os

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def save(target, data):
    d = os.path.join(HERE, "corpus", target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


def sample_lines():
    lines = []
    for name in ("access.log", "access.log.1"):
        with open(os.path.join(ROOT, "examples", "logs", name), "rb") as f:
            lines += f.readlines()
    with gzip.open(os.path.join(ROOT, "examples", "logs", "access.log.2.gz"), "rb") as f:
        lines += f.readlines()
    return lines


def main():
    lines = sample_lines()
    picked = lines[::9] + [l for l in lines if b"\\x16" in l or b"jane doe" in l or b"PROPFIND" in l]
    picked += [
        b'1.2.3.4 - bob smith [05/Mar/2024:14:02:09 -0530] "GET / HTTP/1.1" 200 5 "-" "ua"\r\n',
        b'1.2.3.4 - - [x] "" - 5 "-"\n',
        b'1.2.3.4 - - [05/June/2024:14:02:09 +0000] "UNCHECKOUT /x HTTP/1.1" 99999999999 1 "r" "u"',
    ]
    for l in picked:
        save("line_parser", l)
    save("loader", b"\x00\x00" + b"".join(lines[:40]))
    save("loader", b"\x01\x00" + gzip.compress(b"".join(lines[:40]), mtime=0))
    save("loader", b"\x02\x80" + b"".join(lines[40:90]))
    save("loader", b"\x02\x00" + b"".join(lines[90:120]) + b"\n")
    # The first byte also picks the threads of the second load and --skip-invalid:
    # four threads, plain, with a bad line skipped; four threads, gzip, cut.
    save("loader", b"\x0f\x00" + b"".join(lines[:30]) + b"1.2.3.4 - - [x]\n" + b"".join(lines[30:60]))
    save("loader", b"\x08\xc0" + b"".join(lines[60:120]))
    # Json lines of the target's log_format, escaped and raw bytes among them, at two and four threads.
    json = b"".join(
        b'{"a":"10.0.0.%d","t":"05/Mar/2024:14:02:%02d +0100","r":"GET /caf\xc3\xa9/%d?q=\\"%d\\" HTTP/1.1",'
        b'"s":200,"b":%d,"u":"Gr\xc3\xb6\xc3\x9fe \\u001b[31m"}\n' % (i % 7, i % 60, i, i, i)
        for i in range(60))
    save("loader", b"\x12\x00" + json)
    save("loader", b"\x18\x00" + json)
    for args in [b"--status=200,!404,,500", b"--ip=10.0.0.5\x00--method=GET,ATYPICAL",
                 b"--timerange=2025-08-31-08-00-00:2025-08-31-18-00-00,!2025-08-31-02-00-00:2025-08-31-06-00-00",
                 b"--annotated=!true\x00--annotation=SQL,Long", b"--useragent=!bot,!crawler\x00--url=.git,.env",
                 b"--status\x00--=x\x00--clientip=1.2.3.4\x00--annotated=false"]:
        save("filter_args", args)
    for script in [b"1\n1\n1\n404\n2\nb\n2\n1\n4\nb\nb\n2\n1\n3\n4\n5\nb\n4\n",
                   b"1\n1\n3\n2025\n8\n31\n0\n0\n0\n2025\n9\n1\n23\n59\n59\n1\n7\n2\n6\n.git\n1\nm\n1\n3\n1\n",
                   b"2\n2\nsome name\n3\ntimeline\nq\n",
                   b"1\n1\n2\n10.0.0.5\n1\n4\n1\n5\nATYPICAL\n2\n8\nLong Payload\n1\nb\n2\n3\nb\n3\n2\n",
                   b"x\n7\n\n  \nm\nb\n1\n9\nq\n"]:
        save("console", script)


if __name__ == "__main__":
    main()
