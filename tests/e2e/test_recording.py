"""Offline recording end to end: the real executable writes a video file, which
ffprobe and ffmpeg read back."""
import json
import os
import shutil
import signal
import subprocess
import time

from velk_e2e import EXE, SOURCE, Display, key_colour, need_font, run_tests, temp_dir



def record(display, *args, cwd=None, timeout=300):
    return subprocess.run([EXE, *args], capture_output=True, text=True, timeout=timeout, cwd=cwd,
                          env=display.env(ALSOFT_DRIVERS="null"))


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-show_format", "-of", "json",
                          path], capture_output=True, text=True, check=True).stdout
    return json.loads(out)


def read_until(proc, prefix):
    """Reads the program's standard output up to a line that starts with prefix."""
    line = ""
    while not line.startswith(prefix):
        line = proc.stdout.readline()
        assert line, proc.stderr.read()


def frame_rgb(path, index, x, y):
    """RGB of one pixel of one decoded frame (BT.709, limited range to full)."""
    vf = (f"select=eq(n\\,{index}),scale=in_color_matrix=bt709:in_range=tv:out_range=pc,format=rgb24,"
          f"crop=1:1:{x}:{y}")
    out = subprocess.run(["ffmpeg", "-v", "error", "-i", path, "-vf", vf, "-frames:v", "1", "-f", "rawvideo", "-"],
                         capture_output=True, check=True).stdout
    return tuple(out[:3])


def test_short_recording_has_both_streams():
    need_font()
    d = temp_dir()
    with Display() as display:
        r = record(display, "--record", "out.mp4", "--size", "320x180", "--fps", "30", "--length", "2", cwd=d)
    assert r.returncode == 0, r
    path = os.path.join(d, "out.mp4")
    lines = [l for l in r.stdout.splitlines() if not l.startswith(("Music: ", "["))]
    assert lines == [f"Recording 2 s at 320x180, 30 fps to {path}", "  0 s", "Done."], r.stdout
    info = probe(path)
    video, audio = info["streams"]
    assert video["codec_name"] == "h264"
    assert (video["width"], video["height"]) == (320, 180)
    assert video["avg_frame_rate"] == "30/1"
    assert video["nb_read_frames"] == "60"
    assert abs(float(video["duration"]) - 2.0) < 0.001, video["duration"]
    assert audio["codec_name"] == "aac"
    assert audio["sample_rate"] == "48000" and audio["channels"] == 2
    assert abs(float(audio["duration"]) - 2.0) < 0.03, audio["duration"]
    for x, y in ((160, 90), (2, 2), (317, 177)):
        rgb = frame_rgb(path, 0, x, y)
        assert all(abs(a - b) <= 2 for a, b in zip(rgb, key_colour())), (x, y, rgb)


def test_tiny_recording_is_encoded():
    # 32 x 18 at 2 fps: an average bit rate far below 1 kbit/s.
    need_font()
    d = temp_dir()
    with Display() as display:
        r = record(display, "--record", "tiny.mp4", "--size", "32x18", "--fps", "2", "--length", "15", cwd=d)
    assert r.returncode == 0, r
    video, audio = probe(os.path.join(d, "tiny.mp4"))["streams"]
    assert (video["width"], video["height"], video["nb_read_frames"]) == (32, 18, "30"), video
    assert audio["codec_name"] == "aac"
    assert abs(float(audio["duration"]) - 15.0) < 0.03, audio["duration"]


def test_length_zero_records_no_frame():
    # A recording of no frame touches nothing: an earlier file stays byte for byte,
    # and none is made where there was none.
    need_font()
    d = temp_dir()
    path = os.path.join(d, "none.mp4")
    with Display() as display:
        for existing in (True, False):
            if existing:
                with open(path, "wb") as f:
                    f.write(b"an earlier recording")
            r = record(display, "--record", "none.mp4", "--size", "64x64", "--length", "0", cwd=d)
            assert r.returncode == 0, r
            lines = [l for l in r.stdout.splitlines() if not l.startswith(("Music: ", "["))]
            assert lines == [f"Recording 0 s at 64x64, 60 fps to {path}", "Done."], r.stdout
            if existing:
                with open(path, "rb") as f:
                    assert f.read() == b"an earlier recording"
                os.remove(path)
            else:
                assert not os.path.exists(path)


def test_escape_or_a_destroyed_window_ends_the_recording_with_a_playable_file():
    # Escape, and another program destroying the preview window outright
    # (XDestroyWindow, not a close request): both stop early and finalise the file.
    need_font()
    for how, end in (("escape", lambda display, window: (display.xdotool("windowfocus", "--sync", window),
                                                         display.xdotool("key", "--window", window, "Escape"))),
                     ("destroyed", lambda display, window: display.xdotool("windowclose", window))):
        d = temp_dir()
        path = os.path.join(d, "cut.mp4")
        with Display() as display:
            proc = subprocess.Popen([EXE, "--record", path, "--size", "160x90", "--fps", "30", "--length", "600"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                    env=display.env(ALSOFT_DRIVERS="null"))
            try:
                window = display.wait_for_window("tovelmark velk")
                assert window, "no window"
                read_until(proc, "Recording ")
                time.sleep(1.0)
                end(display, window)
                out, err = proc.communicate(timeout=60)
            finally:
                if proc.poll() is None:
                    proc.kill()
        assert (proc.returncode, err) == (0, ""), (how, proc.returncode, err)
        assert out.rstrip().endswith("Done."), (how, out)
        video = probe(path)["streams"][0]
        frames = int(video["nb_read_frames"])
        assert 2 <= frames < 600 * 30, (how, frames)


def test_without_a_soundtrack_the_file_has_video_only():
    need_font()
    # A source tree with every asset but the soundtrack.
    tree = temp_dir()
    open(os.path.join(tree, "tovelmark-velk.root"), "w").close()
    shutil.copytree(os.path.join(SOURCE, "Shaders"), os.path.join(tree, "Shaders"))
    for folder in ("Fonts", "Graphics"):
        shutil.copytree(os.path.join(SOURCE, "Artifacts", folder), os.path.join(tree, "Artifacts", folder))
    os.makedirs(os.path.join(tree, "Artifacts", "Audio"))
    exe = os.path.join(tree, "tovelmark-velk")
    shutil.copy2(EXE, exe)
    path = os.path.join(tree, "silent.mp4")
    with Display() as display:
        r = subprocess.run([exe, "--record", path, "--size", "64x36", "--fps", "20", "--length", "0.5"],
                           capture_output=True, text=True, timeout=300, env=display.env(ALSOFT_DRIVERS="null"))
    assert r.returncode == 0, r
    assert "Music: " not in r.stdout and r.stdout.rstrip().endswith("Done."), r.stdout
    streams = probe(path)["streams"]
    assert [s["codec_name"] for s in streams] == ["h264"], streams
    assert streams[0]["nb_read_frames"] == "10"


def test_options_and_paths_that_cannot_record_are_refused_in_the_users_words():
    # Each refused before a recording starts, with one line on standard error and
    # status 1: no "Recording" line, an earlier file at the path as it was, and
    # nothing else made.
    need_font()
    d = temp_dir()
    kept = b"an earlier recording"
    with open(os.path.join(d, "keep.mp4"), "wb") as f:
        f.write(kept)

    def refused(display, path, *args, error):
        before = sorted(os.listdir(d))
        r = record(display, "--record", path, *args, "--length", "1", cwd=d, timeout=120)
        which = (path, args)
        assert (r.returncode, r.stderr) == (1, error + "\n"), (which, r.returncode, r.stderr)
        assert "Recording" not in r.stdout, (which, r.stdout)
        assert sorted(os.listdir(d)) == before, which
        with open(os.path.join(d, "keep.mp4"), "rb") as f:
            assert f.read() == kept, which
        return r

    with Display() as display:
        # The options, before anything is made: no shader is even loaded.
        for args, error in (
                (("--size", "1280X720"), "FormatException: The input string '1280X720' was not in a correct format."),
                (("--size", "-640x360"),
                 "ArgumentOutOfRangeException: The recording size '-640x360' needs a width and a height of at least 1"),
                (("--size", "16386x2"),
                 "ArgumentOutOfRangeException: The recording size '16386x2' needs a width and a height of at most 16384"),
                (("--size", "100000x100000"), "ArgumentOutOfRangeException: The recording size '100000x100000' needs "
                                              "a width and a height of at most 16384"),
                (("--fps", "0"), "ArgumentOutOfRangeException: --fps '0': the recording frame rate needs to be at least 1"),
                (("--fps", "-5"),
                 "ArgumentOutOfRangeException: --fps '-5': the recording frame rate needs to be at least 1"),
                (("--fps", "29.97"), "FormatException: --fps '29.97': the recording frame rate takes a whole number of "
                                     "frames a second, as in --fps 30"),
                (("--fps", "30x"), "FormatException: --fps '30x': the recording frame rate takes a whole number of "
                                   "frames a second, as in --fps 30")):
            assert refused(display, "keep.mp4", *args, error=error).stdout == "", args

        # The writer's refusals, before the file is touched.
        no_container = "COMException: CreateSinkWriterFromURL failed: 0xC00D36C4: no container for H.264 and AAC for " \
                       "the file name's extension: "
        for name in ("keep.gif", "keep.ffmeta", "keep.wtv"):
            with open(os.path.join(d, name), "wb") as f:
                f.write(kept)
            refused(display, name, error=no_container + os.path.join(d, name))
            with open(os.path.join(d, name), "rb") as f:
                assert f.read() == kept, name
        refused(display, "keep.mp4", "--size", "321x181",
                error="COMException: AddStream failed: 0xC00D36B4: H.264 needs an even width and height: 321x181")
        dangling = os.path.join(d, "dangling.mp4")
        os.symlink(os.path.join(d, "missing", "folder", "x.mp4"), dangling)
        refused(display, dangling, error="COMException: CreateSinkWriterFromURL failed: 0x80070003: cannot create "
                                         f"{dangling}: No such file or directory")
        refused(display, "/sys/velk-e2e.mp4", error="COMException: CreateSinkWriterFromURL failed: 0x80070005: cannot "
                                                     "create /sys/velk-e2e.mp4: it lies in the kernel's sysfs, which "
                                                     "holds no files")
        # A named pipe that nobody reads, and one whose reader gets MP4, which
        # cannot be written front to back.
        pipe = os.path.join(d, "pipe.mp4")
        os.mkfifo(pipe)
        refused(display, pipe, error="COMException: CreateSinkWriterFromURL failed: 0x800700E9: cannot create "
                                     f"{pipe}: no program reads the named pipe (start its reader first)")
        reader = subprocess.Popen(["cat", pipe], stdout=subprocess.PIPE)
        refused(display, pipe, error="COMException: BeginWriting failed: 0xC00D36C4: the mp4 container needs a file "
                                     f"it can seek in, not a pipe or a terminal: {pipe}")
        assert reader.communicate(timeout=30)[0] == b""
    assert not os.path.exists(os.path.join(d, "missing"))


def test_a_named_pipe_takes_a_recording_until_sigterm():
    # MPEG-TS into a named pipe that a program reads: the recording runs until
    # SIGTERM stops it, which completes the stream that the reader gets.
    need_font()
    d = temp_dir()
    pipe = os.path.join(d, "pipe.ts")
    os.mkfifo(pipe)
    copy = os.path.join(d, "copy.ts")
    with Display() as display, open(copy, "wb") as out:
        reader = subprocess.Popen(["cat", pipe], stdout=out)
        proc = subprocess.Popen([EXE, "--record", pipe, "--size", "160x90", "--fps", "10", "--length", "600"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                env=display.env(ALSOFT_DRIVERS="null"))
        try:
            read_until(proc, "  0 s")
            time.sleep(1.0)
            proc.send_signal(signal.SIGTERM)
            rest, err = proc.communicate(timeout=60)
            reader.wait(timeout=30)
        finally:
            for p in (proc, reader):
                if p.poll() is None:
                    p.kill()
    assert (proc.returncode, err) == (0, ""), (proc.returncode, err)
    assert rest.rstrip().endswith("Done."), rest
    streams = probe(copy)["streams"]
    assert [s["codec_name"] for s in streams] == ["h264", "aac"], streams
    assert int(streams[0]["nb_read_frames"]) >= 2, streams[0]


run_tests([test_short_recording_has_both_streams, test_tiny_recording_is_encoded, test_length_zero_records_no_frame,
           test_escape_or_a_destroyed_window_ends_the_recording_with_a_playable_file, test_without_a_soundtrack_the_file_has_video_only,
           test_options_and_paths_that_cannot_record_are_refused_in_the_users_words,
           test_a_named_pipe_takes_a_recording_until_sigterm])
