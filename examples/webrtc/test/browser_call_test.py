#!/usr/bin/python3
"""Calls between the call host's participants and peers that it does not share a line of code with:
headless Chromium on the hub's page, and a participant written with aiortc.

usage: browser_call_test.py HOST OFF_LOOPBACK CASE [--library LIB] [--screenshot PNG] [--keep DIR]

CASE is one of:
  chromium        a call of two C++ participants and the page: both ways, the latency, a screenshot
  chromium-closes-tab       the page's tab closed mid-call
  chromium-breaks-protocol  a page that sends a message that fails the checks mid-call
  aiortc          a call of two C++ participants and the aiortc participant, both ways

Each call ends, with status 0, once both ways have carried enough frames for the checks: the test
sends the launcher SIGTERM. With --library, the host loads that build of the library and logs into
the test's own directory. Every process runs under strace with the socket watcher's options;
OFF_LOOPBACK (the watcher's reader) must find no destination beyond loopback. Chromium runs in a network namespace of the test's own with
only lo, which needs root; without it, the case prints "skipped: " and the reason. Exit status 0 when
every check holds, 1 when one fails (each failure on a line of its own), 2 for bad usage.
"""

import argparse
import base64
import ctypes
import glob
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The socket watcher's, but one file a process (-ff), so that a call and its result stay on one line,
# and only the calls that name a destination, which the watcher reads: Chromium's processes talk much
# among themselves.
STRACE_OPTIONS = ["-ff", "-qq", "-s", "64", "-e", "trace=connect,sendto,sendmsg,sendmmsg", "-e", "signal=none"]
# For Chromium, whose status the tests do not read: a seccomp filter stops its processes at those calls
# only, not at every call. A launcher traced so loses its participants' exit statuses now and then.
FILTERED = ["--seccomp-bpf"]
WIDTH, HEIGHT = 320, 240
# The fake camera's picture, in I420: the left half one colour, the right half grey. The C++
# participants must render it back within kColourTolerance.
CAMERA_LEFT = (100, 90, 180)  # Y, U, V
CAMERA_RIGHT = (128, 128, 128)
AIORTC_RGB = (200, 60, 40)
COLOUR_TOLERANCE = 12
FRAMES_BEFORE_THE_END = 60  # from the other peer, in each C++ participant's raw file; the last 30 are measured
MASK_FLAT = 6.0  # luma standard deviation within a mask block at most
DETAIL = 15.0  # and beside the mask, in the zone plate, at least
CLONE_NEWNET = 0x40000000

failures = []


def check(condition, text):
    if not condition:
        failures.append(text)
    return condition


def skip(reason):
    print("skipped: " + reason)
    sys.exit(0)


# ----- Processes -----------------------------------------------------------------------------------


class Started:
    """A process of the test, its output collected line by line on threads of its own."""

    def __init__(self, arguments, trace=None, filtered=False, **extra):
        if trace is not None:
            arguments = ["strace"] + STRACE_OPTIONS + (FILTERED if filtered else []) + ["-o", trace, "--"] + arguments
        self.arguments = arguments
        self.process = subprocess.Popen(
            arguments, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, errors="replace", **extra
        )
        self.out = []
        self.err = []
        self.changed = threading.Condition()
        self.readers = [
            threading.Thread(target=self.collect, args=(self.process.stdout, self.out), daemon=True),
            threading.Thread(target=self.collect, args=(self.process.stderr, self.err), daemon=True),
        ]
        for reader in self.readers:
            reader.start()

    def collect(self, stream, lines):
        for line in stream:
            with self.changed:
                lines.append(line.rstrip("\n"))
                self.changed.notify_all()

    def wait_for(self, pattern, seconds):
        """The first line of stdout that matches pattern, within seconds; None otherwise."""
        expression = re.compile(pattern)
        deadline = time.monotonic() + seconds
        with self.changed:
            while True:
                for line in self.out:
                    if expression.search(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    return None
                self.changed.wait(min(left, 0.2))

    def wait(self, seconds):
        try:
            status = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None
        for reader in self.readers:
            reader.join(5)
        return status

    def signal_traced(self, number):
        """Signals the process under strace itself: strace passes no signal on to it."""
        target = self.process.pid
        try:
            with open("/proc/%d/task/%d/children" % (target, target)) as children:
                target = int(children.read().split()[0])
        except (OSError, IndexError, ValueError):
            pass  # not under strace, or it has ended
        os.kill(target, number)

    def end(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            if self.wait(10) is None:
                self.process.kill()
                self.wait(10)

    def text(self):
        return "\n".join(["$ " + " ".join(self.arguments)] + self.out + self.err)


class Call:
    """The launcher with two C++ participants, its page served on a free port. With a library, the host
    loads it and logs into directory's own log directory."""

    def __init__(self, host, library, directory, seconds):
        self.raw = os.path.join(directory, "raw")
        os.makedirs(self.raw, exist_ok=True)
        self.trace = os.path.join(directory, "call.strace")
        arguments = [host]
        environment = dict(os.environ)
        if library:
            log = os.path.join(directory, "log", "")  # the library wants the separator at the end
            arguments += ["--library", library, "--log-dir", log]
            environment["ZORV_SKIV_TEST_LOG_DIR"] = log
        self.host = Started(
            arguments + ["--participants", "2", "--signal", "127.0.0.1:0", "--web", "127.0.0.1:0", "--duration",
                         str(seconds), "--raw-dir", self.raw, "--start-timeout", "30"],
            trace=self.trace, env=environment,
        )
        line = self.host.wait_for(r"^the page: (http://127\.0\.0\.1:\d+/)", 60)
        self.page = re.search(r"http://\S+/", line).group(0) if line else None
        line = self.host.wait_for(r"^signalling on (127\.0\.0\.1:\d+);", 5)
        self.signal = line.split()[2].rstrip(";") if line else None

    def reports(self):
        """What the browser reported, latest last."""
        found = []
        for line in list(self.host.out):
            at = line.find(" reports: ")
            if line.startswith("signalling hub: ") and at >= 0:
                try:
                    found.append(json.loads(line[at + len(" reports: ") :]))
                except ValueError:
                    pass
        return found

    def rendered(self, peer, frames, seconds):
        """Whether both C++ participants have written frames from peer within seconds."""
        return self.written([os.path.join(self.raw, "participant%d-from%d.i420" % (p, peer)) for p in (1, 2)],
                            frames, seconds)

    def linked(self, seconds):
        """Whether the two C++ participants, 1 and 2, render each other within seconds: both have joined,
        so that a third peer to join is number 3."""
        return self.written([os.path.join(self.raw, name) for name in ("participant1-from2.i420",
                                                                         "participant2-from1.i420")], 1, seconds)

    def joined(self, seconds):
        """Whether both C++ participants hold a connection to the hub within seconds, so that a third
        peer to join is number 3. Early, unlike linked: the peer joins as the C++ participants set up."""
        port = int(self.signal.rsplit(":", 1)[1])
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.host.process.poll() is None:
            with open("/proc/net/tcp") as table:
                ends = 0
                for row in table.readlines()[1:]:
                    fields = row.split()
                    ports = [int(address.split(":")[1], 16) for address in fields[1:3]]
                    ends += fields[3] == "01" and port in ports  # established
            if ends >= 4:  # both ends of each participant's connection
                return True
            time.sleep(0.05)
        return False

    def written(self, paths, frames, seconds):
        size = WIDTH * HEIGHT * 3 // 2 * frames
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline and self.host.process.poll() is None:
            if all(os.path.exists(path) and os.path.getsize(path) >= size for path in paths):
                return True
            time.sleep(0.1)
        return False

    def end(self):
        """Ends the call as SIGTERM ends it: every participant leaves with its summary, status 0."""
        if self.host.process.poll() is None:
            self.host.signal_traced(signal.SIGTERM)

    def streams(self, peer):
        """Per C++ participant, the frames its summary counts from peer."""
        counts = {}
        current = None
        for line in self.host.out:
            match = re.match(r"zorv_skiv webrtc participant (\d+):", line)
            current = int(match.group(1)) if match else current
            match = re.match(r"\s+stream from participant %d: (\d+) frames?" % peer, line)
            if match and current is not None:
                counts[current] = int(match.group(1))
        return counts


def mean_colour(path, width=WIDTH, height=HEIGHT):
    """Mean Y, U, V of the left and the right half of the last 30 frames of a raw I420 file."""
    size = width * height * 3 // 2
    with open(path, "rb") as file:
        data = file.read()
    frames = len(data) // size
    if frames == 0:
        return None
    sums = {"left": [0, 0, 0], "right": [0, 0, 0]}
    counts = {"left": [0, 0, 0], "right": [0, 0, 0]}
    for index in range(max(frames - 30, 0), frames):
        frame = data[index * size : (index + 1) * size]
        planes = [
            (frame[: width * height], width, height),
            (frame[width * height : width * height * 5 // 4], width // 2, height // 2),
            (frame[width * height * 5 // 4 :], width // 2, height // 2),
        ]
        for plane, (pixels, w, h) in enumerate(planes):
            # Rows above the stamp's band, away from the halves' border.
            for y in range(0, h * 3 // 4, 4):
                row = pixels[y * w : (y + 1) * w]
                left, right = row[: w // 2 - w // 16], row[w // 2 + w // 16 :]
                sums["left"][plane] += sum(left)
                counts["left"][plane] += len(left)
                sums["right"][plane] += sum(right)
                counts["right"][plane] += len(right)
    return {half: tuple(sums[half][p] / counts[half][p] for p in range(3)) for half in sums}


def check_colour(call, peer, expected_left, expected_right, who):
    for participant in (1, 2):
        path = os.path.join(call.raw, "participant%d-from%d.i420" % (participant, peer))
        colour = mean_colour(path) if os.path.exists(path) else None
        if not check(colour is not None, "participant %d rendered no frame from %s" % (participant, who)):
            continue
        print("participant %d saw %s's picture as YUV %s left, %s right" % (
            participant, who, tuple(round(c) for c in colour["left"]), tuple(round(c) for c in colour["right"])))
        for half, expected in (("left", expected_left), ("right", expected_right)):
            seen = colour[half]
            check(
                all(abs(s - e) <= COLOUR_TOLERANCE for s, e in zip(seen, expected)),
                "participant %d saw the %s half of %s's picture as YUV %s, not %s"
                % (participant, half, who, tuple(round(s) for s in seen), expected),
            )


def check_seen(peers, who, counted):
    """What a peer of ours reported of the two C++ participants' streams."""
    for participant in ("1", "2"):
        seen = peers.get(participant)
        if not check(seen is not None, "%s reported nothing of participant %s" % (who, participant)):
            continue
        check(seen.get(counted, 0) > 0, "%s decoded no frame from participant %s: %s" % (who, participant, seen))
        check(seen.get("stamped", 0) > 0, "%s read no stamp from participant %s: %s" % (who, participant, seen))
        inside, outside = seen.get("maskInside"), seen.get("maskOutside")
        check(
            inside is not None and inside < MASK_FLAT and outside is not None and outside > DETAIL,
            "%s does not see participant %s's mask: block deviation %s inside, %s beside it"
            % (who, participant, inside, outside),
        )


def check_loopback(tool, traces):
    files = [path for prefix in traces for path in glob.glob(glob.escape(prefix) + ".*")]
    if not check(files, "strace wrote no trace at %s" % traces):
        return
    result = subprocess.run([tool] + files, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    named = [line for line in result.stdout.splitlines() if not line.startswith("/")]
    counted = sum(int(n) for n in re.findall(r"^/.*: (\d+) destinations named", result.stdout, re.MULTILINE))
    print("%d traces, %d destinations, every one on loopback but:\n%s"
          % (len(files), counted, "\n".join(named) or "none"))
    # The hub's TCP and ICE's checks go somewhere: a reader that sees none did not read the call.
    check(counted > 0, "the traces name no destination at all")
    check(result.returncode == 0, "a destination beyond loopback:\n" + result.stdout)


# ----- Chromium ------------------------------------------------------------------------------------


def enter_network_of_our_own():
    """A network namespace with only lo, up; or the reason there cannot be one."""
    if os.geteuid() != 0:
        return "a network namespace of the test's own needs root, and Chromium gathers every interface"
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNET) != 0:
        return "unshare(CLONE_NEWNET) failed: " + os.strerror(ctypes.get_errno())
    # The call is IPv4: without IPv6 here, Chromium probes no IPv6 route out.
    for name in ("all", "default", "lo"):
        try:
            with open("/proc/sys/net/ipv6/conf/%s/disable_ipv6" % name, "w") as setting:
                setting.write("1")
        except OSError:
            pass
    up = subprocess.run(["ip", "link", "set", "lo", "up"], stderr=subprocess.PIPE, text=True)
    if up.returncode != 0:
        return "ip link set lo up failed: " + up.stderr.strip()
    return None


def write_camera(path):
    """Two seconds of the fake camera's picture, as Chromium's file camera reads it."""
    y = bytes([CAMERA_LEFT[0]] * (WIDTH // 2) + [CAMERA_RIGHT[0]] * (WIDTH // 2)) * HEIGHT
    u = bytes([CAMERA_LEFT[1]] * (WIDTH // 4) + [CAMERA_RIGHT[1]] * (WIDTH // 4)) * (HEIGHT // 2)
    v = bytes([CAMERA_LEFT[2]] * (WIDTH // 4) + [CAMERA_RIGHT[2]] * (WIDTH // 4)) * (HEIGHT // 2)
    with open(path, "wb") as file:
        file.write(b"YUV4MPEG2 W%d H%d F30:1 Ip A1:1 C420jpeg\n" % (WIDTH, HEIGHT))
        for _ in range(60):
            file.write(b"FRAME\n" + y + u + v)


class Chromium:
    """Headless Chromium on one page, driven over its DevTools pipe."""

    def __init__(self, url, directory, trace, own_camera=True):
        chromium = shutil.which(os.environ.get("CHROMIUM", "chromium"))
        camera = os.path.join(directory, "camera.y4m")
        write_camera(camera)
        commands_read, self.commands = os.pipe()
        self.events, events_write = os.pipe()
        arguments = [
            chromium, "--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--disable-quic", "--disable-default-apps",
            "--disable-extensions", "--metrics-recording-only", "--no-default-browser-check",
            "--disable-background-timer-throttling", "--disable-renderer-backgrounding",
            "--user-data-dir=" + os.path.join(directory, "profile"), "--window-size=1100,640",
            "--allow-loopback-in-peer-connection", "--use-fake-ui-for-media-stream",
            "--use-fake-device-for-media-stream",
            "--autoplay-policy=no-user-gesture-required", "--remote-debugging-pipe",
            # No name is looked up: the page is at 127.0.0.1, and nothing else is wanted.
            "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
            "--disable-features=WebRtcHideLocalIpsWithMdns,DnsOverHttps,AsyncDns,MediaRouter,OptimizationHints",
            url,
        ]
        if own_camera:
            arguments.insert(1, "--use-file-for-fake-video-capture=" + camera)
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # Chromium will not start as root with its sandbox

        def give_pipe():
            os.dup2(commands_read, 3)
            os.dup2(events_write, 4)

        self.browser = Started(arguments, trace=trace, filtered=True, preexec_fn=give_pipe, close_fds=False)
        os.close(commands_read)
        os.close(events_write)
        self.next_id = 0
        self.buffer = b""

    def send(self, method, params=None, session=None):
        """The result of one DevTools command."""
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params or {}}
        if session:
            message["sessionId"] = session
        os.write(self.commands, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            while b"\0" in self.buffer:
                text, self.buffer = self.buffer.split(b"\0", 1)
                reply = json.loads(text)
                if reply.get("id") == self.next_id:
                    if "error" in reply:
                        raise RuntimeError("%s: %s" % (method, reply["error"]))
                    return reply.get("result", {})
            chunk = os.read(self.events, 1 << 20)
            if not chunk:
                raise RuntimeError("Chromium closed its DevTools pipe")
            self.buffer += chunk
        raise RuntimeError(method + ": no answer within 30 s")

    def page(self):
        targets = self.send("Target.getTargets")["targetInfos"]
        return next(t["targetId"] for t in targets if t["type"] == "page")

    def screenshot(self, path):
        session = self.send("Target.attachToTarget", {"targetId": self.page(), "flatten": True})["sessionId"]
        shot = self.send("Page.captureScreenshot", {"format": "png"}, session)
        with open(path, "wb") as file:
            file.write(base64.b64decode(shot["data"]))

    def evaluate(self, expression):
        session = self.send("Target.attachToTarget", {"targetId": self.page(), "flatten": True})["sessionId"]
        return self.send("Runtime.evaluate", {"expression": expression}, session)

    def close_tab(self):
        self.send("Target.closeTarget", {"targetId": self.page()})

    def end(self):
        try:
            self.send("Browser.close")
        except (RuntimeError, OSError):
            pass
        if self.browser.wait(15) is None:
            self.browser.end()
        for fd in (self.commands, self.events):
            os.close(fd)


def wait_for_streams(call, seconds):
    """The browser's first report that shows frames drawn and stamped from both C++ participants."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and call.host.process.poll() is None:
        for report in reversed(call.reports()):
            peers = report.get("peers", {})
            if all(peers.get(p, {}).get("stamped", 0) >= 10 for p in ("1", "2")):
                return report
        time.sleep(0.2)
    return None


def chromium_call(host, library, tool, directory, screenshot):
    call = Call(host, library, directory, 60)
    if not check(call.page is not None and call.linked(60),
                 "the launcher named no page, or its participants did not link up:\n" + call.host.text()):
        call.host.end()
        return
    started = time.monotonic()
    browser = Chromium(call.page + "?report=1", directory, os.path.join(directory, "chromium.strace"))
    try:
        flowing = wait_for_streams(call, 30)
        if not check(flowing is not None, "the page drew no stamped frame of both C++ participants within 30 s"):
            browser.screenshot(os.path.join(directory, "stuck.png"))
        if flowing is not None:
            print("both streams drawn in the page %.1f s after Chromium started" % (time.monotonic() - started))
            check(call.rendered(3, FRAMES_BEFORE_THE_END, 30),
                  "the C++ participants rendered fewer than %d frames from the browser" % FRAMES_BEFORE_THE_END)
            if screenshot:
                browser.screenshot(screenshot)
        call.end()
        status = call.host.wait(60)
        check(status == 0, "the launcher ended with status %s" % status)
    finally:
        call.host.end()
        browser.end()
    # Each C++ participant as the page last saw it: at the end, one may have left before the other.
    last = {}
    for report in call.reports():
        last.update(report.get("peers", {}))
    if check(last, "the page reported nothing"):
        print("the page saw: " + json.dumps(last))
        check_seen(last, "the page", "decoded")
        for participant in ("1", "2"):
            latency = last.get(participant, {}).get("latencyMeanMs")
            check(latency is not None and 0 < latency < 1000,
                  "the latency from participant %s to the page's canvas is %s ms" % (participant, latency))
    counts = call.streams(3)
    check(len(counts) == 2 and all(n > 0 for n in counts.values()),
          "the C++ participants rendered %s frames from the browser" % counts)
    check(any("participant 3 (a browser) joined the call" in line for line in call.host.out),
          "the hub did not name the browser when it joined")
    check_colour(call, 3, CAMERA_LEFT, CAMERA_RIGHT, "the browser")
    check_loopback(tool, [call.trace, os.path.join(directory, "chromium.strace")])
    if failures:
        print(call.host.text())


def chromium_leaves(host, library, directory, case, act, expected_status, hub_line, participant_line):
    """One call in which the page does act mid-call; the traces it leaves."""
    os.makedirs(directory)
    call = Call(host, library, directory, 60)
    traces = [call.trace, os.path.join(directory, "chromium.strace")]
    if not check(call.page is not None and call.linked(60),
                 "the launcher named no page, or its participants did not link up:\n" + call.host.text()):
        call.host.end()
        return traces
    browser = Chromium(call.page + "?report=1", directory, traces[-1])
    status = None
    try:
        if check(wait_for_streams(call, 30) is not None, "%s: the page drew no stream" % case):
            act(browser)
            acted = time.monotonic()
            status = call.host.wait(30)
            print("%s: the launcher ended with status %s %.1f s later" % (case, status, time.monotonic() - acted))
            check(status == expected_status, "%s: the launcher ended with status %s, not %d"
                  % (case, status, expected_status))
        else:
            browser.screenshot(os.path.join(directory, "stuck.png"))
    finally:
        call.host.end()
        browser.end()
    everything = call.host.out + call.host.err
    if status is not None:
        check(any(hub_line in line for line in everything), "%s: the hub did not say '%s'" % (case, hub_line))
        check(sum(participant_line in line for line in everything) >= 2,
              "%s: not both C++ participants said '%s'" % (case, participant_line))
    if failures:
        print(call.host.text())
    return traces


def chromium_closes_tab(host, library, tool, directory):
    # The page says bye, and the C++ participants leave as for any other participant who leaves.
    traces = chromium_leaves(host, library, os.path.join(directory, "tab"), "closes its tab", lambda b: b.close_tab(), 0,
                             "participant 3 (a browser) left the call", "participant 3 left the call")
    check_loopback(tool, traces)


def chromium_breaks_protocol(host, library, tool, directory):
    # The hub drops the page, which ends its links: its streams stop, and the C++ participants end with
    # the status of a vanished participant.
    traces = chromium_leaves(
        host, library, os.path.join(directory, "bad"), "sends an offer without its sdp",
        lambda b: b.evaluate("call.send('{\"type\":\"offer\",\"to\":1}')"), 1,
        "participant 3 (a browser) sent a line that is not the protocol (\"offer\" without its field \"sdp\")",
        "the stream from participant 3 stopped")
    check_loopback(tool, traces)


# ----- aiortc --------------------------------------------------------------------------------------


def aiortc_call(host, library, tool, directory):
    call = Call(host, library, directory, 60)
    if not check(call.signal is not None, "the launcher named no signalling address:\n" + call.host.text()):
        call.host.end()
        return
    if not check(call.joined(60), "the C++ participants did not both reach the hub:\n" + call.host.text()):
        call.host.end()
        return
    client_trace = os.path.join(directory, "aiortc.strace")
    client = Started(
        [sys.executable, os.path.join(HERE, "aiortc_participant.py"), call.signal, "--seconds", "90",
         "--colour", ",".join(map(str, AIORTC_RGB)), "--say-after", str(FRAMES_BEFORE_THE_END)],
        trace=client_trace,
    )
    try:
        check(client.wait_for(r"^stamped \d+ frames of every stream", 60) is not None,
              "aiortc stamped fewer than %d frames of each C++ participant" % FRAMES_BEFORE_THE_END)
        check(call.rendered(3, FRAMES_BEFORE_THE_END, 30),
              "the C++ participants rendered fewer than %d frames from aiortc" % FRAMES_BEFORE_THE_END)
        call.end()
        status = call.host.wait(60)
        client_status = client.wait(60)
    finally:
        client.end()
        call.host.end()
    check(client_status == 0, "the aiortc participant ended with status %s:\n%s" % (client_status, client.text()))
    check(status == 0, "the launcher ended with status %s" % status)
    try:
        seen = json.loads(client.out[-1])
    except (IndexError, ValueError):
        seen = {}
    print("aiortc saw: " + json.dumps(seen))
    check_seen(seen.get("peers", {}), "aiortc", "frames")
    counts = call.streams(3)
    check(len(counts) == 2 and all(n > 0 for n in counts.values()),
          "the C++ participants rendered %s frames from aiortc" % counts)
    # RGB to the studio-range YUV that the encoder's input conversion makes.
    r, g, b = AIORTC_RGB
    left = (16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255,
            128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255,
            128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255)
    grey = 16 + 128 * 219 / 255
    check_colour(call, 3, tuple(round(c) for c in left), (round(grey), 128, 128), "aiortc")
    check_loopback(tool, [call.trace, client_trace])
    if failures:
        print(call.host.text())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("host", help="zorv_skiv_webrtc_host")
    parser.add_argument("off_loopback", help="the socket watcher's reader")
    parser.add_argument("case", choices=["chromium", "chromium-closes-tab", "chromium-breaks-protocol", "aiortc"])
    parser.add_argument("--library", help="the build of the library for the host to load")
    parser.add_argument("--screenshot", help="where the chromium case writes the page's PNG")
    parser.add_argument("--keep", help="a directory for the traces and frames, kept afterwards")
    arguments = parser.parse_args()
    if shutil.which("strace") is None:
        skip("no strace (apt-get install strace)")
    if arguments.case.startswith("chromium"):
        if shutil.which(os.environ.get("CHROMIUM", "chromium")) is None:
            skip("no chromium on PATH (apt-get install chromium)")
        reason = enter_network_of_our_own()
        if reason is not None:
            skip(reason)
    directory = arguments.keep or tempfile.mkdtemp(prefix="zorv-browser-")
    if arguments.keep:
        shutil.rmtree(directory, ignore_errors=True)
        os.makedirs(directory)
    started = time.monotonic()
    try:
        if arguments.case == "chromium":
            chromium_call(arguments.host, arguments.library, arguments.off_loopback, directory, arguments.screenshot)
        elif arguments.case == "chromium-closes-tab":
            chromium_closes_tab(arguments.host, arguments.library, arguments.off_loopback, directory)
        elif arguments.case == "chromium-breaks-protocol":
            chromium_breaks_protocol(arguments.host, arguments.library, arguments.off_loopback, directory)
        else:
            aiortc_call(arguments.host, arguments.library, arguments.off_loopback, directory)
    finally:
        if not arguments.keep:
            shutil.rmtree(directory, ignore_errors=True)
    print("%s: %.1f s" % (arguments.case, time.monotonic() - started))
    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
