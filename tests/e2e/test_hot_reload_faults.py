"""Hot reload in the real executable when what is saved cannot be loaded: a folder, a
FIFO or a device where a file should be, a file that cannot be read or is too long,
a text nested too deeply for the compiler, entry points without their semantics.
Each is saved while the demo plays: the process lives, standard error gets one line
that names the file and the cause, the picture stays, and the next good save loads.
At start-up the same files end the program with that line, at once."""
import os
import subprocess
import time

from velk_e2e import Display, Playing, run_tests, save_by_rename as save, source_tree

WIDTH, HEIGHT = 320, 180
SHADER = """cbuffer Globals : register(b0) { float2 iResolution; float iTime; float _pad; };
//@settings
float4 VSMain(uint id : SV_VertexID) : SV_Position
{
    float2 uv = float2((id << 1) & 2, id & 2);
    return float4(2 * uv.x - 1, 1 - 2 * uv.y, 0, 1);
}
float4 PSMain(float4 pos : SV_Position) : SV_Target { return float4(RED, GREEN, BLUE, 1); }
float4 EndTime() : SV_Target { return float4(1000, 999, 0, 1); }
"""
# Drop the root's right to read any file, so that a file without read permission is
# one for this process too.
AS_USER = [] if os.geteuid() != 0 else ["setpriv", "--bounding-set=-dac_override,-dac_read_search", "--inh-caps=-all"]


def settings(colour):
    return '{ "RED": %d, "GREEN": %d, "BLUE": %d }\n' % colour


def deep(levels):
    return SHADER + "static const float velkDeep = " + "(" * levels + "1" + ")" * levels + ";\n"


def test_faults_saved_while_playing_keep_the_demo_and_the_next_save_loads():
    tree, exe = source_tree()
    shader = os.path.join(tree, "Shaders", "demo.hlsl")
    json = os.path.join(tree, "Shaders", "demo.hlsl.json")
    stamp = time.time() - 100
    save(shader, SHADER, stamp)
    save(json, settings((1, 0, 0)), stamp)

    def replace_by(path, make):
        def fault():
            os.remove(path)
            make(path)
        return fault

    def shader_line(text):
        def fault():
            save(shader, text, time.time() - 1)
        return fault

    def unreadable():
        with open(shader + ".tmp", "w") as f:
            f.write(SHADER)
        os.chmod(shader + ".tmp", 0)
        os.utime(shader + ".tmp", (time.time() - 1,) * 2)
        os.replace(shader + ".tmp", shader)

    def zero_link():
        os.remove(json)
        os.symlink("/dev/zero", json)
        save(shader, SHADER, time.time() - 1)  # a save of the shader reads both files

    long_file = lambda path: open(path, "w").write("// " + "x" * (17 << 20) + "\n")
    no_semantic = SHADER.replace("float4 EndTime() : SV_Target", "float4 EndTime(float4 p : SV_Position)")
    unnamed_input = SHADER.replace("PSMain(float4 pos : SV_Position)", "PSMain(float4 pos)")
    no_position = SHADER.replace("VSMain(uint id : SV_VertexID) : SV_Position", "VSMain(uint id : SV_VertexID)")
    # What is saved, what the one line on standard error says of it (beside the path;
    # a fault in code that both entry points share is reported for each), and whether
    # the demo loads it all the same: a shader whose optional EndTime fails is loaded
    # without it (the show then never ends by itself).
    cases = [
        ("a folder at the shader's path", replace_by(shader, os.mkdir), shader, "is a folder, not a file.", False),
        ("a FIFO at the settings' path", replace_by(json, os.mkfifo), json, "is a FIFO (named pipe), not a file.",
         False),
        ("the settings a link to /dev/zero", zero_link, json, "is a character device, not a file.", False),
        ("a shader of 17 MiB", replace_by(shader, long_file), shader, "is 17825796 bytes long", False),
        ("a shader without read permission", unreadable, shader, "is denied", False),
        ("an expression 100000 levels deep", shader_line(deep(100000)), shader + "(10): error:", "nested more than",
         False),
        ("EndTime without SV_Target", shader_line(no_semantic), shader + "(9): error:", "missing semantics", True),
        ("PSMain's input without a semantic", shader_line(unnamed_input), shader + "(8): error:", "missing semantics",
         False),
        ("VSMain without SV_Position", shader_line(no_position), shader + "(3): error:",
         "'VSMain': function return value missing semantics", False),
    ]
    with Display(WIDTH, HEIGHT) as d:
        demo = Playing(d, AS_USER + [exe, "-w"])
        demo.wait("first load", lambda: demo.loads() == 1)
        demo.wait("first frame", lambda: d.centre() == (255, 0, 0))
        colour = (1, 0, 0)
        for what, fault, path, cause, loads in cases:
            errors_before, loads_before = len(demo.err), demo.loads()
            fault()
            # Reported once (a fault in code that both entry points share: once for
            # each); the unit tests step the reload's clock to show that no report
            # follows however long the files stay so.
            reports = 2 if "deep" in what else 1
            demo.wait(what, lambda: sum(cause in l and path in l for l in demo.err[errors_before:]) >= reports)
            demo.wait(what + ": loaded", lambda: demo.loads() == loads_before + loads)
            new = demo.err[errors_before:]
            assert sum(cause in l for l in new) == reports, (what, new)
            assert d.centre() == tuple(255 * c for c in colour), (what, d.centre())
            # Put right: the next save loads, in a new colour.
            for p in (shader, json):
                if os.path.isdir(p) and not os.path.islink(p):
                    os.rmdir(p)
                elif os.path.lexists(p) and (os.path.islink(p) or not os.path.isfile(p)):
                    os.remove(p)
            colour = (colour[2], colour[0], colour[1])
            save(json, settings(colour), time.time() - 1)
            save(shader, SHADER, time.time() - 1)
            demo.wait(what + ": next save", lambda: demo.loads() > loads_before + loads)
            demo.wait(what + ": its picture", lambda: d.centre() == tuple(255 * c for c in colour))
        demo.end()


def test_the_same_files_at_start_up_end_the_program_with_their_line():
    cases = [
        ("a FIFO as the settings", "demo.hlsl.json", os.mkfifo, "is a FIFO (named pipe), not a file."),
        ("a folder as the shader", "demo.hlsl", os.mkdir, "is a folder, not a file."),
        ("a device as the settings", "demo.hlsl.json", lambda p: os.symlink("/dev/zero", p),
         "is a character device, not a file."),
    ]
    for what, name, make, cause in cases:
        tree, exe = source_tree()
        stamp = time.time() - 100
        save(os.path.join(tree, "Shaders", "demo.hlsl"), SHADER, stamp)
        save(os.path.join(tree, "Shaders", "demo.hlsl.json"), settings((1, 0, 0)), stamp)
        path = os.path.join(tree, "Shaders", name)
        os.remove(path)
        make(path)
        with Display(WIDTH, HEIGHT) as d:
            r = subprocess.run([exe, "-w"], env=d.env(), capture_output=True, text=True, timeout=60)
        assert r.returncode == 1, (what, r.returncode, r.stderr)
        assert r.stdout == "", (what, r.stdout)
        assert r.stderr.splitlines() == ["demo.hlsl.json: '%s' %s" % (path, cause),
                                         "InvalidOperationException: Could not compile Shaders/demo.hlsl"], (what, r.stderr)


run_tests([test_faults_saved_while_playing_keep_the_demo_and_the_next_save_loads,
           test_the_same_files_at_start_up_end_the_program_with_their_line])
