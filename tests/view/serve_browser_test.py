#!/usr/bin/python3
"""The trend page of ordella-view serve in headless Chromium, over a history
recorded by ordella-record (text or SQLite): the page loads without a console
error; the points drawn are the records; a drag zooms and asks for the new
range; live mode shows a record added while the page is open within two
seconds; a hostile tag name stays text; a server on an address other than
loopback refuses a request without its token. A screenshot of a live page
with three tags of different ranges is saved and checked.

  serve_browser_test.py RECORD VIEW text|sqlite SCREENSHOT.png

The server and the browser are stopped whatever fails."""

import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.parse
import urllib.request
import zlib

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys

RECORD, VIEW, MODE, SHOT = sys.argv[1:5]
HOSTILE = "<script>alert(1)</script>"
TEMP = "反应釜温度"  # a temperature near 75
FLOW = "FIC101.PV"  # a flow near 50
PRESSURE = "PT101.PV"  # a pressure near 1.2
PUMP = "P101.RUN"
STATE = "UNIT1.STATE"
HOUR = 3600

failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def wait_for(fn, timeout, step=0.05):
    end = time.monotonic() + timeout
    while True:
        v = fn()
        if v or time.monotonic() > end:
            return v
        time.sleep(step)


# ---- the history ----

def csv_line(event, tag, kind, t, value):
    def q(s):
        s = str(s)
        return '"' + s.replace('"', '""') + '"' if any(c in s for c in ',"\n') else s
    return ",".join(q(x) for x in (event, tag, kind, t, value)) + "\n"


def history(t_end):
    """An hour up to t_end: three numbers of unlike ranges every 10 s, a pump
    every 60 s, a state and the hostile tag every 10 min."""
    rows = []
    for i in range(0, HOUR, 10):
        t = t_end - HOUR + i
        w = 2 * math.pi * i
        rows.append(("周期采样", TEMP, "real", t, "%.6f" % (75 + 3 * math.sin(w / 1800) + 0.3 * math.sin(w / 70))))
        rows.append(("周期采样", FLOW, "real", t, "%.6f" % (50 + 8 * math.sin(w / 900 + 1) + math.sin(w / 50))))
        rows.append(("周期采样", PRESSURE, "real", t, "%.6f" % (1.2 + 0.05 * math.cos(w / 1200))))
        if i % 60 == 0:
            rows.append(("泵启停", PUMP, "bool", t, "ON" if (i // 60) % 2 else "OFF"))
        if i % 600 == 0:
            rows.append(("工况", STATE, "string", t, "升温" if (i // 600) % 2 else "保温"))
            rows.append(("ALARM", HOSTILE, "string", t, "<img src=x onerror=alert(2)>"))
    return rows


def record(work, flags, rows):
    path = os.path.join(work, "in-%d.csv" % time.monotonic_ns())
    with open(path, "w", encoding="utf-8") as f:
        f.write("event,tag,type,time,value\n")
        for r in rows:
            f.write(csv_line(*r))
    subprocess.run([RECORD, *flags, "--quiet", path], check=True, stdout=subprocess.DEVNULL)


# ---- the server ----

class Serve:
    def __init__(self, flags, listen):
        self.proc = subprocess.Popen([VIEW, "serve", *flags, "--listen", listen], stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True, start_new_session=True)
        line = self.proc.stdout.readline()
        if "http://" not in line:
            raise RuntimeError("serve did not start: " + line + self.proc.stderr.read())
        self.url = line[line.index("http://"):].strip()
        port = self.url.split("]:" if "]:" in self.url else ":")[-1].split("/")[0]
        self.base = "http://127.0.0.1:%s/" % port

    def stop(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


def http_status(url, headers=None):
    try:
        with urllib.request.urlopen(urllib.request.Request(url, headers=headers or {}), timeout=10) as r:
            return r.status
    except urllib.error.HTTPError as e:
        return e.code


# ---- the screenshot ----

def png_pixels(data):
    """(width, height, rows of RGB(A) bytes) of an 8-bit RGB or RGBA PNG."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6)
            bpp = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for x in range(stride):
            a = line[x - bpp] if x >= bpp else 0
            b = prev[x]
            c = prev[x - bpp] if x >= bpp else 0
            if f == 1:
                line[x] = (line[x] + a) & 255
            elif f == 2:
                line[x] = (line[x] + b) & 255
            elif f == 3:
                line[x] = (line[x] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[x] = (line[x] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, bpp, rows


def colour_count(png, rgb):
    w, h, bpp, rows = png_pixels(png)
    n = 0
    for row in rows:
        for x in range(0, w * bpp, bpp):
            if abs(row[x] - rgb[0]) < 24 and abs(row[x + 1] - rgb[1]) < 24 and abs(row[x + 2] - rgb[2]) < 24:
                n += 1
    return w, h, n


# ---- the browser ----

def browser():
    opts = webdriver.ChromeOptions()
    opts.binary_location = "/usr/bin/chromium"
    for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage", "--lang=zh-CN",
              "--window-size=1400,1000", "--no-first-run", "--disable-extensions",
              "--disable-background-networking", "--disable-component-update"):
        opts.add_argument(a)
    opts.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=opts)


def page_url(base, tags, **extra):
    q = urllib.parse.urlencode([("tag", t) for t in tags] + list(extra.items()))
    return base + "?" + q


def wait_drawn(d, n_series, timeout=15):
    return wait_for(lambda: d.execute_script(
        "const o = window.ordella; return o && o.series.length === arguments[0] && o.charts.length > 0 && "
        "!document.getElementById('status').textContent.startsWith('choose') && "
        "document.getElementById('status').textContent !== ''", n_series), timeout)


def severe_logs(d):
    return [e for e in d.get_log("browser") if e.get("level") == "SEVERE"]


def drawn_points(d, i):
    """The (seconds, value) pairs that pane i's chart holds."""
    return d.execute_script(
        "const g = window.ordella.charts[arguments[0]]; const out = [];"
        "for (let r = 0; r < g.numRows(); ++r) { const v = g.getValue(r, 1);"
        "  if (v !== null) out.push([g.getValue(r, 0) / 1000, v]); } return out;", i)


def main():
    work = tempfile.mkdtemp(prefix="ordella-serve-test-")
    servers, driver = [], None
    try:
        if MODE == "sqlite":
            flags = ["--mode", "db", "--path", "Provider=SQLite;Data Source=%s/rec.db" % work, "--prefix", "WEB"]
        else:
            flags = ["--mode", "text", "--path", work + "/rec/", "--prefix", "WEB"]
        t_end = int(time.time()) - 5
        rows = history(t_end)
        record(work, flags, rows)

        server = Serve(flags, "127.0.0.1:0")
        servers.append(server)
        driver = browser()
        d = driver

        # Loads, draws the records in panes, no console error.
        tags = [TEMP, FLOW, PUMP, HOSTILE]
        d.get(page_url(server.base, tags, span=HOUR, layout="panes"))
        check(wait_drawn(d, 4), "the page draws four chosen tags")
        time.sleep(0.5)
        logs = severe_logs(d)
        check(not logs, "no console error on loading: %s" % logs)
        frm, to = d.execute_script("return [ordella.from, ordella.to]")
        for i, tag in enumerate(tags):
            want = sorted((float(r[3]), 0.0 if r[2] == "string" else (1.0 if r[4] == "ON" else 0.0)
                           if r[2] == "bool" else float(r[4])) for r in rows if r[1] == tag and frm <= r[3] <= to)
            got = sorted((round(t), v) for t, v in drawn_points(d, i))
            check(len(got) == len(want) and all(g[0] == w[0] and abs(g[1] - w[1]) < 1e-6
                                                 for g, w in zip(got, want)),
                  "the chart of %s holds its %d records (drew %d)" % (tag, len(want), len(got)))

        # The hostile name is text wherever it shows; no script ran.
        names = d.execute_script(
            "return [...document.querySelectorAll('#readout td.tagname, #taglist label')].map(e => e.textContent)")
        check(any(HOSTILE in n for n in names), "the hostile tag name shows as text")
        check(d.execute_script("return document.scripts.length") == 2, "no script element came from a name")
        check(d.execute_script("return document.querySelectorAll('#readout img, #taglist img').length") == 0,
              "no markup came from a value")
        # The chinese name, as it is.
        check(any(TEMP in n for n in names), "the Chinese tag name shows as it is")

        # The search keeps the tags whose names hold what is typed.
        box = d.find_element(By.ID, "search")
        box.send_keys("反应")
        shown = d.execute_script("return [...document.querySelectorAll('#taglist label')].map(e => e.textContent)")
        check(len(shown) == 1 and TEMP in shown[0], "searching 反应 keeps %s alone: %s" % (TEMP, shown))
        box.clear()
        box.send_keys(".pv")
        shown = d.execute_script("return [...document.querySelectorAll('#taglist label')].map(e => e.textContent)")
        check(len(shown) == 2, "searching .pv finds FIC101.PV and PT101.PV whatever the case: %s" % shown)
        box.clear()

        # The readout under the cursor: the value of the temperature there.
        canvas = d.find_elements(By.CSS_SELECTOR, "#charts .pane canvas")[0]
        ActionChains(d).move_to_element_with_offset(canvas, 0, 0).perform()
        check(wait_for(lambda: "@" in d.execute_script(
            "return document.querySelector('#readout td.value').textContent"), 3), "the readout follows the cursor")

        # A drag zooms: a narrower range, and a request asks for it.
        before = d.execute_script("return [ordella.from, ordella.to, ordella.requests.length]")
        w = canvas.size["width"]
        ActionChains(d).move_to_element_with_offset(canvas, -w // 5, 0).click_and_hold() \
            .move_by_offset(w // 3, 0).move_by_offset(2, 0).release().perform()
        zoomed = wait_for(lambda: d.execute_script(
            "return ordella.span === 0 && ordella.requests.length > arguments[0] && "
            "ordella.requests[ordella.requests.length - 1].startsWith('api/points') ? "
            "[ordella.from, ordella.to, ordella.requests[ordella.requests.length - 1]] : null", before[2]), 5)
        if check(bool(zoomed), "a drag zooms and asks again"):
            frm, to, req = zoomed
            check(before[0] < frm < to < before[1] and to - frm < (before[1] - before[0]) * 0.6,
                  "the zoomed range lies inside the old one: %s in %s" % ([frm, to], before[:2]))
            check("from=%d&to=%d&" % (frm, to) in req, "the request has the new range: " + req)
            check(wait_drawn(d, 4), "the zoomed range is drawn")
            check("from=%d" % frm in d.current_url and "to=%d" % to in d.current_url,
                  "the address keeps the zoomed range")
            # Shift and drag pans: an earlier range of the same length, asked for.
            canvas = d.find_elements(By.CSS_SELECTOR, "#charts .pane canvas")[0]
            n = d.execute_script("return ordella.requests.length")
            ActionChains(d).move_to_element(canvas).key_down(Keys.SHIFT).click_and_hold() \
                .move_by_offset(w // 4, 0).move_by_offset(2, 0).release().key_up(Keys.SHIFT).perform()
            panned = wait_for(lambda: d.execute_script(
                "return ordella.requests.length > arguments[0] && ordella.from < arguments[1] ? "
                "[ordella.from, ordella.to, ordella.requests[ordella.requests.length - 1]] : null", n, frm), 5)
            if check(bool(panned), "Shift and drag pans to an earlier range"):
                check(abs((panned[1] - panned[0]) - (to - frm)) <= 2, "the panned range keeps its length")
                check("from=%d&to=%d&" % (panned[0], panned[1]) in panned[2], "the request has the panned range")
                frm, to = panned[0], panned[1]
                check(wait_drawn(d, 4), "the panned range is drawn")
            # The link reopens the same view.
            link = d.find_element(By.ID, "link").get_attribute("href")
            d.get(link)
            check(wait_drawn(d, 4) and d.execute_script("return [ordella.from, ordella.to, ordella.layout]") ==
                  [frm, to, "panes"], "the link reopens the same range and layout")

        # Live: a record added while the page is open shows within two seconds.
        d.get(page_url(server.base, [TEMP, FLOW, PRESSURE], span=HOUR, layout="axes", live="1"))
        check(wait_drawn(d, 3), "the live page draws")
        time.sleep(1.5)
        t_new = int(time.time())
        record(work, flags, [("周期采样", FLOW, "real", t_new, "57.123000")])
        added = time.monotonic()
        seen = wait_for(lambda: d.execute_script(
            "return ordella.series[1].points.some(p => p[0] === arguments[0] && p[1] === 57.123)", t_new), 2.0)
        check(bool(seen), "live mode shows the new record within 2 s (%.2f s)" % (time.monotonic() - added))
        check(not severe_logs(d), "no console error in live mode")
        # What live mode appends is cut back to two points a column, as the server cuts.
        n, top, bottom = d.execute_script(
            "const span = ordella.columnSeconds; ordella.columnSeconds = 600; const pts = [];"
            "for (let t = ordella.from; t <= ordella.to; ++t) pts.push([t, t === ordella.from + 1000 ? 99 : t % 7]);"
            "const out = compact(pts, 'real'); ordella.columnSeconds = span;"
            "return [out.length, Math.max(...out.map(p => p[1])), Math.min(...out.map(p => p[1]))]")
        check(n <= 2 * 7 and top == 99 and bottom == 0,
              "a second a point over an hour in ten-minute columns keeps %d points with the spike" % n)

        # The screenshot: a live page with three tags of unlike ranges.
        d.set_window_size(1400, 1000)
        time.sleep(1.5)
        png = d.get_screenshot_as_png()
        with open(SHOT, "wb") as f:
            f.write(png)
        for name, rgb in (("first", (0x1f, 0x77, 0xb4)), ("second", (0xd6, 0x27, 0x28)), ("third", (0x2c, 0xa0, 0x2c))):
            wd, ht, n = colour_count(png, rgb)
            check(n > 200, "the screenshot shows the %s tag's colour (%d pixels)" % (name, n))
        check((wd, ht) == (1400, 1000) or (wd >= 1200 and ht >= 800), "the screenshot is %dx%d" % (wd, ht))

        # On another address: a token, printed, and wanted.
        open_server = Serve(flags, "0.0.0.0:0")
        servers.append(open_server)
        token = open_server.url.split("token=")[-1] if "token=" in open_server.url else ""
        check(len(token) == 64, "serve on 0.0.0.0 prints a token")
        for path in ("", "api/info", "api/tags", "api/points?tag=FIC101.PV", "app.js"):
            check(http_status(open_server.base + path) == 403, "without the token /%s is refused" % path)
        check(http_status(open_server.base + "api/info", {"X-Ordella-Token": token[:-1] + ("1" if token[-1] == "0" else "0")}) == 403,
              "a wrong token is refused")
        check(http_status(open_server.base + "api/info", {"X-Ordella-Token": token}) == 200, "the token opens it")
        check(http_status(open_server.base + "api/info?token=" + token,
                          {"Cookie": "ordella_token=" + "0" * 64}) == 200,
              "a cookie of an earlier run does not hide the token given")
        check(http_status(open_server.base + "api/info", {"Cookie": "a=b; ordella_token=" + token}) == 200,
              "the cookie opens it")
        check(http_status(server.base + "api/info") == 200, "loopback needs no token")
        d.get(open_server.base + "?token=" + token + "&tag=" + urllib.parse.quote(FLOW))
        check(wait_drawn(d, 1), "the page opened with the token draws (its requests carry the cookie)")
        check("token" not in d.current_url, "the token leaves the address bar")
    finally:
        if driver is not None:
            driver.quit()
        for s in servers:
            s.stop()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print("%d failed" % len(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
