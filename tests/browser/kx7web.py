"""What the browser tests and the browser benchmark share: virtual
controllers on pseudo-terminals, a kx7-server with a generated configuration
on a free loopback port, a headless Chromium driven through chromium-driver,
and a PNG reader for comparing pictures pixel for pixel.

Runs with Debian's /usr/bin/python3 (python3-selenium). Everything listens on
127.0.0.1 only and is stopped again by the objects that started it.
"""

import base64
import json
import os
import signal
import socket
import struct
import subprocess
import tempfile
import time
import urllib.error
import urllib.request
import zlib

CHROMIUM = '/usr/bin/chromium'
CHROMEDRIVER = '/usr/bin/chromedriver'


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(('127.0.0.1', 0))
        return probe.getsockname()[1]


def wait_for(what, condition, timeout=10.0, interval=0.05):
    """condition()'s first true value within `timeout` seconds; fails with
    `what` (and the last value seen) when there is none."""
    deadline = time.monotonic() + timeout
    value = None
    while True:
        try:
            value = condition()
        except AssertionError:
            raise
        except Exception as error:  # a page between two states, a server restarting
            value = error
        else:
            if value:
                return value
        if time.monotonic() > deadline:
            raise AssertionError(f'{what}: not within {timeout} s (last: {value!r:.300})')
        time.sleep(interval)


# --- PNG -------------------------------------------------------------------


def read_png(data):
    """(width, height, rows): rows of (r, g, b) tuples, for 8-bit RGB or RGBA
    PNGs without interlacing, which is what the server writes."""
    if data[:8] != b'\x89PNG\r\n\x1a\n':
        raise ValueError('not a PNG')
    position = 8
    header = None
    compressed = b''
    while position < len(data):
        length, kind = struct.unpack('>I4s', data[position:position + 8])
        body = data[position + 8:position + 8 + length]
        position += 12 + length
        if kind == b'IHDR':
            header = struct.unpack('>IIBBBBB', body)
        elif kind == b'IDAT':
            compressed += body
        elif kind == b'IEND':
            break
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour not in (2, 6) or interlace != 0:
        raise ValueError(f'PNG kind not read here: depth {depth}, colour type {colour}')
    channels = 3 if colour == 2 else 4
    stride = width * channels
    raw = zlib.decompress(compressed)
    rows = []
    previous = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind = raw[start]
        line = bytearray(raw[start + 1:start + 1 + stride])
        for x in range(stride):
            left = line[x - channels] if x >= channels else 0
            up = previous[x]
            corner = previous[x - channels] if x >= channels else 0
            if kind == 1:
                line[x] = (line[x] + left) & 0xFF
            elif kind == 2:
                line[x] = (line[x] + up) & 0xFF
            elif kind == 3:
                line[x] = (line[x] + ((left + up) >> 1)) & 0xFF
            elif kind == 4:
                estimate = left + up - corner
                a, b, c = abs(estimate - left), abs(estimate - up), abs(estimate - corner)
                predictor = left if a <= b and a <= c else (up if b <= c else corner)
                line[x] = (line[x] + predictor) & 0xFF
        rows.append([tuple(line[x:x + 3]) for x in range(0, stride, channels)])
        previous = line
    return width, height, rows


def rgba_rows(width, height, rgba):
    """Rows of (r, g, b) from a canvas's RGBA bytes."""
    return [[tuple(rgba[(y * width + x) * 4:(y * width + x) * 4 + 3]) for x in range(width)]
            for y in range(height)]


def first_difference(expected, actual):
    """(x, y, expected, actual) of the first pixel that differs, or None."""
    if len(expected) != len(actual):
        return ('height', len(expected), len(actual))
    for y, (row_e, row_a) in enumerate(zip(expected, actual)):
        if len(row_e) != len(row_a):
            return ('width', len(row_e), len(row_a))
        for x, (pixel_e, pixel_a) in enumerate(zip(row_e, row_a)):
            if pixel_e != pixel_a:
                return (x, y, pixel_e, pixel_a)
    return None


# --- the programs ------------------------------------------------------------


class Controller:
    """One kx7-controller on a new pseudo-terminal, reachable at a stable
    link path, logging every frame to a file."""

    def __init__(self, program, folder, name, extra=()):
        self.link = os.path.join(folder, f'{name}.line')
        self.log_path = os.path.join(folder, f'{name}.log')
        self.process = subprocess.Popen(
            [program, '--link', self.link, '--log', self.log_path, *extra],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(f'the line of controller {name}', lambda: os.path.exists(self.link), 5)

    def log(self):
        try:
            with open(self.log_path, encoding='utf-8', errors='replace') as file:
                return file.read()
        except FileNotFoundError:
            return ''

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(5)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class Server:
    """kx7-server on a free loopback port with a configuration written here.
    The port stays the same across stop() and start(), as a restarted
    service's does."""

    def __init__(self, program, folder):
        self.program = program
        self.folder = folder
        self.port = free_port()
        self.config_path = os.path.join(folder, 'kx7-server.yaml')
        self.state_dir = os.path.join(folder, 'state')
        os.makedirs(self.state_dir, exist_ok=True)
        self.stderr_path = os.path.join(folder, 'server.err')
        self.process = None

    @property
    def base(self):
        return f'http://127.0.0.1:{self.port}'

    def add_token(self, holder, secret, terminals):
        """A token file of mode 0600; returns its configuration entry."""
        path = os.path.join(self.folder, f'{holder}.token')
        with open(os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600), 'w') as file:
            file.write(secret + '\n')
        return {'holder': holder, 'file': path, 'terminals': terminals}

    def write_config(self, terminals, tokens=()):
        config = {'listen': f'127.0.0.1:{self.port}', 'state-dir': self.state_dir,
                  'terminals': terminals}
        if tokens:
            config['tokens'] = list(tokens)
        # JSON is YAML: no YAML writer needed.
        with open(self.config_path + '.new', 'w') as file:
            json.dump(config, file, indent=1)
        os.replace(self.config_path + '.new', self.config_path)

    def start(self, arguments=None):
        arguments = arguments if arguments is not None else ['--config', self.config_path]
        self.stderr = open(self.stderr_path, 'ab')
        self.process = subprocess.Popen([self.program, *arguments], stdout=subprocess.DEVNULL,
                                        stderr=self.stderr)
        wait_for('kx7-server answering /healthz', self.healthy, 10)

    def healthy(self):
        if self.process.poll() is not None:
            raise AssertionError(f'kx7-server ended with status {self.process.returncode}: '
                                 f'{self.errors()[-2000:]}')
        try:
            with urllib.request.urlopen(self.base + '/healthz', timeout=1) as answer:
                return answer.status == 200
        except (urllib.error.URLError, ConnectionError, OSError):
            return False

    def errors(self):
        with open(self.stderr_path, encoding='utf-8', errors='replace') as file:
            return file.read()

    def reload(self):
        self.process.send_signal(signal.SIGHUP)

    def get(self, path):
        with urllib.request.urlopen(self.base + path, timeout=5) as answer:
            return answer.read()

    def get_json(self, path):
        return json.loads(self.get(path))

    def stop(self):
        """Ends the server with SIGTERM; its exit status (None: it had to be
        killed)."""
        if not self.process:
            return None
        status = self.process.poll()
        if status is None:
            self.process.terminate()
            try:
                status = self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                status = None
        self.stderr.close()
        return status

    def sanitizer_reports(self):
        """What a sanitizer build of the server said about itself."""
        return [line for line in self.errors().splitlines()
                if 'Sanitizer' in line or 'runtime error:' in line]


def start_browser(width=1280, height=900, downloads=None):
    """A headless Chromium of Debian's, driven through chromium-driver."""
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for argument in ('--headless=new', '--no-sandbox', '--disable-gpu',
                     '--disable-dev-shm-usage', f'--window-size={width},{height}',
                     '--no-first-run', '--disable-extensions', '--disable-background-networking',
                     '--disable-component-update', '--disable-sync'):
        options.add_argument(argument)
    options.set_capability('goog:loggingPrefs', {'browser': 'ALL'})
    if downloads:
        options.add_experimental_option('prefs', {'download.default_directory': downloads,
                                                  'download.prompt_for_download': False})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_script_timeout(30)
    if downloads:
        driver.execute_cdp_cmd('Browser.setDownloadBehavior',
                               {'behavior': 'allow', 'downloadPath': downloads})
    return driver


def canvas_rgba(driver, selector):
    """(width, height, rows of (r, g, b)) read back from a canvas of the page."""
    width, height, data = driver.execute_script(
        """
        const canvas = document.querySelector(arguments[0]);
        const context = canvas.getContext('2d');
        const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
        let text = '';
        for (let i = 0; i < pixels.length; i += 0x8000) {
          text += String.fromCharCode.apply(null, pixels.subarray(i, i + 0x8000));
        }
        return [canvas.width, canvas.height, btoa(text)];
        """, selector)
    return width, height, rgba_rows(width, height, base64.b64decode(data))


def temporary_folder(prefix):
    return tempfile.mkdtemp(prefix=prefix)
