#!/usr/bin/python3
"""The page of --html as a user meets it: how large the file is, how long the
program takes to write it, and how long headless Chromium takes to open and
draw it.

    report_bench.py TARVEX ROUNDS DIR...

For each DIR: the page's size and rows; the time of `tarvex --html` against
`tarvex -o` of the same tree (the scan is in both); and the time from the
start of the navigation to the first frame after the page has drawn its map
and table, against the same for the page of an empty directory, which costs
the browser's own start of a page and the page's script without a tree.
Medians of ROUNDS runs, each in a fresh tab.
"""

import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402


def timed(args):
    start = time.monotonic()
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL)
    return time.monotonic() - start


def open_and_draw(browser, page):
    """Seconds from the start of the navigation to the frame that shows what
    the page drew at load, as the page's own clock tells."""
    tab = browser.new_page()
    try:
        tab.call("Page.navigate", {"url": "file://" + page})
        browser.wait_event("Page.loadEventFired", tab.session)
        # A frame callback runs just before the frame is painted.
        seconds = tab.eval("new Promise(r => requestAnimationFrame(() => r(performance.now())))") / 1000
        errors = tab.errors()
        if errors:
            raise RuntimeError(f"{page}: {errors}")
        return seconds
    finally:
        tab.call("Page.close")


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    tarvex, rounds, dirs = sys.argv[1], int(sys.argv[2]), sys.argv[3:]
    work = tempfile.mkdtemp(prefix="tarvex-report-bench-")
    try:
        empty = os.path.join(work, "empty")
        os.mkdir(empty)
        reference = os.path.join(work, "empty.html")
        subprocess.run([tarvex, f"--html={reference}", empty], check=True)
        with cdp.Browser(width=1280, height=800) as browser:
            open_and_draw(browser, reference)  # the browser's first page is slower
            for d in dirs:
                page = os.path.join(work, "page.html")
                snapshot = os.path.join(work, "snap.json.gz")
                html_s = statistics.median(timed([tarvex, f"--html={page}", d]) for _ in range(rounds))
                save_s = statistics.median(timed([tarvex, "-o", snapshot, d]) for _ in range(rounds))
                with open(page, encoding="utf-8") as f:
                    text = f.read()
                block = re.search(r'id="tree-data">(.*?)</script>', text, re.S).group(1)
                rows = len(json.loads(block)["nodes"])
                draws, refs = [], []
                for _ in range(rounds):
                    draws.append(open_and_draw(browser, page))
                    refs.append(open_and_draw(browser, reference))
                draw_s, ref_s = statistics.median(draws), statistics.median(refs)
                print(f"{d}: page of {len(text.encode()):,} bytes, {rows:,} rows")
                print(f"  written (--html) {html_s:.3f} s, -o of the same tree {save_s:.3f} s: "
                      f"ratio {html_s / save_s:.2f}")
                print(f"  opened and drawn in Chromium {draw_s:.3f} s (slowest {max(draws):.3f} s), "
                      f"the page of an empty directory {ref_s:.3f} s: ratio {draw_s / ref_s:.2f}")
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
