"""The program in the conditions the shell around it makes: standard streams that
are closed, whose reader goes away or stops reading, a stop during the start-up, a
limit on the size of files, containers that would write more than one file. Each
test starts its own X server."""
import fcntl
import json
import os
import re
import resource
import shutil
import signal
import subprocess
import termios
import threading
import time

from velk_e2e import EXE, SOURCE, Display, SkipTest, need_font, run_tests, save_by_rename, source_tree, temp_dir

KEPT = b"an earlier recording, kept\n"


def probe(path):
    out = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_streams", "-of", "json", path],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out)["streams"]


def closing(fd):
    """A child set-up that closes one of its standard descriptors, as `>&-` does."""
    return lambda: os.close(fd)


def stop(proc, timeout=60):
    """SIGTERM, then the exit status; a process that does not end is killed and fails the test."""
    proc.send_signal(signal.SIGTERM)
    try:
        return proc.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise AssertionError("the program did not end on SIGTERM")


def full_pipe():
    """A pipe whose buffer is full already, as if its reader had stopped reading:
    (read end, write end, the bytes in it)."""
    r, w = os.pipe()
    flags = fcntl.fcntl(w, fcntl.F_GETFL)
    fcntl.fcntl(w, fcntl.F_SETFL, flags | os.O_NONBLOCK)
    size = 0
    try:
        while True:
            size += os.write(w, b"." * 4096)
    except BlockingIOError:
        pass
    fcntl.fcntl(w, fcntl.F_SETFL, flags)
    return r, w, b"." * size


class LateReader:
    """Starts reading a pipe when told, in a thread of its own, until its end."""

    def __init__(self, fd):
        self.fd, self.data, self.lock = fd, b"", threading.Lock()

    def start(self):
        def run():
            while True:
                try:
                    chunk = os.read(self.fd, 65536)
                except OSError:  # a terminal whose last user has gone
                    chunk = b""
                if not chunk:
                    break
                with self.lock:
                    self.data += chunk
            os.close(self.fd)
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()
        return self

    def wait_for(self, predicate, timeout=60):
        end = time.time() + timeout
        while time.time() < end:
            with self.lock:
                if predicate(self.data):
                    return True
            time.sleep(0.1)
        return False

    def finish(self, timeout=60):
        self.thread.join(timeout)
        assert not self.thread.is_alive(), "the pipe did not end"
        return self.data


def test_closed_standard_streams_lose_their_lines_quietly():
    need_font()
    # A recording with standard output or standard error closed completes its file.
    for fd in (1, 2):
        d = temp_dir()
        path = os.path.join(d, "closed.mp4")
        with Display() as display:
            other = {"stderr": subprocess.PIPE} if fd == 1 else {"stdout": subprocess.PIPE}
            proc = subprocess.Popen([EXE, "--record", path, "--size", "320x180", "--fps", "10", "--length", "2"],
                                    preexec_fn=closing(fd), env=display.env(ALSOFT_DRIVERS="null"), **other)
            try:
                proc.communicate(timeout=120)
            finally:
                if proc.poll() is None:
                    proc.kill()
        assert proc.returncode == 0, (fd, proc.returncode)
        assert probe(path)[0]["nb_read_frames"] == "20", fd

    # Playback with standard output closed starts and plays; with standard error
    # closed, an error line (a shader that does not compile, saved in development
    # mode) is lost and the next good save is loaded.
    tree, exe = source_tree()
    fixtures = os.path.join(SOURCE, "tests", "fixtures", "reload")
    shader = os.path.join(tree, "Shaders", "demo.hlsl")
    base = time.time() - 1000
    save_by_rename(os.path.join(tree, "Shaders", "demo.hlsl.json"), "{}", base)
    plain = open(os.path.join(fixtures, "plain.hlsl")).read()
    save_by_rename(shader, plain, base + 1)
    with Display() as display:
        proc = subprocess.Popen([exe, "-w"], preexec_fn=closing(1), stderr=subprocess.PIPE,
                                env=display.env(ALSOFT_DRIVERS="null"))
        assert display.wait_for_window("tovelmark velk"), "no window"
        time.sleep(3)
        assert proc.poll() is None, proc.stderr.read()
        assert stop(proc) == 0
    with Display() as display:
        proc = subprocess.Popen([exe, "-w"], preexec_fn=closing(2), stdout=subprocess.PIPE, text=True,
                                env=display.env(ALSOFT_DRIVERS="null"))
        try:
            assert proc.stdout.readline().endswith("] Loaded demo.hlsl\n")
            save_by_rename(shader, open(os.path.join(fixtures, "broken.hlsl")).read(), base + 2)
            time.sleep(2)
            save_by_rename(shader, plain + "// saved again\n", base + 3)
            line = proc.stdout.readline()
            assert line.endswith("] Loaded demo.hlsl\n"), line
        finally:
            status = stop(proc)
        assert status == 0


def test_a_pipe_whose_reader_goes_loses_the_lines_only():
    need_font()
    # A recording whose output reader closes after two lines completes as it would
    # have, with status 0.
    d = temp_dir()
    path = os.path.join(d, "pipe.mp4")
    with Display() as display:
        proc = subprocess.Popen([EXE, "--record", path, "--size", "320x180", "--fps", "10", "--length", "25"],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=display.env(ALSOFT_DRIVERS="null"))
        try:
            proc.stdout.readline(), proc.stdout.readline()
            proc.stdout.close()
            err = proc.stderr.read()
            proc.wait(timeout=120)
        finally:
            if proc.poll() is None:
                proc.kill()
    assert (proc.returncode, err) == (0, b""), (proc.returncode, err)
    video, audio = probe(path)
    assert video["nb_read_frames"] == "250", video
    assert abs(float(audio["duration"]) - 25.0) < 0.03, audio["duration"]

    # Playback whose reader goes after the first line plays on.
    with Display() as display:
        proc = subprocess.Popen([EXE, "-w"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=display.env(ALSOFT_DRIVERS="null"))
        try:
            proc.stdout.readline()
            proc.stdout.close()
            time.sleep(3)  # the next lines (the soundtrack's) are written meanwhile
            assert proc.poll() is None, (proc.returncode, proc.stderr.read())
        finally:
            status = stop(proc)
        assert status == 0


def record_and_stop_after_ten_seconds(exe, path, stream, reader, while_held, resume=lambda: None, newline=b"\n"):
    """Records 600 s into path with both standard streams on stream, whose reader
    holds the lines: runs while_held() once the window is there, then starts the
    reader and resume(), and stops the recording with SIGTERM once its "  10 s"
    line has come. Returns the exit status."""
    with Display() as display:
        proc = subprocess.Popen([exe, "--record", path, "--size", "160x90", "--fps", "10", "--length", "600"],
                                stdin=subprocess.DEVNULL, stdout=stream, stderr=stream,
                                env=display.env(ALSOFT_DRIVERS="null"))
        os.close(stream)
        try:
            assert display.wait_for_window("tovelmark velk"), "no window"
            while_held()
            assert proc.poll() is None, proc.returncode
            reader.start()
            resume()
            assert reader.wait_for(lambda d: b"\n  10 s" + newline in d, timeout=300), reader.data
            return stop(proc)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


def assert_recording_lines(lines, path):
    """The lines of such a recording from "Recording" on, split at newlines."""
    assert lines[0] == f"Recording 600 s at 160x90, 10 fps to {path}", lines
    assert lines[-2:] == ["Done.", ""], lines
    assert lines[1:-2] == [f"  {10 * i} s" for i in range(len(lines) - 3)], lines
    assert len(lines) >= 5, lines


LOADED = r"\[\d\d:\d\d:\d\d\] Loaded demo\.hlsl\n"


def test_a_reader_that_stops_reading_holds_up_neither_the_show_nor_a_stop():
    # Development mode: every load of a shader without an end time writes that
    # error (E) to standard error and "Loaded" (L) to standard output; a save that
    # does not compile writes its messages (B) to standard error. The streams named
    # go into a pipe that is full from the start, the other one into a file. The
    # show reloads all the same, and takes Escape or SIGTERM; once the pipe is read,
    # the lines come in the order they were written, standard output's and
    # standard error's among each other too.
    need_font()
    tree, exe = source_tree()
    fixtures = os.path.join(SOURCE, "tests", "fixtures", "reload")
    shader = os.path.join(tree, "Shaders", "demo.hlsl")
    plain = open(os.path.join(fixtures, "plain.hlsl")).read()
    broken = open(os.path.join(fixtures, "broken.hlsl")).read()
    stamp = time.time() - 1000
    save_by_rename(os.path.join(tree, "Shaders", "demo.hlsl.json"), "{}", stamp)
    err_lines = None
    for stalled, end in (((2,), "escape"), ((1,), "sigterm"), ((1, 2), "sigterm"), ((1, 2), "escape")):
        stamp += 10
        save_by_rename(shader, plain, stamp)
        r, w, filler = full_pipe()
        other = open(os.path.join(tree, "other.txt"), "w+b")
        streams = {"stdout": w if 1 in stalled else other, "stderr": w if 2 in stalled else other}
        reader = LateReader(r)
        with Display() as display:
            proc = subprocess.Popen([exe, "-w"], env=display.env(ALSOFT_DRIVERS="null"), **streams)
            os.close(w)
            try:
                window = display.wait_for_window("tovelmark velk")
                assert window, "no window"
                for text in (broken, plain, broken, plain):
                    time.sleep(2)
                    stamp += 1
                    save_by_rename(shader, text, stamp)
                time.sleep(2)
                assert proc.poll() is None, (stalled, proc.returncode)
                other.seek(0)
                unstalled = other.read().decode()
                if stalled == (1,):
                    # Standard error, a file, shows that the reloads went on.
                    assert unstalled == err_lines, (unstalled, err_lines)
                elif stalled == (2,):
                    assert re.fullmatch("(" + LOADED + "){3}", unstalled), unstalled
                reader.start()
                if stalled == (2,):
                    assert reader.wait_for(lambda d: d.count(b"EndTime") == 3), reader.data[len(filler):]
                else:
                    assert reader.wait_for(lambda d: d.count(b"Loaded") == 3), reader.data[len(filler):]
                if end == "escape":
                    display.xdotool("windowfocus", "--sync", window)
                    display.xdotool("key", "--window", window, "Escape")
                    status = proc.wait(timeout=60)
                else:
                    status = stop(proc)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
        other.close()
        assert status == 0, (stalled, status)
        data = reader.finish()
        assert data.startswith(filler), stalled
        lines = data[len(filler):].decode()
        if stalled == (2,):
            # E B E B E, with B taken from the lines themselves.
            first_end = lines.index("\n") + 1
            e = lines[:first_end]
            assert "EndTime" in e, lines
            b = lines[first_end:lines.index(e, first_end)]
            assert b and "EndTime" not in b, lines
            assert lines == e + b + e + b + e, lines
            err_lines = lines
        elif stalled == (1,):
            assert re.fullmatch("(" + LOADED + "){3}", lines), lines
        else:
            e_and_l = re.escape(e) + LOADED
            assert re.fullmatch(e_and_l + re.escape(b) + e_and_l + re.escape(b) + e_and_l, lines), (stalled, lines)


def test_a_recording_into_a_reader_that_stops_reading_completes():
    need_font()
    tree, exe = source_tree()
    fixtures = os.path.join(SOURCE, "tests", "fixtures", "reload")
    save_by_rename(os.path.join(tree, "Shaders", "demo.hlsl.json"), "{}", time.time() - 1000)
    # No end time: an error line on standard error, and a show that never ends.
    save_by_rename(os.path.join(tree, "Shaders", "demo.hlsl"),
                   open(os.path.join(fixtures, "plain.hlsl")).read(), time.time() - 999)
    path = os.path.join(tree, "clip.mp4")
    # Into full pipes that nobody reads: one for both streams, or one each.
    for shared in (True, False):
        pipes = [full_pipe()] if shared else [full_pipe(), full_pipe()]
        with Display() as display:
            try:
                r = subprocess.run([exe, "--record", path, "--size", "160x90", "--fps", "10", "--length", "2"],
                                   stdout=pipes[0][1], stderr=pipes[-1][1], env=display.env(ALSOFT_DRIVERS="null"),
                                   timeout=120)
            finally:
                for read_end, write_end, _ in pipes:
                    os.close(read_end)
                    os.close(write_end)
        assert r.returncode == 0, (shared, r.returncode)
        assert probe(path)[0]["nb_read_frames"] == "20", shared
    # An error that ends the program ends it there too, with status 1.
    read_end, write_end, _ = full_pipe()
    with Display() as display:
        try:
            r = subprocess.run([exe, "--record", path, "--size", "0x0"], stdout=write_end, stderr=write_end,
                               env=display.env(ALSOFT_DRIVERS="null"), timeout=120)
        finally:
            os.close(read_end)
            os.close(write_end)
    assert r.returncode == 1, r.returncode

    # A reader that starts reading during the recording gets every line, in order.
    r, w, filler = full_pipe()
    reader = LateReader(r)
    status = record_and_stop_after_ten_seconds(exe, path, w, reader, lambda: time.sleep(2))
    assert status == 0, status
    data = reader.finish()
    assert data.startswith(filler)
    lines = data[len(filler):].decode().split("\n")
    assert "EndTime" in lines[0], lines
    assert re.fullmatch(LOADED, lines[1] + "\n"), lines
    assert_recording_lines(lines[2:], path)


def test_a_terminal_in_scroll_lock_holds_up_nothing():
    # Both streams on a terminal whose output is stopped (XOFF, as Ctrl+S or
    # Scroll Lock does): the recording goes on, and once the terminal goes on
    # (XON) the lines come in order, and the stop is honoured.
    need_font()
    master, slave = os.openpty()
    attrs = termios.tcgetattr(slave)
    attrs[0] |= termios.IXON
    termios.tcsetattr(slave, termios.TCSANOW, attrs)
    os.write(master, b"\x13")
    path = os.path.join(temp_dir(), "clip.mp4")
    reader = LateReader(master)

    def frames_while_held():
        end = time.time() + 120
        while not (os.path.exists(path) and os.path.getsize(path) > 10000) and time.time() < end:
            time.sleep(0.2)
        assert os.path.exists(path) and os.path.getsize(path) > 10000, "no frames while the terminal is stopped"

    status = record_and_stop_after_ten_seconds(EXE, path, slave, reader, frames_while_held,
                                               resume=lambda: os.write(master, b"\x11"), newline=b"\r\n")
    assert status == 0, status
    # The terminal's end reads as an error (EIO) once the program has closed it.
    reader.thread.join(60)
    lines = reader.data.decode().replace("\r\n", "\n").split("\n")
    assert re.fullmatch(LOADED, lines[0] + "\n"), lines
    assert lines[1].startswith("Music: "), lines
    assert_recording_lines(lines[2:], path)


def test_a_stop_during_the_start_up_leaves_the_file_as_it_was():
    need_font()
    # Each stop comes while the program builds its textures and soundtrack, before
    # a recording could begin: no "Recording" line, status 0 (or the signal itself,
    # when it comes before the program handles it), and the path as it was.
    def at_window(display, proc, window):
        return window

    def on_loaded(display, proc, window):
        line = proc.stdout.readline()
        assert line.endswith("] Loaded demo.hlsl\n"), line
        return window

    signals = [(signal.SIGTERM, at_window), (signal.SIGINT, on_loaded), (signal.SIGHUP, on_loaded),
               (signal.SIGTERM, on_loaded)]
    keys = [("escape", lambda display, window: (display.xdotool("windowfocus", "--sync", window),
                                                display.xdotool("key", "--window", window, "Escape"))),
            ("closed", lambda display, window: display.xdotool("windowclose", window))]
    cases = [(sig.name + " " + when.__name__, when, lambda display, proc, window, sig=sig: proc.send_signal(sig))
             for sig, when in signals]
    # The keys and the close take longest to arrive: sent as soon as the window is there.
    cases += [(name + " at_window", at_window, lambda display, proc, window, end=end: end(display, window))
              for name, end in keys]
    for existing in (True, False):
        for name, when, end in cases:
            d = temp_dir()
            path = os.path.join(d, "keep.mp4")
            if existing:
                with open(path, "wb") as f:
                    f.write(KEPT)
            with Display() as display:
                proc = subprocess.Popen([EXE, "--record", path, "--size", "320x180", "--fps", "10", "--length", "30"],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                        env=display.env(ALSOFT_DRIVERS="null"))
                try:
                    window = display.wait_for_window("tovelmark velk")
                    assert window, "no window"
                    end(display, proc, when(display, proc, window))
                    out, err = proc.communicate(timeout=60)
                finally:
                    if proc.poll() is None:
                        proc.kill()
            which = (name, existing)
            assert "Recording" not in out, (which, out)
            assert (proc.returncode, err) in ((0, ""), (-signal.SIGTERM, "")), (which, proc.returncode, err)
            if existing:
                with open(path, "rb") as f:
                    assert f.read() == KEPT, which
            else:
                assert not os.path.exists(path), which
            assert os.listdir(d) == (["keep.mp4"] if existing else []), which


def test_a_file_size_limit_is_a_write_error():
    need_font()
    d = temp_dir()
    path = os.path.join(d, "limited.mp4")
    limit = 512 * 1024
    with Display() as display:
        r = subprocess.run([EXE, "--record", path, "--size", "320x180", "--fps", "10", "--length", "60"],
                           capture_output=True, text=True, timeout=300, env=display.env(ALSOFT_DRIVERS="null"),
                           preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_FSIZE, (limit, limit)))
    assert r.returncode == 1, r
    assert r.stderr == f"COMException: WriteSample failed: 0x80004005: writing to {path}: File too large\n", r.stderr
    assert "Done." not in r.stdout
    assert os.path.getsize(path) <= limit


def test_containers_that_write_more_than_one_file_are_refused():
    need_font()
    for name, folder_exists in (("x.m3u8", False), ("x.m3u8", True), ("x.mpd", True), ("frame%03d.png", True)):
        d = temp_dir()
        folder = os.path.join(d, "dir")
        if folder_exists:
            os.makedirs(folder)
        path = os.path.join(folder, name)
        with Display() as display:
            r = subprocess.run([EXE, "--record", path, "--size", "320x180", "--fps", "10", "--length", "25"],
                               capture_output=True, text=True, timeout=300, env=display.env(ALSOFT_DRIVERS="null"))
        which = (name, folder_exists)
        assert r.returncode == 1, (which, r)
        assert r.stderr == ("COMException: CreateSinkWriterFromURL failed: 0xC00D36C4: no container for H.264 and AAC "
                            f"for the file name's extension: {path}\n"), (which, r.stderr)
        assert "Recording" not in r.stdout, which
        assert os.listdir(d) == (["dir"] if folder_exists else []), which
        if folder_exists:
            assert os.listdir(folder) == [], which


def test_a_small_stack_limit_is_raised_or_named():
    # The main thread's stack grows up to the soft limit (`ulimit -s`): one below
    # 1 MiB is raised towards it as far as the hard limit allows, and where that
    # leaves less than 256 KiB the program stops at once, naming the limit, instead
    # of ending by SIGSEGV without a word.
    need_font()
    kib = 1024
    inf = resource.RLIM_INFINITY
    d = temp_dir()
    path = os.path.join(d, "stack.mp4")
    with Display() as display:
        def run(soft, hard, stderr=subprocess.PIPE):
            return subprocess.run([EXE, "--record", path, "--size", "160x90", "--fps", "10", "--length", "0.5"],
                                  stdout=subprocess.PIPE, stderr=stderr, text=True, timeout=300,
                                  env=display.env(ALSOFT_DRIVERS="null"),
                                  preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_STACK, (soft, hard)))
        # Only root may raise a hard limit: rows above this process's own are left out.
        own = resource.getrlimit(resource.RLIMIT_STACK)[1]
        for soft, hard in ((64 * kib, inf), (64 * kib, 1024 * kib), (64 * kib, 256 * kib), (256 * kib, 512 * kib),
                           (1024 * kib, 1024 * kib), (8192 * kib, 8192 * kib), (inf, inf)):
            if os.geteuid() != 0 and own != inf and (hard == inf or hard > own):
                continue
            r = run(soft, hard)
            assert r.returncode == 0 and r.stdout.endswith("Done.\n"), (soft, hard, r)
            assert probe(path)[0]["nb_read_frames"] == "5", (soft, hard)
            os.remove(path)
        for soft, hard in ((64 * kib, 64 * kib), (64 * kib, 192 * kib)):
            r = run(soft, hard)
            assert r.returncode == 1, (soft, hard, r)
            assert r.stderr == (f"InvalidOperationException: The stack size limit of {hard // kib} KiB (ulimit -s) "
                                "is below the 256 KiB that the program needs\n"), (soft, hard, r.stderr)
            assert not os.path.exists(path), (soft, hard)
        # The line written into a pipe whose reader has gone is a failed write, not
        # the end of the process by SIGPIPE: the status is still 1.
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            r = run(64 * kib, 64 * kib, stderr=write_end)
        finally:
            os.close(write_end)
        assert r.returncode == 1, r


def process_uids():
    """The user ids (real, effective, saved and file-system) of every process on the machine."""
    uids = set()
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/status") as f:
                for line in f:
                    if line.startswith("Uid:"):
                        uids.update(int(u) for u in line.split()[1:])
                        break
        except OSError:
            pass  # the process ended meanwhile
    return uids


def unused_uid():
    """A user id that no process on the machine has, with a lock that keeps another run of
    these tests from taking it while the caller holds the returned file open: a limit on
    processes counts every process of the user, so the user must be the program's alone."""
    import fcntl
    taken = process_uids()
    first = 40000 + os.getpid() % 20000
    for uid in [first + i for i in range(200)]:
        if uid in taken:
            continue
        lock = open(f"/tmp/velk-test-uid-{uid}.lock", "a")
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            lock.close()
            continue
        if uid not in process_uids():
            return uid, lock
        lock.close()
    raise AssertionError("no unused user id found")


def test_a_limit_on_threads_ends_in_a_recording_or_a_named_error():
    # A user's limit on processes (threads count too) stops the program's threads,
    # its libraries' and the driver's at some point of the start-up, depending on
    # the limit: whatever the point, the program ends by itself, with a complete
    # recording or one line naming what failed, and the earlier file untouched.
    # Root is not held to the limit, so the program runs as a user id that no other
    # process has: the limit counts the user's processes machine-wide.
    need_font()
    if os.geteuid() != 0:
        raise SkipTest("runs the program as another user, which needs root")
    uid, lock = unused_uid()
    d = temp_dir()
    os.chmod(d, 0o777)
    exe = os.path.join(d, "tovelmark-velk")  # outside any source tree, readable by that user
    shutil.copy2(EXE, exe)
    path = os.path.join(d, "kept.mp4")
    cache = os.path.join(d, "mesa-cache")
    os.mkdir(cache)
    os.chmod(cache, 0o777)

    def as_user(limit):
        def set_up():
            os.setgroups([])
            os.setgid(65534)
            os.setuid(uid)
            resource.setrlimit(resource.RLIMIT_NPROC, (limit, limit))
        return set_up

    with lock, Display() as display:
        # Mesa's software rasterizer waits for ever for a thread of its own that it
        # cannot start (a driver fault, left out here): with LP_NUM_THREADS=0 it
        # draws on the calling thread and starts none, so every limit from 1 up
        # is the program's. LeakSanitizer's exit check needs a thread of its own,
        # which the limit denies.
        env = display.env(ALSOFT_DRIVERS="null", MESA_SHADER_CACHE_DIR=cache, LP_NUM_THREADS="0",
                          ASAN_OPTIONS=os.environ.get("ASAN_OPTIONS", "") + ":detect_leaks=0")
        outcomes = set()
        # Every other limit from 1, up to 40 and on until one lets the recording run
        # (the encoder's threads follow the core count).
        limit = 1
        while limit <= 40 or ("recorded" not in outcomes and limit <= 40 + 4 * (os.cpu_count() or 1)):
            with open(path, "wb") as f:
                f.write(KEPT)
            os.chmod(path, 0o666)
            proc = subprocess.Popen([exe, "--record", path, "--size", "160x90", "--fps", "10", "--length", "1"],
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                                    preexec_fn=as_user(limit))
            try:
                out, err = proc.communicate(timeout=90)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.communicate()
                raise AssertionError(f"with at most {limit} processes the program did not end")
            if proc.returncode == 0:
                assert out.endswith("Done.\n"), (limit, out, err)
                assert probe(path)[0]["nb_read_frames"] == "10", limit
                outcomes.add("recorded")
            else:
                last = err.splitlines()[-1] if err else ""
                assert proc.returncode == 1 and re.match(r"\w+Exception: \w+ failed: ", last), (limit, proc.returncode, err)
                with open(path, "rb") as f:
                    assert f.read() == KEPT, (limit, err)
                outcomes.add("refused")
            limit += 2
    assert "recorded" in outcomes, "no limit in the range lets the recording run"
    assert "refused" in outcomes, "no limit in the range stops the recording"


run_tests([test_closed_standard_streams_lose_their_lines_quietly, test_a_pipe_whose_reader_goes_loses_the_lines_only,
           test_a_reader_that_stops_reading_holds_up_neither_the_show_nor_a_stop,
           test_a_recording_into_a_reader_that_stops_reading_completes, test_a_terminal_in_scroll_lock_holds_up_nothing,
           test_a_stop_during_the_start_up_leaves_the_file_as_it_was, test_a_file_size_limit_is_a_write_error,
           test_containers_that_write_more_than_one_file_are_refused, test_a_small_stack_limit_is_raised_or_named,
           test_a_limit_on_threads_ends_in_a_recording_or_a_named_error])
