"""Shared helpers for the end-to-end tests: the built executable, temporary trees,
a private X display with optional screen size, screenshots and key presses."""
import json
import os
import re
import shutil
import subprocess
import tempfile
import threading
import time

EXE = os.environ.get("VELK_EXE", "")
SOURCE = os.environ.get("VELK_SOURCE_DIR", os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..")))
BINARY = os.environ.get("VELK_BINARY_DIR", os.path.join(SOURCE, "build"))
FONT = os.path.join(SOURCE, "Artifacts", "Fonts", "velk_stencil", "VelkStencil.ttf")


class Display:
    """A private Xvfb server for one test (no window manager); more_screens adds
    screens 1, 2, ... of the given (width, height)."""

    def __init__(self, width=1920, height=1080, more_screens=()):
        # The server picks a free display number itself and writes it to a pipe, so
        # tests running side by side never share a display.
        read_fd, write_fd = os.pipe()
        screens = ["-screen", "0", f"{width}x{height}x24"]
        for i, (w, h) in enumerate(more_screens, 1):
            screens += ["-screen", str(i), f"{w}x{h}x24"]
        # -noreset: a server resets when its last client leaves, and a client that
        # connects during the reset (the program starting just as xdotool ends, on a
        # loaded machine) is refused and reports that it cannot open the display.
        self.proc = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), *screens,
                                      "-nolisten", "tcp", "-noreset"], pass_fds=(write_fd,),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        number = b""
        with os.fdopen(read_fd, "rb") as pipe:
            while not number.endswith(b"\n"):
                chunk = pipe.read(1)
                if not chunk:
                    break
                number += chunk
        if not number.strip():
            self.proc.kill()
            raise RuntimeError("Xvfb did not start")
        self.name = ":" + number.decode().strip()
        self.width, self.height = width, height

    def env(self, **extra):
        e = dict(os.environ)
        e["DISPLAY"] = self.name
        e.update(extra)
        return e

    def screenshot(self, path, screen=0):
        subprocess.run(["import", "-display", f"{self.name}.{screen}", "-window", "root", path], check=True)

    def centre(self):
        """(r, g, b) of the pixel at the centre of screen 0."""
        raw = subprocess.run(["import", "-display", self.name, "-window", "root", "-crop",
                              "1x1+%d+%d" % (self.width // 2, self.height // 2), "-depth", "8", "rgb:-"],
                             capture_output=True, check=True).stdout
        return tuple(raw[:3])

    def xdotool(self, *args):
        return subprocess.run(["xdotool", *args], env=self.env(), capture_output=True, text=True)

    def wait_for_window(self, name, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            r = self.xdotool("search", "--name", f"^{name}$")
            if r.returncode == 0 and r.stdout.strip():
                return r.stdout.split()[0]
            time.sleep(0.2)
        return None

    def close(self):
        if self.proc:
            self.proc.terminate()
            self.proc.wait()
            self.proc = None

    def __enter__(self):
        return self

    def __exit__(self, *a):
        self.close()


_colours = {}


def setting_colour(name):
    """The colour (r, g, b) that the demo's output gives the float3 setting `name` of
    the source tree's settings file, however the file writes it ("#rrggbb" or an
    expression of other settings): drawn, with the project's own settings
    translation, by a pixel shader that returns the setting encoded as the demo
    encodes its output (exponent 1/2.2). Drawn once per name, when first asked for;
    needs an X display, as the render_frame tool does."""
    if name not in _colours:
        tools = os.environ.get("VELK_TOOLS", os.path.join(BINARY, "tests"))
        with open(os.path.join(SOURCE, "Shaders", "demo.hlsl"), encoding="utf-8") as f:
            shader = f.read()
        marker = shader.find("//@settings")
        assert marker >= 0, "no //@settings line in the demo shader"
        tree = temp_dir()
        try:
            os.makedirs(os.path.join(tree, "Shaders"))
            os.symlink(os.path.join(SOURCE, "Artifacts"), os.path.join(tree, "Artifacts"))
            shutil.copy2(os.path.join(SOURCE, "Shaders", "demo.hlsl.json"), os.path.join(tree, "Shaders"))
            with open(os.path.join(tree, "Shaders", "demo.hlsl"), "w", encoding="utf-8") as f:
                # The resources and the settings of the demo shader, then entry points of its own.
                f.write(shader[:marker + len("//@settings")] + "\n"
                        "float4 VSMain(uint id : SV_VertexID) : SV_Position\n"
                        "{ float2 uv = float2((id << 1) & 2, id & 2); return float4(2 * uv.x - 1, 1 - 2 * uv.y, 0, 1); }\n"
                        "float4 EndTime() : SV_Target { return 1; }\n"
                        "float4 PSMain(float4 position : SV_Position) : SV_Target\n"
                        f"{{ return float4(pow({name}, 1 / 2.2), 1); }}\n")
            png = os.path.join(tree, "colour.png")
            r = subprocess.run([os.path.join(tools, "render_frame"), tree, "0", "1", "1", png],
                               capture_output=True, text=True, timeout=300)
            assert r.returncode == 0, f"the colour of the setting {name} cannot be drawn: {r.stderr}"
            _colours[name] = pixel(png, 0, 0)
        finally:
            shutil.rmtree(tree, ignore_errors=True)
    return _colours[name]


def collect_lines(p):
    """Collects the lines of the process's two streams as they come, each into its
    list; returns the lists."""
    def read(stream, into):
        for line in stream:
            into.append(line.rstrip("\n"))

    out, err = [], []
    p.readers = [threading.Thread(target=read, args=(stream, into), daemon=True)
                 for stream, into in ((p.stdout, out), (p.stderr, err))]
    for reader in p.readers:
        reader.start()
    return out, err


def finish(p, out, err):
    """Waits for the process to end and for its last lines."""
    p.wait(timeout=60)
    for reader in p.readers:
        reader.join(timeout=60)
    return out, err


class Playing:
    """A program started on a display (the demo, by default windowed), its lines on
    standard output and standard error collected as they come."""

    def __init__(self, d, command):
        self.d = d
        self.p = subprocess.Popen(command, env=d.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.out, self.err = collect_lines(self.p)

    def wait(self, what, ready, timeout=60):
        """Waits until ready() holds while the program runs."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            assert self.p.poll() is None, (what, "ended", self.p.returncode, self.err[-3:])
            if ready():
                return
            time.sleep(0.05)
        raise AssertionError((what, "timed out", self.out[-3:], self.err[-3:]))

    def loads(self):
        """The "Loaded demo.hlsl" lines so far."""
        return sum(1 for l in self.out if l.endswith("] Loaded demo.hlsl"))

    def end(self):
        """Escape to the demo's window; waits for the end and its last lines."""
        self.d.xdotool("key", "--window", self.d.wait_for_window("tovelmark velk"), "Escape")
        finish(self.p, self.out, self.err)
        assert self.p.returncode == 0, (self.p.returncode, self.err[-3:])


def key_colour():
    """The demo's key colour (r, g, b) as it leaves the shader: the settings' VELK."""
    return setting_colour("VELK")


def _skip_blank(text, i):
    """The index of the first character at or after i that is neither white space nor
    in a comment."""
    while i < len(text):
        if text[i] in " \t\r\n":
            i += 1
        elif text.startswith("//", i):
            end = text.find("\n", i)
            i = len(text) if end < 0 else end
        elif text.startswith("/*", i):
            i = text.index("*/", i + 2) + 2
        else:
            break
    return i


def _value_end(text, i):
    """The index just after the JSON value that starts at i (comments allowed inside)."""
    if text[i] == '"':
        j = i + 1
        while text[j] != '"':
            j += 2 if text[j] == "\\" else 1
        return j + 1
    if text[i] in "[{":
        depth, j = 0, i
        while True:
            j = _skip_blank(text, j)
            if text[j] == '"':
                j = _value_end(text, j)
                continue
            depth += text[j] in "[{"
            depth -= text[j] in "]}"
            j += 1
            if depth == 0:
                return j
    return re.compile(r"[-+0-9.eE]+|true|false|null").match(text, i).end()


def with_setting(text, name, value):
    """The settings text with the value of the setting `name` (its key's last word)
    replaced by the JSON text `value`, however the file lays its entries out
    (comments, line breaks, a comma after the last entry or none)."""
    i = 0
    while True:
        i = _skip_blank(text, i)
        assert i < len(text), f"no setting {name} in the settings file"
        if text[i] != '"':
            i += 1
            continue
        end = _value_end(text, i)
        colon = _skip_blank(text, end)
        if colon < len(text) and text[colon] == ":" and json.loads(text[i:end]).split(" ")[-1] == name:
            start = _skip_blank(text, colon + 1)
            if text[start] != "{":
                return text[:start] + value + text[_value_end(text, start):]
        i = end


def need_font():
    """Skips a test that needs the real font when the tree does not have it yet."""
    if not os.path.exists(FONT):
        raise SkipTest("the font asset is not in the tree yet")


def temp_dir():
    return tempfile.mkdtemp(prefix="velk-e2e-")


def source_tree():
    """A development source tree with the executable, the real font and pictures (the
    texture table reads them at start-up) and an empty Shaders folder; no soundtrack."""
    tree = temp_dir()
    open(os.path.join(tree, "tovelmark-velk.root"), "w").close()
    os.makedirs(os.path.join(tree, "Shaders"))
    for folder in ("Artifacts/Fonts/velk_stencil", "Artifacts/Graphics"):
        shutil.copytree(os.path.join(SOURCE, folder), os.path.join(tree, folder))
    exe = os.path.join(tree, "tovelmark-velk")
    shutil.copy2(EXE, exe)
    return tree, exe


def save_by_rename(path, text, stamp):
    """Writes a file whole and with its time at once, as an editor saving by rename
    does: a running program never sees a half-written file or an in-between time."""
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(text)
    os.utime(tmp, (stamp, stamp))
    os.replace(tmp, path)


def outside_copy():
    """The executable copied into a directory with no project marker above it."""
    d = temp_dir()
    exe = os.path.join(d, "tovelmark-velk")
    shutil.copy2(EXE, exe)
    return d, exe


def pixel(png, x, y):
    """(r, g, b) of one pixel of an image file, read with ImageMagick."""
    out = subprocess.run(["convert", png, "-format", f"%[pixel:p{{{x},{y}}}]", "info:-"],
                         capture_output=True, text=True, check=True).stdout.strip()
    # srgb(r,g,b) or a colour name; ask for numbers explicitly.
    out = subprocess.run(["convert", png, "-crop", f"1x1+{x}+{y}", "-depth", "8", "rgb:-"],
                         capture_output=True, check=True).stdout
    return tuple(out[:3])


class Frame:
    """An RGB picture read back from a file, 8 bits per channel, rows top first."""

    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    def at(self, x, y):
        i = 3 * (y * self.width + x)
        return tuple(self.rgb[i:i + 3])

    def pixels(self):
        return (tuple(self.rgb[i:i + 3]) for i in range(0, len(self.rgb), 3))

    def spot(self, px, py):
        """The pixel at a point p in screen heights (centred, y downwards)."""
        return self.at(round(px * self.height + self.width / 2 - 0.5), round(py * self.height + self.height / 2 - 0.5))


def near(a, b, tolerance):
    """True when every channel of a is within tolerance of b."""
    return all(abs(x - y) <= tolerance for x, y in zip(a, b))


def run_tests(cases):
    """Runs test functions, prints one line each and a closing count; exits non-zero on failure."""
    import sys
    import traceback
    passed = failed = skipped = 0
    for case in cases:
        try:
            case()
            print(f"PASS {case.__name__}")
            passed += 1
        except SkipTest as s:
            print(f"SKIP {case.__name__}: {s}")
            skipped += 1
        except Exception:
            print(f"FAIL {case.__name__}")
            traceback.print_exc()
            failed += 1
    print(f"{passed} passed, {failed} failed, {skipped} skipped")
    sys.exit(1 if failed else 0)


class SkipTest(Exception):
    pass
