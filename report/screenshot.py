#!/usr/bin/python3
"""A picture of a page of --html, as headless Chromium draws it, in few
colours so that the PNG stays small (the README's picture of /usr's page is
made so).

    screenshot.py PAGE OUT.png [WIDTH HEIGHT]
"""

import io
import os
import sys

from PIL import Image

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import cdp  # noqa: E402


def main():
    if len(sys.argv) not in (3, 5):
        sys.exit(__doc__)
    page, out = os.path.abspath(sys.argv[1]), sys.argv[2]
    width, height = (int(sys.argv[3]), int(sys.argv[4])) if len(sys.argv) == 5 else (1280, 760)
    with cdp.Browser(width=width, height=height) as browser:
        tab = browser.new_page()
        tab.open("file://" + page)
        errors = tab.errors()
        if errors:
            sys.exit(f"{page}: {errors}")
        png = tab.screenshot()
    image = Image.open(io.BytesIO(png)).convert("RGB")
    image.quantize(colors=128, method=Image.Quantize.FASTOCTREE).save(out, optimize=True)


if __name__ == "__main__":
    main()
