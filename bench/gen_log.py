#!/usr/bin/env python3
"""Seeded generator of realistic nginx access logs (log_format main) for benchmarks.

    python3 bench/gen_log.py LINES OUT.log [--seed N] [--realistic]

Zipf-like shares of client addresses and URLs, a few hundred user agents, some
IPv6 clients, a few percent of attack traffic of every kind the annotator
knows, and a few long (1-10 KB) URLs. --realistic gives the variety of a real
site: about 200,000 client addresses and a unique query string (tracking and
session tokens) on two requests in three, so most URLs are distinct. Never
commit its output.
"""
import argparse
import bisect
import itertools
import random

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

ATTACK_PATHS = [
    "/.git/config", "/.git/HEAD", "/.env", "/app/.env.bak", "/config.php", "/wp-login.php",
    "/wp-admin/admin-ajax.php", "/wp-config.php.old", "/phpmyadmin/index.php", "/adminer.php",
    "/admin/login", "/manager/html", "/console/", "/static/../../../../etc/passwd",
    "/download?f=%2e%2e%2f%2e%2e%2fetc%2fpasswd", "/search?q=1%27%20union%20select%20null--",
    "/item?id=1' or '1'='1", "/q?x=1=1", "/p?s=%3Cscript%3Ealert(1)%3C%2Fscript%3E",
    "/backup.sql", "/db.bak", "/server.key", "/cert.pem", "/logs/app.log",
    "/shell.php?cmd=id", "/x.php?exec=ls", "/api/v2/users/0", "/auth/login",
    "/%25%32%65%25%32%65%25%32%66%25%32%65%25%32%65%25%32%66etc",
]
SCANNER_UAS = ["sqlmap/1.7.2#stable", "Nikto/2.5.0", "Mozilla/5.0 (compatible; Nmap Scripting Engine)",
               "gobuster/3.6", "masscan/1.3.2", "python-requests/2.31.0", "curl/8.5.0",
               "Wget/1.21.4", "WhatWeb/0.5.5", "DirBuster-1.0-RC1"]
RARE_METHODS = ["PROPFIND", "MKCOL", "COPY", "MOVE", "LOCK"]


def zipf_picker(rng, items, s=1.1):
    weights = [1.0 / (i + 1) ** s for i in range(len(items))]
    cum = list(itertools.accumulate(weights))
    total = cum[-1]

    def pick():
        return items[bisect.bisect(cum, rng.random() * total)]
    return pick


def main():
    ap = argparse.ArgumentParser(
        description="Writes a seeded, realistic nginx access log (log_format main) for the "
                    "benchmarks; the same arguments give the same bytes. Never commit its output.")
    ap.add_argument("lines", type=int, help="number of log lines to write")
    ap.add_argument("out", help="file to write (use a path under /tmp or bench/out/)")
    ap.add_argument("--seed", type=int, default=1,
                    help="seed of the random generator (default 1); another seed, another log")
    ap.add_argument("--realistic", action="store_true",
                    help="about 200,000 addresses and unique query strings on most requests")
    a = ap.parse_args()
    rng = random.Random(a.seed)

    # Realistic: a flatter share over a larger population, so about 200,000
    # distinct addresses show up in a million lines.
    v4, v6 = (240000, 10000) if a.realistic else (50000, 2000)
    ips = ["%d.%d.%d.%d" % (rng.randint(1, 223), rng.randint(0, 255), rng.randint(0, 255),
                            rng.randint(1, 254)) for _ in range(v4)]
    ips += ["2001:db8:%x:%x::%x" % (rng.randint(0, 65535), rng.randint(0, 65535), rng.randint(1, 65535))
            for _ in range(v6)]
    rng.shuffle(ips)
    pick_ip = zipf_picker(rng, ips, 0.8 if a.realistic else 1.05)

    sections = ["shop", "blog", "api/v1", "static", "img", "docs", "account", "search"]
    urls = []
    for i in range(200000):
        sec = rng.choice(sections)
        if sec == "search":
            urls.append("/search?q=%s&page=%d" % ("+".join(rng.choice(["lamp", "desk", "chair", "red", "oak", "sofa"])
                                                            for _ in range(rng.randint(1, 4))), rng.randint(1, 9)))
        elif sec in ("static", "img"):
            urls.append("/%s/%s/%08x.%s" % (sec, rng.choice(["css", "js", "png", "webp"]), rng.getrandbits(32),
                                            rng.choice(["css", "js", "png", "webp"])))
        else:
            urls.append("/%s/%s/%d" % (sec, rng.choice(["item", "post", "page", "view", "list"]), rng.randint(1, 10**6)))
    pick_url = zipf_picker(rng, urls, 1.0)

    browsers = []
    for i in range(300):
        browsers.append(rng.choice([
            "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/%d.0.%d.%d Safari/537.36",
            "Mozilla/5.0 (X11; Linux x86_64; rv:%d.0) Gecko/20100101 Firefox/%d.%d.%d",
            "Mozilla/5.0 (iPhone; CPU iPhone OS %d_%d like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/%d",
            "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_%d) AppleWebKit/605.1.15 Version/%d.%d Safari/605.1.%d",
        ]).replace("%d", "{}").format(*[rng.randint(1, 130) for _ in range(4)])[:250])
    pick_ua = zipf_picker(rng, browsers, 1.2)
    referrers = ["-"] * 6 + ["https://www.example.com/", "https://search.example/?q=shop",
                             "https://www.example.com/shop/", "https://news.example/article/12"]

    t = 1725062400  # 2024-08-31 00:00:00
    step = 86400.0 * 3 / max(1, a.lines)
    out = open(a.out, "w")
    clock = float(t)
    buf = []
    for n in range(a.lines):
        clock += step
        sec = int(clock)
        day = 31 + (sec - t) // 86400
        d, mon = (day, 8) if day <= 31 else (day - 31, 9)
        hh, mm, ss = (sec // 3600) % 24, (sec // 60) % 60, sec % 60
        r = rng.random()
        method = "GET"
        status, size = 200, rng.randint(200, 60000)
        ua = pick_ua()
        ref = rng.choice(referrers)
        if r < 0.04:
            url = rng.choice(ATTACK_PATHS)
            ua = rng.choice(SCANNER_UAS) if rng.random() < 0.5 else ua
            status = rng.choice([400, 401, 403, 404, 404, 404, 429, 500])
            size = rng.randint(100, 700)
            if rng.random() < 0.1:
                method = rng.choice(RARE_METHODS)
            request = "%s %s HTTP/1.1" % (method, url)
        elif r < 0.042:
            request = "\\x16\\x03\\x01\\x02\\x00\\x01\\x00\\x01\\xFC\\x03\\x03"
            status, size, ua, ref = 400, 157, "-", "-"
        elif r < 0.0425:
            request = "GET /search?q=%s HTTP/1.1" % ("A" * rng.randint(1000, 10000))
            status = 414
        else:
            url = pick_url()
            if url.startswith("/api/") and rng.random() < 0.3:
                method = "POST"
            if rng.random() < 0.03:
                status = rng.choice([301, 304, 404, 500])
            if a.realistic and rng.random() < 0.67:
                url += "%sutm_source=%s&sid=%016x" % ("&" if "?" in url else "?",
                                                      rng.choice(["news", "mail", "ads", "social"]),
                                                      rng.getrandbits(64))
            request = "%s %s HTTP/1.1" % (method, url)
        buf.append('%s - - [%02d/%s/2024:%02d:%02d:%02d +0200] "%s" %d %d "%s" "%s" "-"\n' % (
            pick_ip(), d, MONTHS[mon - 1], hh, mm, ss, request, status, size, ref, ua))
        if len(buf) >= 10000:
            out.write("".join(buf))
            buf = []
    out.write("".join(buf))
    out.close()


if __name__ == "__main__":
    main()
