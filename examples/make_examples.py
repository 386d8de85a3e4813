#!/usr/bin/env python3
"""Writes the sample logs in examples/logs/: a few days of ordinary traffic of a
small web shop with some attacks mixed in. Deterministic (fixed seed), so the
files only change when this script does. Run from anywhere:

    python3 examples/make_examples.py
"""
import gzip
import os
import random

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "logs")

MONTHS = ["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]

CLIENTS = ["198.51.100.%d" % i for i in range(10, 40)] + \
          ["203.0.113.%d" % i for i in range(2, 20)] + \
          ["2001:db8:85a3::8a2e:370:%x" % i for i in range(1, 6)]
ATTACKERS = ["192.0.2.66", "192.0.2.77", "198.18.0.9", "2001:db8:dead::beef"]

BROWSERS = [
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0 Safari/537.36",
    "Mozilla/5.0 (X11; Linux x86_64; rv:125.0) Gecko/20100101 Firefox/125.0",
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 14_4) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.4 Safari/605.1.15",
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_4 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Mobile/15E148",
    "Mozilla/5.0 (compatible; ExampleBot/2.1; +https://bot.example/info)",
]
PAGES = [
    ("/", 200, 5120), ("/index.html", 200, 5120), ("/shop/", 200, 8231),
    ("/shop/item/1042", 200, 6311), ("/shop/item/2210", 200, 6190),
    ("/shop/cart", 200, 2210), ("/static/css/site.css", 200, 18422),
    ("/static/js/app.js", 200, 53310), ("/static/img/logo.png", 200, 9211),
    ("/favicon.ico", 200, 1150), ("/robots.txt", 200, 68), ("/about", 200, 3340),
    ("/search?q=lamp", 200, 7001), ("/search?q=desk+chair", 200, 7420),
    ("/api/v1/products?page=2", 200, 1822), ("/api/v1/cart", 200, 311),
    ("/old-page", 301, 178), ("/static/img/missing.png", 404, 153),
]
REFERRERS = ["-", "https://shop.example/", "https://shop.example/shop/", "https://search.example/?q=lamp"]

ATTACKS = [
    ("GET", "/.git/config", 404, 153, "Mozilla/5.0"),
    ("GET", "/.git/HEAD", 404, 153, "Mozilla/5.0"),
    ("GET", "/.env", 404, 153, "python-requests/2.31.0"),
    ("GET", "/config.php.bak", 404, 153, "Mozilla/5.0"),
    ("GET", "/wp-login.php", 404, 153, "Mozilla/5.0 (compatible; scan)"),
    ("POST", "/wp-login.php", 404, 153, "Mozilla/5.0 (compatible; scan)"),
    ("GET", "/wp-admin/install.php", 404, 153, "Mozilla/5.0"),
    ("GET", "/phpmyadmin/index.php", 404, 153, "Mozilla/5.0"),
    ("GET", "/admin/login", 403, 162, "Mozilla/5.0"),
    ("GET", "/static/../../../../etc/passwd", 400, 157, "curl/8.5.0"),
    ("GET", "/download?file=%2e%2e%2f%2e%2e%2fetc%2fpasswd", 400, 157, "curl/8.5.0"),
    ("GET", "/search?q=1%27%20union%20select%20user,pass%20from%20users--", 500, 612, "sqlmap/1.8#stable (https://sqlmap.example)"),
    ("GET", "/shop/item/1042?id=1%20or%201=1", 500, 612, "sqlmap/1.8#stable (https://sqlmap.example)"),
    ("GET", "/search?q=%3Cscript%3Ealert(1)%3C/script%3E", 200, 7001, "Mozilla/5.0"),
    ("GET", "/backup/db.sql", 404, 153, "Wget/1.21.4"),
    ("GET", "/server.key", 404, 153, "masscan/1.3"),
    ("GET", "/cgi-bin/shell.php?cmd=id", 404, 153, "Mozilla/5.0 zgrab/0.x"),
    ("GET", "/", 200, 5120, "Mozilla/5.00 (Nikto/2.5.0) (Evasions:None) (Test:000003)"),
    ("GET", "/nmap-probe", 404, 153, "Mozilla/5.0 (compatible; Nmap Scripting Engine)"),
    ("PROPFIND", "/", 405, 166, "Mozilla/5.0"),
    ("POST", "/login", 401, 44, "python-requests/2.31.0"),
    ("POST", "/auth/token", 401, 44, "python-requests/2.31.0"),
    ("GET", "/api/v1/orders/99999", 404, 52, "curl/8.5.0"),
    ("GET", "/api/v1/cart", 429, 88, "Mozilla/5.0"),
    ("GET", "/search?q=" + "%41" * 40 + "A" * 200, 414, 0, "Mozilla/5.0"),
]


def stamp(t):
    day, hour, minute, second = t
    return "%02d/%s/2025:%02d:%02d:%02d +0200" % (day, MONTHS[7], hour, minute, second)


def line(ip, t, method, path, status, size, ref, ua):
    return '%s - - [%s] "%s %s HTTP/1.1" %d %d "%s" "%s" "-"\n' % (
        ip, stamp(t), method, path, status, size, ref, ua)


def day_of_traffic(rng, day, count):
    seconds = sorted(rng.sample(range(6 * 3600, 23 * 3600), count))
    out = []
    for s in seconds:
        t = (day, s // 3600, s // 60 % 60, s % 60)
        if rng.random() < 0.10:
            method, path, status, size, ua = rng.choice(ATTACKS)
            out.append(line(rng.choice(ATTACKERS), t, method, path, status, size, "-", ua))
        else:
            path, status, size = rng.choice(PAGES)
            method = "POST" if path == "/api/v1/cart" and rng.random() < 0.3 else "GET"
            out.append(line(rng.choice(CLIENTS), t, method, path, status, size,
                            rng.choice(REFERRERS), rng.choice(BROWSERS)))
    return out


def main():
    rng = random.Random(20250831)
    os.makedirs(OUT, exist_ok=True)
    oldest = day_of_traffic(rng, 29, 120)
    older = day_of_traffic(rng, 30, 150)
    today = day_of_traffic(rng, 31, 180)
    # Every attack at least once, during business hours, so each label shows.
    for n, (method, path, status, size, ua) in enumerate(ATTACKS):
        t = (31, 8 + n * 10 // len(ATTACKS), (n * 7) % 60, (n * 13) % 60)
        today.insert(10 + n * 6, line(ATTACKERS[n % len(ATTACKERS)], t, method, path, status, size, "-", ua))
    today.sort(key=lambda l: l.split("[", 1)[1][:20])
    # A TLS handshake sent to the plain-text port, and a basic-auth user with a blank.
    today.insert(40, '192.0.2.66 - - [31/Aug/2025:09:12:01 +0200] "\\x16\\x03\\x01\\x00\\xF1\\x01" 400 157 "-" "-" "-"\n')
    today.insert(90, '198.51.100.23 - jane doe [31/Aug/2025:13:40:10 +0200] "GET /shop/cart HTTP/1.1" 200 2210 "-" "%s" "-"\n' % BROWSERS[1])
    with open(os.path.join(OUT, "access.log"), "w") as f:
        f.writelines(today)
    with open(os.path.join(OUT, "access.log.1"), "w") as f:
        f.writelines(older)
    with open(os.path.join(OUT, "access.log.2.gz"), "wb") as raw:
        with gzip.GzipFile(filename="access.log.2", mode="wb", fileobj=raw, mtime=0) as f:
            f.write("".join(oldest).encode())
    with open(os.path.join(OUT, "error.log"), "w") as f:
        f.write("2025/08/31 09:12:01 [error] 811#811: *31 open() \"/srv/www/.env\" failed "
                "(2: No such file or directory), client: 192.0.2.66, server: shop.example\n")


if __name__ == "__main__":
    main()
