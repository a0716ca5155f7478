#!/usr/bin/env python3
"""The pictures of the page in README (docs/page-{360,1280}-{light,dark}.png): `cp290 serve
--http` with a kept schedule against cp290-sim (the rig of tests/browser/page_test.py), each
whole page taken by headless chromium at 360 and 1280 px wide, in the light and the dark scheme.

    scripts/page-pictures.py [BUILD_DIR]
"""

import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BUILD = Path(sys.argv[1] if len(sys.argv) > 1 else "build").resolve()
sys.argv = [sys.argv[0], str(BUILD)]
sys.path.insert(0, str(ROOT / "tests" / "browser"))
import page_test as rig  # noqa: E402

SCHEDULE = """# slot  mode      days      time          units   function
  0     normal    Mon-Fri   07:00         porch   on
  1     normal    daily     23:30         porch   off
  2     security  Sat,Sun   19:00         fan     on
  3     normal    daily     sunset+0:30   hall    on
"""


def main():
    house = rig.House(rig.CONFIG + "schedule = week.schedule\nlocation = 52.37, 4.89\n")
    try:
        (house.work / "config" / "halvo" / "week.schedule").write_text(SCHEDULE)
        house.serve()
        rig.until(lambda: b"applied" in house.log_text())
        assert house.cp290("on", "porch").returncode == 0
        assert house.cp290("dim", "hall", "6").returncode == 0
        browser = rig.browser(tempfile.mkdtemp(prefix="halvo-pictures-"))
        try:
            for scheme in ("light", "dark"):
                for width, height, mobile in ((360, 740, True), (1280, 800, False)):
                    browser.execute_cdp_cmd("Emulation.setEmulatedMedia", {
                        "features": [{"name": "prefers-color-scheme", "value": scheme}]})
                    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": height, "deviceScaleFactor": 1,
                        "mobile": mobile})
                    browser.get(house.page_url())
                    browser.execute_script("location.hash = '#editor-section'")
                    time.sleep(1.5)
                    browser.execute_script("window.scrollTo(0, 0)")
                    whole = browser.execute_script(
                        "return document.documentElement.scrollHeight")
                    browser.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                        "width": width, "height": whole, "deviceScaleFactor": 1,
                        "mobile": mobile})
                    time.sleep(0.5)
                    out = ROOT / "docs" / f"page-{width}-{scheme}.png"
                    browser.save_screenshot(str(out))
                    print(out)
        finally:
            browser.quit()
    finally:
        house.close()


if __name__ == "__main__":
    main()
