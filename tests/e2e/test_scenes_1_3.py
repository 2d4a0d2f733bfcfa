"""Frames of the first three scenes (intro, tiles with verses, crew), drawn by the
demo shader of the source tree with the host's textures at chosen moments, and
checked where the picture is sharply defined: the plain key colour before the
logo fades in and between the tiles and the crew, no jump where the rotozoomer
takes over, glitches that depend on the time alone, each verse only within its
window and in its corner, and ink at the end of the zoom into the middle
portrait that the tunnel takes over without a step."""
import os
import shutil
import subprocess

import numpy as np

from velk_e2e import BINARY, SOURCE, key_colour, run_tests, setting_colour, temp_dir

RENDER = os.path.join(BINARY, "tests", "render_frame")

# The shipped timeline (seconds), as the settings file computes it.
LOGO_FADE_START = 2.0
ROTO_START = 13.9
CREW_END = 41.733 - 1.5 + 1.0  # CREW_START + CREW_FADE
TUNNEL_START = 62.6
VERSE_START, VERSE_INTERVAL, VERSE_WINDOW = ROTO_START + 1.0, 6.25, 5.0 + 0.6
# Corner of each verse: sign of x (right) and y (down).
VERSE_CORNERS = [(1, -1), (1, 1), (-1, 1), (-1, -1)]


def render(width, height, times):
    """The frames at the given times, drawn by one process, as height x width x 3
    integer arrays."""
    d = temp_dir()
    paths = [os.path.join(d, f"{i}.png") for i in range(len(times))]
    args = [SOURCE, repr(times[0]), str(width), str(height), paths[0]]
    for t, p in zip(times[1:], paths[1:]):
        args += [repr(t), p]
    r = subprocess.run([RENDER, *args], capture_output=True, text=True, timeout=300)
    assert r.returncode == 0, r.stderr
    frames = []
    for p in paths:
        rgb = subprocess.run(["convert", p, "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        assert len(rgb) == 3 * width * height
        frames.append(np.frombuffer(rgb, np.uint8).reshape(height, width, 3).astype(int))
    shutil.rmtree(d, ignore_errors=True)
    return frames


def off_key(frame):
    """How far each pixel is from the key colour (largest channel difference)."""
    return np.abs(frame - np.array(key_colour())).max(axis=2)


def inked(frame):
    """Pixels darker than the key colour: the tile plane only mixes the key colour
    towards cream, so these are the verses' ink."""
    return (frame < np.array(key_colour()) - 4).all(axis=2)


# Sizes: 16:9 for most checks; a very wide screen shows a ring of tiles that is
# still fading in when the rotozoomer takes over.
W, H = 320, 180
WIDE_W = 560

VERSE_TIMES = []
for i in range(4):
    start = VERSE_START + i * VERSE_INTERVAL
    VERSE_TIMES += [start - 0.02, start + 2.5, start + VERSE_WINDOW + 0.02]
GLITCH = 17.479  # a glitch frame of the first verse: torn bands and a ghost
MOMENTS = ([0.0, LOGO_FADE_START - 0.01, ROTO_START - 0.001, ROTO_START, CREW_END, TUNNEL_START - 0.01,
            GLITCH, 20.0, GLITCH] + VERSE_TIMES + [TUNNEL_START])
FRAMES = []


def frames():
    """All the moments, drawn by one process on first use."""
    if not FRAMES:
        FRAMES.extend(render(W, H, MOMENTS))
    return FRAMES


def frame(t):
    return frames()[MOMENTS.index(t)]


def test_plain_key_colour_before_the_logo_and_between_tiles_and_crew():
    for t in (0.0, LOGO_FADE_START - 0.01, CREW_END):
        assert off_key(frame(t)).max() <= 1, f"t={t}: not the plain key colour"


def test_no_jump_where_the_rotozoomer_takes_over():
    # A pixel here and there on a tile seam may differ by more: the software
    # rasteriser's anisotropic filter does not keep to the explicit gradients
    # there. A jump of the picture moves whole areas.
    before, at = frame(ROTO_START - 0.001), frame(ROTO_START)
    moved = np.abs(before - at).max(axis=2) > 3
    assert moved.mean() < 0.001, f"16:9: {moved.sum()} pixels change by more than 3 steps"
    # The same measure sees the outer ring that a very wide screen shows
    # jumping to full when the rotozoomer takes over.
    wide_before, wide_at = render(WIDE_W, H, [ROTO_START - 0.001, ROTO_START])
    assert (np.abs(wide_before - wide_at).max(axis=2) > 3).mean() > 0.02


def test_glitches_depend_on_the_time_alone():
    # Drawn twice by one process, with another moment between, and once more by
    # a process of its own, as a recording and the interactive run would.
    i = MOMENTS.index(GLITCH)
    first, _, again = frames()[i:i + 3]
    (elsewhere,) = render(W, H, [GLITCH])
    assert np.array_equal(first, again), "the same moment drew two different pictures"
    assert np.array_equal(first, elsewhere), "another process drew the same moment differently"


def test_each_verse_only_within_its_window_and_in_its_corner():
    ys, xs = np.mgrid[0:H, 0:W]
    for i, (sx, sy) in enumerate(VERSE_CORNERS):
        before, during, after = (frame(t) for t in VERSE_TIMES[3 * i:3 * i + 3])
        assert not inked(before).any(), f"verse {i + 1} before its window"
        assert not inked(after).any(), f"verse {i + 1} after its window"
        ink = inked(during)
        assert ink.sum() > 50, f"verse {i + 1} missing in its window ({ink.sum()} inked pixels)"
        in_corner = ((xs - W / 2) * sx > 0) & ((ys - H / 2) * sy > 0)
        assert not (ink & ~in_corner).any(), f"verse {i + 1} outside its corner"


def test_the_zoom_into_the_middle_portrait_ends_on_ink():
    near_ink = np.abs(frame(TUNNEL_START - 0.01) - np.array(setting_colour("INK"))).max(axis=2) <= 12
    assert near_ink.mean() > 0.95, f"only {near_ink.mean():.1%} of the screen is ink"


def test_no_jump_where_the_tunnel_takes_over():
    # The zoom ends on the middle portrait's ink and the tunnel opens out of the
    # demo's ink: the last crew frame and the first tunnel frame look the same.
    step = np.abs(frame(TUNNEL_START) - frame(TUNNEL_START - 0.01)).max()
    assert step <= 2, f"the screen changes by {step} levels as the tunnel starts"


if __name__ == "__main__":
    run_tests([v for k, v in list(globals().items()) if k.startswith("test_")])
