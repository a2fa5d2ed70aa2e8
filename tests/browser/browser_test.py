#!/usr/bin/python3
"""The browser pages in a real headless Chromium against a real kx7-server
and virtual controllers on pseudo-terminals.

One server, three controllers (more for the reload) and one browser serve
all the cases, in order: the wall and its text, the tiles' dots against the
server's renderer, the lamps' blinking, the filter and the sizes, the terminal
page without and with a token (keys seen in the controller's frame log), the
PC keys, the refusals, copying and saving, a server restart and a reload of
the configuration. Screenshots of the wall and of a terminal page go to
$KX7_BROWSER_OUT.

Environment: KX7_SERVER and KX7_CONTROLLER (the programs), KX7_BROWSER_OUT
(the output folder). Run by ctest (label browser) with /usr/bin/python3.
"""

import os
import re
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import kx7web  # noqa: E402
from kx7web import wait_for  # noqa: E402

from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402
from selenium.webdriver.support.select import Select  # noqa: E402

ALICE = 'alice-7f3c9a1e5b2d4086'  # may press keys on line-1 and line-2
BOB = 'bob-0d4e6a8c2f1b3957'  # may press keys on line-3 only

# The terminal core's key codes as a key write carries them.
KEY_CODES = {'LEFT': 1, 'UP': 2, 'DOWN': 3, 'RIGHT': 4, 'ESC': 5, 'OK': 6, 'DEL': 7, 'ALT': 8,
             'ALT+DEL': 9, 'ESC+ALT': 10}
KEY_WRITE = re.compile(r'terminal->controller 45 08 (?:[0-9A-F]{2} ){5}([0-9A-F]{2}) .*cmd=15 ')


def keys_written(controller):
    """The key codes the controller received, in order."""
    return [int(code, 16) for code in KEY_WRITE.findall(controller.log())]


class BrowserPages(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        cls.out = os.environ.get('KX7_BROWSER_OUT') or kx7web.temporary_folder('kx7-browser-out-')
        os.makedirs(cls.out, exist_ok=True)
        cls.folder = kx7web.temporary_folder('kx7-browser-')
        cls.downloads = os.path.join(cls.folder, 'downloads')
        os.makedirs(cls.downloads)
        controller = os.environ['KX7_CONTROLLER']
        cls.controllers = {
            name: kx7web.Controller(controller, cls.folder, name)
            for name in ('line-1', 'line-2', 'line-3')
        }
        cls.server = kx7web.Server(os.environ['KX7_SERVER'], cls.folder)
        cls.tokens = [cls.server.add_token('alice', ALICE, ['line-1', 'line-2']),
                      cls.server.add_token('bob', BOB, ['line-3'])]
        cls.write_config(['line-1', 'line-2', 'line-3'])
        cls.server.start()
        cls.driver = kx7web.start_browser(downloads=cls.downloads)
        cls.wait_connected(['line-1', 'line-2', 'line-3'])

    @classmethod
    def tearDownClass(cls):
        for close in (lambda: cls.driver.quit(), cls.server.stop,
                      *(controller.stop for controller in cls.controllers.values())):
            try:
                close()
            except Exception:
                pass
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def write_config(cls, names):
        cls.server.write_config(
            [{'name': name, 'device': cls.controllers[name].link} for name in names], cls.tokens)

    @classmethod
    def wait_connected(cls, names):
        def connected():
            terminals = cls.server.get_json('/api/v1/terminals')['terminals']
            states = {terminal['name']: terminal['connected'] for terminal in terminals}
            return all(states.get(name) for name in names)
        wait_for(f'{names} connected', connected, 20)

    # --- helpers ----------------------------------------------------------

    def open(self, path):
        self.driver.get(self.server.base + path)

    def script(self, text, *arguments):
        return self.driver.execute_script(text, *arguments)

    def tile_names(self):
        return self.script(
            "return [...document.querySelectorAll('.tile:not([hidden])')]"
            ".map((tile) => tile.dataset.terminal)")

    def tile_part(self, name, selector=''):
        return self.driver.find_element(
            By.CSS_SELECTOR, f'.tile[data-terminal="{name}"] {selector}'.strip())

    def choose(self, field, value):
        Select(self.driver.find_element(By.ID, field)).select_by_value(value)

    def api_lines(self, name):
        return self.server.get_json(f'/api/v1/terminals/{name}')['lines']

    def wait_display(self, what, condition, timeout=8):
        """Waits until condition(lines) holds for the terminal page's display."""
        try:
            return wait_for(what, lambda: condition(self.page_lines()), timeout)
        except AssertionError as failure:
            name = self.driver.current_url.rsplit('/', 1)[-1]
            status = self.driver.find_element(By.ID, 'status').text
            keys = keys_written(self.controllers[name])[-8:] if name in self.controllers else []
            raise AssertionError(f'{failure}; the page shows {self.page_lines()}, the server '
                                 f'{self.api_lines(name)}, status {status!r}, the last keys at '
                                 f'the controller {keys}')

    def page_lines(self):
        return self.script("return document.getElementById('display-text').textContent").split('\n')

    def click_key(self, legend, hold_seconds=0.1):
        """Presses a key of the panel with the pointer where the window has it."""
        rect = self.layout_key(legend)['rect']
        panel = self.driver.find_element(By.ID, 'panel')
        zoom = float(panel.get_attribute('data-zoom'))
        size = panel.size
        x = (rect[0] + rect[2]) / 2 * zoom - size['width'] / 2
        y = (rect[1] + rect[3]) / 2 * zoom - size['height'] / 2
        ActionChains(self.driver).move_to_element_with_offset(panel, int(x), int(y)) \
            .click_and_hold().pause(hold_seconds).release().perform()

    def layout_key(self, legend):
        layout = self.server.get_json('/static/panel-layout.json')
        return next(key for key in layout['keys'] if key['legend'] == legend)

    def message(self):
        return self.driver.find_element(By.ID, 'message').text

    def use_token(self, token):
        field = self.driver.find_element(By.ID, 'token')
        field.clear()
        field.send_keys(token + Keys.ENTER)

    def keys_on(self):
        """This tab holds alice's token (entered now if it does not)."""
        access = lambda: self.driver.find_element(By.ID, 'access').text  # noqa: E731
        wait_for('the token checked', lambda: access() != 'Checking the token...', 5)
        if access() != 'Keys on (alice)':
            self.use_token(ALICE)
        wait_for('keys on', lambda: access() == 'Keys on (alice)')

    def press_keys(self, *keys):
        self.driver.find_element(By.TAG_NAME, 'body').send_keys(*keys)

    def same_picture(self, selector, fetch_expected, timeout=6):
        """Reads the canvas back and compares it with the picture
        fetch_expected() gives, until they are equal: the display changes
        once a second, so a read can fall between two images, but a canvas
        drawn wrongly never equals the renderer's picture."""
        last = None

        def equal():
            nonlocal last
            width, height, actual = kx7web.canvas_rgba(self.driver, selector)
            expected = fetch_expected()
            last = kx7web.first_difference(expected, actual)
            return last is None
        try:
            wait_for(f'{selector} equal to the renderer', equal, timeout, 0.1)
        except AssertionError:
            self.fail(f'{selector} never equalled the renderer; first difference {last}')

    def server_picture(self, name, scale):
        return kx7web.read_png(
            self.server.get(f'/api/v1/terminals/{name}/display.png?scale={scale}'))[2]

    # --- the wall ---------------------------------------------------------

    def test_10_wall_shows_every_terminal_and_its_text(self):
        self.open('/')
        wait_for('three tiles', lambda: self.tile_names() == ['line-1', 'line-2', 'line-3'])
        for name in ('line-1', 'line-2', 'line-3'):
            wait_for(f'{name} connected on its tile',
                     lambda: 'connected' in self.tile_part(name, '.tile-status').text)
            # The tile's text is the server's text of the display.
            wait_for(f'{name} tile text',
                     lambda: self.tile_part(name, 'canvas').get_attribute('aria-label')
                     == f'display of {name}: ' + ' / '.join(self.api_lines(name)))
            self.assertEqual(self.tile_part(name, '.tile-name').text, name)
            self.assertEqual(self.tile_part(name).get_attribute('href'),
                             f'{self.server.base}/t/{name}')
        self.assertIn('PROCESS', self.tile_part('line-1', 'canvas').get_attribute('aria-label'))

    def test_20_tile_canvas_is_the_renderers_dots(self):
        self.open('/')
        wait_for('tiles', lambda: len(self.tile_names()) == 3)
        selector = '.tile[data-terminal="line-2"] canvas'
        try:
            for scale in (1, 2, 3):
                self.choose('size', str(scale))
                wait_for(f'{scale}x tiles', lambda: self.script(
                    f"return document.querySelector('{selector}').width") == 258 * scale)
                self.same_picture(selector, lambda: self.server_picture('line-2', scale))
            self.choose('size', '1')
            # A screen of device pixel ratio 2 draws 1x tiles with 2 x 2 device
            # pixels per window pixel: the renderer's 2x picture.
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                'width': 1280, 'height': 900, 'deviceScaleFactor': 2, 'mobile': False})
            wait_for('2x backing store', lambda: self.script(
                f"return document.querySelector('{selector}').width") == 516)
            self.same_picture(selector, lambda: self.server_picture('line-2', 2))
            # Each canvas pixel is one device pixel: no scaling by the browser.
            self.assertEqual(self.script(
                f"const c = document.querySelector('{selector}');"
                "return c.getBoundingClientRect().width * devicePixelRatio"), 516)
            # At 1.5 the dot pitch is 3 device pixels and the last dot 6.
            self.driver.execute_cdp_cmd('Emulation.setDeviceMetricsOverride', {
                'width': 1280, 'height': 900, 'deviceScaleFactor': 1.5, 'mobile': False})
            wait_for('1.5x backing store', lambda: self.script(
                f"return document.querySelector('{selector}').width") == 387)

            def dots_at_three_pixels():
                one = self.server_picture('line-2', 1)
                return [[one[2 * min(y // 3, 63)][2 * min(x // 3, 127)] for x in range(387)]
                        for y in range(195)]
            self.same_picture(selector, dots_at_three_pixels)
        finally:
            self.driver.execute_cdp_cmd('Emulation.clearDeviceMetricsOverride', {})
            self.choose('size', 'fit')

    def test_30_lamps_blink(self):
        self.open('/')
        wait_for('tiles', lambda: len(self.tile_names()) == 3)
        # The demo blinks the green lamp while its process runs: two ticks of
        # 250 ms lit, two dark. Sampled in the page for 3 s.
        samples = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const tile = document.querySelector('.tile[data-terminal="line-1"]');
            const lamp = (colour) => tile.querySelector(`.lamp[data-lamp="${colour}"]`);
            const samples = [];
            const start = performance.now();
            const timer = setInterval(() => {
              samples.push([performance.now() - start,
                            lamp('green').classList.contains('lit'), lamp('green').dataset.mode,
                            lamp('red').classList.contains('lit'), lamp('red').dataset.mode]);
              if (performance.now() - start > 3000) { clearInterval(timer); done(samples); }
            }, 20);
        """)
        self.assertTrue(all(sample[2] == 'blink' for sample in samples), samples[:3])
        changes = [samples[i][0] for i in range(1, len(samples))
                   if samples[i][1] != samples[i - 1][1]]
        self.assertGreaterEqual(len(changes), 4, 'the green lamp did not blink')
        for earlier, later in zip(changes, changes[1:]):
            self.assertTrue(250 <= later - earlier <= 800, f'a lit or dark span of {later - earlier} ms')
        # The red lamp shows its own mode: dark while off, lit while on.
        for _, _, _, red_lit, red_mode in samples:
            if red_mode == 'off':
                self.assertFalse(red_lit)
            if red_mode == 'on':
                self.assertTrue(red_lit)
        self.assertEqual(self.tile_part('line-1', '.lamp[data-lamp="green"]').get_attribute('title'),
                         'green lamp: blinking')

    def test_38_stale_data_turns_the_tile_red(self):
        self.open('/')
        wait_for('tiles', lambda: len(self.tile_names()) == 3)
        status = self.tile_part('line-3', '.tile-status')
        controller = self.controllers['line-3'].process
        # A controller that stops answering: after 2 s without a reply the
        # display shows the last image received, and the tile says so in red.
        controller.send_signal(signal.SIGSTOP)
        try:
            wait_for('stale on the tile', lambda: 'STALE DATA' in status.text, 8)
            self.assertEqual(status.value_of_css_property('background-color'), 'rgba(198, 40, 40, 1)')
            self.assertIn('stale', self.tile_part('line-3').get_attribute('class'))
            self.assertEqual(self.tile_part('line-1', '.tile-status').value_of_css_property(
                'background-color'), 'rgba(0, 0, 0, 0)')
        finally:
            controller.send_signal(signal.SIGCONT)
        wait_for('connected again', lambda: 'connected' in status.text, 20)
        self.assertNotIn('stale', self.tile_part('line-3').get_attribute('class'))

    def test_35_filter_and_size(self):
        self.open('/?filter=line-2')
        wait_for('the filtered wall', lambda: self.tile_names() == ['line-2'])
        self.assertEqual(self.driver.find_element(By.ID, 'filter').get_attribute('value'), 'line-2')
        self.assertEqual(self.driver.find_element(By.ID, 'count').text, '1 of 3 shown')
        field = self.driver.find_element(By.ID, 'filter')
        field.clear()
        field.send_keys('LINE')
        wait_for('every tile again', lambda: len(self.tile_names()) == 3)
        field.send_keys('-9')
        wait_for('no tile', lambda: self.tile_names() == [])
        self.assertIn('No terminal name contains', self.driver.find_element(By.ID, 'empty').text)
        field.clear()
        field.send_keys(Keys.BACK_SPACE)
        # The size is kept for the next visit.
        self.choose('size', '2')
        self.open('/')
        wait_for('2x tiles after a reload', lambda: self.script(
            "return document.querySelector('.tile canvas').width") == 516)
        self.choose('size', 'fit')

    # --- one terminal -----------------------------------------------------

    def test_40_terminal_page_without_token_refuses_keys(self):
        self.open('/t/line-1')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        self.assertEqual(self.driver.find_element(By.ID, 'access').text, 'View only')
        before = keys_written(self.controllers['line-1'])
        self.click_key('OK')
        wait_for('the refusal', lambda: 'View only: enter a token' in self.message())
        self.press_keys(Keys.ARROW_RIGHT)
        time.sleep(1.0)  # a key would reach the controller within a few polls
        self.assertEqual(keys_written(self.controllers['line-1']), before)
        self.assertIn('PROCESS', self.page_lines()[0])

    def test_45_unknown_terminal_page_says_so(self):
        self.open('/t/no-such-line')
        wait_for('the answer', lambda: 'has no terminal named no-such-line'
                 in self.driver.find_element(By.ID, 'status').text)

    def test_50_token_keys_reach_the_controller(self):
        self.open('/t/line-1')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        self.use_token(ALICE)
        wait_for('keys on', lambda: self.driver.find_element(By.ID, 'access').text == 'Keys on (alice)')
        # Kept for this tab only: in sessionStorage, never in a cookie or the address.
        self.assertEqual(self.script("return sessionStorage.getItem('kx7.token')"), ALICE)
        self.assertEqual(self.driver.get_cookies(), [])
        self.assertNotIn(ALICE, self.driver.current_url)
        controller = self.controllers['line-1']
        before = len(keys_written(controller))
        # LEFT turns from the first page to the last, which shows the last key.
        self.press_keys(Keys.ARROW_LEFT)
        self.wait_display('the LINK page', lambda lines: 'LINK' in lines[0])
        self.click_key('OK')
        wait_for('OK at the controller',
                 lambda: keys_written(controller)[before:] == [KEY_CODES['LEFT'], KEY_CODES['OK']]
                 or (keys_written(controller)[before:], self.message()))
        self.wait_display('the key on the LINK page', lambda lines: lines[2].startswith('Key OK'))
        # The status bar's three lines, as the server words them.
        wait_for('the status bar', lambda: self.driver.find_element(By.ID, 'status').text.split('\n')
                 == self.server.get_json('/api/v1/terminals/line-1')['status_lines'])
        self.assertIn('tone-good', self.driver.find_element(By.ID, 'status').get_attribute('class'))
        self.driver.save_screenshot(os.path.join(self.out, 'terminal.png'))
        # A key held with the pointer is held at the terminal: it repeats.
        before = len(keys_written(controller))
        self.click_key('OK', hold_seconds=2.0)
        time.sleep(0.5)
        held = keys_written(controller)[before:]
        self.assertGreaterEqual(len(held), 2, f'a held key gave {held}')
        self.assertEqual(set(held), {KEY_CODES['OK']})
        # A reload of the page keeps the token of this tab.
        self.driver.refresh()
        wait_for('keys on after a reload',
                 lambda: self.driver.find_element(By.ID, 'access').text == 'Keys on (alice)')

    def test_55_pressed_key_shows_its_picture(self):
        self.open('/t/line-1')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        key = self.layout_key('OK')
        pixel = ("const art = document.getElementById('panel-art');"
                 "const zoom = Number(document.getElementById('panel').dataset.zoom);"
                 "return Array.from(art.getContext('2d').getImageData("
                 f"Math.round({(key['rect'][0] + key['rect'][2]) // 2} * zoom * devicePixelRatio),"
                 f"Math.round({(key['rect'][1] + key['rect'][3]) // 2 + 8} * zoom * devicePixelRatio),"
                 "1, 1).data)")
        unpressed = self.script(pixel)
        panel = self.driver.find_element(By.ID, 'panel')
        zoom = float(panel.get_attribute('data-zoom'))
        rect = key['rect']
        chain = ActionChains(self.driver).move_to_element_with_offset(
            panel, int((rect[0] + rect[2]) / 2 * zoom - panel.size['width'] / 2),
            int((rect[1] + rect[3]) / 2 * zoom - panel.size['height'] / 2))
        chain.click_and_hold().perform()
        try:
            wait_for('the pressed picture', lambda: self.script(pixel) != unpressed, 2)
        finally:
            ActionChains(self.driver).release().perform()
        wait_for('the unpressed picture again', lambda: self.script(pixel) == unpressed, 2)

    def test_58_an_unchanged_display_is_not_drawn_again(self):
        self.open('/t/line-2')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        self.keys_on()
        # The CHARSETS page stands still; the lamps go on blinking.
        for _ in range(4):
            if 'CHARSETS' in self.page_lines()[0]:
                break
            self.press_keys(Keys.ARROW_RIGHT)
            time.sleep(0.6)
        self.wait_display('the CHARSETS page', lambda lines: 'CHARSETS' in lines[0])
        self.assertEqual(self.page_lines()[1:], self.api_lines('line-2')[1:])
        self.assertEqual(self.page_lines()[3], 'Давление: норма ')
        time.sleep(0.5)
        counts = self.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            const lamp = document.getElementById('lamp-green');
            let draws = 0, lampChanges = 0, lit = lamp.classList.contains('lit');
            document.getElementById('display').addEventListener('kx7-drawn', () => ++draws);
            const timer = setInterval(() => {
              if (lamp.classList.contains('lit') !== lit) { lit = !lit; ++lampChanges; }
            }, 20);
            setTimeout(() => { clearInterval(timer); done([draws, lampChanges]); }, 2500);
        """)
        self.assertGreaterEqual(counts[1], 3, 'no states arrived (the lamp did not blink)')
        self.assertEqual(counts[0], 0, 'the display was drawn again without a change')

    def test_60_keyboard_keys_and_pairs(self):
        self.open('/t/line-1')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        self.keys_on()
        controller = self.controllers['line-1']
        cases = [  # what is typed, the key codes the controller gets
            ((Keys.ARROW_RIGHT,), ['RIGHT']),
            ((Keys.NUMPAD6,), ['RIGHT']),
            ((Keys.END,), ['ESC']),
            ((Keys.PAGE_UP,), ['ALT']),
            ((Keys.ESCAPE,), ['ESC']),
        ]
        for typed, expected in cases:
            before = len(keys_written(controller))
            self.press_keys(*typed)
            expected_codes = [KEY_CODES[k] for k in expected]
            wait_for(f'{expected} at the controller',
                     lambda: keys_written(controller)[before:] == expected_codes
                     or (keys_written(controller)[before:], self.message(), self.page_lines()))
            time.sleep(0.3)  # one key a tick reaches the controller
        # The pairs: a DEL-group key held with an ALT-group key is "&".
        for held, second, pair in ((Keys.HOME, Keys.PAGE_UP, 'ALT+DEL'),
                                   (Keys.PAGE_UP, Keys.END, 'ESC+ALT')):
            before = len(keys_written(controller))
            self.script("document.getElementById('panel').focus()")
            ActionChains(self.driver).key_down(held).pause(0.4).key_down(second).pause(0.8) \
                .key_up(second).key_up(held).perform()
            wait_for(f'{pair} at the controller',
                     lambda: KEY_CODES[pair] in keys_written(controller)[before:])
            time.sleep(0.3)
        # ALT+DEL cleared the demo's counter; ESC+ALT lit both lamps (lamp test).
        self.press_keys(Keys.ESCAPE)
        self.wait_display('the counter cleared', lambda lines: re.match(r'Count 00000[0-9]', lines[3]))

    def test_65_refused_keys_say_why(self):
        self.open('/t/line-1')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        # Too fast: 40 keys at once are over the server's 20 a second.
        self.script("""
            for (let i = 0; i < 40; ++i) {
              document.dispatchEvent(new KeyboardEvent('keydown', {key: 'ArrowUp', code: 'ArrowUp'}));
              document.dispatchEvent(new KeyboardEvent('keyup', {key: 'ArrowUp', code: 'ArrowUp'}));
            }""")
        wait_for('too fast', lambda: self.message().startswith('Too fast'))
        time.sleep(1.2)
        # A token that may press keys elsewhere only.
        self.use_token(BOB)
        wait_for('not here', lambda: 'may not press keys here'
                 in self.driver.find_element(By.ID, 'access').text)
        self.click_key('OK')
        wait_for('not allowed', lambda: self.message() == 'This token may not press keys on this terminal.')
        # A wrong token: refused, and not kept.
        self.use_token('not-a-token-of-this-server')
        wait_for('token wrong', lambda: 'token not accepted' in self.driver.find_element(By.ID, 'access').text)
        self.assertIn('not accepted', self.message())
        self.assertIsNone(self.script("return sessionStorage.getItem('kx7.token')"))
        self.use_token(ALICE)
        wait_for('keys on', lambda: self.driver.find_element(By.ID, 'access').text == 'Keys on (alice)')
        # Forgetting the token makes the tab a viewer again.
        self.driver.find_element(By.ID, 'token-forget').click()
        wait_for('view only again', lambda: self.driver.find_element(By.ID, 'access').text == 'View only')
        self.assertIsNone(self.script("return sessionStorage.getItem('kx7.token')"))
        self.click_key('OK')
        wait_for('the refusal', lambda: 'View only: enter a token' in self.message())

    def test_70_copy_text_save_image_and_screen_reader_text(self):
        self.open('/t/line-1')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        self.choose('zoom', '1')  # 100 %
        wait_for('zoom 100 %', lambda: self.driver.find_element(By.ID, 'panel').get_attribute('data-zoom') == '1')
        # The four lines for screen readers, announced as they change.
        live = self.driver.find_element(By.ID, 'display-text')
        self.assertEqual(live.get_attribute('aria-live'), 'polite')
        wait_for('screen-reader text', lambda: self.page_lines() == self.api_lines('line-1'))
        self.driver.execute_cdp_cmd('Browser.grantPermissions', {
            'origin': self.server.base,
            'permissions': ['clipboardReadWrite', 'clipboardSanitizedWrite']})

        def copied_matches():
            shown = '\n'.join(self.page_lines())
            self.driver.find_element(By.ID, 'copy-text').click()
            clipboard = self.driver.execute_async_script(
                "navigator.clipboard.readText().then(arguments[0], (e) => arguments[0]('! ' + e))")
            return clipboard == shown and len(clipboard.split('\n')) == 4
        wait_for('the copied text', copied_matches, 6, 0.2)

        saved = os.path.join(self.downloads, 'line-1-display.png')

        def saved_matches():
            if os.path.exists(saved):
                os.remove(saved)
            _, _, shown = kx7web.canvas_rgba(self.driver, '#display')
            self.driver.find_element(By.ID, 'save-image').click()
            wait_for('the saved picture', lambda: os.path.exists(saved) and os.path.getsize(saved) > 0, 5)
            with open(saved, 'rb') as file:
                width, height, rows = kx7web.read_png(file.read())
            self.assertEqual((width, height), (258, 130))
            return rows == shown
        wait_for('the saved picture equal to the display', saved_matches, 8, 0.2)
        self.choose('zoom', 'fit')

    def test_75_panel_display_is_the_renderers_dots_at_every_zoom(self):
        self.open('/t/line-2')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        try:
            for scale, choice in ((2, '2'), (3, '3'), (1, '1')):
                self.choose('zoom', choice)
                wait_for(f'zoom {scale}', lambda: self.script(
                    "return document.getElementById('display').width") == 258 * scale)
                self.same_picture('#display', lambda: self.server_picture('line-2', scale))
        finally:
            self.choose('zoom', 'fit')

    # --- recovery ---------------------------------------------------------

    def test_80_pages_recover_after_a_server_restart(self):
        # A terminal page with a token in a second tab, the wall in the first.
        wall_tab = self.driver.current_window_handle
        self.driver.switch_to.new_window('tab')
        terminal_tab = self.driver.current_window_handle
        self.open('/t/line-1')
        self.wait_display('the display', lambda lines: len(lines) == 4)
        self.keys_on()
        self.script('window.kx7NotReloaded = true')
        self.driver.switch_to.window(wall_tab)
        self.open('/')
        wait_for('tiles', lambda: len(self.tile_names()) == 3)
        self.script('window.kx7NotReloaded = true')
        # SIGTERM ends the server cleanly, with pages connected to it.
        self.assertEqual(self.server.stop(), 0, self.server.errors()[-2000:])
        for tab in (wall_tab, terminal_tab):
            self.driver.switch_to.window(tab)
            connection = self.driver.find_element(By.ID, 'connection')
            wait_for('the page says it waits', lambda: 'Reconnecting' in connection.text, 5)
            self.assertIn('Connection to the server lost', connection.text)
        self.server.start()
        # The terminal page is back, with its token given again.
        wait_for('the banner gone', lambda: not connection.is_displayed(), 15)
        self.assertTrue(self.script('return window.kx7NotReloaded === true'))
        wait_for('keys on again', lambda: self.driver.find_element(By.ID, 'access').text
                 == 'Keys on (alice)', 10)
        self.wait_display('the display again', lambda lines: lines == self.api_lines('line-1'), 15)
        self.driver.close()
        self.driver.switch_to.window(wall_tab)
        connection = self.driver.find_element(By.ID, 'connection')
        wait_for('the banner gone', lambda: not connection.is_displayed(), 15)
        self.assertTrue(self.script('return window.kx7NotReloaded === true'))
        for name in ('line-1', 'line-2', 'line-3'):
            wait_for(f'{name} live again', lambda: 'connected' in self.tile_part(name, '.tile-status').text, 20)
            wait_for(f'{name} text again',
                     lambda: self.tile_part(name, 'canvas').get_attribute('aria-label')
                     == f'display of {name}: ' + ' / '.join(self.api_lines(name)), 10)

    def test_90_a_reload_of_the_configuration_adds_and_removes_tiles(self):
        self.open('/')
        wait_for('tiles', lambda: len(self.tile_names()) == 3)
        self.script('window.kx7NotReloaded = true')
        self.controllers['line-4'] = kx7web.Controller(os.environ['KX7_CONTROLLER'], self.folder,
                                                       'line-4')
        self.write_config(['line-1', 'line-2', 'line-3', 'line-4'])
        self.server.reload()
        wait_for('the new tile', lambda: self.tile_names() == ['line-1', 'line-2', 'line-3', 'line-4'], 10)
        wait_for('line-4 connected', lambda: 'connected' in self.tile_part('line-4', '.tile-status').text, 20)
        self.assertEqual(self.driver.find_element(By.ID, 'count').text, '4 terminals')
        self.driver.save_screenshot(os.path.join(self.out, 'wall.png'))
        self.write_config(['line-1', 'line-3', 'line-4'])
        self.server.reload()
        wait_for('the tile gone', lambda: self.tile_names() == ['line-1', 'line-3', 'line-4'], 10)
        self.assertTrue(self.script('return window.kx7NotReloaded === true'))

    def test_99_no_script_or_server_errors(self):
        errors = [entry['message'] for entry in self.driver.get_log('browser')
                  if entry['level'] == 'SEVERE' and 'Uncaught' in entry['message']]
        self.assertEqual(errors, [])
        self.assertEqual(self.server.sanitizer_reports(), [])


if __name__ == '__main__':
    unittest.main(verbosity=2)
