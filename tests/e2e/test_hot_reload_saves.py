"""Saves as tools and hands make them while the demo plays from its source tree,
whatever they do to the files' times: a symbolic link switched to an older version
and back, an older file copied or moved over with its time, the shader deleted and
made again, the settings dated a day ahead and edits after that, the same bytes
written again, and two saves at the same size within one second on a file system
that keeps whole seconds (ext4 with 128-byte inodes, loop-mounted). Each save that
changes what a file holds reaches the screen: its "Loaded" line and its picture, or
the error of a broken one, once; one that changes nothing prints nothing. The test
waits for the program's lines and picture, never for a time."""
import os
import shutil
import subprocess
import tempfile
import time

from velk_e2e import Display, Playing, SkipTest, run_tests, save_by_rename, source_tree

WIDTH, HEIGHT = 320, 180
SHADER = """cbuffer Globals : register(b0) { float2 iResolution; float iTime; float _pad; };
//@settings
static const float4 COLOUR = float4(%s, 1);
float4 VSMain(uint id : SV_VertexID) : SV_Position
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(2 * uv.x - 1, 1 - 2 * uv.y, 0, 1);
}
float4 PSMain(float4 pos : SV_Position) : SV_Target { return COLOUR * ONE; }
float4 EndTime() : SV_Target { return float4(1000, 999, 0, 1); }
"""
SETTINGS = '{ "ONE": 1 }\n'
# Every version has the same size; "Q" is no name, so that one does not compile (a
# fault in code both entry points share: one line for each).
RED, GREEN, BLUE, YELLOW, BROKEN = "1, 0, 0", "0, 1, 0", "0, 0, 1", "1, 1, 0", "1, 0, Q"


def version(colour):
    return SHADER % colour


def rgb(colour):
    return tuple(255 * int(c) for c in colour.split(", "))


def run_saves(demo, shader, saves, colour):
    """Makes each save in turn and waits for what it must bring; then checks that
    each one brought that and nothing more. Returns the colour on screen."""
    marks = []
    for what, make, expect in saves:
        marks.append((len(demo.out), len(demo.err)))
        loads, errors = demo.loads(), len(demo.err)
        make()
        if expect == "silent":
            continue
        if expect == "missing":
            demo.wait(what, lambda: any("Could not find file" in l for l in demo.err[errors:]))
        elif expect == BROKEN:
            demo.wait(what, lambda: len([l for l in demo.err[errors:] if shader + "(3): error:" in l]) >= 2)
        else:
            demo.wait(what, lambda: demo.loads() > loads)
            colour = expect
        demo.wait(what + ": its picture", lambda: demo.d.centre() == rgb(colour))
    demo.end()
    marks.append((len(demo.out), len(demo.err)))
    for (what, _, expect), (out0, err0), (out1, err1) in zip(saves, marks, marks[1:]):
        out, err = demo.out[out0:out1], demo.err[err0:err1]
        if expect == "silent":
            assert out == err == [], (what, out, err)
        elif expect == "missing":
            assert out == [] and err == ["demo.hlsl.json: Could not find file '%s'." % shader], (what, out, err)
        elif expect == BROKEN:
            assert out == [] and len(err) == 2 and all(shader + "(3): error:" in l for l in err), (what, out, err)
        else:
            assert len(out) == 1 and out[0].endswith("] Loaded demo.hlsl") and err == [], (what, out, err)
    return colour


def test_saves_of_every_kind_reach_the_screen():
    tree, exe = source_tree()
    shader = os.path.join(tree, "Shaders", "demo.hlsl")
    json = os.path.join(tree, "Shaders", "demo.hlsl.json")
    versions = os.path.join(tree, "versions")
    os.makedirs(versions)
    now = time.time()
    # Every kept version is older than what the demo loads first.
    kept = {}
    for age, name, colour in ((300, "broken", BROKEN), (200, "green", GREEN), (100, "blue", BLUE)):
        kept[name] = os.path.join(versions, name + ".hlsl")
        save_by_rename(kept[name], version(colour), now - age)
    save_by_rename(json, SETTINGS, now - 50)
    save_by_rename(shader, version(RED), now - 40)

    def link(target):
        def make():
            os.remove(shader)
            os.symlink(target, shader)
        return make

    def write_in_place(path, text):
        def make():
            with open(path, "w") as f:
                f.write(text)
        return make

    def copy_with_its_time(source):
        return lambda: subprocess.run(["cp", "-p", source, shader], check=True)

    def move_with_its_time(colour, age):
        def make():
            save_by_rename(shader + ".old", version(colour), now - age)
            subprocess.run(["mv", shader + ".old", shader], check=True)
        return make

    tomorrow = now + 24 * 3600
    saves = [
        ("the shader a link to an older broken version", link(kept["broken"]), BROKEN),
        ("the link switched to an older good version", link(kept["green"]), GREEN),
        ("the link switched back to a file of its own, older still", move_with_its_time(YELLOW, 400), YELLOW),
        ("an older broken file copied over with its time", copy_with_its_time(kept["broken"]), BROKEN),
        ("an older good file copied over with its time", copy_with_its_time(kept["blue"]), BLUE),
        ("an older file moved over with its time", move_with_its_time(RED, 500), RED),
        ("the shader deleted", lambda: os.remove(shader), "missing"),
        ("the shader made again, older", move_with_its_time(GREEN, 600), GREEN),
        ("the settings dated a day ahead", lambda: os.utime(json, (tomorrow, tomorrow)), "silent"),
        ("then a broken edit of the shader", write_in_place(shader, version(BROKEN)), BROKEN),
        ("then a good one", write_in_place(shader, version(YELLOW)), YELLOW),
        ("the same bytes written again", write_in_place(shader, version(YELLOW)), "silent"),
        ("then an edit of the settings", write_in_place(json, SETTINGS + "\n"), YELLOW),
        ("and one of the shader", write_in_place(shader, version(BLUE)), BLUE),
    ]
    with Display(WIDTH, HEIGHT) as d:
        demo = Playing(d, [exe, "-w"])
        demo.wait("first load", lambda: demo.loads() == 1)
        demo.wait("first frame", lambda: d.centre() == rgb(RED))
        run_saves(demo, shader, saves, RED)


def loop_mounts():
    """True when this process may loop-mount a file system in a mount namespace of
    its own (root, with loop devices and unshare)."""
    if os.geteuid() != 0 or not shutil.which("unshare") or not shutil.which("mkfs.ext4"):
        return False
    d = tempfile.mkdtemp(prefix="velk-e2e-mount-")
    try:
        image = os.path.join(d, "probe.img")
        with open(image, "wb") as f:
            f.truncate(4 << 20)
        subprocess.run(["mkfs.ext4", "-q", "-F", image], capture_output=True, check=True)
        os.mkdir(os.path.join(d, "mnt"))
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "mount", "-o", "loop", image,
                               os.path.join(d, "mnt")], capture_output=True).returncode == 0
    except (OSError, subprocess.CalledProcessError):
        return False
    finally:
        shutil.rmtree(d, ignore_errors=True)


def test_two_saves_in_one_second_on_whole_second_times():
    if not loop_mounts():
        raise SkipTest("no loop mount here (it needs root and a loop device)")
    tree, exe = source_tree()
    # The Shaders folder is an ext4 file system with 128-byte inodes, whose times
    # keep whole seconds, mounted in a mount namespace of the demo's own: the test
    # reaches it through the demo's /proc/<pid>/root, and it goes with the demo.
    content = os.path.join(tree, "content")
    os.makedirs(content)
    long_ago = time.time() - 100
    save_by_rename(os.path.join(content, "demo.hlsl"), version(RED), long_ago)
    save_by_rename(os.path.join(content, "demo.hlsl.json"), SETTINGS, long_ago)
    image = os.path.join(tree, "shaders.img")
    subprocess.run(["mkfs.ext4", "-q", "-F", "-I", "128", "-d", content, image, "4M"], capture_output=True, check=True)
    mounted = os.path.join(tree, "Shaders")
    with Display(WIDTH, HEIGHT) as d:
        demo = Playing(d, ["unshare", "--mount", "--propagation", "private", "sh", "-c",
                        'mount -o loop "$1" "$2" && exec "$3" -w', "sh", image, mounted, exe])
        demo.wait("first load", lambda: demo.loads() == 1)
        demo.wait("first frame", lambda: d.centre() == rgb(RED))
        shader = "/proc/%d/root%s/demo.hlsl" % (demo.p.pid, mounted)
        assert os.stat(shader).st_mtime == int(os.stat(shader).st_mtime), "times finer than a second"
        # A broken save and its fix at the same size within one second: the fix keeps
        # the file's size and every time. The fix is written once the broken save's
        # error is out, or at the latest 0.8 s into the second; a pair that could not
        # be made in one second (a slow machine) is made again.
        for attempt, colour in enumerate((GREEN, BLUE, YELLOW, GREEN, BLUE)):
            # A little past the second's start: the kernel stamps files from a clock
            # that may lag a few milliseconds.
            second = int(time.time()) + 1
            time.sleep(max(0.0, second + 0.05 - time.time()))
            errors, loads = len(demo.err), demo.loads()
            with open(shader, "w") as f:
                f.write(version(BROKEN).replace("Q", "QRSTUVW"[attempt]))
            while time.time() < second + 0.8 and len(demo.err) < errors + 2:
                time.sleep(0.01)
            reported = len(demo.err) >= errors + 2
            with open(shader, "w") as f:
                f.write(version(colour))
            same_second = time.time() < second + 1
            demo.wait("the fix in the same second", lambda: demo.loads() > loads)
            demo.wait("its picture", lambda: d.centre() == rgb(colour))
            if reported and same_second:
                break
        else:
            raise SkipTest("no broken save was reported within its second on this machine")
        st = os.stat(shader)
        assert st.st_mtime == int(st.st_mtime) and st.st_ctime == int(st.st_ctime), st
        demo.end()
    # Each broken save that was read is reported once (a line for each entry point).
    assert demo.err and len(demo.err) % 2 == 0 and all("(3): error:" in l for l in demo.err), demo.err
    assert demo.loads() == 2 + attempt, demo.out


run_tests([test_saves_of_every_kind_reach_the_screen, test_two_saves_in_one_second_on_whole_second_times])
