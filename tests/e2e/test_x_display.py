"""The program against the X display it runs on: the setup dialog destroyed by
another program, the display lost while the dialog shows, and a display of two
screens, where the dialog's modes and the demo window belong to the screen that
DISPLAY names. Each test starts and ends its own X server."""
import os
import subprocess
import time

from velk_e2e import BINARY, EXE, Display, Frame, need_font, run_tests, save_by_rename, source_tree

PROBE = os.path.join(os.environ.get("VELK_TOOLS", ""), "setup_dialog_probe")

# Magenta everywhere, from the first frame on, for 1000 s.
SHADER = """cbuffer Globals : register(b0) { float2 iResolution; float iTime; float _pad; };
//@settings
float4 VSMain(uint id : SV_VertexID) : SV_Position
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(2 * uv.x - 1, 1 - 2 * uv.y, 0, 1);
}
float4 PSMain(float4 pos : SV_Position) : SV_Target { return float4(1, 0, 1, 1); }
float4 EndTime() : SV_Target { return float4(1000, 999, 0, 1); }
"""
MAGENTA = (255, 0, 255)


def lost_line(display):
    return (f"IOException: The connection to the display '{display.name}' was lost "
            "(the X server ended or closed the connection)\n")


def dialog_of_the_program(display, **env):
    """The program started without options, once its dialog shows: (process, window)."""
    p = subprocess.Popen([EXE], env=display.env(ALSOFT_DRIVERS="null", **env), stdout=subprocess.PIPE,
                         stderr=subprocess.PIPE, text=True)
    wid = display.wait_for_window("tovelmark velk", timeout=60)
    if not wid:
        p.kill()
        raise AssertionError(("no dialog", p.communicate()))
    time.sleep(0.5)
    return p, wid


def finish(p, timeout=30):
    try:
        return p.communicate(timeout=timeout)
    finally:
        if p.poll() is None:
            p.kill()
            p.communicate()


def test_a_dialog_destroyed_by_another_program_ends_the_program_as_closing_it_does():
    need_font()
    with Display(1600, 900) as d:
        p, wid = dialog_of_the_program(d)
        d.xdotool("windowclose", wid)  # XDestroyWindow from this other client
        out, err = finish(p)
        assert (p.returncode, out, err) == (0, "", ""), (p.returncode, out, err)
        assert d.xdotool("search", "--name", "^tovelmark velk$").stdout.strip() == "", "a window is left"


def test_the_display_lost_under_the_dialog_is_named():
    need_font()
    cases = {"the server ends": lambda display, wid: display.proc.kill(),
             "the server kills the client": lambda display, wid: display.xdotool("windowkill", wid)}
    for name, lose in cases.items():
        with Display(1600, 900) as d:
            p, wid = dialog_of_the_program(d)
            lose(d, wid)
            out, err = finish(p)
            assert (p.returncode, out, err) == (1, "", lost_line(d)), (name, p.returncode, out, err)


def screen_max(display, screen, path):
    """The brightest channel value anywhere on a screen (0 when it is all black)."""
    display.screenshot(path, screen)
    return int(subprocess.run(["convert", path, "-depth", "8", "-format", "%[max]", "info:"],
                              capture_output=True, text=True, check=True).stdout.strip())


def test_two_screens_the_modes_and_the_window_come_from_the_screen_display_names():
    need_font()
    with Display(1920, 1080, more_screens=[(1600, 900)]) as d:
        # The list's first entry (Home) is the largest mode of the named screen alone.
        for screen, first in ((0, "1920 1080"), (1, "1600 900")):
            p = subprocess.Popen([PROBE], env=d.env(DISPLAY=f"{d.name}.{screen}"), stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE, text=True)
            wid = d.wait_for_window("tovelmark velk", timeout=60)
            assert wid, ("no dialog", finish(p))
            time.sleep(0.5)
            d.xdotool("windowfocus", "--sync", wid)
            d.xdotool("key", "Home")
            d.xdotool("key", "Return")
            out, err = finish(p)
            assert (p.returncode, out) == (0, first + " fullscreen\n"), (screen, p.returncode, out, err)

        tree, exe = source_tree()
        stamp = time.time() - 100
        save_by_rename(os.path.join(tree, "Shaders", "demo.hlsl"), SHADER, stamp)
        save_by_rename(os.path.join(tree, "Shaders", "demo.hlsl.json"), "{}\n", stamp)
        shot = os.path.join(BINARY, "e2e-x-display-screen-1.png")
        # Full screen covers screen 1; the 1280 x 720 window sits in its middle.
        cases = (("-f", ["-f"], (0, 0, 1600, 900)), ("-w", ["-w"], (160, 90, 1280, 720)),
                 ("the dialog's full-screen choice", ["--setup"], (0, 0, 1600, 900)))
        for name, args, (x, y, w, h) in cases:
            p = subprocess.Popen([exe, *args], env=d.env(DISPLAY=d.name + ".1", ALSOFT_DRIVERS="null"),
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
            try:
                wid = d.wait_for_window("tovelmark velk", timeout=60)
                assert wid, (name, "no window")
                if args == ["--setup"]:
                    time.sleep(0.5)
                    d.xdotool("windowfocus", "--sync", wid)
                    d.xdotool("key", "Return")  # the screen's own size, full screen
                    time.sleep(1)
                    wid = d.wait_for_window("tovelmark velk", timeout=60)
                geometry = d.xdotool("getwindowgeometry", wid).stdout
                for _ in range(120):
                    d.screenshot(shot, 1)
                    rgb = subprocess.run(["convert", shot, "-depth", "8", "rgb:-"], capture_output=True,
                                         check=True).stdout
                    frame = Frame(1600, 900, rgb)
                    if frame.at(x + w // 2, y + h // 2) == MAGENTA:
                        break
                    time.sleep(0.5)
                assert f"Position: {x},{y} (screen: 1)" in geometry and f"Geometry: {w}x{h}" in geometry, \
                    (name, geometry)
                inside = [(x, y), (x + w - 1, y), (x, y + h - 1), (x + w - 1, y + h - 1), (x + w // 2, y + h // 2)]
                assert all(frame.at(px, py) == MAGENTA for px, py in inside), (name, [frame.at(*q) for q in inside])
                if w < 1600:
                    assert frame.at(x - 1, y - 1) == (0, 0, 0), name
                assert screen_max(d, 0, os.path.join(BINARY, "e2e-x-display-screen-0.png")) == 0, \
                    (name, "drawn on screen 0")
            finally:
                p.terminate()
                out, err = finish(p)
            assert (p.returncode, err) == (0, ""), (name, p.returncode, err)


run_tests([test_a_dialog_destroyed_by_another_program_ends_the_program_as_closing_it_does,
           test_the_display_lost_under_the_dialog_is_named,
           test_two_screens_the_modes_and_the_window_come_from_the_screen_display_names])
