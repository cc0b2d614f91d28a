#!/usr/bin/python3
"""The page of --html in a real browser: headless Chromium, driven through its
DevTools protocol, opens pages the program wrote of trees made here.

    browser_test.py TARVEX ARTIFACTS [unittest options]

TARVEX is the program; a screenshot of the fixture's page is left in
ARTIFACTS as report-fixture.png.
"""

import io
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402

TARVEX = None
ARTIFACTS = None

# Row fields of the page's data (report/report_data.h).
PARENT, KIND, NAME, SIZE, SIZE_TEXT, ITEMS = range(6)
DIR, FILE, OTHER, GROUP = range(4)


def make_tree(root, entries):
    """Makes `entries` below `root`: a path (str or bytes) ending in "/" is a
    directory, any other a sparse file of the given length."""
    for path, size in entries:
        full = os.path.join(os.fsencode(root), os.fsencode(path))
        if full.endswith(b"/"):
            os.makedirs(full, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "wb") as f:
            f.truncate(size)


def write_page(top, page, *args):
    run = subprocess.run([TARVEX, f"--html={page}", *args, top], capture_output=True, timeout=120)
    if run.returncode != 0:
        raise AssertionError(f"tarvex failed: {run.stderr.decode(errors='replace')}")


def page_data(page):
    """The rows the page holds, read from the file itself."""
    with open(page, encoding="utf-8") as f:
        text = f.read()
    block = re.search(r'<script type="application/json" id="tree-data">(.*?)</script>', text, re.S)
    return json.loads(block.group(1))


def shown(name):
    """A name as the page draws it: control characters as their pictures,
    direction and line controls as U+FFFD."""
    out = []
    for ch in name:
        c = ord(ch)
        if c < 0x20:
            out.append(chr(0x2400 + c))
        elif c == 0x7F:
            out.append("\u2421")
        elif 0x80 <= c < 0xA0 or c in (0x61C, 0x200E, 0x200F) or 0x2028 <= c <= 0x202E \
                or 0x2066 <= c <= 0x2069:
            out.append("\ufffd")
        else:
            out.append(ch)
    return "".join(out)


# Geometry of every rectangle of the map, in page coordinates.
CELLS_JS = """(() => {
  const m = document.getElementById('map').getBoundingClientRect();
  const cells = [...document.querySelectorAll('#map .cell')].map(el => {
    const r = el.getBoundingClientRect();
    return {node: Number(el.dataset.node), x: r.x, y: r.y, w: r.width, h: r.height};
  });
  return {map: {x: m.x, y: m.y, w: m.width, h: m.height}, cells};
})()"""

TABLE_JS = "[...document.querySelectorAll('#table tbody tr')].map(r => Number(r.dataset.node))"
NAMES_JS = "[...document.querySelectorAll('#table tbody td.name')].map(td => td.textContent)"


class PageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tarvex-page-")
        cls.browser = cdp.Browser(width=1200, height=800)

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def setUp(self):
        self.page = self.browser.new_page()

    def tearDown(self):
        # Whatever a test did, the page reported no error: no exception, no
        # console error, no refusal of its content security policy, no dialog.
        self.assertEqual(self.page.errors(), [])
        self.page.call("Page.close")

    def fixture(self, name, entries, *args):
        top = os.path.join(self.tmp, name)
        if not os.path.exists(top):
            make_tree(top, entries)
        page = os.path.join(self.tmp, name + ".html")
        write_page(top, page, *args)
        return top, page, page_data(page)

    def open(self, page, fragment=""):
        # From another document, so that a change of fragment alone still
        # loads the page anew.
        self.page.open("about:blank")
        self.page.open("file://" + page + fragment)

    def shown_node(self):
        return int(self.page.eval("document.documentElement.dataset.shown"))

    def click_node(self, node):
        cell = self.cell(node)
        self.page.click(cell["x"] + cell["w"] / 2, cell["y"] + cell["h"] / 2)
        self.page.frames()

    def cell(self, node):
        for c in self.page.eval(CELLS_JS)["cells"]:
            if c["node"] == node:
                return c
        self.fail(f"row {node} is not drawn")


def named(data, parent, name):
    for i, row in enumerate(data["nodes"]):
        if row[PARENT] == parent and row[KIND] != GROUP and row[NAME] == name:
            return i
    raise AssertionError(f"no row {name!r} below row {parent}")


SIZES = [
    ("big.iso", 600_000),
    ("docs/a.pdf", 200_000),
    ("docs/b.txt", 100_000),
    ("docs/c.md", 50_000),
    ("docs/sub dir #%é/x.png", 40_000),
    ("docs/sub dir #%é/y.png", 30_000),
    *((f"docs/note{k:02}", 400) for k in range(30)),  # each below 0.05 %
    ("code/main.c", 30_000),
    ("code/libx.so.1", 20_000),
    ("code/util.h", 8_000),
    ("media/song.mp3", 90_000),
    ("media/clip.mp4", 60_000),
    ("media/pic.png", 25_000),
    ("empty/", 0),
    ("zero.txt", 0),
]


class MapTest(PageTest):
    def test_areas_follow_sizes_without_overlap(self):
        top, page, data = self.fixture("sizes", SIZES)
        rows = data["nodes"]
        # The figures are the files' own.
        self.assertEqual(rows[named(data, 0, "big.iso")][SIZE:ITEMS], [600_000, "585.9 KiB"])
        docs = named(data, 0, "docs")
        group = [r for r in rows if r[PARENT] == docs and r[KIND] == GROUP]
        self.assertEqual([g[NAME:] for g in group], [[30, 12_000, "11.7 KiB", 30]])

        self.open(page)
        geometry = self.page.eval(CELLS_JS)
        box = geometry["map"]
        cells = {c["node"]: c for c in geometry["cells"]}
        kids = {}
        for i, row in enumerate(rows):
            if row[PARENT] >= 0 and row[SIZE] > 0:
                kids.setdefault(row[PARENT], []).append(i)
        eps = 0.02  # px: positions are kept to fractions of a pixel
        for parent, members in kids.items():
            # Every entry with a size is drawn, inside its parent.
            self.assertEqual(sorted(m for m in members if m in cells), sorted(members), rows[parent])
            outer = box if parent == 0 else cells[parent]
            for m in members:
                c = cells[m]
                self.assertTrue(c["x"] >= outer["x"] - eps and c["y"] >= outer["y"] - eps
                                and c["x"] + c["w"] <= outer["x"] + outer["w"] + eps
                                and c["y"] + c["h"] <= outer["y"] + outer["h"] + eps, rows[m])
            # Siblings never overlap.
            for k, a in enumerate(members):
                for b in members[k + 1:]:
                    ca, cb = cells[a], cells[b]
                    dx = min(ca["x"] + ca["w"], cb["x"] + cb["w"]) - max(ca["x"], cb["x"])
                    dy = min(ca["y"] + ca["h"], cb["y"] + cb["h"]) - max(ca["y"], cb["y"])
                    self.assertFalse(dx > eps and dy > eps, (rows[a][NAME], rows[b][NAME]))
            # Each area is its share of its siblings' sizes, within 1 %.
            total_size = sum(rows[m][SIZE] for m in members)
            total_area = sum(cells[m]["w"] * cells[m]["h"] for m in members)
            for m in members:
                want = rows[m][SIZE] / total_size
                got = cells[m]["w"] * cells[m]["h"] / total_area
                self.assertAlmostEqual(got / want, 1, delta=0.01, msg=rows[m][NAME])
        # The top's children fill the whole map.
        filled = sum(cells[m]["w"] * cells[m]["h"] for m in kids[0])
        self.assertAlmostEqual(filled / (box["w"] * box["h"]), 1, delta=0.001)

    def test_hover_tells_path_size_share_and_items(self):
        top, page, data = self.fixture("sizes", SIZES)
        self.open(page)
        docs = named(data, 0, "docs")
        cell = self.cell(docs)
        # The header strip of the directory, where no child lies.
        self.page.move(cell["x"] + 8, cell["y"] + 6)
        self.page.frames()
        tip = self.page.eval("(() => { const t = document.getElementById('tip');"
                             " return t.hidden ? null : t.textContent; })()")
        row = data["nodes"][docs]
        share = f"{100 * row[SIZE] / data['nodes'][0][SIZE]:.1f} %"
        self.assertEqual(tip, f"{top}/docs{row[SIZE_TEXT]} \u00b7 {share} of {top} \u00b7 {row[ITEMS]} items")
        lit = self.page.eval("[...document.querySelectorAll('.hot')].map(e => e.tagName + e.dataset.node)")
        self.assertEqual(sorted(lit), sorted([f"DIV{docs}", f"TR{docs}"]))
        self.page.move(1, 1)  # off the map: the tip goes
        self.assertTrue(self.page.eval("document.getElementById('tip').hidden"))

    def test_screenshot_is_not_blank(self):
        top, page, data = self.fixture("sizes", SIZES)
        self.open(page)
        png = self.page.screenshot()
        with open(os.path.join(ARTIFACTS, "report-fixture.png"), "wb") as f:
            f.write(png)
        image = Image.open(io.BytesIO(png)).convert("RGB")
        self.assertEqual(image.size, (1200, 800))
        colours = image.getcolors(maxcolors=1 << 20)
        most = max(n for n, _ in colours)
        self.assertGreater(len(colours), 20)
        self.assertLess(most / (image.size[0] * image.size[1]), 0.6)
        # The map itself is drawn in the colours of the kinds of its files.
        box = self.page.eval(CELLS_JS)["map"]
        inside = image.crop((int(box["x"]), int(box["y"]), int(box["x"] + box["w"]), int(box["y"] + box["h"])))
        self.assertGreater(len(inside.getcolors(maxcolors=1 << 20)), 8)


class ZoomTest(PageTest):
    def test_click_zooms_path_goes_back_and_the_fragment_holds(self):
        top, page, data = self.fixture("sizes", SIZES)
        docs = named(data, 0, "docs")
        sub = named(data, docs, "sub dir #%é")
        self.open(page)
        self.assertEqual(self.shown_node(), 0)
        # A click on a file inside docs zooms into docs.
        self.click_node(named(data, docs, "a.pdf"))
        self.assertEqual(self.shown_node(), docs)
        self.assertEqual(self.page.eval("location.hash"), "#docs")
        self.assertEqual(self.page.eval("document.getElementById('crumbs').textContent"), top + "/docs")
        self.assertEqual(sorted(self.page.eval(TABLE_JS)),
                         sorted(i for i, r in enumerate(data["nodes"]) if r[PARENT] == docs))
        self.click_node(sub)
        self.assertEqual(self.shown_node(), sub)
        self.assertEqual(self.page.eval("location.hash"), "#docs/sub%20dir%20%23%25%C3%A9")
        # The path above the map goes back up.
        self.page.eval("document.querySelector('#crumbs a').click()")
        self.page.frames()
        self.assertEqual(self.shown_node(), 0)
        # Back returns, and a reload keeps the place.
        self.page.eval("history.back()")
        self.page.frames()
        self.page.frames()
        self.assertEqual(self.shown_node(), sub)
        self.page.call("Page.reload")
        self.browser.wait_event("Page.loadEventFired", self.page.session)
        self.page.frames()
        self.assertEqual(self.shown_node(), sub)
        self.assertEqual(self.page.eval("document.getElementById('crumbs').textContent"),
                         top + "/docs/sub dir #%é")
        # A fragment naming nothing stops where the names stop matching.
        self.open(page, "#docs/missing/x")
        self.assertEqual(self.shown_node(), docs)

    def test_table_sorts_by_each_column(self):
        top, page, data = self.fixture("sizes", SIZES)
        rows = data["nodes"]
        self.open(page)
        top_kids = [i for i, r in enumerate(rows) if r[PARENT] == 0]
        label = lambda i: rows[i][NAME]
        by_size = sorted(top_kids, key=lambda i: (-rows[i][SIZE], i))
        self.assertEqual(self.page.eval(TABLE_JS), by_size)
        cases = [
            ("name", sorted(top_kids, key=label)),
            ("name", sorted(top_kids, key=label, reverse=True)),
            ("size", by_size),
            ("size", sorted(top_kids, key=lambda i: (rows[i][SIZE], i))),
            ("items", sorted(top_kids, key=lambda i: (-(rows[i][ITEMS] if rows[i][KIND] == DIR else -1),
                                                      -rows[i][SIZE], i))),
        ]
        for key, want in cases:
            self.page.eval(f"document.querySelector('th[data-key={key}]').click()")
            self.assertEqual(self.page.eval(TABLE_JS), want, key)


HOSTILE_TOP = "p</script><script>window.pwned=1</script>"
HOSTILE = [
    ("<img src=x onerror=window.pwned=2>", 90_000),
    ("\"quotes' & <b>amp;", 80_000),
    ("ctl\x01\x1b[31m\n", 70_000),
    (b"bad\xff\xfe", 60_000),
    ("\u202eexe.txt", 50_000),
    ("\u0634\u0628\u0643\u0629 net", 40_000),
    ("<!--<script>", 30_000),
    ("dir <i onmouseover=window.pwned=3>/inner", 20_000),
]


class HostileNamesTest(PageTest):
    def test_names_show_as_text_and_run_nothing(self):
        entries = [(os.path.join(os.fsencode(HOSTILE_TOP), os.fsencode(n)), s) for n, s in HOSTILE]
        base = os.path.join(self.tmp, "hostile")
        make_tree(base, entries)
        top = os.path.join(base, HOSTILE_TOP)
        page = os.path.join(self.tmp, "hostile.html")
        write_page(top, page)
        data = page_data(page)
        self.open(page)
        want = [shown(n if isinstance(n, str) else n.decode("utf-8", "replace")) for n, _ in HOSTILE]
        want[-1] = "dir <i onmouseover=window.pwned=3>"
        self.assertEqual(self.page.eval(NAMES_JS), want)
        self.assertEqual(self.page.eval("document.getElementById('crumbs').textContent"), top)
        self.assertEqual(self.page.eval("document.title"), top + " \u2014 tarvex")
        # Hover every rectangle, zoom into the directory, hover again.
        for c in self.page.eval(CELLS_JS)["cells"]:
            self.page.move(c["x"] + c["w"] / 2, c["y"] + c["h"] / 2)
        self.click_node(named(data, 0, "dir <i onmouseover=window.pwned=3>"))
        self.assertEqual(self.page.eval(NAMES_JS), ["inner"])
        for c in self.page.eval(CELLS_JS)["cells"]:
            self.page.move(c["x"] + c["w"] / 2, c["y"] + c["h"] / 2)
        self.page.call("Page.reload")
        self.browser.wait_event("Page.loadEventFired", self.page.session)
        self.page.frames()
        self.assertEqual(self.page.eval("document.getElementById('crumbs').textContent"),
                         top + "/dir <i onmouseover=window.pwned=3>")
        # No markup came from a name, and no script of a name ran.
        self.assertEqual(self.page.eval("document.querySelectorAll('body img, body b, body i').length"), 0)
        self.assertEqual(self.page.eval("document.scripts.length"), 2)
        self.assertEqual(self.page.eval("typeof window.pwned"), "undefined")


class CompareTest(PageTest):
    def test_growth_shows_in_colour_and_the_change_column(self):
        base = os.path.join(self.tmp, "compare")
        make_tree(base, [("grow.bin", 100_000), ("shrink.bin", 100_000), ("same.bin", 50_000),
                         ("gone.bin", 40_000)])
        then = os.path.join(self.tmp, "then.json.gz")
        subprocess.run([TARVEX, "-o", then, base], check=True, timeout=60)
        make_tree(base, [("grow.bin", 200_000), ("shrink.bin", 30_000), ("new.bin", 60_000)])
        os.remove(os.path.join(base, "gone.bin"))
        page = os.path.join(self.tmp, "compare.html")
        write_page(base, page, f"--compare={then}")
        data = page_data(page)
        self.open(page)
        colour = {}
        for name in ("grow.bin", "shrink.bin", "same.bin", "new.bin"):
            node = named(data, 0, name)
            rgb = self.page.eval(f"getComputedStyle(document.querySelector('#map [data-node=\"{node}\"]'))"
                                 ".backgroundColor")
            colour[name] = [int(v) for v in re.findall(r"\d+", rgb)[:3]]
        red = lambda c: c[0] - c[1]
        self.assertGreater(red(colour["grow.bin"]), 40, colour)
        self.assertGreater(red(colour["new.bin"]), 40, colour)
        self.assertLess(red(colour["shrink.bin"]), -40, colour)
        self.assertLess(abs(red(colour["same.bin"])), 10, colour)
        cells = self.page.eval("[...document.querySelectorAll('#table tbody tr')].map("
                               "r => [...r.cells].map(c => c.textContent).slice(0, 3))")
        self.assertEqual(sorted(cells), sorted([
            ["grow.bin", "195.3 KiB", "+97.7 KiB"],
            ["new.bin", "58.6 KiB", "new"],
            ["same.bin", "48.8 KiB", ""],
            ["shrink.bin", "29.3 KiB", "\u221268.4 KiB"],
            ["gone.bin", "0.0 B", "gone"],
        ]))


def main():
    global TARVEX, ARTIFACTS
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    TARVEX, ARTIFACTS = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=[sys.argv[0], *sys.argv[3:]], verbosity=2)


if __name__ == "__main__":
    main()
