#!/usr/bin/python3
"""What the browser pages cost and how fast they show an image, measured in a
real headless Chromium against a real kx7-server.

  latency   A changed display image on the line to the wall's canvas showing
            it. Virtual controllers log every frame to a pipe read here; the
            time an image's last byte is on the line is the log's time of its
            last frame plus the frame's bytes at the line rate (the controller
            paces its output at that rate). The page stamps each drawn image
            with performance.now() (and the animation frame that shows it);
            both clocks are related to this process's monotonic clock, the
            controllers' by the earliest arrival of their log lines, the
            page's by the shortest of many script round trips. Prints the
            median, p99 and max over every change of every terminal.

  wall-cpu  The page's CPU for a wall of N terminals (kx7-server --demo N):
            the main thread's busy time from Chromium's own metrics
            (Performance.getMetrics TaskDuration) and the CPU time of the
            renderer and of all of Chromium's processes from /proc, over the
            measuring time, in per cent of one core.

Run from the repository with a built tree, for example:
  /usr/bin/python3 benchmarks/browser/browser_benchmark.py latency --seconds 30
  /usr/bin/python3 benchmarks/browser/browser_benchmark.py wall-cpu --terminals 64
"""

import argparse
import datetime
import os
import re
import shutil
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, 'tests', 'browser'))
import kx7web  # noqa: E402
from kx7web import wait_for  # noqa: E402

LOG_LINE = re.compile(r'^(\S+) controller->terminal ((?:[0-9A-F]{2} ?)+)\| RSP ok seg=(\d+) len=(\d+)')
IMAGE_BYTES = 140
IMAGE_HEADER = 12


def ascii_text(characters):
    return ''.join(c if ' ' <= c <= '~' else '?' for c in characters)


def log_time_ms(stamp):
    """A frame log line's time in ms: milliseconds since the start, or the
    wall-clock time (2026-12-19T02:09:08.742+00:00); None for another line."""
    if stamp.isdigit():
        return int(stamp)
    try:
        return datetime.datetime.fromisoformat(stamp).timestamp() * 1000
    except ValueError:
        return None


class LoggedController:
    """A kx7-controller whose frame log comes through a pipe: every display
    image it sends, with the monotonic time its last byte is on the line."""

    def __init__(self, program, folder, name, rate):
        self.name = name
        self.rate = rate
        self.link = os.path.join(folder, f'{name}.line')
        self.process = subprocess.Popen(
            [program, '--link', self.link, '--log', '-', '--rate', str(rate)],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, bufsize=1)
        self.offset_ms = None  # monotonic ms at the log's 0, at most this
        self.images = []  # (log ms of the last frame's start, its bytes, text)
        self.pending = b''
        self.thread = threading.Thread(target=self.read, daemon=True)
        self.thread.start()
        wait_for(f'the line of {name}', lambda: os.path.exists(self.link), 5)

    def read(self):
        for line in self.process.stderr:
            arrived = time.monotonic() * 1000
            stamp = log_time_ms(line.split(' ', 1)[0])
            if stamp is None:
                continue
            # The log's milliseconds are whole: the line was written within
            # the millisecond after its stamp and read here after that.
            offset = arrived - stamp
            if self.offset_ms is None or offset < self.offset_ms:
                self.offset_ms = offset
            match = LOG_LINE.match(line)
            if not match:
                continue
            frame = bytes.fromhex(match.group(2))
            segments_left, length = int(match.group(3)), int(match.group(4))
            self.pending += frame[4:4 + length]
            if segments_left == 0:
                image, self.pending = self.pending, b''
                if len(image) == IMAGE_BYTES:
                    cells = image[IMAGE_HEADER:]
                    text = ascii_text(chr(code) for code in cells[0::2])
                    # The frame is on the line once its last byte is: the
                    # controller paces 10 bits a byte from the logged start.
                    done_ms = stamp + len(frame) * 10 * 1000 / self.rate
                    self.images.append((done_ms, text))

    def changes(self):
        """(monotonic ms on the line, text) of every image whose text differs
        from the one before it."""
        result = []
        previous = None
        for done_ms, text in self.images:
            if text != previous:
                result.append((done_ms + self.offset_ms, text))
                previous = text
        return result[1:]  # the first image is no change

    def stop(self):
        self.process.terminate()
        try:
            self.process.wait(5)
        except subprocess.TimeoutExpired:
            self.process.kill()


def page_clock_offset(driver, samples=40):
    """Page time (performance.timeOrigin + now()) minus this process's
    monotonic time, in ms, from the round trip that was shortest."""
    best = None
    for _ in range(samples):
        before = time.monotonic() * 1000
        page = driver.execute_script('return performance.timeOrigin + performance.now()')
        after = time.monotonic() * 1000
        if best is None or after - before < best[0]:
            best = (after - before, page - (before + after) / 2)
    return best[1], best[0] / 2


RECORDER = """
window.kx7Drawn = [];
const record = (event) => {
  const drawn = performance.timeOrigin + performance.now();
  const entry = {terminal: event.detail.terminal, lines: event.detail.lines, drawn, shown: null};
  window.kx7Drawn.push(entry);
  requestAnimationFrame((frame) => { entry.shown = performance.timeOrigin + frame; });
};
for (const canvas of document.querySelectorAll('.tile canvas')) {
  canvas.addEventListener('kx7-drawn', record);
}
"""


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def latency(arguments):
    build = os.path.abspath(arguments.build)
    folder = kx7web.temporary_folder('kx7-browser-bench-')
    names = [f'line-{i + 1}' for i in range(arguments.terminals)]
    controllers = {}
    server = driver = None
    try:
        for name in names:
            controllers[name] = LoggedController(
                os.path.join(build, 'src/controller/kx7-controller'), folder, name, arguments.rate)
        server = kx7web.Server(os.path.join(build, 'src/server/kx7-server'), folder)
        server.write_config([{'name': name, 'device': controllers[name].link, 'rate': arguments.rate}
                             for name in names])
        server.start()
        wait_for('every terminal connected', lambda: all(
            terminal['connected'] for terminal in server.get_json('/api/v1/terminals')['terminals']), 30)
        driver = kx7web.start_browser()
        driver.get(server.base + '/')
        wait_for('every tile', lambda: driver.execute_script(
            'return document.querySelectorAll(".tile canvas").length') == len(names))
        driver.execute_script(RECORDER)
        started = time.monotonic() * 1000
        time.sleep(arguments.seconds)
        ended = time.monotonic() * 1000
        time.sleep(1)  # the last images of the time reach the page
        offset, error = page_clock_offset(driver)
        drawn = driver.execute_script('return window.kx7Drawn')
    finally:
        if driver:
            driver.quit()
        if server:
            server.stop()
        for controller in controllers.values():
            controller.stop()
        shutil.rmtree(folder, ignore_errors=True)

    to_draw, to_frame, unmatched = [], [], 0
    for name, controller in controllers.items():
        mine = [entry for entry in drawn if entry['terminal'] == name]
        for line_ms, text in controller.changes():
            if not started + 500 <= line_ms <= ended:
                continue
            match = next((entry for entry in mine
                          if ascii_text(''.join(entry['lines'])) == text
                          and entry['drawn'] - offset >= line_ms - 1), None)
            if match is None:
                unmatched += 1
                continue
            to_draw.append(match['drawn'] - offset - line_ms)
            if match['shown'] is not None:
                to_frame.append(match['shown'] - offset - line_ms)
    print(f'{arguments.terminals} terminals at {arguments.rate} baud, {arguments.seconds} s; '
          f'page clock to ours within {error:.2f} ms')
    for label, values in (('image on the line -> drawn on the canvas', to_draw),
                          ('image on the line -> animation frame showing it', to_frame)):
        if values:
            print(f'{label}: n={len(values)} median={statistics.median(values):.1f} ms '
                  f'p99={percentile(values, 0.99):.1f} ms max={max(values):.1f} ms '
                  f'over 20 ms: {sum(value > 20 for value in values)}')
    print(f'changes not seen on the page: {unmatched}')


def process_cpu_seconds(pid):
    with open(f'/proc/{pid}/stat') as file:
        fields = file.read().rsplit(')', 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf('SC_CLK_TCK')


def chromium_processes(root_pid):
    """{pid: command line} of the process tree under root_pid."""
    children = {}
    for entry in os.listdir('/proc'):
        if not entry.isdigit():
            continue
        try:
            with open(f'/proc/{entry}/stat') as file:
                parent = int(file.read().rsplit(')', 1)[1].split()[1])
            with open(f'/proc/{entry}/cmdline', 'rb') as file:
                command = file.read().replace(b'\0', b' ').decode(errors='replace')
        except OSError:
            continue
        children.setdefault(parent, []).append((int(entry), command))
    tree, queue = {}, [root_pid]
    while queue:
        for pid, command in children.get(queue.pop(), []):
            tree[pid] = command
            queue.append(pid)
    return tree


def wall_cpu(arguments):
    build = os.path.abspath(arguments.build)
    folder = kx7web.temporary_folder('kx7-browser-bench-')
    server = kx7web.Server(os.path.join(build, 'src/server/kx7-server'), folder)
    driver = None
    try:
        server.start(['--demo', str(arguments.terminals), '--listen', f'127.0.0.1:{server.port}'])
        wait_for('every terminal connected', lambda: sum(
            terminal['connected'] for terminal in server.get_json('/api/v1/terminals')['terminals'])
            == arguments.terminals, 60)
        driver = kx7web.start_browser(1920, 1080)
        driver.get(server.base + '/')
        wait_for('every tile drawn', lambda: driver.execute_script(
            'return [...document.querySelectorAll(".tile-status")]'
            '.filter((s) => s.textContent.includes("connected")).length') == arguments.terminals, 30)
        time.sleep(2)
        driver.execute_cdp_cmd('Performance.enable', {})
        processes = chromium_processes(driver.service.process.pid)
        renderers = [pid for pid, command in processes.items() if '--type=renderer' in command]

        def metrics():
            values = driver.execute_cdp_cmd('Performance.getMetrics', {})['metrics']
            return {entry['name']: entry['value'] for entry in values}

        def cpu(pids):
            total = 0.0
            for pid in pids:
                try:
                    total += process_cpu_seconds(pid)
                except OSError:
                    pass
            return total
        first, wall_before = metrics(), time.monotonic()
        renderer_before, all_before = cpu(renderers), cpu(processes)
        time.sleep(arguments.seconds)
        last, wall_after = metrics(), time.monotonic()
        renderer_after, all_after = cpu(renderers), cpu(processes)
        drawn = driver.execute_script(
            'return [...document.querySelectorAll(".tile-status")].length')
        if arguments.screenshot:
            driver.save_screenshot(arguments.screenshot)
    finally:
        if driver:
            driver.quit()
        server.stop()
        shutil.rmtree(folder, ignore_errors=True)
    elapsed = wall_after - wall_before
    busy = last['TaskDuration'] - first['TaskDuration']
    script = last['ScriptDuration'] - first['ScriptDuration']
    style = last['RecalcStyleDuration'] - first['RecalcStyleDuration']
    layout = last['LayoutDuration'] - first['LayoutDuration']
    print(f'wall of {drawn} terminals, 1920 x 1080, {arguments.seconds} s')
    print(f'page main thread busy (TaskDuration): {100 * busy / elapsed:.1f} % of a core '
          f'(scripts {100 * script / elapsed:.1f} %, style {100 * style / elapsed:.1f} %, '
          f'layout {100 * layout / elapsed:.1f} %)')
    print(f'renderer process CPU: {100 * (renderer_after - renderer_before) / elapsed:.1f} % of a core')
    print(f'all Chromium processes: {100 * (all_after - all_before) / elapsed:.1f} % of a core')


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument('what', choices=['latency', 'wall-cpu'])
    parser.add_argument('--build', default=os.path.join(ROOT, 'build-test', 'default'),
                        help='the build folder (default build-test/default)')
    parser.add_argument('--seconds', type=float, default=30)
    parser.add_argument('--terminals', type=int, default=None,
                        help='terminals (default 8 for latency, 64 for wall-cpu)')
    parser.add_argument('--rate', type=int, default=9600, help='line rate for latency')
    parser.add_argument('--screenshot', help='wall-cpu: save the wall here')
    arguments = parser.parse_args()
    if arguments.terminals is None:
        arguments.terminals = 8 if arguments.what == 'latency' else 64
    (latency if arguments.what == 'latency' else wall_cpu)(arguments)


if __name__ == '__main__':
    main()
