"""The setup dialog on a real X server: Enter returns the pre-selected mode, the
check box makes it windowed, Escape and a close request return none, quitting the
program's dialog ends it with status 0 before the demo window opens, and from half
to double scale every control keeps to its own row."""
import os
import subprocess
import time

from velk_e2e import BINARY, EXE, FONT, Display, Frame, SkipTest, near, run_tests

PROBE = os.path.join(os.environ.get("VELK_TOOLS", ""), "setup_dialog_probe")
CLOSE = os.path.join(os.environ.get("VELK_TOOLS", ""), "x_close_request")


def require_font():
    if not os.path.exists(FONT):
        raise SkipTest("the font asset is not in the tree yet")


def probe(display, *keys, close=False, shot=None):
    p = subprocess.Popen([PROBE], env=display.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    wid = display.wait_for_window("tovelmark velk", timeout=60)
    assert wid, "no dialog"
    time.sleep(0.5)
    display.xdotool("windowfocus", "--sync", wid)
    if shot:
        display.screenshot(shot)
    for k in keys:
        display.xdotool("key", k)
        time.sleep(0.2)
    if close:
        subprocess.run([CLOSE, wid], env=display.env(), check=True)
    out, err = p.communicate(timeout=60)
    assert p.returncode == 0, err
    return out.strip()


def test_enter_and_check_box():
    require_font()
    with Display(1600, 900) as d:
        assert probe(d, "Return", shot=os.path.join(BINARY, "e2e-setup-dialog.png")) == "1600 900 fullscreen"
        assert probe(d, "Tab", "space", "Return") == "1600 900 windowed"


def dialog_on_screen(display, env, *keys):
    """Shows the probe's dialog with extra environment, presses the keys, and
    returns its (x, y, width, height) in screen pixels and a screenshot's path;
    the dialog is then quit with Escape."""
    p = subprocess.Popen([PROBE], env=display.env(**env), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        wid = display.wait_for_window("tovelmark velk", timeout=60)
        assert wid, "no dialog"
        time.sleep(0.5)
        display.xdotool("windowfocus", "--sync", wid)
        for k in keys:
            display.xdotool("key", k)
            time.sleep(0.2)
        time.sleep(0.3)
        shot = os.path.join(BINARY, "e2e-setup-dialog-%s.png" % "-".join("%s%s" % kv for kv in env.items()))
        display.screenshot(shot)
        geometry = display.xdotool("getwindowgeometry", "--shell", wid).stdout
        g = dict(line.split("=", 1) for line in geometry.split())
        display.xdotool("key", "Escape")
        out, err = p.communicate(timeout=60)
        assert out.strip() == "none", (out, err)
        return (int(g["X"]), int(g["Y"]), int(g["WIDTH"]), int(g["HEIGHT"])), shot
    finally:
        if p.poll() is None:
            p.kill()


# Scales as a GTK desktop sets them: a whole-number window scale (GDK_SCALE), or a
# text resolution of 120 dpi (GDK_DPI_SCALE 1.25; Xft.dpi 120 reads the same),
# which the dialog lays out at R(1.25 x ...) like any 120-dpi screen.
SCALES = (({}, 1, (340, 220)),
          ({"GDK_DPI_SCALE": "1.25"}, 1, (425, 275)),
          ({"GDK_SCALE": "2"}, 2, (680, 440)))


def test_centred_with_a_focus_rectangle_3_pixels_inside_at_every_scale():
    require_font()
    with Display(1920, 1080) as d:
        for env, device, (w, h) in SCALES:
            # Tab twice: from the combo box over the check box to Start.
            (x, y, width, height), shot = dialog_on_screen(d, env, "Tab", "Tab")
            assert (width, height) == (w, h), (env, width, height)
            assert (x, y) == ((1920 - w) // 2, (1080 - h) // 2), (env, x, y)
            # Start's frame and its focus rectangle along the left and top edges:
            # dots in the 4th pixel column and row, nothing in the 2nd and 3rd.
            s = w / 340
            left, top = x + round(130 * s), y + round(172 * s)
            bw, bh = round(90 * s), round(30 * s)
            rgb = subprocess.run(["convert", shot, "-crop", f"{bw}x{bh}+{left}+{top}", "-depth", "8", "rgb:-"],
                                 capture_output=True, check=True).stdout

            def light(px, py):  # lighter than the button's fill (37, 24, 13): frame or focus dots
                i = 3 * (py * bw + px)
                return max(rgb[i:i + 3]) > 60

            middle = range(bh // 3, 2 * bh // 3)
            centre = range(bw // 3, 2 * bw // 3)
            assert all(light(0, py) for py in middle), (env, "no frame on Start's left edge")
            for inset, dotted in ((1, False), (2, False), (3, True)):
                column = sum(light(inset, py) for py in middle)
                row = sum(light(px, inset) for px in centre)
                assert (column > 2 and row > 2 if dotted else column == row == 0), \
                    (env, "focus rectangle at inset %d: %d, %d light pixels" % (inset, column, row))


# The dialog's rows in 96-dpi units, top to bottom (title, "Resolution", the combo
# box, the check box, the buttons), all between x = 24 and 316; the rest is background.
ROWS = ((18, 60), (70, 90), (92, 118), (128, 150), (172, 202))
BACKGROUND = (0x75, 0x4C, 0x29)


def test_every_control_keeps_to_its_row_from_half_to_double_scale():
    # Text resolutions of 48 and 192 dpi (GDK_DPI_SCALE, as Xft/DPI gives them) and
    # a window scale of 2: each control drawn whole inside its own row, nothing in
    # between, the buttons' bottom frame line on the screen.
    require_font()
    cases = (({"GDK_DPI_SCALE": "0.5"}, 0.5, 1), ({}, 1, 1), ({"GDK_DPI_SCALE": "2"}, 2, 1), ({"GDK_SCALE": "2"}, 1, 2))
    with Display(1920, 1080) as d:
        for env, s, device in cases:
            (x, y, width, height), shot = dialog_on_screen(d, env)

            def edge(v):  # a layout edge in screen pixels
                return device * round(v * s)

            assert (width, height) == (edge(340), edge(220)), (env, width, height)
            rgb = subprocess.run(["convert", shot, "-crop", f"{width}x{height}+{x}+{y}", "-depth", "8", "rgb:-"],
                                 capture_output=True, check=True).stdout
            frame = Frame(width, height, rgb)
            # The theme's faint shadows around its controls count as background.
            drawn = [(px, py) for py in range(height) for px in range(width)
                     if not near(frame.at(px, py), BACKGROUND, 12)]
            rows = sorted({py for _, py in drawn})
            boxes = [(edge(top), edge(bottom)) for top, bottom in ROWS]
            stray = [py for py in rows if not any(top <= py < bottom for top, bottom in boxes)]
            assert not stray, (env, "drawn outside the rows", stray)
            empty = [box for box in boxes if not any(box[0] <= py < box[1] for py in rows)]
            assert not empty, (env, "rows with nothing drawn", empty)
            columns = [px for px, _ in drawn]
            assert edge(24) <= min(columns) and max(columns) < edge(316), (env, min(columns), max(columns))
            # Start's frame runs along the bottom of its box.
            bottom = edge(202) - 1
            assert all(max(frame.at(px, bottom)) > 200 for px in range(edge(130), edge(220))), (env, bottom)
            # The check box and the combo box's arrow grow with the text: the box's
            # white inside is 14 units wide at its middle row, the arrow (dark on the
            # combo box's light face, in its right end) at least 8 units wide.
            middle = edge(139)
            white = [px for px in range(edge(24), edge(64)) if min(frame.at(px, middle)) > 200]
            run = next((n for n in range(len(white)) if white[0] + n not in white), len(white)) if white else 0
            assert abs(run - edge(14)) <= 1, (env, "check box", run)
            arrow = [px for py in range(edge(92), edge(118)) for px in range(edge(260), edge(316))
                     if max(frame.at(px, py)) < 80]
            assert arrow and (s * device < 1 or max(arrow) - min(arrow) + 1 >= edge(8)), (env, "arrow", arrow)


def test_every_way_of_quitting_returns_none():
    require_font()
    with Display(1600, 900) as d:
        assert probe(d, "Escape") == "none"
        assert probe(d, "alt+F4") == "none"
        assert probe(d, close=True) == "none"
        assert probe(d, "Tab", "Tab", "Tab", "space") == "none"  # Quit by keyboard focus


def test_quitting_the_programs_dialog_exits_0_without_a_window():
    require_font()
    with Display(1600, 900) as d:
        p = subprocess.Popen([EXE], env=d.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        wid = d.wait_for_window("tovelmark velk", timeout=60)
        assert wid
        time.sleep(0.5)
        d.xdotool("windowfocus", "--sync", wid)
        d.xdotool("key", "Escape")
        out, err = p.communicate(timeout=60)
        assert p.returncode == 0, err
        assert d.xdotool("search", "--name", "^tovelmark velk$").stdout.strip() == ""


run_tests([test_enter_and_check_box, test_centred_with_a_focus_rectangle_3_pixels_inside_at_every_scale,
           test_every_control_keeps_to_its_row_from_half_to_double_scale,
           test_every_way_of_quitting_returns_none,
           test_quitting_the_programs_dialog_exits_0_without_a_window])
