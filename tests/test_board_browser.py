"""The boards driven in JupyterLab in headless Chromium, as a user would: open the board's
notebook, run all cells, then click and choose on the board and read what it shows.

One JupyterLab server serves the session (127.0.0.1, a free port, a random token, its folders
in a temporary folder, the notebooks copied there, kernels on this interpreter). Playwright
drives Debian's chromium in a 1400 px wide window with JupyterLab's side bar closed; every
request to a host other than 127.0.0.1 is aborted, and any such request fails the check. The
boards' style sheet must be in the page, and figure text as tall as legible text where the
figures are shown. A check fails on a widget shown as its text form or as "Error displaying
widget", on a traceback anywhere on the page, on a browser console error, on a request that
left 127.0.0.1, on a figure or text shown beside a board instead of inside it, and on any
wait that runs out. A screenshot is kept after every step,
a picture of each board alone, and on a failure the page's HTML and the logs as well."""
import base64
import io
import json
import os
import re
import secrets
import shutil
import socket
import subprocess
import sys
import time
import urllib.error
import urllib.request
from contextlib import contextmanager
from urllib.parse import urlparse

import pytest

pytestmark = pytest.mark.browser

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BOARDS = os.path.join(REPO, "examples", "boards")
# The boards on the small awkward frames a user may bring, one fault each.
TEST_NOTEBOOKS = os.path.join(REPO, "tests", "notebooks")
ARTEFACTS = os.path.join(os.environ.get("ORVEX_ARTEFACTS", os.path.join(REPO, "artefacts")), "browser")
CHROMIUM = os.environ.get("ORVEX_CHROMIUM") or shutil.which("chromium") or "/usr/bin/chromium"

WINDOW_WIDTH = 1400  # px
MIN_TEXT = 9  # px, the least height of figure text as shown
# Font sizes (points) of figure texts the boards do not size: the correlation graph's node
# labels, the legend of a region figure's density panel, the decision-tree view's node text.
GRAPH_LABEL_PT = 10
LEGEND_PT = 9
TREE_TEXT_PT = 12
SERVER_START = 90  # s, JupyterLab up and answering /api/status
NOTEBOOK_RUN = 240_000  # ms, all cells of one notebook
VIEW = 90_000  # ms, a board's reaction to one user action
STEP = 30_000  # ms, anything else

# A widget the front end could not render shows its text form or this message.
WIDGET_TEXT_FORM = re.compile(r"\b(?:VBox|HBox|Box|Output|Dropdown|ToggleButtons|Button|HTML|IntProgress|Tab)"
                              r"\((?:children|outputs|layout|value|options|description)=")
BROKEN_TEXTS = ("Error displaying widget", "Traceback (most recent call last)")


def missing(what):
    """A missing browser fails under CI and skips elsewhere."""
    if os.environ.get("CI") == "true":
        pytest.fail(f"{what}: CI needs it for the browser tests")
    pytest.skip(what)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Lab:
    """A JupyterLab server this session started."""

    def __init__(self, folder):
        self.folder = folder
        self.root = os.path.join(folder, "root")
        shutil.copytree(BOARDS, self.root)
        # The outputs stored for readers go: a run shows its start by the prompts it numbers.
        for name in os.listdir(self.root):
            if name.endswith(".ipynb"):
                path = os.path.join(self.root, name)
                with open(path, encoding="utf-8") as f:
                    nb = json.load(f)
                for cell in nb["cells"]:
                    if cell["cell_type"] == "code":
                        cell["outputs"], cell["execution_count"] = [], None
                with open(path, "w", encoding="utf-8") as f:
                    json.dump(nb, f, indent=1)
        for name in os.listdir(TEST_NOTEBOOKS):
            shutil.copy(os.path.join(TEST_NOTEBOOKS, name), self.root)
        self.port = free_port()
        self.token = secrets.token_hex(24)
        self.base = f"http://127.0.0.1:{self.port}"
        self.log_path = os.path.join(folder, "jupyterlab.log")
        settings = os.path.join(folder, "settings")
        for plugin, values in {
            # Every cell in the page, not only those scrolled into view.
            "@jupyterlab/notebook-extension/tracker": {"windowingMode": "none"},
            "@jupyterlab/apputils-extension/notification": {"fetchNews": "false", "checkForUpdates": False},
        }.items():
            os.makedirs(os.path.join(settings, os.path.dirname(plugin)), exist_ok=True)
            with open(os.path.join(settings, plugin + ".jupyterlab-settings"), "w") as f:
                json.dump(values, f)
        import orvex

        package_root = os.path.dirname(os.path.dirname(os.path.abspath(orvex.__file__)))
        env = {k: v for k, v in os.environ.items() if k != "MPLBACKEND"}
        env.update(JUPYTER_CONFIG_DIR=os.path.join(folder, "config"), JUPYTER_RUNTIME_DIR=os.path.join(folder, "runtime"),
                   JUPYTER_DATA_DIR=os.path.join(folder, "data"), IPYTHONDIR=os.path.join(folder, "ipython"),
                   PYTHONPATH=os.pathsep.join(p for p in (package_root, env.get("PYTHONPATH")) if p))
        cmd = [sys.executable, "-m", "jupyterlab", "--no-browser", "--ServerApp.ip=127.0.0.1",
               f"--ServerApp.port={self.port}", "--ServerApp.port_retries=0", f"--IdentityProvider.token={self.token}",
               f"--ServerApp.root_dir={self.root}", "--ServerApp.allow_root=True",
               f"--LabApp.user_settings_dir={settings}", f"--LabApp.workspaces_dir={os.path.join(folder, 'workspaces')}",
               "--LabApp.news_url=", "--LabApp.check_for_updates_class=jupyterlab.NeverCheckForUpdate",
               "--LabApp.extension_manager=readonly"]
        self.log = open(self.log_path, "w")
        self.proc = subprocess.Popen(cmd, cwd=self.root, env=env, stdout=self.log, stderr=subprocess.STDOUT,
                                     stdin=subprocess.DEVNULL)

    def api(self, path, method="GET"):
        req = urllib.request.Request(self.base + path, method=method,
                                     headers={"Authorization": f"token {self.token}"})
        with urllib.request.urlopen(req, timeout=10) as r:
            body = r.read()
        return json.loads(body) if body else None

    def wait_ready(self):
        deadline = time.monotonic() + SERVER_START
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError(f"JupyterLab ended with {self.proc.returncode}:\n{self.read_log()}")
            try:
                self.api("/api/status")
                return
            except (urllib.error.URLError, OSError):
                time.sleep(0.3)
        raise TimeoutError(f"JupyterLab gave no /api/status in {SERVER_START} s:\n{self.read_log()}")

    def read_log(self):
        self.log.flush()
        with open(self.log_path) as f:
            return f.read()

    def stop(self):
        if self.proc.poll() is None:
            try:
                for kernel in self.api("/api/kernels"):
                    self.api(f"/api/kernels/{kernel['id']}", method="DELETE")
            except (urllib.error.URLError, OSError, ValueError):
                pass
            self.proc.terminate()
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=15)
        self.log.close()

    def url(self, notebook):
        # A workspace of its own, so that no notebook opened earlier is restored beside it.
        name = os.path.splitext(notebook)[0]
        return f"{self.base}/lab/workspaces/{name}/tree/{notebook}?reset&token={self.token}"


@pytest.fixture(scope="session")
def lab(tmp_path_factory):
    pytest.importorskip("orvex")
    try:
        import jupyterlab  # noqa: F401
    except ImportError:
        missing("jupyterlab is not installed")
    server = Lab(str(tmp_path_factory.mktemp("jupyterlab")))
    try:
        server.wait_ready()
        yield server
    finally:
        server.stop()
        os.makedirs(ARTEFACTS, exist_ok=True)
        shutil.copy(server.log_path, os.path.join(ARTEFACTS, "jupyterlab.log"))


@pytest.fixture(scope="session")
def chromium():
    try:
        from playwright.sync_api import sync_playwright
    except ImportError:
        missing("the playwright package is not installed")
    if not os.access(CHROMIUM, os.X_OK):
        missing(f"no chromium at {CHROMIUM}")
    with sync_playwright() as p:
        # Debian's own browser, never one Playwright would download; as root it needs --no-sandbox.
        browser = p.chromium.launch(executable_path=CHROMIUM, headless=True, args=["--no-sandbox"])
        try:
            yield browser
        finally:
            browser.close()


class Session:
    """One board's notebook open in a page, with its console log and numbered screenshots
    named after `shots` (the board by default): a second test of a board keeps the first
    one's pictures."""

    def __init__(self, browser, lab, board, shots=None):
        self.lab, self.board, self.shots = lab, board, shots or board
        # The window the boards are laid out for: 1400 px wide, side bar closed.
        self.context = browser.new_context(viewport={"width": WINDOW_WIDTH, "height": 1300})
        self.blocked, self.console = [], []
        self.context.route("**/*", self._route)
        self.page = self.context.new_page()
        self.page.set_default_timeout(STEP)
        self.page.on("console", lambda m: self.console.append((m.type, m.text, m.location.get("url", ""))))
        self.page.on("pageerror", lambda e: self.console.append(("pageerror", str(e), "")))
        self.steps = 0
        os.makedirs(ARTEFACTS, exist_ok=True)
        for old in os.listdir(ARTEFACTS):
            if old.startswith(self.shots + "-"):
                os.remove(os.path.join(ARTEFACTS, old))

    def _route(self, route):
        if urlparse(route.request.url).hostname == "127.0.0.1":
            route.continue_()
        else:
            self.blocked.append(route.request.url)
            route.abort()

    def shot(self, step, focus=None):
        """A screenshot named by board and step, with `focus` (a part of the board) in view."""
        self.steps += 1
        if focus is not None:
            scroll_to(focus)
        self.page.screenshot(path=os.path.join(ARTEFACTS, f"{self.shots}-{self.steps:02d}-{step}.png"))

    def board_shot(self, board):
        """A picture of the board alone (the README shows one per board)."""
        scroll_to(board)
        board.screenshot(path=os.path.join(ARTEFACTS, f"{self.shots}-board.png"))

    def keep_failure(self, what="failure"):
        base = os.path.join(ARTEFACTS, f"{self.shots}-{what}")
        try:
            self.page.screenshot(path=base + ".png")
            with open(base + ".html", "w") as f:
                f.write(self.page.content())
        except Exception as e:  # the page may be gone; the logs still help
            self.console.append(("harness", f"no page at failure: {e}", ""))
        with open(base + "-console.log", "w") as f:
            f.write("\n".join(f"[{t}] {text} {where}" for t, text, where in self.console))
            f.write("\nblocked requests:\n" + "\n".join(self.blocked))
        with open(base + "-jupyterlab.log", "w") as f:
            f.write(self.lab.read_log())

    # ---- the notebook -------------------------------------------------------------

    def open_and_run_all(self):
        page = self.page
        page.goto(self.lab.url(self.board + ".ipynb"))
        page.get_by_text("Kernel status: Idle").first.wait_for(state="attached", timeout=NOTEBOOK_RUN)
        self.close_side_bar()
        self.shot("opened")
        # The menu's command does nothing until the notebook is the current document; a
        # first prompt that turns to [*] or a number shows that the run started.
        started = """() => [...document.querySelectorAll('.jp-CodeCell .jp-InputArea-prompt')]
                             .some(p => /\\[(\\*|\\d+)\\]/.test(p.textContent))"""
        for attempt in range(5):
            menu_command(page, "Run", "runmenu:run-all")
            try:
                page.wait_for_function(started, timeout=10_000)
                break
            except Exception:
                if attempt == 4:
                    raise
        # Every code cell has run once its prompt holds a number.
        page.wait_for_function(
            """() => {
                const prompts = [...document.querySelectorAll('.jp-CodeCell .jp-InputArea-prompt')];
                return prompts.length > 0 && prompts.every(p => /\\[\\d+\\]/.test(p.textContent));
            }""", timeout=NOTEBOOK_RUN)
        self.wait_widgets_rendered()
        self.shot("ran-all-cells")
        self.check()
        assert self.has_style_rule(".notification.warn"), "the boards' style sheet is not in the page"

    def close_side_bar(self):
        """Closes the left side bar (the file browser a new workspace opens with)."""
        page = self.page
        open_panel = page.locator("#jp-left-stack:not(.lm-mod-hidden)")
        if open_panel.count():
            page.locator(".jp-SideBar.jp-mod-left .lm-TabBar-tab.lm-mod-current").first.click()
            open_panel.wait_for(state="detached")

    def wait_widgets_rendered(self):
        # ipywidgets shows a placeholder until the view is built.
        self.page.get_by_text("Loading widget...").first.wait_for(state="detached", timeout=STEP)

    def cell(self, code):
        """The output area of the code cell whose source holds `code`."""
        cell = self.page.locator(".jp-CodeCell").filter(has=self.page.locator(".jp-InputArea", has_text=code))
        return cell.locator(".jp-Cell-outputArea").first

    # ---- the checks every step ends with -------------------------------------------

    def check_texts(self):
        text = self.page.locator(".jp-NotebookPanel").first.inner_text()
        for broken in BROKEN_TEXTS:
            assert broken not in text, f"the page shows {broken!r}"
        form = WIDGET_TEXT_FORM.search(text)
        assert form is None, f"a widget is shown as its text form: {text[form.start():form.start() + 80]!r}"

    def check(self):
        self.check_texts()
        # Every cell that shows a widget shows only that widget: no figure or message beside it.
        beside = self.page.evaluate(
            """() => [...document.querySelectorAll('.jp-Cell-outputArea')]
                .filter(area => area.querySelector(':scope > .jp-OutputArea-child .jupyter-widgets'))
                .flatMap(area => [...area.querySelectorAll(':scope > .jp-OutputArea-child > .jp-OutputArea-output')])
                .filter(out => !out.querySelector(':scope > .jupyter-widgets'))
                // the boards' style sheet, shown as a board is built, is no content
                .filter(out => !(out.querySelector('style') && [...out.querySelectorAll('*')].every(
                    e => e.tagName === 'STYLE' || e.contains(out.querySelector('style')))
                    && [...out.querySelectorAll('style')].reduce((t, e) => t.replace(e.textContent, ''),
                                                                  out.textContent).trim() === ''))
                .map(out => out.getAttribute('data-mime-type') || out.textContent.slice(0, 80))""")
        assert beside == [], f"shown beside a board: {beside}"
        assert self.blocked == [], f"requests left 127.0.0.1: {self.blocked}"
        errors = [(t, text, where) for t, text, where in self.console if t in ("error", "pageerror")]
        assert errors == [], f"browser console errors: {errors}"

    def has_style_rule(self, selector):
        """Whether a style sheet of the page has a rule for `selector`."""
        return self.page.evaluate(
            """selector => [...document.styleSheets].some(sheet => {
                   try { return [...sheet.cssRules].some(r => (r.selectorText || '').split(',')
                                                         .some(s => s.trim() === selector)); }
                   catch (e) { return false; }
               })""", selector)


@contextmanager
def session(chromium, lab, board, shots=None):
    from playwright.sync_api import TimeoutError as PlaywrightTimeout

    s = Session(chromium, lab, board, shots)
    try:
        try:
            s.open_and_run_all()
        except PlaywrightTimeout:
            # On a busy machine the first notebook a new server opens can lose its kernel's
            # connection while the cells run; opened again, it reconnects and runs them anew.
            s.keep_failure("first-try")
            s.console.clear()
            s.open_and_run_all()
        yield s
    except BaseException:
        s.keep_failure()
        raise
    finally:
        try:
            menu_command(s.page, "Kernel", "kernelmenu:shutdown", timeout=5_000)
        except Exception:
            pass  # the server's teardown shuts every kernel down
        s.context.close()


def levels_shown(table_text, name):
    """A coded feature's level sets in a region table: "name in {a, b}" cells, or "{a, b}" cells
    under a header that names the feature whole."""
    header, *rows = table_text.split("\n")
    return f"{name} in {{" in table_text or (name in header.split("\t") and any("\t{" in r for r in rows))


def menu_command(page, menu, command, timeout=30_000):
    """Opens a menu of the bar and clicks one of its commands. Found by the command's id, which
    JupyterLab keeps across releases; the item's role does not stay put (4.7 marks "Run All
    Cells" a menuitemcheckbox)."""
    page.get_by_role("menuitem", name=menu, exact=True).click(timeout=timeout)
    page.locator(f'.lm-Menu li[data-command="{command}"]').first.click(timeout=timeout)


def scroll_to(locator, tries=3):
    """Scrolls the part into view. A view redrawn by the kernel meanwhile detaches the
    element the locator had found: it is looked up again."""
    from playwright.sync_api import Error as PlaywrightError

    for attempt in range(tries):
        try:
            locator.scroll_into_view_if_needed()
            return
        except PlaywrightError as err:
            if "not attached" not in str(err) or attempt == tries - 1:
                raise
            locator.page.wait_for_timeout(250)


def images(locator):
    """The sources of the figures a part of the page shows, in page order."""
    return locator.locator("img").evaluate_all("imgs => imgs.map(i => i.src)")


def wait_for(s, predicate, what, timeout=VIEW):
    """Polls `predicate` until it holds; a traceback or a broken widget on the page fails
    at once rather than when the time runs out."""
    deadline = time.monotonic() + timeout / 1000
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        s.check_texts()
        s.page.wait_for_timeout(250)
    raise TimeoutError(f"waited {timeout // 1000} s for {what}")


def settle(s, what):
    """Waits for the kernel to finish what the last action started, then runs the checks: a
    traceback printed late in the run still fails the step."""
    idle = """() => {
        const marks = [...document.querySelectorAll('.jp-Notebook-ExecutionIndicator')];
        return marks.length > 0 && marks.every(m => m.dataset.status === 'idle');
    }"""
    wait_for(s, lambda: s.page.evaluate(idle), f"the kernel to finish {what}")
    s.check()


def type_into(box, text):
    """Types `text` over a box's content and presses Enter, as a user does."""
    box.click()
    box.press("ControlOrMeta+a")
    box.press_sequentially(text)
    box.press("Enter")


def select_holding(scope, option):
    """The dropdown among `scope`'s that offers `option` (ipywidgets writes its blanks as
    no-break spaces, which \\s matches)."""
    text = re.compile("^" + r"\s".join(re.escape(w) for w in option.split(" ")) + "$")
    return scope.locator("select").filter(has=scope.page.locator("option", has_text=text))


def shown_image(img):
    """An <img> of the page: its picture (PIL) and its shown width over its natural width."""
    from PIL import Image

    info = img.evaluate("i => ({src: i.src, natural: i.naturalWidth, shown: i.getBoundingClientRect().width})")
    assert info["src"].startswith("data:image/png;base64,"), info["src"][:40]
    picture = Image.open(io.BytesIO(base64.b64decode(info["src"].split(",", 1)[1])))
    return picture, info["shown"] / info["natural"]


def shown_text_height(img, points):
    """The height in page pixels of figure text of `points` as the page shows the figure: its
    dots per inch (kept in the PNG) turn points into picture pixels, its shown over its
    natural width into page pixels."""
    picture, scale = shown_image(img)
    assert "dpi" in picture.info, "the figure's PNG keeps no dpi"
    return points * picture.info["dpi"][0] / 72 * scale


def fits_or_scrolls_figure(img):
    """Whether a figure is whole in sight or its area scrolls to the part out of sight."""
    return img.evaluate(
        """i => {
            let area = i.parentElement;
            while (area && !['auto', 'scroll'].includes(getComputedStyle(area).overflowX)) area = area.parentElement;
            const r = i.getBoundingClientRect();
            if (!area) return false;
            const a = area.getBoundingClientRect();
            return (r.left >= a.left - 1 && r.right <= a.right + 1) || area.scrollWidth > area.clientWidth;
        }""")


def whole_name_shown(select):
    """The room a dropdown leaves beside its chosen name (page pixels): the name's width in the
    dropdown's font against the room inside its borders less its left padding and the right
    padding its arrow is drawn in."""
    return select.evaluate(
        """s => {
            const st = getComputedStyle(s), c = document.createElement('canvas').getContext('2d');
            c.font = `${st.fontWeight} ${st.fontSize} ${st.fontFamily}`;
            const name = c.measureText(s.options[s.selectedIndex].text).width;
            return s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight) - name;
        }""")


def whole_in_sight(element):
    """Whether an element lies whole, side to side, in the visible part of the nearest area
    that scrolls or clips (the page otherwise) as it opens: none of it needs a scroll."""
    return element.evaluate(
        """e => {
            let a = e.parentElement;
            while (a && !['auto', 'scroll', 'hidden', 'clip'].includes(getComputedStyle(a).overflowX)) a = a.parentElement;
            const r = e.getBoundingClientRect(), v = a ? a.getBoundingClientRect() : {left: 0, right: innerWidth};
            return r.width > 0 && r.left >= v.left - 1 && r.right <= v.right + 1;
        }""")


def shortening(label, names):
    """Whether a label is one of the names whole, or one's head and end around "…"."""
    head, mark, tail = label.partition("\u2026")
    return any(label == str(n) or (mark and str(n).startswith(head) and str(n).endswith(tail)) for n in names)


def overlapping(boxes, texts):
    """The pairs of texts whose boxes (x0, y0, x1, y1) overlap."""
    return [(texts[i], texts[j]) for i in range(len(boxes)) for j in range(i + 1, len(boxes))
            if boxes[i][0] < boxes[j][2] and boxes[j][0] < boxes[i][2]
            and boxes[i][1] < boxes[j][3] and boxes[j][1] < boxes[i][3]]


def notebook_cell(board, code):
    """The source of the code cell of a board's notebook that holds `code`."""
    with open(os.path.join(BOARDS, board + ".ipynb")) as f:
        cells = json.load(f)["cells"]
    return next("".join(c["source"]) for c in cells if c["cell_type"] == "code" and code in "".join(c["source"]))


def local_figure(draw):
    """A figure drawn here as the kernel draws it, with its renderer and the size of the PNG
    the inline backend makes of it (cropped to its ink with 0.1 in around)."""
    fig = draw()
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    ink = fig.get_tightbbox(renderer)
    return fig, renderer, ((ink.width + 0.2) * fig.dpi, (ink.height + 0.2) * fig.dpi)


def x_tick_label_height(picture):
    """The ink height, in picture pixels, of the tick labels under the lowest x axis: below
    the lowest long horizontal line (the axis) and the tick marks hanging from it, the first
    band of rows holding ink (a gap of up to 3 rows, as between an "i" and its dot, stays in the band)."""
    import numpy as np

    ink = np.asarray(picture.convert("L")) < 160
    height, width = ink.shape

    def longest_run(row):
        edges = np.flatnonzero(np.diff(np.concatenate(([0], row.astype(np.int8), [0]))))
        return int((edges[1::2] - edges[::2]).max()) if len(edges) else 0

    axis = next(y for y in range(height - 1, -1, -1) if longest_run(ink[y]) >= 0.4 * width)
    inked = ink.any(axis=1)
    y = axis
    while y < height and inked[y]:  # the axis line and the tick marks
        y += 1
    while y < height and not inked[y]:
        y += 1
    top = y
    while y < height and inked[y:y + 4].any():
        y += 1
    while y > top and not inked[y - 1]:
        y -= 1
    assert y > top, "no tick labels under the lowest x axis"
    return y - top


def curve_over_empty_bins(picture):
    """On a one-feature region figure (the curve's axes over the rows' histogram, sharing x):
    the columns of the curve's axes that hold curve ink (black or grey, not the red cut-off)
    where the histogram below draws nothing, and how many such empty columns there are."""
    import numpy as np

    rgb = np.asarray(picture.convert("RGB")).astype(int)
    dark = (rgb.max(axis=2) < 90)
    height, width = dark.shape

    def runs(line):
        edges = np.flatnonzero(np.diff(np.concatenate(([0], line.astype(np.int8), [0]))))
        return list(zip(edges[::2], edges[1::2]))

    # The frames' horizontal sides: rows holding a dark run over 40% of the picture's width.
    sides = []
    for y in range(height):
        long = [(a, b) for a, b in runs(dark[y]) if b - a >= 0.4 * width]
        if long:
            sides.append((y, long[0]))
    # Runs of adjacent rows are one side (a line may be two pixels thick).
    lines = []
    for y, span in sides:
        if lines and y - lines[-1][1] <= 1:
            lines[-1][1] = y
        else:
            lines.append([y, y, span])
    # The frames' sides span the same columns (a bar's top spans fewer).
    (left, right) = lines[0][2]
    lines = [line for line in lines if line[2][0] <= left + 2 and line[2][1] >= right - 2]
    assert len(lines) == 4, f"no two frames found: {lines}"
    (_, t1, _), (b0, _, _), (_, h1, _), (g0, _, _) = lines
    inside = slice(left + 3, right - 3)
    white = rgb.min(axis=2) > 245
    bars = ~white[h1 + 2:g0 - 1, inside].all(axis=0)
    empty = np.flatnonzero(~bars)
    # A bar's edge stands a few pixels from the empty stretch: those columns are not judged.
    judged = [x for x in empty if not bars[max(0, x - 4):x + 5].any()]
    curve = dark[t1 + 3:b0 - 2, inside]
    return [int(x) for x in judged if curve[:, x].any()], len(judged)


def region_columns(table):
    """A region table's header cells: (text, left, right, whole in sight) in page pixels, the
    sight being the visible part of the table's output area."""
    return table.evaluate(
        """t => {
            const a = t.closest('.jp-OutputArea-output').getBoundingClientRect();
            return [...t.querySelectorAll('thead tr:last-child > *')].map(c => {
                const r = c.getBoundingClientRect();
                return [c.textContent, r.left, r.right, r.left >= a.left - 1 && r.right <= a.right + 1];
            });
        }""")


def table_at_first_sight(table):
    """What a table shows as it opens: the cells whose text is cut (wider than the cell, or a
    header broken over lines) and the columns a user reads first not whole in the visible part
    of its output area: a region table's index, measures and "Gap" (the board shows them
    first); another table's header cells before its first count ("#...")."""
    return table.evaluate(
        """t => {
            const a = t.closest('.jp-OutputArea-output').getBoundingClientRect();
            const lines = c => { const r = document.createRange(); r.selectNodeContents(c);
                                 return new Set([...r.getClientRects()].map(x => Math.round(x.top))).size; };
            const cut = [...t.querySelectorAll('th, td')]
                .filter(c => c.scrollWidth > c.clientWidth + 1 || (c.tagName === 'TH' && lines(c) > 1))
                .map(c => c.textContent);
            const heads = [...t.querySelectorAll('thead tr:last-child > *')];
            const gap = heads.findIndex(c => c.textContent === 'Gap');
            const counts = heads.findIndex(c => c.textContent.startsWith('#'));
            const first = heads.slice(0, gap >= 0 ? gap + 1 : counts < 0 ? heads.length : counts).filter(c => {
                const r = c.getBoundingClientRect();
                return !(r.left >= a.left - 1 && r.right <= a.right + 1);
            }).map(c => c.textContent);
            return {cut: cut, read_first_out_of_sight: first};
        }""")


def drawn_over(columns):
    """The pairs of neighbouring columns drawn over each other (by more than a pixel)."""
    return [(a[0], b[0]) for a, b in zip(columns, columns[1:]) if b[1] < a[2] - 1]


def fits_or_scrolls(table):
    """Whether a table stays inside its board card, scrolling inside its area if it is wider."""
    return table.evaluate(
        """t => {
            const area = t.closest('.jp-OutputArea-output'), card = t.closest('.card, .card-with-tab');
            const a = area.getBoundingClientRect(), c = card.getBoundingClientRect();
            const scrolls = ['auto', 'scroll'].includes(getComputedStyle(area).overflowX);
            return a.right <= c.right + 1 && (t.getBoundingClientRect().right <= a.right + 1
                                              || (scrolls && area.scrollWidth > area.clientWidth));
        }""")


WARNING_TEXT = re.compile(r"\b[A-Z]\w*Warning\b")


def dropdowns_outside_columns(scope, column=None):
    """The drop-downs of a part of the page that run past their column (the nearest element
    above them matching the selector `column`, by default the nearest box holding their
    row) or start off the page, with their boxes."""
    return scope.locator("select").evaluate_all(
        """(selects, column) => selects.filter(s => s.getClientRects().length).map(s => {
            const r = s.getBoundingClientRect();
            const c = (column ? s.closest(column)
                              : s.closest('.widget-dropdown').parentElement.closest('.widget-vbox, .widget-box'))
                       .getBoundingClientRect();
            return [s.options[s.selectedIndex].text, r.left, r.right, c.left, c.right];
        }).filter(([, l, r, cl, cr]) => l < 0 || l < cl - 1 || r > cr + 1)""", column)


# ---- the boards ----------------------------------------------------------------------

def test_profiling_board_redraws_only_the_changed_view(chromium, lab):
    with session(chromium, lab, "profiling_board") as s:
        board = s.cell("board.profiling_board()").locator(".fix-img").first
        columns = [board.locator(":scope > *").nth(i) for i in range(3)]
        first = wait_for(s, lambda: [images(c) for c in columns] if all(len(images(c)) == 1 for c in columns) else None,
                         "a figure in each of the three views")
        s.shot("board", board)
        s.board_shot(board)

        select_holding(columns[0], "X3").first.select_option("X3")
        uni = wait_for(s, lambda: [images(c) for c in columns] if images(columns[0]) not in ([], first[0]) else None,
                       "the univariate view of X3")
        assert len(uni[0]) == 1 and uni[1:] == first[1:], "another view changed with the univariate feature"
        s.shot("univariate-feature-changed", board)
        s.check()

        columns[2].get_by_role("combobox").select_option("Correlation Graph")
        mul = wait_for(s, lambda: [images(c) for c in columns] if images(columns[2]) not in ([], uni[2]) else None,
                       "the correlation graph")
        assert len(mul[2]) == 1 and mul[:2] == uni[:2], "another view changed with the plot type"
        s.shot("plot-type-changed", board)
        s.check()
        graph = columns[2].locator("img").first
        height = shown_text_height(graph, GRAPH_LABEL_PT)
        assert height >= MIN_TEXT, f"the graph's node labels are {height:.1f} px high as shown"
        assert fits_or_scrolls_figure(graph), "the correlation graph is cut at its column's edge"

        check_untidy_board(s)


def check_untidy_board(s):
    """The board over an untidy frame (17 columns of 40-character names, missing values, a
    60-level text column): every label readable and apart as shown, every figure whole or
    scrolling in its column, every dropdown showing its whole chosen name. Where labels are
    compared, the figure is drawn here too, from the notebook's own cell, and its text boxes
    scaled by the shown size of the kernel's picture."""
    import matplotlib.pyplot as plt
    import numpy as np
    import pandas as pd
    from orvex.workflow.experiment import DataSet
    from orvex.workflow.profiling_api import ProfilingAPI

    frame = {"np": np, "pd": pd}
    exec(notebook_cell("profiling_board", "untidy = pd.DataFrame("), frame)
    untidy = frame["untidy"]
    api = ProfilingAPI(DataSet=DataSet(untidy, "y"))
    text_column = next(c for c in untidy.columns if not pd.api.types.is_numeric_dtype(untidy[c]))
    long_names = [c for c in untidy.columns if c != text_column][:15]

    board = s.cell("untidy_board.profiling_board()").locator(".fix-img").first
    columns = [board.locator(":scope > *").nth(i) for i in range(3)]
    shown = wait_for(s, lambda: [images(c) for c in columns] if all(len(images(c)) == 1 for c in columns) else None,
                     "a figure in each view of the untidy board")
    s.shot("untidy-board", board)
    s.check()

    @contextmanager
    def compare(column, draw, what):
        """The labels of `draw`'s figure, as the column shows the kernel's picture of it."""
        img = column.locator("img").first
        picture, scale = shown_image(img)
        fig, renderer, size = local_figure(draw)
        try:
            assert abs(picture.width - size[0]) <= 4 and abs(picture.height - size[1]) <= 4, \
                f"{what}: the page shows a {picture.size} picture, drawn here {size}"
            assert fits_or_scrolls_figure(img), f"{what} is cut at its column's edge"
            yield fig, renderer, scale
        finally:
            plt.close(fig)

    def apart_and_legible(texts, renderer, scale, what):
        boxes = [tuple(v * scale for v in t.get_window_extent(renderer).extents) for t in texts]
        words = [t.get_text() for t in texts]
        assert overlapping(boxes, words) == [], f"{what}: labels printed over each other"
        # A line's height runs across it: the box's width for a label turned upright.
        lines = [b[2] - b[0] if round(t.get_rotation()) % 180 == 90 else b[3] - b[1] for t, b in zip(texts, boxes)]
        small = [(w, round(h, 1)) for w, h in zip(words, lines) if h < MIN_TEXT]
        assert small == [], f"{what}: labels under {MIN_TEXT} px high as shown"

    def strongest_in_sight(column, what):
        """The view opens whole in its column (it opened on row labels or white space), the
        ranked list of the strongest pairs under it."""
        assert whole_in_sight(column.locator("img").first), f"{what}: the figure runs past its column"
        listed = column.locator("table").first
        assert whole_in_sight(listed), f"{what}: the list of the strongest correlations runs past its column"
        assert "The strongest correlations:" in column.inner_text(), what

    # The heat map a column wide: the most correlated names along each axis, shortened,
    # readable and apart.
    heatmap = lambda: api.multivariate_plot("Correlation Heatmap")  # noqa: E731
    with compare(columns[2], heatmap, "heatmap") as (fig, renderer, scale):
        ax = fig.axes[0]
        for axis, texts in (("x", ax.get_xticklabels()), ("y", ax.get_yticklabels())):
            assert 5 <= len(texts) < len(untidy.columns), f"the heatmap's {axis} labels"
            assert all(shortening(t.get_text(), untidy.columns) for t in texts), f"the heatmap's {axis} labels"
            apart_and_legible(texts, renderer, scale, f"the heatmap's {axis} labels")
    strongest_in_sight(columns[2], "the heatmap")

    # The correlation graph a column wide: its names inside the figure (labels are clipped to
    # the axes), the ring holding at least eight.
    columns[2].get_by_role("combobox").select_option("Correlation Graph")
    wait_for(s, lambda: images(columns[2]) not in ([], shown[2]), "the untidy board's correlation graph")
    s.shot("untidy-graph", columns[2])
    s.check()
    height = shown_text_height(columns[2].locator("img").first, GRAPH_LABEL_PT)
    assert height >= MIN_TEXT, f"the graph's node labels are {height:.1f} px high as shown"
    with compare(columns[2], lambda: api.multivariate_plot("Correlation Graph"), "graph") as (fig, renderer, scale):
        ax = fig.axes[0]
        inside = ax.get_window_extent(renderer)
        cut = [t.get_text() for t in ax.texts if t.get_window_extent(renderer).x0 < inside.x0 - 0.5
               or t.get_window_extent(renderer).x1 > inside.x1 + 0.5]
        assert len(ax.texts) >= 8 and cut == [], f"graph labels cut at the edge: {cut}"
        apart_and_legible(ax.texts, renderer, scale, "the graph's labels")
    strongest_in_sight(columns[2], "the graph")

    # The 60-level text column: its bar labels readable and apart.
    uni_select = columns[0].get_by_role("combobox")
    # A long name's label is shortened; the option is chosen by its place among the columns.
    uni_select.select_option(index=list(untidy.columns).index(text_column))
    wait_for(s, lambda: images(columns[0]) not in ([], shown[0]), "the bars of the 60-level column")
    s.shot("untidy-60-levels", columns[0])
    s.check()
    with compare(columns[0], lambda: api.univariate_plot(text_column), "bar chart") as (fig, renderer, scale):
        texts = fig.axes[0].get_xticklabels()
        assert len(texts) == untidy[text_column].nunique()
        apart_and_legible(texts, renderer, scale, "the bar chart's labels")

    # The dropdowns show the whole chosen label, the name shortened in the middle.
    first, second = columns[1].get_by_role("combobox").nth(0), columns[1].get_by_role("combobox").nth(1)
    first.select_option(index=list(untidy.columns).index(long_names[3]))
    second.select_option(index=list(untidy.columns).index(long_names[14]))
    wait_for(s, lambda: images(columns[1]) not in ([], shown[1]), "the bivariate view of two long names")
    settle(s, "the bivariate view")
    s.shot("untidy-dropdowns", board)
    for select in (uni_select, first, second):
        room = whole_name_shown(select)
        assert room >= 0, f"the dropdown cuts its chosen name {select.input_value()!r} ({room:.0f} px left)"
    # Both axes named, shortened to the axes: the figure is whole in its column (a 40-character
    # name lost its last digit at the column's edge).
    bivariate = lambda: api.bivariate_plot(long_names[3], long_names[14])  # noqa: E731
    with compare(columns[1], bivariate, "the bivariate view") as (fig, renderer, scale):
        ax = fig.axes[0]
        assert "\u2026" in ax.get_xlabel() and shortening(ax.get_xlabel(), [long_names[3]]), ax.get_xlabel()
        assert "\u2026" in ax.get_ylabel() and shortening(ax.get_ylabel(), [long_names[14]]), ax.get_ylabel()
    assert whole_in_sight(columns[1].locator("img").first), "the bivariate figure runs past its column"


PROFILING_TEXT_PT = 11  # the data board's figure text; its correlation graph's labels are GRAPH_LABEL_PT
LEAKED_TEXTS = ("Traceback", "site-packages")
UNAVAILABLE = re.compile(r"^The data of (this feature|feature '.+') is unavailable: .+$")

# A scatter over the ratio leaves its infinite values out and says so under the figure.
RATIO_LEFT_OUT = "Feature 'ratio': 30 of 3,000 values are infinite; the figure shows the other 2,970 rows."
# The views of the board over a user's own columns, one choice after another, each
# changing what its view shows: (view, drop-down, column chosen, what the view shows:
# "figure", ("figure", the sentence under it) or the end of its sentence).
AWKWARD_STEPS = [
    (0, 0, "nothing_recorded", "all 3,000 values are missing"),
    (0, 0, "signup_date", "figure"),
    (0, 0, "ratio", "30 of 3,000 values are infinite"),
    (0, 0, "long_name", "figure"),
    (0, 0, "colour", "figure"),
    (1, 1, "y", "figure"),
    (1, 0, "nothing_recorded", "all 3,000 values are missing"),
    (1, 0, "signup_date", "figure"),
    (1, 1, "ratio", ("figure", RATIO_LEFT_OUT)),
    (1, 0, "long_name", ("figure", RATIO_LEFT_OUT)),
    (1, 1, "nothing_recorded", "all 3,000 values are missing"),
    (1, 1, "colour", "figure"),
    (1, 0, "grade", "figure"),  # the stacked bars
    (1, 1, "signup_date", "figure"),
    (1, 0, "colour", "figure"),
    (1, 1, "grade", "figure"),  # the stacked bars, the missing texts a bar of their own
    # A column wide, each keeping the most correlated columns, the strongest pairs listed under it.
    (2, 0, "Correlation Graph", "ranked"),
    (2, 0, "Correlation Heatmap", "ranked"),
]


def test_profiling_board_on_an_awkward_frame(chromium, lab):
    """The data board over a user's own columns: an all-missing one, dates, a ratio with 1 %
    infinite values, a 200-character name and a text column with missing values, each chosen
    in the univariate and bivariate views (the stacked bars among them) and over all of them
    the multivariate views. Read from the page after every choice: the view shows one figure
    or its sentence, the board no traceback or warning, every drop-down lies inside its
    column and on the page, and figure text is legible as shown."""
    import numpy as np
    import pandas as pd

    cell = {"np": np, "pd": pd}
    exec(notebook_cell("profiling_board", "awkward = pd.DataFrame("), cell)
    names = list(cell["awkward"].columns)  # the drop-downs' options: the features, the target last
    long_name = cell["long_name"]

    with session(chromium, lab, "profiling_board", shots="profiling_board_awkward") as s:
        entry = s.cell("awkward_board.profiling_board()")
        board = entry.locator(".fix-img").first
        columns = [board.locator(":scope > *").nth(i) for i in range(3)]
        areas = [c.locator(".scroll-fig").first for c in columns]
        wait_for(s, lambda: all(images(a) or a.inner_text().strip() for a in areas), "the awkward board's views")

        def shown(view):
            return images(areas[view]), areas[view].inner_text().strip()

        def check_board(what):
            text = entry.inner_text()
            leaked = [t for t in LEAKED_TEXTS if t in text] + WARNING_TEXT.findall(text)
            assert leaked == [], f"{what}: the board shows {leaked}"
            outside = dropdowns_outside_columns(board, ".fix-img > *")
            assert outside == [], f"{what}: drop-downs out of their column or off the page: {outside}"
            graph = columns[2].get_by_role("combobox").input_value() == "Correlation Graph"
            for view, column in enumerate(columns):
                points = GRAPH_LABEL_PT if view == 2 and graph else PROFILING_TEXT_PT
                for img in column.locator("img").all():
                    height = shown_text_height(img, points)
                    assert height >= MIN_TEXT, f"{what}: view {view}'s figure text is {height:.1f} px high as shown"

        s.shot("board", areas[0])
        check_board("on opening")
        for view, drop, name, expected in AWKWARD_STEPS:
            name = long_name if name == "long_name" else name
            what = f"{('univariate', 'bivariate', 'multivariate')[view]} view, {name[:30]!r}"
            select = columns[view].get_by_role("combobox").nth(drop)
            before = shown(view)
            if view == 2:
                select.select_option(name)
            else:  # a long name's label is shortened: the option is chosen by its place
                select.select_option(index=names.index(name))
            wait_for(s, lambda: shown(view) != before and any(shown(view)), what)
            settle(s, what)
            figures, text = shown(view)
            expected, under = expected if isinstance(expected, tuple) else (expected, "")
            if expected == "figure":
                assert len(figures) == 1 and text == under, f"{what}: shows {len(figures)} figures and {text!r}"
                assert fits_or_scrolls_figure(areas[view].locator("img").first), f"{what}: the figure is cut"
            elif expected == "ranked":
                assert len(figures) == 1 and "The strongest correlations:" in text, f"{what}: shows {text!r}"
                for part in (areas[view].locator("img").first, areas[view].locator("table").first):
                    assert whole_in_sight(part), f"{what}: the view runs past its column"
            else:
                assert figures == [] and UNAVAILABLE.match(text) and text.endswith(expected), f"{what}: shows {text!r}"
            check_board(what)
            s.shot(f"{('uni', 'bi', 'mul')[view]}-{name[:16].replace(' ', '-')}", areas[view])
            assert whole_name_shown(select) >= 0, f"{what}: the drop-down cuts its chosen name"
            if view < 2:  # a name is whole or shortened in the middle, whole in the tooltip
                label, title = select.evaluate(
                    "s => [s.options[s.selectedIndex].text.replace(/\\u00a0/g, ' '), s.title]")
                head, _, tail = label.partition("\u2026")
                assert title == name and name.startswith(head) and name.endswith(tail), f"{what}: {label!r}, {title!r}"


READING_TEXTS = "Feature 'reading': 30 of 3,000 values are texts that read as no number ('n/a'), left out as missing."
# (view, drop-down, column chosen, the sentence under its figure or None), from the opening
# views: "waiting_time" alone and beside "reading".
KINDS_STEPS = [
    (0, 0, "reading", "30 of 3,000 values are missing (30 are texts that read as no number: 'n/a'); "
                      "the figure shows the other 2,970."),
    (0, 0, "measure", "300 of 3,000 values are missing; the figure shows the other 2,700."),
    (0, 0, "waiting_time", None),
    (0, 0, "size", None),
    (1, 0, "size", READING_TEXTS),  # vertical boxes of the reading
    (1, 1, "waiting_time", None),  # vertical boxes of durations
    # the scatter: the rows it leaves out, in the histogram's words
    (1, 0, "reading", "Feature 'reading': 30 of 3,000 values are missing (30 are texts that read as no number: "
                      "'n/a'); the figure shows the other 2,970 rows."),
    (1, 1, "size", READING_TEXTS),  # horizontal boxes
    (1, 0, "size", None),  # one column twice: its bars
]


def test_profiling_board_reads_durations_numbers_among_texts_and_missing_values(chromium, lab):
    """The data board over durations, numbers with a few "n/a" texts, a partly missing measure
    and an ordered size: each chosen view shows one figure, and under it the sentence that says
    what is missing where there is one; no traceback or warning on the board."""
    import numpy as np
    import pandas as pd

    cell = {"np": np, "pd": pd}
    exec(notebook_cell("profiling_board", "kinds = pd.DataFrame("), cell)
    names = list(cell["kinds"].columns)

    with session(chromium, lab, "profiling_board", shots="profiling_board_kinds") as s:
        entry = s.cell("kinds_board.profiling_board()")
        board = entry.locator(".fix-img").first
        columns = [board.locator(":scope > *").nth(i) for i in range(3)]
        areas = [c.locator(".scroll-fig").first for c in columns]
        wait_for(s, lambda: all(images(a) for a in areas), "the views of the board over more kinds of column")

        def shown(view):
            return images(areas[view]), areas[view].inner_text().strip()

        for view, drop, name, sentence in KINDS_STEPS:
            what = f"{('univariate', 'bivariate')[view]} view, drop-down {drop}: {name!r}"
            before = shown(view)
            columns[view].get_by_role("combobox").nth(drop).select_option(index=names.index(name))
            wait_for(s, lambda: shown(view) != before and images(areas[view]), what)
            settle(s, what)
            figures, text = shown(view)
            assert len(figures) == 1 and text == (sentence or ""), f"{what}: shows {len(figures)} figures and {text!r}"
            page = entry.inner_text()
            leaked = [t for t in LEAKED_TEXTS if t in page] + WARNING_TEXT.findall(page)
            assert leaked == [], f"{what}: the board shows {leaked}"
            s.shot(f"{('uni', 'bi')[view]}-{drop}-{name}", areas[view])


# Frames whose views once dropped labels, printed long numbers or hid their key: eight rows
# of a float column with eight values, two huge integers, a text column with missing values;
# 120 columns; a frame where every column is constant. Each is a board of its own in a
# notebook written for this check.
ODD_FRAMES = """\
import numpy as np
import pandas as pd
from orvex.dashboard.profiling_board import ProfilingBoard
from orvex.workflow.experiment import DataSet

rng = np.random.default_rng(3)
small = pd.DataFrame({"reading": rng.normal(size=8) * 1.7, "code": [10 ** 15, 10 ** 15 + 7] * 4,
                      "tint": ["bluegreen", "red", None, "red", "bluegreen", "red", "bluegreen", None],
                      "y": rng.normal(size=8)})
base = rng.normal(size=(300, 6))
wide = pd.DataFrame({f"sensor_{i:03d}": base[:, i % 6] * (0.3 + i % 4) + rng.normal(size=300) for i in range(120)})
wide["y"] = base.sum(axis=1)
constant = pd.DataFrame({"a": [1.0] * 50, "b": [2.0] * 50, "c": [0.5] * 50, "y": [3.0] * 50})
"""
ODD_BOARDS = ("small", "wide", "constant")
# Per board, the choices made after opening: (view, drop-down, option).
ODD_STEPS = {
    "small": [(0, 0, "reading"), (0, 0, "code"), (1, 0, "code"), (1, 1, "tint"), (1, 0, "reading"),
              (2, 0, "Correlation Graph")],
    "wide": [(2, 0, "Correlation Graph")],
    "constant": [(0, 0, "b"), (2, 0, "Correlation Graph"), (2, 0, "Correlation Heatmap")],
}


def test_profiling_board_on_odd_frames(chromium, lab):
    """The data board over the odd frames: each view shows one figure, the board no traceback
    or warning text, and figure text is at least MIN_TEXT px high as shown."""
    import nbformat

    cells = [nbformat.v4.new_code_cell("%matplotlib inline\n" + ODD_FRAMES)]
    cells += [nbformat.v4.new_code_cell(f"ProfilingBoard(DataSet({name}, 'y')).profiling_board()")
              for name in ODD_BOARDS]
    # The kernel the boards' notebooks name: without one JupyterLab asks which to start.
    with open(os.path.join(BOARDS, "profiling_board.ipynb")) as f:
        metadata = json.load(f)["metadata"]
    notebook = nbformat.v4.new_notebook(cells=cells, metadata=metadata)
    nbformat.write(notebook, os.path.join(lab.root, "profiling_odd_frames.ipynb"))
    with session(chromium, lab, "profiling_odd_frames") as s:
        for name in ODD_BOARDS:
            entry = s.cell(f"ProfilingBoard(DataSet({name}, 'y'))")
            board = entry.locator(".fix-img").first
            columns = [board.locator(":scope > *").nth(i) for i in range(3)]
            areas = [c.locator(".scroll-fig").first for c in columns]
            wait_for(s, lambda: all(len(images(a)) == 1 for a in areas), f"the {name} board's views")

            def check_board(what):
                text = entry.inner_text()
                leaked = [t for t in LEAKED_TEXTS if t in text] + WARNING_TEXT.findall(text)
                assert leaked == [], f"{what}: the board shows {leaked}"
                graph = columns[2].get_by_role("combobox").input_value() == "Correlation Graph"
                for view, area in enumerate(areas):
                    (img,) = area.locator("img").all()
                    points = GRAPH_LABEL_PT if view == 2 and graph else PROFILING_TEXT_PT
                    height = shown_text_height(img, points)
                    assert height >= MIN_TEXT, f"{what}: view {view}'s figure text is {height:.1f} px high as shown"
                    assert fits_or_scrolls_figure(img), f"{what}: view {view}'s figure is cut"
                if name == "wide":
                    # 120 columns opened as white space (the graph) or row labels (the heat map):
                    # now a column wide, the strongest pairs listed under it.
                    for part in (areas[2].locator("img").first, areas[2].locator("table").first):
                        assert whole_in_sight(part), f"{what}: the multivariate view runs past its column"
                    assert "The strongest correlations:" in areas[2].inner_text(), what

            check_board(f"the {name} board on opening")
            s.shot(name, board)
            for view, drop, option in ODD_STEPS[name]:
                what = f"the {name} board, {option!r} in view {view}"
                before = images(areas[view])
                select = columns[view].get_by_role("combobox").nth(drop)
                if select.input_value() == option:
                    continue
                select.select_option(option)
                wait_for(s, lambda: images(areas[view]) not in ([], before), what)
                settle(s, what)
                check_board(what)
                s.shot(f"{name}-{view}-{option[:12].replace(' ', '-')}", areas[view])


CHECKUP_TABS = ["Accuracy", "WeakSpot", "Overfit", "Reliability", "Robustness", "Resilience"]


def test_checkup_board_builds_six_tabs_and_reslices(chromium, lab):
    with session(chromium, lab, "checkup_board") as s:
        card = s.cell("card = board.checkup_board()").locator(".card").first
        shown = card.get_by_role("button", name="Accuracy", exact=True)
        shown.wait_for()
        before = shown.element_handle()
        card.get_by_role("combobox").first.select_option("lr")
        # The earlier model's frame goes, the progress bar comes and goes, six tabs come.
        wait_for(s, lambda: before.evaluate("b => !b.isConnected"), "the frame of the earlier model to go")
        card.get_by_text("Diagnosing:").wait_for(state="detached", timeout=VIEW)
        for name in CHECKUP_TABS:
            card.get_by_role("button", name=name, exact=True).wait_for(timeout=VIEW)
        wait_for(s, lambda: card.locator(".inner-padding img").count() >= 1, "the residual figure under Accuracy")
        s.shot("model-chosen", card)
        s.check()

        # Reliability: the coverage box takes levels in (0, 1) only; a typed 1 ends at the top one.
        tab = card.locator(".inner-padding").first
        card.get_by_role("button", name="Reliability", exact=True).click()
        coverage = tab.locator("input[type=number][max='0.99']").first
        coverage.wait_for()
        before = wait_for(s, lambda: images(tab) if len(images(tab)) >= 2 else None, "the reliability figures")
        s.shot("reliability-tab", tab)
        for typed, level in (("1", "0.99"), ("0.9", "0.9")):
            type_into(coverage, typed)
            assert coverage.input_value() == level, f"typed {typed}, the box holds {coverage.input_value()}"
            wait_for(s, lambda: len(images(tab)) == len(before) and images(tab) != before,
                     f"the reliability figures at coverage {level}")
            settle(s, f"the conformal run at coverage {level}")
            before = images(tab)
            assert f"Interval at Level {level}:" in tab.inner_text(), f"no conformal result at level {level}"
            assert coverage.input_value() == level, f"the box holds {coverage.input_value()}"
            assert tab.locator(".notification.warn").count() == 0, tab.locator(".notification.warn").first.inner_text()
            s.shot(f"coverage-{typed}", tab)

        # The notebook built every static panel after the card: the card's views still draw on
        # the card's own runs when a view's box changes, never asking for a run.
        for change in ("threshold", "feature"):
            if change == "threshold":
                type_into(tab.locator("input[type=number][max='100']").first, "1.3")
            else:
                select_holding(tab, "X0").first.select_option("X2")
            wait_for(s, lambda: len(images(tab)) == len(before) and images(tab) != before,
                     f"the reliability figures after the {change} changed")
            settle(s, f"the reliability views after the {change} changed")
            before = images(tab)
            assert "Please run" not in tab.inner_text(), f"a view asks for a run after the {change} changed"
        s.shot("reliability-views-redrawn", tab)

        card.get_by_role("button", name="WeakSpot", exact=True).click()
        method = select_holding(tab, "Tree slicing").first
        method.wait_for()
        figure = wait_for(s, lambda: images(tab) or None, "the weak-spot figure")
        table = tab.locator("table").first
        table.wait_for()
        table_before = table.inner_html()
        s.shot("weakspot-tab", tab)
        s.board_shot(card)
        s.check()
        # Tick labels as tall as legible text where the figure is shown scaled to its area.
        picture, scale = shown_image(tab.locator("img").first)
        shown_height = x_tick_label_height(picture) * scale
        assert shown_height >= MIN_TEXT, f"tick labels {shown_height:.1f} px high as shown"
        height = shown_text_height(tab.locator("img").first, LEGEND_PT)
        assert height >= MIN_TEXT, f"the density panel's legend is {height:.1f} px high as shown"
        assert fits_or_scrolls(table), "the region table runs out of the card"
        # One feature: the figure at its drawn width (it was shown at 636 of 788 px); beside it the
        # table opens on the measures and the gap, in sight, no column drawn over another.
        assert shown_image(tab.locator("img").first)[1] >= 0.99, "the region figure is shown scaled down"
        columns = region_columns(table)
        assert drawn_over(columns) == [], f"region table columns drawn over each other: {drawn_over(columns)}"
        assert columns[3][0] == "Gap" and all(c[3] for c in columns[:4]), f"the measures are not first in sight: {columns}"
        assert table_at_first_sight(table) == {"cut": [], "read_first_out_of_sight": []}

        method.select_option("Tree slicing")
        wait_for(s, lambda: images(tab) not in ([], figure), "a new weak-spot figure")
        wait_for(s, lambda: tab.locator("table").count() and tab.locator("table").first.inner_html() != table_before,
                 "a new weak-region table")
        assert len(images(tab)) == 1
        s.shot("tree-slicing", tab)
        s.check()
        assert fits_or_scrolls(tab.locator("table").first), "the region table runs out of the card"

        # Tree slicing with Min Sample 0, on WeakSpot and on Overfit: a new slicing, no traceback.
        for name in ("WeakSpot", "Overfit"):
            if name != "WeakSpot":
                card.get_by_role("button", name=name, exact=True).click()
                # The Overfit tab has no Dataset box: its controls, not the outgoing ones.
                tab.get_by_text("Dataset:", exact=True).wait_for(state="detached")
                select_holding(tab, "Tree slicing").first.wait_for()
                figure = wait_for(s, lambda: images(tab) or None, f"the {name} figure")
                select_holding(tab, "Tree slicing").first.select_option("Tree slicing")
                figure = wait_for(s, lambda: images(tab) if images(tab) not in ([], figure) else None,
                                  f"the {name} figure by tree slicing")
                settle(s, f"the {name} tree slicing")
                s.shot(f"{name.lower()}-tree-slicing", tab)
            figure = images(tab)
            type_into(tab.locator("input[type=number][max='10000']").first, "0")
            wait_for(s, lambda: images(tab) not in ([], figure), f"the {name} figure at Min Sample 0")
            settle(s, f"the {name} tree slicing at Min Sample 0")
            assert tab.locator(".notification.warn").count() == 0, tab.locator(".notification.warn").first.inner_text()
            assert len(images(tab)) == 1
            s.shot(f"{name.lower()}-min-sample-0", tab)

        # Two features: the wider region table opens on the measures and the gap (they were out of
        # sight, 707 px of table in 496).
        table_before = tab.locator("table").first.inner_html()
        select_holding(tab, "None").first.select_option("X1")
        wait_for(s, lambda: tab.locator("table").count() and tab.locator("table").first.inner_html() != table_before,
                 "the two-feature region table")
        settle(s, "the two-feature slicing")
        table = tab.locator("table").first
        s.shot("two-feature-table", tab)
        assert fits_or_scrolls(table), "the region table runs out of the card"
        columns = region_columns(table)
        assert drawn_over(columns) == [], f"region table columns drawn over each other: {drawn_over(columns)}"
        assert columns[3][0] == "Gap" and columns[-1][0] == "#Train", columns
        assert table_at_first_sight(table) == {"cut": [], "read_first_out_of_sight": []}

        # The tab shown on its own, as the notebook's weak panel (two features): its table too.
        weak_table = s.cell("weak = board.weakspot_panel()").locator("table").first
        s.shot("weak-panel", weak_table)
        assert table_at_first_sight(weak_table) == {"cut": [], "read_first_out_of_sight": []}
        assert drawn_over(region_columns(weak_table)) == [], "the weak panel's region table draws a column over another"

        # Back to "Select Model": the area under the dropdown is emptied.
        card.get_by_role("combobox").first.select_option("Select Model")
        wait_for(s, lambda: card.get_by_role("button", name="Accuracy", exact=True).count() == 0
                 and card.locator("img, table").count() == 0, "the diagnosis area to be emptied", timeout=STEP)
        settle(s, "going back to Select Model")
        s.shot("select-model-again", card)


VERSUS_TABS = ["Accuracy", "Overfit", "Reliability", "Robustness", "Resilience"]


def compare_models(card, first, second, shot=None):
    """Chooses two models on a comparison board's card and compares them: every tab shown, the work done."""
    drops = card.get_by_role("combobox")
    drops.nth(0).select_option(first)
    drops.nth(1).select_option(second)
    if shot:
        shot()
    card.get_by_role("button", name="Compare", exact=True).click()
    for name in VERSUS_TABS:
        card.get_by_role("button", name=name, exact=True).wait_for(timeout=VIEW)
    card.get_by_text("Computing comparative statistics:").wait_for(state="detached", timeout=VIEW)


def test_versus_board_compares_two_models(chromium, lab):
    with session(chromium, lab, "versus_board") as s:
        card = s.cell("board.versus_board()").locator(".card").first
        compare_models(card, "lr", "gbm", shot=lambda: s.shot("models-chosen", card))
        tab = card.locator(".inner-padding").first
        wait_for(s, lambda: len(images(tab)) == 2, "two figures under Accuracy")
        s.shot("compared", card)
        s.board_shot(card)
        s.check()

        card.get_by_role("button", name="Resilience", exact=True).click()
        ratio = select_holding(tab, "0.9").first
        ratio.wait_for()
        row = tab.locator(".fix-img").first
        first = wait_for(s, lambda: images(row) if len(images(row)) == 2 else None,
                         "the resilience figures, left and right")
        s.shot("resilience-tab", row)
        s.check()

        ratio.select_option("0.5")
        now = wait_for(s, lambda: images(row) if len(images(row)) == 2 and images(row)[1] != first[1] else None,
                       "a new right-hand figure")
        assert now[0] == first[0], "the left figure changed with the ratio"
        s.shot("ratio-changed", row)
        s.check()


def test_explain_board_shows_a_local_figure(chromium, lab):
    with session(chromium, lab, "explain_board") as s:
        entry = s.cell("board.explain_board()")
        # The decision-tree view: the tree keeps its drawn size, its node text legible, and
        # scrolls inside its area.
        entry.get_by_role("combobox").first.select_option("tree")
        tree = entry.locator(".scroll-fig img").first
        tree.wait_for(timeout=VIEW)
        settle(s, "the decision tree's views")
        s.shot("tree-chosen", tree)
        height = shown_text_height(tree, TREE_TEXT_PT)
        assert height >= MIN_TEXT, f"the tree's node text is {height:.1f} px high as shown"
        assert fits_or_scrolls_figure(tree), "the tree is cut at its area's edge"

        entry.get_by_role("combobox").first.select_option("ebm")
        local = entry.get_by_role("button", name="Local-Ravivedirability", exact=True)
        local.wait_for(timeout=VIEW)
        entry.get_by_role("button", name="Global-Ravivedirability", exact=True).wait_for()
        frame = entry.locator(".fix-img").first
        wait_for(s, lambda: len(images(frame)) >= 1, "the global figures")
        # The views may still be redrawn while the kernel runs: the shot waits for it.
        settle(s, "the model's views")
        global_figures = images(frame)
        s.shot("model-chosen", frame)
        s.board_shot(entry.locator(".card-with-tab").first)
        s.check()

        local.click()
        wait_for(s, lambda: images(frame) and images(frame)[0] not in global_figures, "the local figure")
        s.shot("local-tab", frame)
        s.check()

        # The summary of a ReLU network's local models: its figure keeps its room beside the long table.
        llm = s.cell("network.llm_static_panel()")
        violin = llm.locator("img").first
        violin.wait_for()
        s.shot("llm-summary", llm)
        width = violin.evaluate("i => i.getBoundingClientRect().width")
        assert width >= 300, f"the local-model figure is shown {width:.0f} px wide"


AREA_TEXT_PT = 15  # the font size figures drawn in a board's area leave to matplotlib


def test_explain_board_on_long_feature_names(chromium, lab):
    with session(chromium, lab, "explain_board", shots="explain_board_long_names") as s:
        entry = s.cell("long_board.explain_board()")
        model_select = entry.get_by_role("combobox").first
        for model in ("glm", "ebm", "reludnn", "tree"):
            before = images(entry)
            model_select.select_option(model)
            entry.get_by_role("button", name="Local-Ravivedirability", exact=True).wait_for(timeout=VIEW)
            frame = entry.locator(".fix-img").first
            wait_for(s, lambda: images(frame) and images(frame) != before, f"the global figures of {model}")
            settle(s, f"the views of {model}")
            s.shot(f"long-names-{model}", frame)
            text = entry.inner_text()
            assert not WARNING_TEXT.search(text), f"{model}: a warning shows: {WARNING_TEXT.search(text)[0]}"
            assert dropdowns_outside_columns(entry) == [], f"{model}: a drop-down runs out of its column"
            # Each name shows whole or shortened in the middle; the tooltip names the choice whole.
            for select in entry.locator("select").all()[1:]:
                # ipywidgets writes a label's blanks as no-break spaces.
                label, title = select.evaluate("s => [s.options[s.selectedIndex].text.replace(/\\u00a0/g, ' '), s.title]")
                assert whole_name_shown(select) >= 0, f"{model}: the drop-down cuts {label!r}"
                for side, full in zip(label.split(" x "), title.split(" x ")):
                    head, _, tail = side.partition("\u2026")
                    assert full.startswith(head) and full.endswith(tail), f"{model}: tooltip {title!r} for {label!r}"
            for img in frame.locator("img").all():
                if img.evaluate("i => !!i.closest('.scroll-fig')"):
                    height = shown_text_height(img, TREE_TEXT_PT)
                else:
                    height = shown_text_height(img, AREA_TEXT_PT)
                assert height >= MIN_TEXT, f"{model}: figure text {height:.1f} px high as shown"
            if model == "ebm":
                global_figures = images(frame)
                frame.get_by_role("button", name="Local-Ravivedirability", exact=True).click()
                local = wait_for(s, lambda: images(frame) if images(frame) and images(frame)[0] not in global_figures
                                 else None, "the local charts")
                settle(s, "the local charts")
                s.shot("long-names-local", frame)
                for img in frame.locator("img").all():
                    height = shown_text_height(img, AREA_TEXT_PT)
                    assert height >= MIN_TEXT, f"local chart text {height:.1f} px high as shown"
                assert local and not WARNING_TEXT.search(entry.inner_text())
                frame.get_by_role("button", name="Global-Ravivedirability", exact=True).click()


def test_training_and_tuning_boards_run_and_register(chromium, lab):
    with session(chromium, lab, "estimator_board") as s:
        card = s.cell("training.train_all_panel()").locator(".card").first
        card.get_by_role("checkbox", name="GLM", exact=True).check()
        s.shot("model-ticked", card)
        card.get_by_role("button", name="RUN", exact=True).click()
        card.get_by_text("Model Training Done").wait_for(timeout=VIEW)
        wait_for(s, lambda: card.locator("table").count() and "GLM" in card.locator("table").first.inner_text(),
                 "a leaderboard holding the trained model")
        s.shot("trained", card)
        s.check()

        select_holding(card, "GLM").first.select_option("GLM")
        card.get_by_role("button", name="Register", exact=True).click()
        card.get_by_text(re.compile("^Register.*GLM.*Done$")).wait_for(timeout=VIEW)
        s.shot("registered", card)
        s.check()

        # Registering it again is refused with a warning, coloured as one.
        card.get_by_role("button", name="Register", exact=True).click()
        warning = card.locator(".notification.warn").first
        warning.wait_for(timeout=VIEW)
        s.shot("warning", card)
        s.board_shot(card)
        colours = warning.evaluate("w => [getComputedStyle(w).backgroundColor, getComputedStyle(w).borderLeftColor]")
        assert "rgba(0, 0, 0, 0)" not in colours and len(set(colours)) == 2, f"the warning is not styled: {colours}"
        s.check()

        tuning = s.cell("tuning.show()").locator(".card").first
        select_holding(tuning, "ebm_demo").first.select_option("ebm_demo")
        run = tuning.get_by_role("button", name="RUN", exact=True)
        run.wait_for(timeout=VIEW)
        # Two trials keep the search short.
        trials = tuning.locator("input[type=number][max='50']").first
        trials.fill("2")
        trials.press("Enter")
        s.shot("tuning-form", tuning)
        # Words a user reads on every control: no misspelling, no key of the code.
        words = tuning.evaluate(
            """t => [...t.querySelectorAll('p, label, button, option, .widget-html-content')]
                .map(e => e.textContent.replace(/\u00a0/g, ' ').trim()).filter(w => w && w !== 'ebm_demo')""")
        assert "No. of Trials:" in words and "Random search" in words, words
        coded = [w for w in words if "Trail" in w or re.search(r"[A-Za-z]_[A-Za-z]", w)]
        assert coded == [], f"the tuning panel reads {coded}"
        run.click()
        tuning.get_by_text("Model Tuning Done").wait_for(timeout=VIEW)
        wait_for(s, lambda: tuning.locator("table").count() > 0, "the tuning results")
        register = tuning.get_by_role("button", name="Register", exact=True)
        register.wait_for()
        s.shot("tuned", tuning)
        s.check()

        # A blank name is refused with a warning; nothing is refitted or registered.
        tuning.get_by_placeholder("Tuned model name").fill("")
        register.click()
        tuning.locator(".notification.warn", has_text="Tuned model name: a name is needed").wait_for(timeout=VIEW)
        settle(s, "the refused register")
        assert tuning.get_by_text("Registering").count() == 0
        s.shot("blank-name-refused", tuning)

        # The icon font of the gear comes with the page: the gear shows with no request
        # leaving 127.0.0.1.
        gear = card.locator("button.obtn:has(i.fa-cog)").first
        glyph = gear.evaluate("""b => { const i = b.querySelector('i'), st = getComputedStyle(i, '::before');
                                        return [st.content, st.fontFamily, i.getBoundingClientRect().width,
                                                b.textContent.trim()]; }""")
        fonts = s.page.evaluate("""async () => { await document.fonts.ready;
            return [...document.fonts].filter(f => /awesome/i.test(f.family) && f.status === 'loaded')
                                      .map(f => f.family); }""")
        assert glyph[0] not in ("none", "normal", '""') and glyph[2] > 0, f"the gear shows no glyph: {glyph}"
        assert "awesome" in glyph[1].lower() and fonts, f"the gear's icon font is not loaded: {glyph}, {fonts}"
        assert glyph[3] == "", f"the gear button has a description: {glyph[3]!r}"
        s.check()

        # Min above Max in the search space: a warning naming the field as the card shows it.
        field = s.page.locator("p", has_text=re.compile(r"interactions:$", re.I))
        row = tuning.locator(".widget-hbox").filter(has=field).last
        high, low = row.locator("input").nth(0), row.locator("input").nth(1)
        type_into(high, "1")
        type_into(low, "3")
        run.click()
        warning = tuning.locator(".notification.warn", has_text=re.compile("interactions", re.I))
        warning.wait_for(timeout=STEP)
        text = warning.inner_text()
        assert "Min" in text and "Max" in text, text
        settle(s, "the refused tuning run")
        s.shot("min-above-max", tuning)


# ---- the boards on awkward frames ----------------------------------------------------

def check_awkward_part(s, scope, what):
    """What every view of a board on an awkward frame must show at first sight: no traceback,
    warning or request to run a method; every drop-down's label whole in its box; every table
    opening with its bounds in sight and no cell cut; figure text at least MIN_TEXT high."""
    s.check()
    text = scope.inner_text()
    warning = WARNING_TEXT.search(text)
    assert warning is None, f"{what}: a warning shows: {text[warning.start():warning.start() + 120]!r}"
    assert "Please run" not in text, f"{what}: a view asks for a run"
    for select in scope.locator("select").all():
        if select.is_visible():
            label = select.evaluate("s => s.options[s.selectedIndex].text")
            assert whole_name_shown(select) >= 0, f"{what}: the drop-down cuts {label!r}"
    for table in scope.locator("table").all():
        assert table_at_first_sight(table) == {"cut": [], "read_first_out_of_sight": []}, what
        # A number a user reads: no NaN or infinity, no rounding residue such as 1.232595e-28.
        unread = UNREAD_NUMBER.findall(table.inner_text())
        assert unread == [], f"{what}: a table shows {unread}"
    for img in scope.locator("img").all():
        if img.evaluate("i => !!i.closest('.region-fig')"):
            height = shown_text_height(img, LEGEND_PT)
            assert height >= MIN_TEXT, f"{what}: a region figure's legend is {height:.1f} px high as shown"
        picture, scale = shown_image(img)
        try:
            height = x_tick_label_height(picture) * scale
        except (StopIteration, AssertionError):
            continue  # no x axis with tick labels under it (a heat map, a matrix)
        assert height >= MIN_TEXT, f"{what}: tick labels {height:.1f} px high as shown"


UNREAD_NUMBER = re.compile(r"(?<![\w.])-?(?:nan|NaN|NAN|inf|Inf|INF|infinity)(?!\w)|\d[eE]-(?:[1-9]\d+)")


# The fallback faces the boards' areas add to the figure font where installed.
AREA_FALLBACK_FONTS = ["Noto Sans CJK JP", "Noto Sans CJK SC", "Noto Sans CJK TC", "Noto Sans CJK KR",
                       "Source Han Sans", "WenQuanYi Zen Hei", "WenQuanYi Micro Hei", "Droid Sans Fallback",
                       "Noto Sans Symbols2", "Noto Emoji", "Symbola", "Last Resort High-Efficiency"]


def notebook_experiment(notebook, name):
    """The experiment `name` of a test notebook, made here as its cells make it (the frames drawn
    from one generator in cell order; no board built)."""
    with open(os.path.join(TEST_NOTEBOOKS, notebook + ".ipynb")) as f:
        cells = ["".join(c["source"]) for c in json.load(f)["cells"] if c["cell_type"] == "code"]
    scope = {}
    for code in cells:
        kept = [line for line in code.splitlines() if not line.startswith("%")
                and "threadpool_limits(" not in line and "_board" not in line and "_card" not in line]
        exec("\n".join(kept), scope)
        if name in scope:
            return scope[name]
    raise AssertionError(f"{notebook} makes no {name}")


@contextmanager
def drawn_as_shown(scope, draw, what):
    """The figure `draw` draws here, as a board's area draws it (its text at 15 pt in the font
    with its fallbacks), with its renderer and the scale the page shows it at: the picture in
    `scope` of its size and pixels."""
    import matplotlib
    import matplotlib.pylab
    import matplotlib.pyplot as plt
    import numpy as np
    from matplotlib import font_manager
    from PIL import Image

    drawn = []
    shows = matplotlib.pyplot.show, matplotlib.pylab.show
    matplotlib.pyplot.show = matplotlib.pylab.show = lambda *a, **k: drawn.append(plt.gcf())
    installed = {f.name for f in font_manager.fontManager.ttflist}
    family = list(matplotlib.rcParams["font.family"]) + [f for f in AREA_FALLBACK_FONTS if f in installed]
    try:
        with matplotlib.rc_context({"font.size": 15, "font.family": family}):
            draw()
    finally:
        matplotlib.pyplot.show, matplotlib.pylab.show = shows
    assert drawn, f"{what}: nothing drawn here"
    fig, renderer, _ = local_figure(lambda: drawn[-1])
    try:
        png = io.BytesIO()
        fig.savefig(png, format="png", bbox_inches="tight", pad_inches=0.1)
        here = np.asarray(Image.open(png).convert("L"), dtype=float)
        shown = [(np.abs(np.asarray(p.convert("L"), dtype=float) - here).mean(), sc)
                 for p, sc in (shown_image(img) for img in scope.locator("img").all()) if p.size == here.shape[::-1]]
        assert shown, f"{what}: no picture of {here.shape[::-1]} on the page"
        off, scale = min(shown, key=lambda d: d[0])
        assert off < 8, f"{what}: the page shows another picture than drawn here ({off:.1f} grey levels apart)"
        yield fig, renderer, scale
    finally:
        plt.close(fig)


def bar_labels_fit(scope, draw, names, what):
    """A bar figure of `scope`, drawn here too: its bar labels kept apart as shown, each a name
    whole or shortened in the middle keeping its own end, and whole wherever the whole name fits
    (a name as short as the shortest shortened label)."""
    with drawn_as_shown(scope, draw, what) as (fig, renderer, scale):
        texts = [t for t in fig.axes[0].get_xticklabels() if t.get_text()]
        labels = [t.get_text() for t in texts]
        boxes = [tuple(v * scale for v in t.get_window_extent(renderer).extents) for t in texts]
        assert overlapping(boxes, labels) == [], f"{what}: labels printed over each other"
        assert len(set(labels)) == len(labels) and all(shortening(label, names) for label in labels), labels
        cut = [label for label in labels if "\u2026" in label]
        shortest = min((len(label) for label in cut), default=0)
        whole = [n for n in names if len(str(n)) <= shortest]
        assert [n for n in whole if n in labels or not any(shortening(label, [n]) for label in labels)] == whole, \
            f"{what}: a name that fits is cut: {labels}"


def open_tab(s, card, name, ready):
    """Clicks a board's tab button and waits until `ready(tab)` holds and the kernel is idle."""
    card.get_by_role("button", name=name, exact=True).click()
    tab = card.locator(".inner-padding").first
    wait_for(s, lambda: ready(tab), f"the {name} tab")
    settle(s, f"the {name} tab")
    return tab


def shows_something(tab):
    return tab.locator("img, .notification, table").count() > 0


def test_boards_on_awkward_frames(chromium, lab):
    with session(chromium, lab, "awkward_boards") as s:
        # 8 rows, 3 test rows: each view that cannot draw says why, in a sentence.
        card = s.cell("small_card = small_board.checkup_board()").locator(".card").first
        for name in CHECKUP_TABS:
            card.get_by_role("button", name=name, exact=True).wait_for(timeout=VIEW)
        for name, sentence in (("Reliability", "too few test rows (3)"), ("Robustness", "Too few test rows"),
                               ("Resilience", "Too few test rows for the resilience test")):
            tab = open_tab(s, card, name, lambda t: t.locator(".notification").count() > 0)
            s.shot(f"small-{name.lower()}", tab)
            check_awkward_part(s, tab, f"8 rows, {name}")
            assert tab.inner_text().count(sentence) == 1, f"8 rows, {name}: {tab.inner_text()[:300]!r}"
            assert not re.search(r"\bnan\b", tab.inner_text()), f"8 rows, {name}: a nan shows"
        # Regions on 5 training and 3 test rows: a region without rows of one side says so, and a
        # mean of squared errors that is zero up to rounding reads 0, on either side.
        tab = open_tab(s, card, "WeakSpot", shows_something)
        for side in ("Testing", "Training"):
            dataset = select_holding(tab, "Testing").first
            if dataset.input_value() != side:
                before = images(tab)
                dataset.select_option(side)
                wait_for(s, lambda: images(tab) != before or tab.locator(".notification").count(),
                         f"8 rows, the WeakSpot view on {side}")
                settle(s, f"8 rows, WeakSpot on {side}")
            s.shot(f"small-weakspot-{side.lower()}", tab)
            check_awkward_part(s, tab, f"8 rows, WeakSpot on {side}")
            # A bin without rows is a gap in the curve, never a score of 0.
            through, judged = curve_over_empty_bins(shown_image(tab.locator("img").first)[0])
            assert through == [] and (judged or side == "Training"), f"8 rows, WeakSpot on {side}: {through}, {judged}"
        tab = open_tab(s, card, "Overfit", shows_something)
        s.shot("small-overfit", tab)
        check_awkward_part(s, tab, "8 rows, Overfit")
        through, judged = curve_over_empty_bins(shown_image(tab.locator("img").first)[0])
        assert through == [] and judged, f"8 rows, Overfit: {through}, {judged}"

        # Long names, names in other scripts, a constant feature.
        from orvex.workflow.checkup_desk import CheckupDesk

        odd_exp = notebook_experiment("awkward_boards", "odd_exp")
        odd_names = odd_exp.registered_pipeline["lr"].get_feature_names()
        odd_desk = CheckupDesk(odd_exp, "lr")
        # The shift bars of the Reliability and Resilience tabs, as they open: one bar a feature.
        psi_views = {"Reliability": lambda: (odd_desk.reliability(alpha=0.1), odd_desk.reliability_psi(1.1)),
                     "Resilience": lambda: (odd_desk.resilience("None"),
                                            odd_desk.resilience_psi(odd_names[0], 0.2))}
        card = s.cell("odd_card = odd_board.checkup_board()").locator(".card").first
        for name in CHECKUP_TABS:
            card.get_by_role("button", name=name, exact=True).wait_for(timeout=VIEW)
        for name in CHECKUP_TABS:
            tab = open_tab(s, card, name, lambda t: len(images(t)) >= 1)
            s.shot(f"odd-{name.lower()}", tab)
            check_awkward_part(s, tab, f"long names, {name}")
            if name in psi_views:
                bar_labels_fit(tab, psi_views[name], odd_names, f"long names, {name}'s shift bars")
            if name == "WeakSpot":
                # Two features of 40-character names: the wide table scrolls, its bounds in sight.
                before = tab.locator("table").first.inner_html()
                # Options: None, then the features; the labels are shortened, so by position.
                select_holding(tab, "None").first.select_option(index=2)
                wait_for(s, lambda: tab.locator("table").count()
                         and tab.locator("table").first.inner_html() != before, "the two-feature table")
                settle(s, "the two-feature slicing")
                s.shot("odd-two-feature-table", tab)
                check_awkward_part(s, tab, "long names, two features")
                assert fits_or_scrolls(tab.locator("table").first), "the region table runs out of the card"
            if name == "Resilience":
                # The constant feature: the density and the shift say why they draw nothing.
                select_holding(tab, "k").nth(1).select_option("k")  # Immutable Feature, Plot Feature
                wait_for(s, lambda: tab.inner_text().count("k takes one value") == 2, "the constant feature's sentences")
                settle(s, "the constant feature's views")
                s.shot("odd-constant-feature", tab)
                check_awkward_part(s, tab, "a constant feature")
                # A name in scripts the figure font lacks: drawn without a glyph warning.
                figures = images(tab)
                select_holding(tab, "k").nth(1).select_option("收入😀")
                wait_for(s, lambda: len(images(tab)) == 4 and images(tab) != figures, "the views of 收入😀")
                settle(s, "the views of a name in other scripts")
                s.shot("odd-other-scripts", tab)
                check_awkward_part(s, tab, "a name in other scripts")

        # The comparison board over the same frame: its drop-downs fit their boxes.
        versus = s.cell("versus_card = versus.versus_board()").locator(".card").first
        compare_models(versus, "lr", "tree")
        for name in ("Overfit", "Robustness", "Resilience"):
            tab = open_tab(s, versus, name, shows_something)
            s.shot(f"versus-{name.lower()}", tab)
            check_awkward_part(s, tab, f"comparison, {name}")

        # Text class labels: the accuracy views draw without a warning.
        card = s.cell("labels_card = labels_board.checkup_board()").locator(".card").first
        card.get_by_role("button", name="Accuracy", exact=True).wait_for(timeout=VIEW)
        tab = open_tab(s, card, "Accuracy", lambda t: len(images(t)) >= 2)
        s.shot("labels-accuracy", tab)
        check_awkward_part(s, tab, "text class labels")


# ---- the boards on a user's own frame --------------------------------------------------

def pink_blocks(s):
    """The texts of the blocks the kernel's stderr writes (pink), anywhere on the page."""
    return s.page.locator(".jp-OutputArea-output[data-mime-type='application/vnd.jupyter.stderr']").all_inner_texts()


def check_own_frame_part(s, scope, what):
    """check_awkward_part, with no pink block on the page, no refusal in the part and every
    figure whole in sight or scrolling in its area."""
    check_awkward_part(s, scope, what)
    assert pink_blocks(s) == [], f"{what}: pink blocks show: {pink_blocks(s)}"
    warns = scope.locator(".notification.warn").all_inner_texts()
    assert warns == [], f"{what}: a refusal shows: {warns}"
    for img in scope.locator("img").all():
        assert fits_or_scrolls_figure(img), f"{what}: a figure is cut at its area's edge"


def conformal_result(tab):
    """The lines of a Reliability view's conformal result ("... Level 0.9:", "Empirical
    Coverage: ...", "Average Bandwidth: ...")."""
    return [line for line in tab.inner_text().splitlines() if re.match(r"(Split Conformal|Empirical|Average)", line)]


def test_boards_on_a_users_own_frame(chromium, lab):
    with session(chromium, lab, "own_frame_boards") as s:
        # A classifier's confusion matrix, the notebook's first bold title: no font warning.
        card = s.cell("classifier_card = CheckupBoard").locator(".card").first
        card.get_by_role("button", name="Accuracy", exact=True).wait_for(timeout=VIEW)
        tab = open_tab(s, card, "Accuracy", lambda t: len(images(t)) >= 2)
        s.shot("classifier-accuracy", tab)
        check_own_frame_part(s, tab, "a classifier's accuracy")
        assert "findfont" not in s.page.locator(".jp-NotebookPanel").first.inner_text()

        # The card beside two reliability panels of its board, one at coverage 0.8: a change in
        # the card redraws the card's own run and leaves the panels as they were.
        card = s.cell("own_card = own_board.checkup_board()").locator(".card").first
        for name in CHECKUP_TABS:
            card.get_by_role("button", name=name, exact=True).wait_for(timeout=VIEW)
        other, same = s.cell("other_run = own_board"), s.cell("same_run = own_board")
        tab = open_tab(s, card, "Reliability", lambda t: len(images(t)) >= 2)
        s.shot("own-reliability", tab)
        check_own_frame_part(s, tab, "missing ages, Reliability")
        result, figures = conformal_result(tab), images(tab)
        assert result[0].startswith("Split Conformal Interval at Level 0.9"), result
        panels = [(images(p), p.inner_text()) for p in (other, same)]
        assert conformal_result(other)[0].endswith("Level 0.8:") and panels[0][0] != figures
        type_into(tab.locator("input[type=number][max='100']").first, "5")
        # Where no sample passes the threshold, the shift view is a sentence in place of a figure.
        wait_for(s, lambda: images(tab) and images(tab) != figures, "the card's reliability views at threshold 5")
        settle(s, "the card's views at threshold 5")
        s.shot("own-reliability-threshold-5", tab)
        assert conformal_result(tab) == result, "the card's conformal result changed with its threshold"
        assert [(images(p), p.inner_text()) for p in (other, same)] == panels, "a panel changed with the card"
        # The panel at the card's coverage, at threshold 5 too, draws what the card draws.
        type_into(same.locator("input[type=number][max='100']").first, "5")
        wait_for(s, lambda: images(same) != panels[1][0], "the panel's views at threshold 5")
        settle(s, "the panel's views at threshold 5")
        s.shot("same-run-threshold-5", same)
        assert images(same) == images(tab), "the card draws another run than its coverage's"
        # Missing ages: the per-feature views draw over the present ones.
        figures = images(tab)
        select_holding(tab, "income").first.select_option("age")
        wait_for(s, lambda: images(tab) != figures, "the reliability views of age")
        settle(s, "the reliability views of age")
        s.shot("own-reliability-age", tab)
        check_own_frame_part(s, tab, "missing ages, Reliability of age")

        # Regions on an ordered category and a text column name their levels.
        tab = open_tab(s, card, "WeakSpot", lambda t: t.locator("table").count() > 0)
        # Feature 1, then Feature 2 (the drop-down offering None).
        for select, option in ((select_holding(tab, "size").first, "size"),
                               (select_holding(tab, "None").first, "region"),
                               (select_holding(tab, "age").first, "age")):
            before = tab.locator("table").first.inner_html()
            select.select_option(option)
            wait_for(s, lambda: tab.locator("table").count() and tab.locator("table").first.inner_html() != before,
                     f"the region table of {option}")
            settle(s, f"the slicing of {option}")
            s.shot(f"own-weakspot-{option}", tab)
            check_own_frame_part(s, tab, f"regions of {option}")
            # Every column whole in the card as the table opens, beside the map or under it (the
            # second feature's level sets ran past the card's edge, cut at "{north").
            table = tab.locator("table").first
            columns = region_columns(table)
            assert fits_or_scrolls(table) and [c[0] for c in columns if not c[3]] == [], f"{option}: {columns}"
            text = table.inner_text()
            if option == "age":  # missing ages beside the regions: no infinite bound (checked above)
                assert levels_shown(text, "region"), text[:300]
                continue
            assert levels_shown(text, option) and f"[{option}" not in text, f"{option}: {text[:300]!r}"
            assert levels_shown(text, "size"), text[:300]
        # At threshold 0.5 the rows missing age form a weak cell beside income's regions: the
        # table writes "(missing)" for its age and no infinite bound for its income.
        before = tab.locator("table").first.inner_html()
        select_holding(tab, "region").nth(1).select_option("income")
        type_into(tab.locator("input[type=number][max='100']").first, "0.5")
        wait_for(s, lambda: "(missing)" in tab.locator("table").first.inner_text(), "the missing ages' weak cell")
        settle(s, "the regions of age and income at threshold 0.5")
        s.shot("own-weakspot-missing-cell", tab)
        check_own_frame_part(s, tab, "the missing ages' weak cell")

        # Missing ages: robustness over every feature, then age alone, perturbs the present values.
        tab = open_tab(s, card, "Robustness", lambda t: len(images(t)) >= 1)
        s.shot("own-robustness", tab)
        check_own_frame_part(s, tab, "missing ages, Robustness")
        figures = images(tab)
        select_holding(tab, "All Features").first.select_option("age")
        wait_for(s, lambda: images(tab) not in ([], figures), "the robustness of age")
        settle(s, "the robustness of age")
        s.shot("own-robustness-age", tab)
        check_own_frame_part(s, tab, "missing ages, Robustness of age")

        # The comparison board's Overfit tab over the same frame names the user's columns.
        versus = s.cell("own_versus_card = ModelVersusBoard(own_exp)").locator(".card").first
        compare_models(versus, "gb", "deep")
        tab = open_tab(s, versus, "Overfit", lambda t: len(images(t)) >= 1)
        s.shot("own-versus-overfit", tab)
        check_own_frame_part(s, tab, "missing ages, comparison Overfit")
        assert "income" in tab.inner_text() and "X0" not in tab.inner_text(), tab.inner_text()[:300]
        # Its curve over missing ages, an ordered category and a text column: a coded column's
        # ticks name its levels.
        from orvex.workflow.compare_api import CompareAPI

        own_api = CompareAPI(experiment=notebook_experiment("own_frame_boards", "own_exp"), model=["gb", "deep"])
        levels = {"size": ["small", "medium", "large", "huge"], "region": ["east", "north", "south", "west"]}
        for option in ("age", "size", "region"):
            before = images(tab)
            select_holding(tab, "income").first.select_option(option)
            wait_for(s, lambda: images(tab) not in ([], before), f"the comparison's Overfit curve of {option}")
            settle(s, f"the comparison's Overfit curve of {option}")
            s.shot(f"own-versus-overfit-{option}", tab)
            check_own_frame_part(s, tab, f"comparison Overfit of {option}")
            if option in levels:
                curve = lambda: (own_api.overfit(option, "histogram", 10, 20), own_api.overfit_perf())  # noqa: E731
                with drawn_as_shown(tab, curve, f"comparison Overfit of {option}") as (fig, _, _):
                    ticks = [t.get_text() for t in fig.axes[0].get_xticklabels() if t.get_text()]
                assert ticks and set(ticks) <= set(levels[option]), f"comparison Overfit of {option}: ticks {ticks}"

        # The training board on the same frame: a family that cannot take missing ages says
        # why in the user's words, naming the column, and no bare "None" stands for the table.
        card = s.cell("gappy_exp = Experiment").locator(".card").first
        card.get_by_role("checkbox", name="GLM", exact=True).check()
        card.get_by_role("button", name="RUN", exact=True).click()
        warning = card.locator(".notification.warn").first
        warning.wait_for(timeout=VIEW)
        settle(s, "the training run on missing ages")
        s.shot("own-training-missing-ages", card)
        check_awkward_part(s, card, "the training board on missing ages")
        text = warning.inner_text()
        assert "GLM" in text and "age" in text and not re.search(r"\bX\d", text), text
        assert "None" not in card.inner_text().split(), card.inner_text()[:300]

        # A pair of names holding " x ": each drop-down label reads the two names whole.
        entry = s.cell("ExplainBoard(crossed_exp).explain_board()")
        entry.get_by_role("combobox").first.select_option("ebm")
        entry.get_by_role("button", name="Global-Ravivedirability", exact=True).wait_for(timeout=VIEW)
        frame = entry.locator(".fix-img").first
        wait_for(s, lambda: len(images(frame)) >= 1, "the EBM's global views")
        settle(s, "the EBM's global views")
        names = ["width x height", "plain x", "x température °C"]
        pairs = {f"{a} x {b}" for a in names for b in names if a != b}
        pair = entry.locator("select").filter(has=s.page.locator("option", has_text=re.compile("plain\\sx\\sx"))).first
        labels = pair.evaluate("s => [...s.options].map(o => o.text.replace(/\\u00a0/g, ' '))")
        assert labels and set(labels) <= pairs, labels
        for index, label in enumerate(labels):
            before = images(frame)
            if index:
                pair.select_option(index=index)
                wait_for(s, lambda: images(frame) != before, f"the pair view of {label}")
                settle(s, f"the pair view of {label}")
            assert pair.evaluate("s => s.title") == label
            s.shot(f"pair-{index}", frame)
            check_own_frame_part(s, entry, f"the pair {label}")

        # A target of five classes: the data board profiles it.
        board = s.cell("ProfilingBoard(DataSet(grades").locator(".fix-img").first
        columns = [board.locator(":scope > *").nth(i) for i in range(3)]
        wait_for(s, lambda: all(len(images(c)) == 1 for c in columns), "the five-class data board's views")
        s.shot("five-classes", board)
        check_own_frame_part(s, board, "five classes")
        before = images(columns[0])
        select_holding(columns[0], "hours").first.select_option("grade")
        wait_for(s, lambda: images(columns[0]) not in ([], before), "the univariate view of grade")
        settle(s, "the univariate view of grade")
        s.shot("five-classes-grade", board)
        check_own_frame_part(s, board, "five classes, grade")

        # An ordered category and a text column in the EBM's pair of weight and colour, then
        # in the Local tab.
        entry = s.cell("ExplainBoard(shapes_exp)")
        entry.get_by_role("combobox").first.select_option("ebm")
        local = entry.get_by_role("button", name="Local-Ravivedirability", exact=True)
        local.wait_for(timeout=VIEW)
        frame = entry.locator(".fix-img").first
        wait_for(s, lambda: len(images(frame)) >= 1, "the shapes EBM's global views")
        settle(s, "the shapes EBM's global views")
        pair = entry.locator("select").filter(has=s.page.locator("option", has_text=re.compile(r"weight\sx\scolour")))
        labels = pair.first.evaluate("s => [...s.options].map(o => o.text.replace(/\u00a0/g, ' '))")
        if pair.first.evaluate("s => s.selectedIndex") != labels.index("weight x colour"):
            before = images(frame)
            pair.first.select_option(index=labels.index("weight x colour"))
            wait_for(s, lambda: images(frame) != before, "the pair view of weight x colour")
            settle(s, "the pair view of weight x colour")
        s.shot("shapes-pair", frame)
        check_own_frame_part(s, entry, "the pair weight x colour")
        before = images(frame)
        local.click()
        wait_for(s, lambda: images(frame) and images(frame)[0] not in before, "the shapes EBM's local figure")
        settle(s, "the shapes EBM's local figure")
        s.shot("shapes-local", frame)
        check_own_frame_part(s, entry, "the shapes EBM's Local tab")

        assert "findfont" not in s.page.locator(".jp-NotebookPanel").first.inner_text()
        assert pink_blocks(s) == []


# ---- the boards' texts on awkward frames ----------------------------------------------

def broken_words(scope):
    """The words of the printed texts (pre) of a part of the page that a line break cuts."""
    return scope.evaluate(
        """root => [...root.querySelectorAll('pre')].flatMap(pre => {
            const cut = [], walker = document.createTreeWalker(pre, NodeFilter.SHOW_TEXT);
            for (let node = walker.nextNode(); node; node = walker.nextNode())
                for (const m of node.textContent.matchAll(/\\S+/g)) {
                    const range = document.createRange();
                    range.setStart(node, m.index);
                    range.setEnd(node, m.index + m[0].length);
                    const tops = new Set([...range.getClientRects()].map(r => Math.round(r.top)));
                    if (tops.size > 1 && m[0].length < 30) cut.push(m[0]);
                }
            return cut;
        })""")


def title_in_sight(img):
    """Whether a figure's title (the first band of dark rows from its top) lies inside the part of
    its scrolling area in sight as the view opens."""
    import numpy as np

    picture, scale = shown_image(img)
    rows = (np.asarray(picture.convert("L")) < 100).any(axis=1)
    top = int(np.argmax(rows))
    bottom = top + int(np.argmax(~rows[top:]))
    cols = np.flatnonzero((np.asarray(picture.convert("L"))[top:bottom] < 100).any(axis=0))
    if not cols.size:
        return False
    return img.evaluate(
        """(i, [x0, x1]) => {
            let area = i.parentElement;
            while (area && !['auto', 'scroll'].includes(getComputedStyle(area).overflowX)) area = area.parentElement;
            const r = i.getBoundingClientRect(), a = (area || document.body).getBoundingClientRect();
            return r.left + x0 >= a.left - 1 && r.left + x1 <= a.right + 1;
        }""", [float(cols.min() * scale), float(cols.max() * scale)])


def test_board_texts_on_awkward_frames(chromium, lab):
    """The data board over names in other scripts, numbers beside many texts and infinite values,
    and the comparison board on 3 test rows: no warning shows, the graph's title is whole, each
    view that leaves values out says so once, and printed sentences wrap between words."""
    with session(chromium, lab, "awkward_texts") as s:
        entry = s.cell("texts_board.profiling_board()")
        board = entry.locator(".fix-img").first
        columns = [board.locator(":scope > *").nth(i) for i in range(3)]
        areas = [c.locator(".scroll-fig").first for c in columns]
        wait_for(s, lambda: all(images(a) for a in areas), "the data board's views")

        def choose(view, drop, name, index=None):
            before = (images(areas[view]), areas[view].inner_text())
            select = columns[view].get_by_role("combobox").nth(drop)
            select.select_option(name) if index is None else select.select_option(index=index)
            wait_for(s, lambda: (images(areas[view]), areas[view].inner_text()) != before, f"view {view}: {name}")
            settle(s, f"view {view}: {name}")
            text = entry.inner_text()
            assert WARNING_TEXT.findall(text) == [] and "site-packages" not in text, f"{name}: {text[:300]!r}"
            return areas[view].inner_text().strip()

        names = ["年龄", "收入😀", "many", "count", "ratio", "colour", "y"]
        choose(2, 0, "Correlation Graph")
        s.shot("graph", areas[2])
        graph = areas[2].locator("img").first
        assert fits_or_scrolls_figure(graph), "the correlation graph is cut at its column's edge"
        assert title_in_sight(graph), "the graph's title is cut at its column's edge"
        said = choose(0, 0, "many", names.index("many"))
        assert said.count("drawn as categories") == 1, said
        said = choose(1, 0, "ratio", names.index("ratio"))
        assert said.count("the figure shows the other") == 1 and "infinite" in said, said
        choose(2, 0, "Correlation Heatmap")

        versus = s.cell("small_versus.versus_board()").locator(".card").first
        compare_models(versus, "lr", "tree")
        for name in ("Robustness", "Resilience"):
            tab = open_tab(s, versus, name, lambda t: t.locator(".notification").count() > 0)
            s.shot(f"versus-{name.lower()}", tab)
            check_awkward_part(s, tab, f"3 test rows, {name}")
            text = tab.inner_text()
            assert text.count("Too few test rows") == 1 and "worst_ratio" not in text, f"{name}: {text[:300]!r}"

        # A sentence printed in a column of the diagnosis board wraps between words.
        card = s.cell("named_card = CheckupBoard(named_exp)").locator(".card").first
        card.get_by_role("button", name="Reliability", exact=True).wait_for(timeout=VIEW)
        tab = open_tab(s, card, "Reliability", lambda t: len(images(t)) >= 2)
        type_into(tab.locator("input[type=number][max='100']").first, "100")
        wait_for(s, lambda: "distribution shift to show" in tab.inner_text(), "the sentence of threshold 100")
        settle(s, "the reliability views at threshold 100")
        s.shot("printed-sentence", tab)
        assert tab.inner_text().count("No sample passes the threshold") == 1
        cut = broken_words(tab)
        assert cut == [], f"printed words cut by a line break: {cut}"


# ---- the boards on a target of five classes --------------------------------------------

def five_class_tab(s, card, name, board):
    """A tab of a board on five classes, opened: drawn with no warning and no class code; the
    Reliability tab shows prediction sets and says so."""
    tab = open_tab(s, card, name, lambda t: len(images(t)) >= 1)
    s.shot(f"{board}-{name.lower()}", tab)
    check_own_frame_part(s, tab, f"five classes, {board} {name}")
    assert "[0, 1, 2, 3, 4]" not in tab.inner_text(), f"{board} {name}: the classes' codes show"
    if name == "Reliability":
        assert "Conformal Prediction Sets" in tab.inner_text(), f"{board}: the sets' caption"
    return tab


def test_boards_on_five_classes(chromium, lab):
    with session(chromium, lab, "many_classes") as s:
        # The diagnosis board: every tab draws in the species' own labels.
        card = s.cell("species_card = CheckupBoard").locator(".card").first
        for name in CHECKUP_TABS:
            card.get_by_role("button", name=name, exact=True).wait_for(timeout=VIEW)
        for name in CHECKUP_TABS:
            tab = five_class_tab(s, card, name, "checkup")
            if name == "Accuracy":
                header = tab.locator("table").first.inner_text().split()
                assert header[:4] == ["ACC", "AUC", "F1", "LogLoss"], header
                # The residual against the true class, on the test rows.
                figures = images(tab)
                select_holding(tab, "Training").first.select_option("Testing")
                select_holding(tab, "species (predicted)").first.select_option("species")
                wait_for(s, lambda: images(tab)[-1] != figures[-1], "the residual against species")
                settle(s, "the residual against species")
                s.shot("checkup-residual-species", tab)
                check_own_frame_part(s, tab, "five classes, the residual against species")

        # The comparison board over the same models.
        versus = s.cell("species_versus_card = ModelVersusBoard").locator(".card").first
        compare_models(versus, "lr", "gb")
        for name in VERSUS_TABS:
            five_class_tab(s, versus, name, "versus")
        assert pink_blocks(s) == []
