"""The Windows program played whole under Wine, from start-up to exit, the way a
user ends it: its test build (tovelmark-velk-wine.exe) differs from the shipped
executable only in leaving the logo blank where Wine's Direct2D has no SVG
documents. Every run must end with status 0, nothing on standard error, and frames
drawn into its window (for the small shader of the trees here: its picture on the
screen, changing as the show goes on).

- Outside a source tree, with its embedded assets (the demo shader compiles for
  about ten seconds of CPU, so this is the one such run): Escape once the show plays.
- In a small source tree whose shader ends the show after a few seconds: the end of
  the show, Escape, the close message (WM_CLOSE) and Alt+F4, each a few times; Alt,
  F10 and Alt+Space during play and then Escape; minimising and restoring, then
  Escape; a recording ended by Escape (skipped where Wine's Media Foundation cannot
  record, with the program's error line as the reason).
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "e2e"))
from velk_e2e import SkipTest, run_tests  # noqa: E402

EXE = os.environ["VELK_WINDOWS_EXE_WINE"]
COMMAND = os.path.join(os.path.dirname(EXE), "window_command.exe")
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TITLE = "tovelmark velk"
# How many times each way of ending is run in the tree.
REPEATS = 3
# The show of the tree's shader ends at its END + 0.3 s.
END = 5

# Bright everywhere and changing with the time, so that a frame on the screen shows.
TREE_SHADER = """cbuffer Globals : register(b0)
{
    float2 iResolution;
    float iTime;
    float _pad;
};
//@settings
float4 VSMain(uint id : SV_VertexID) : SV_Position
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(2 * uv.x - 1, 1 - 2 * uv.y, 0, 1);
}
float4 PSMain(float4 position : SV_Position) : SV_Target
{
    return float4(0.3 + 0.6 * frac(iTime * 0.5), 0.4 + 0.5 * position.x / iResolution.x, 0.7, 1);
}
float4 EndTime() : SV_Target
{
    return float4(END, FADE, 0, 1);
}
"""


def xdotool(*args):
    return subprocess.run(["xdotool", *args], capture_output=True, text=True)


class Run:
    """One run of the program in a folder of its own; its streams go to files."""

    def __init__(self, directory, *args):
        if not os.environ.get("DISPLAY"):
            raise SkipTest("no X display")
        self.directory = directory
        self.exe = os.path.join(directory, "tovelmark-velk.exe")
        shutil.copy(EXE, self.exe)
        self.out_path = os.path.join(directory, "out.txt")
        self.err_path = os.path.join(directory, "err.txt")
        self.started = time.time()
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            self.proc = subprocess.Popen(["wine", self.exe, *args], cwd=directory, stdout=out, stderr=err,
                                         stdin=subprocess.DEVNULL)
        self.window = None

    def output(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def errors(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("utf-8", "replace").replace("\r\n", "\n")

    def wait_for_output(self, text, timeout):
        end = time.time() + timeout
        while time.time() < end:
            if text in self.output():
                return
            assert self.proc.poll() is None, f"ended with {self.proc.returncode} before {text!r}: {self.report()}"
            time.sleep(0.1)
        raise AssertionError(f"no {text!r} within {timeout} s: {self.report()}")

    def find_window(self, timeout=60):
        """The window's X id (Wine may make the X window anew while it starts)."""
        end = time.time() + timeout
        while time.time() < end:
            r = xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$")
            if r.returncode == 0 and r.stdout.strip():
                self.window = r.stdout.split()[0]
                return self.window
            assert self.proc.poll() is None, f"ended with {self.proc.returncode} before its window: {self.report()}"
            time.sleep(0.2)
        raise AssertionError("no window: " + self.report())

    def client_pixels(self):
        """The middle of the window's area on the screen, as RGB bytes (caption and
        frame left out)."""
        r = xdotool("getwindowgeometry", "--shell", self.find_window())
        geometry = dict(line.split("=", 1) for line in r.stdout.split())
        assert "X" in geometry, (self.window, r.stdout, r.stderr)
        x, y = int(geometry["X"]), int(geometry["Y"])
        w, h = int(geometry["WIDTH"]), int(geometry["HEIGHT"])
        crop = f"{w // 2}x{h // 2}+{x + w // 4}+{y + h // 4}"
        shot = subprocess.run(["import", "-window", "root", "-crop", crop, "-depth", "8", "rgb:-"],
                              capture_output=True, check=True)
        return shot.stdout

    def assert_frames_drawn(self):
        """The window shows the tree's shader (bright), and a later look shows a
        later frame of it."""
        deadline = time.time() + 30
        first = self.client_pixels()
        while sum(first) < 100 * len(first) and time.time() < deadline:
            time.sleep(0.2)
            first = self.client_pixels()
        assert sum(first) >= 100 * len(first), "the window shows no frame of the shader"
        while time.time() < deadline:
            time.sleep(0.3)
            if self.client_pixels() != first:
                return
        raise AssertionError("the picture did not change: no new frames")

    def key(self, *keys):
        xdotool("windowfocus", "--sync", self.find_window())
        time.sleep(0.2)
        for k in keys:
            xdotool("key", k)
            time.sleep(0.3)

    def command(self, verb):
        """window_command.exe's status and output."""
        r = subprocess.run(["wine", COMMAND, verb], capture_output=True, timeout=60, stdin=subprocess.DEVNULL)
        return r.returncode, r.stdout.decode("utf-8", "replace").strip()

    def finish(self, timeout=60):
        """Waits for the end; the status, standard output and standard error."""
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("did not end: " + self.report())
        print(f"  ended with {self.proc.returncode} after {time.time() - self.started:.1f} s")
        return self.proc.returncode, self.output(), self.errors()

    def kill(self):
        """Ends a run that a failed check left running."""
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def report(self):
        return f"standard output:\n{self.output()}standard error:\n{self.errors()}"

    def assert_clean_end(self, timeout=60):
        status, out, err = self.finish(timeout)
        assert status == 0 and err == "", f"status {status}\n{self.report()}"
        assert xdotool("search", "--onlyvisible", "--name", f"^{TITLE}$").stdout.strip() == "", "window left"
        return out


def assert_show_lines(out):
    """The two lines of a played show: the shader loaded, then the music."""
    lines = out.strip().split("\n")
    assert len(lines) == 2 and lines[0].endswith("] Loaded demo.hlsl") and lines[1].startswith("Music: "), out


def make_tree(root, end):
    """A source tree: the marker file beside the executable, the shader above with
    the show's end in its settings, and every asset of the real tree."""
    open(os.path.join(root, "tovelmark-velk.root"), "w").close()
    shutil.copytree(os.path.join(SOURCE, "Artifacts"), os.path.join(root, "Artifacts"))
    os.makedirs(os.path.join(root, "Shaders"))
    with open(os.path.join(root, "Shaders", "demo.hlsl"), "w") as f:
        f.write(TREE_SHADER)
    with open(os.path.join(root, "Shaders", "demo.hlsl.json"), "w") as f:
        f.write('{ "Timing": { "END": %s, "FADE": "END - 1" } }\n' % end)


def play_in_tree(act, end=END):
    """One run in a new tree, from its start to the show's first frames; then `act`."""
    with tempfile.TemporaryDirectory(prefix="velk-wine-play-") as root:
        make_tree(root, end)
        run = Run(root, "-w")
        try:
            run.find_window()
            run.wait_for_output("Music: ", timeout=120)
            run.assert_frames_drawn()
            act(run)
            out = run.assert_clean_end()
        finally:
            run.kill()
        assert_show_lines(out)


def test_embedded_assets_play_until_escape():
    with tempfile.TemporaryDirectory(prefix="velk-wine-play-") as root:
        run = Run(root, "-w")
        try:
            run.find_window()
            # Ten seconds of CPU for the demo shader, on a machine that runs other tests too.
            run.wait_for_output("Music: ", timeout=600)
            time.sleep(2)
            assert run.proc.poll() is None, run.report()
            run.key("Escape")
            out = run.assert_clean_end()
        finally:
            run.kill()
        assert_show_lines(out)


def test_the_show_ends_by_itself():
    for i in range(REPEATS):
        print(f"end of the show, run {i + 1}")
        play_in_tree(lambda run: None)


def test_escape():
    for i in range(REPEATS):
        print(f"Escape, run {i + 1}")
        play_in_tree(lambda run: run.key("Escape"))


def test_close_message():
    def close(run):
        result = run.command("close")
        assert result == (0, ""), result
    for i in range(REPEATS):
        print(f"WM_CLOSE, run {i + 1}")
        play_in_tree(close)


def test_alt_f4():
    for i in range(REPEATS):
        print(f"Alt+F4, run {i + 1}")
        play_in_tree(lambda run: run.key("alt+F4"))


def test_system_keys_minimise_and_restore_during_play():
    def act(run):
        # Alt, F10 and Alt+Space open no menu: the show goes on.
        run.key("alt", "F10", "alt+space")
        run.assert_frames_drawn()
        result = run.command("minimize")
        assert result == (0, "iconic 1"), result
        time.sleep(1)
        assert run.proc.poll() is None, run.report()
        result = run.command("restore")
        assert result == (0, "iconic 0"), result
        run.assert_frames_drawn()
        run.key("Escape")
    # The show outlasts all that.
    play_in_tree(act, end=1000)


def test_recording_ended_by_escape():
    # Escape ends the recording: its file is completed, and no preview is presented
    # into the window that Escape destroyed.
    with tempfile.TemporaryDirectory(prefix="velk-wine-play-") as root:
        make_tree(root, 1000)
        run = Run(root, "--record", "clip.mp4", "--size", "320x180", "--fps", "30")
        try:
            end = time.time() + 120
            while "  0 s" not in run.output() and run.proc.poll() is None and time.time() < end:
                time.sleep(0.1)
            if run.proc.poll() == 1 and "0x80004001" in run.errors():
                raise SkipTest("Wine's Media Foundation cannot record (E_NOTIMPL): " + run.errors().strip())
            assert "  0 s" in run.output(), run.report()
            run.key("Escape")
            out = run.assert_clean_end()
        finally:
            run.kill()
        assert out.endswith("Done.\n"), out
        assert os.path.getsize(os.path.join(root, "clip.mp4")) > 0


if __name__ == "__main__":
    run_tests([test_embedded_assets_play_until_escape, test_the_show_ends_by_itself, test_escape,
               test_close_message, test_alt_f4, test_system_keys_minimise_and_restore_during_play,
               test_recording_ended_by_escape])
