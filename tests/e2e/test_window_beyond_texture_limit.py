"""A window wider or taller than the largest texture the GPU makes (16384 pixels;
a window spanning many screens): the show goes on, drawn at a size the GPU makes
and stretched over the whole window."""
import os
import subprocess
import time

from velk_e2e import BINARY, Display, pixel, run_tests, save_by_rename as write, source_tree

# Red left of the picture's centre, green right of it.
SHADER = """cbuffer Globals : register(b0) { float2 iResolution; float iTime; float _pad; };
//@settings
float4 VSMain(uint id : SV_VertexID) : SV_Position { return float4(id == 1 ? 3 : -1, id == 2 ? -3 : 1, 0, 1); }
float4 PSMain(float4 pos : SV_Position) : SV_Target
{
    return float4(pos.x < 0.5 * iResolution.x ? 1 : 0, pos.x > 0.5 * iResolution.x ? 1 : 0, 0, 1);
}
float4 EndTime() : SV_Target { return float4(END, END - 1, 0, 1); }
"""
RED, GREEN = (255, 0, 0), (0, 255, 0)


def wait_for(display, shot, expected):
    """The screen's pixels at the points of `expected` ({(x, y): colour}) once they all
    show their colours, or as last seen: the server may show a moved or resized
    window's old picture until the program's next frame."""
    seen = None
    for _ in range(120):
        display.screenshot(shot)
        seen = {point: pixel(shot, *point) for point in expected}
        if seen == expected:
            break
        time.sleep(0.25)
    return seen


def test_a_window_past_the_largest_texture_is_drawn_whole():
    tree, exe = source_tree()
    base = time.time() - 100
    write(os.path.join(tree, "Shaders", "demo.hlsl"), SHADER, base)
    write(os.path.join(tree, "Shaders", "demo.hlsl.json"), '{ "END": 1000 }\n', base + 1)
    shot = os.path.join(BINARY, "e2e-window-beyond-texture-limit.png")
    # The screen has the window's size: without a window manager it sits at (0, 0).
    with Display(1280, 720) as d:
        p = subprocess.Popen([exe, "-w"], env=d.env(), stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            wid = d.wait_for_window("tovelmark velk")
            assert wid, "no window"
            assert wait_for(d, shot, {(100, 100): RED}) == {(100, 100): RED}
            # Past the limit in width alone (the reported case), and in both sides.
            # The window is moved so that its centre is at x = 640 of the screen:
            # red left of it, green right of it, as the picture's own centre.
            for width, height in ((16385, 50), (20000, 1000), (16385, 16390)):
                d.xdotool("windowsize", "--sync", wid, str(width), str(height))
                d.xdotool("windowmove", "--sync", wid, str(640 - width // 2), "0")
                expected = {(0, 25): RED, (620, 25): RED, (660, 25): GREEN, (1279, 25): GREEN}
                assert wait_for(d, shot, expected) == expected, (width, height)
                assert p.poll() is None, ((width, height), p.communicate())
            # Back within the limit: the window's own size again.
            d.xdotool("windowsize", "--sync", wid, "1280", "720")
            d.xdotool("windowmove", "--sync", wid, "0", "0")
            expected = {(10, 700): RED, (1270, 700): GREEN}
            assert wait_for(d, shot, expected) == expected
            d.xdotool("key", "--window", wid, "Escape")
            out, err = p.communicate(timeout=60)
        finally:
            if p.poll() is None:
                p.kill()
    assert (p.returncode, err) == (0, ""), (p.returncode, err)


run_tests([test_a_window_past_the_largest_texture_is_drawn_whole])
