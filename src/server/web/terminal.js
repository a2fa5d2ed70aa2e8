// One terminal: its whole front panel as the desktop program draws it, the
// status bar's three lines, the lamps, and its keys for whoever holds a token.
//
// The panel is the program's own pictures, composed as its window composes
// them (frame, keypad, keys; a pressed key's picture while it is held) at the
// zoom that fits, drawn from the picture set that matches the device scale
// (1x, 2x or 3x; otherwise the next larger one scaled down smoothly). The
// display is drawn from the server's dots, one device pixel each in exactly
// one dot's colour. Without a token the page is a viewer; a token entered
// here is kept for this browser tab only (sessionStorage), sent as the
// socket's first message and never put in an address or a cookie.

import { DotCanvas, displayPicture, watchDevicePixelRatio } from '/static/dots.js';
import { KeyPairs, terminalKeyFor } from '/static/keys.js';
import { LiveSocket } from '/static/live.js';
import { refusalText, toneOf, waitingText } from '/static/words.js';

const TOKEN_KEY = 'kx7.token';
const ZOOM_KEY = 'kx7.terminal.zoom';
const ZOOMS = ['fit', '1', '2', '3'];
const KEY_REPEAT_MS = 250;  // one tick: a held PC key repeats no faster than the window takes it
const MESSAGE_MS = 6000;

const element = (id) => document.getElementById(id);
const panel = element('panel');
const panelRoom = element('panel-room');
const art = element('panel-art');
const glass = element('glass');
const displayCanvas = new DotCanvas(element('display'));
const lampElements = { red: element('lamp-red'), green: element('lamp-green') };
const statusBox = element('status');
const statusLines = [element('status-port'), element('status-state'), element('status-traffic')];
const messageBox = element('message');
const accessMark = element('access');
const tokenForm = element('token-form');
const tokenField = element('token');
const forgetButton = element('token-forget');
const zoomField = element('zoom');
const displayText = element('display-text');
const connection = element('connection');

const name = terminalName();
let layout = null;
let state = null;
let zoom = 1;  // CSS pixels per window pixel
let pressedKey = -1;  // index into layout.keys of the key held with the pointer
let pressingPointer = null;
let lastKeySent = 0;
let heldPair = null;  // the key pair pressed with the PC keys, held at the terminal
let messageTimer = 0;
let messageIsRefusal = false;
let shownText = '';
let checkedName = false;
let unknownName = false;  // the server said it has no terminal of this name
const pictures = new Map();  // "NAME@set" -> HTMLImageElement
const pairs = new KeyPairs();

function terminalName() {
  const match = /^\/t\/([^/]+)$/.exec(location.pathname);
  if (!match) return '';
  let decoded = '';
  try {
    decoded = decodeURIComponent(match[1]);
  } catch {
    return '';
  }
  return /^[A-Za-z0-9_-]+$/.test(decoded) ? decoded : '';
}

// --- the panel ---------------------------------------------------------------

function deviceScale() {
  return zoom * (window.devicePixelRatio || 1);
}

// The picture set drawn at device scale `scale`: the exact one where there is
// one, else the next larger (scaled down), the largest above 3.
function pictureSet(scale) {
  if (scale <= 1) return 1;
  return Math.min(3, Math.ceil(scale - 1e-9));
}

function picture(pictureName, set) {
  const key = `${pictureName}@${set}`;
  let image = pictures.get(key);
  if (!image) {
    image = new Image();
    image.decoding = 'async';
    image.addEventListener('load', () => drawArt());
    image.addEventListener('error', () =>
      showMessage(`The panel picture ${pictureName} is missing from the server; the keys still work.`),
    );
    image.src = `/static/panel/${pictureName}${set === 1 ? '' : `@${set}x`}.png`;
    pictures.set(key, image);
  }
  return image;
}

// Window pixels to device pixels of the panel's canvases.
const px = (value) => Math.round(value * deviceScale());
// Window pixels to CSS pixels that land on whole device pixels.
const css = (value) => `${px(value) / (window.devicePixelRatio || 1)}px`;

function drawArt() {
  if (!layout) return;
  const scale = deviceScale();
  const set = pictureSet(scale);
  const context = art.getContext('2d', { alpha: false });
  context.fillStyle = layout.client.background;
  context.fillRect(0, 0, art.width, art.height);
  context.imageSmoothingEnabled = scale !== set;
  context.imageSmoothingQuality = 'high';
  const draw = (pictureName, [x, y]) => {
    const size = layout.pictures[pictureName];
    const image = picture(pictureName, set);
    if (!size || !image.complete || image.naturalWidth === 0) return;
    context.drawImage(image, px(x), px(y), px(x + size[0]) - px(x), px(y + size[1]) - px(y));
  };
  for (const { picture: pictureName, at } of layout.unpressed) draw(pictureName, at);
  if (pressedKey >= 0) draw(layout.keys[pressedKey].picture_on, layout.keys[pressedKey].at);
}

function placePanel() {
  if (!layout) return;
  // Every picture of the set now, so that a key's pressed picture is there
  // the moment it is pressed.
  const set = pictureSet(deviceScale());
  for (const pictureName of Object.keys(layout.pictures)) picture(pictureName, set);
  const { width, height } = layout.client;
  art.width = px(width);
  art.height = px(height);
  art.style.width = css(width);
  art.style.height = css(height);
  panel.style.width = css(width);
  panel.style.height = css(height);
  const [x, y] = layout.display.at;
  const margin = layout.display.glass_margin;
  const right = x + layout.display.width + margin;
  const bottom = y + layout.display.height + margin;
  glass.style.left = css(x - margin);
  glass.style.top = css(y - margin);
  glass.style.width = `${(px(right) - px(x - margin)) / (window.devicePixelRatio || 1)}px`;
  glass.style.height = `${(px(bottom) - px(y - margin)) / (window.devicePixelRatio || 1)}px`;
  const inner = displayCanvas.canvas.style;
  inner.left = `${(px(x) - px(x - margin)) / (window.devicePixelRatio || 1)}px`;
  inner.top = inner.left;
  for (const colour of ['red', 'green']) {
    const [left, top, lampRight, lampBottom] = layout.lamps[colour].rect;
    const lamp = lampElements[colour].style;
    lamp.left = css(left);
    lamp.top = css(top);
    lamp.width = `${(px(lampRight) - px(left)) / (window.devicePixelRatio || 1)}px`;
    lamp.height = `${(px(lampBottom) - px(top)) / (window.devicePixelRatio || 1)}px`;
  }
  drawArt();
  drawDisplay();
}

// The zoom that fits: the largest whole zoom up to 300 % at which the panel
// fits the room beside the page's other parts; on a smaller screen the
// largest that fits, a multiple of half a device pixel per window pixel.
function fitZoom() {
  const { width, height } = layout.client;
  const ratio = window.devicePixelRatio || 1;
  const below = statusBox.offsetHeight + messageBox.offsetHeight + 80;
  const roomWidth = Math.max(100, panelRoom.clientWidth);
  const roomHeight = Math.max(150, window.innerHeight - panelRoom.getBoundingClientRect().top - below);
  const fits = Math.min(roomWidth / width, roomHeight / height);
  for (const whole of [3, 2, 1]) if (fits >= whole) return whole;
  return Math.max(0.5, Math.floor(fits * ratio * 2) / 2) / ratio;
}

function applyZoom() {
  if (!layout) return;
  zoom = zoomField.value === 'fit' ? fitZoom() : Number(zoomField.value);
  panel.dataset.zoom = String(zoom);
  placePanel();
}

function drawDisplay() {
  const display = state && state.display;
  if (!display) return;
  const ratio = window.devicePixelRatio || 1;
  if (displayCanvas.show(display, deviceScale(), ratio)) {
    // Until the first image the frame shows there, as in the window.
    glass.hidden = false;
    glass.style.background = display.background || '';
    displayCanvas.canvas.dispatchEvent(
      new CustomEvent('kx7-drawn', {
        detail: { terminal: name, revision: state.revision, lines: display.lines },
      }),
    );
  }
}

// --- the state from the server -------------------------------------------------

function showState(message) {
  state = message;
  drawDisplay();
  const lit = message.lamps_lit || {};
  for (const colour of ['red', 'green']) {
    const lamp = lampElements[colour];
    const on = lit[colour] === true;
    lamp.style.background = on ? layout.lamps[colour].lit : layout.lamps.dark;
    lamp.classList.toggle('lit', on);
    lamp.dataset.mode = (message.lamps && message.lamps[colour]) || 'off';
  }
  const lines = Array.isArray(message.status_lines) ? message.status_lines : [];
  statusLines.forEach((line, index) => {
    const text = typeof lines[index] === 'string' ? lines[index] : '';
    if (line.textContent !== text) line.textContent = text;
  });
  statusBox.className = `status tone-${toneOf(message)}`;
  statusBox.title = lines.join('\n');
  const text = displayLines().join('\n');
  if (text !== shownText) {
    displayText.textContent = text;
    shownText = text;
  }
}

function displayLines() {
  const lines = state && state.display && state.display.lines;
  return Array.isArray(lines) ? lines.map((line) => String(line)) : [];
}

// --- access -------------------------------------------------------------------

function setAccess(kind, text) {
  accessMark.className = `access ${kind}`;
  accessMark.textContent = text;
  forgetButton.hidden = !sessionStorage.getItem(TOKEN_KEY);
}

function showAuth(message) {
  if (message.ok === true && message.keys_allowed === true) {
    setAccess('keys', `Keys on${message.holder ? ` (${message.holder})` : ''}`);
  } else if (message.ok === true) {
    setAccess('view-only', 'View only: this token may not press keys here');
  } else {
    // A wrong token is not kept: a reload would only be refused again.
    sessionStorage.removeItem(TOKEN_KEY);
    setAccess('view-only', 'View only: token not accepted');
    showMessage(refusalText('token_wrong', message.error), true);
  }
}

function sendAuth() {
  const token = sessionStorage.getItem(TOKEN_KEY);
  if (token) {
    setAccess('view-only', 'Checking the token...');
    live.send({ type: 'auth', token });
  } else {
    setAccess('view-only', 'View only');
  }
}

// --- keys ---------------------------------------------------------------------

// A line under the panel for a while; a refusal goes with the next key taken.
function showMessage(text, refusal = false) {
  messageBox.textContent = text;
  messageBox.classList.toggle('refusal', refusal);
  messageIsRefusal = refusal;
  clearTimeout(messageTimer);
  messageTimer = setTimeout(clearMessage, MESSAGE_MS);
}

function clearMessage() {
  messageBox.textContent = '';
  messageBox.classList.remove('refusal');
  messageIsRefusal = false;
}

function sendKey(message) {
  if (!live.send({ ...message, terminal: name })) {
    if (message.type !== 'release') showMessage(refusalText('not_connected'), true);
    return false;
  }
  return true;
}

function keyAt(clientX, clientY) {
  const bounds = panel.getBoundingClientRect();
  // Back to window pixels of zoom 100 %, where the rectangles are.
  const x = Math.floor((clientX - bounds.left) / zoom);
  const y = Math.floor((clientY - bounds.top) / zoom);
  return layout.keys.findIndex(
    ({ rect: [left, top, right, bottom] }) => left < x && x < right && top < y && y < bottom,
  );
}

function pointerDown(event) {
  if (!layout || pressingPointer !== null) return;
  if (event.pointerType === 'mouse' && event.button !== 0) return;
  const index = keyAt(event.clientX, event.clientY);
  if (index < 0) return;
  event.preventDefault();
  panel.setPointerCapture(event.pointerId);
  pressingPointer = event.pointerId;
  pressedKey = index;
  drawArt();
  sendKey({ type: 'press', key: layout.keys[index].key });
}

function pointerUp(event) {
  if (event.pointerId !== pressingPointer) return;
  pressingPointer = null;
  pressedKey = -1;
  drawArt();
  sendKey({ type: 'release' });
}

function keyDown(event) {
  const target = event.target;
  if (target instanceof HTMLInputElement || target instanceof HTMLSelectElement) return;
  if (target instanceof HTMLTextAreaElement) return;
  if (event.key === 'Enter' && target !== document.body && target !== panel) return;
  const mapped = terminalKeyFor(event);
  if (!mapped) return;
  event.preventDefault();
  pairs.press(event, mapped[1]);
  if (followPair()) return;
  if (heldPair) return;  // the pair's keys repeating
  const now = performance.now();
  if (event.repeat && now - lastKeySent < KEY_REPEAT_MS) return;
  lastKeySent = now;
  // A PC key is a click, as in the window: one key, never held.
  sendKey({ type: 'click', key: mapped[0] });
}

function keyUp(event) {
  pairs.release(event);
  followPair();
}

// Presses or lets go of the pair the held PC keys make; true when it changed.
function followPair() {
  const pair = pairs.pair();
  if (pair === heldPair) return false;
  if (heldPair) sendKey({ type: 'release' });
  heldPair = pair;
  if (pair) sendKey({ type: 'press', key: pair });
  return true;
}

// --- copying and saving ----------------------------------------------------------

async function copyText() {
  const text = displayLines().join('\n');
  if (!text) {
    showMessage('Nothing to copy yet: the display has not arrived.');
    return;
  }
  try {
    await navigator.clipboard.writeText(text);
  } catch {
    // Without a secure context (plain HTTP from another machine) the
    // asynchronous clipboard is not there: the selection's copy still is.
    const area = document.createElement('textarea');
    area.value = text;
    document.body.append(area);
    area.select();
    const copied = document.execCommand('copy');
    area.remove();
    if (!copied) {
      showMessage('The browser did not allow the copy to the clipboard (it allows it on HTTPS or on this machine).');
      return;
    }
  }
  showMessage('The display text is on the clipboard.');
}

function saveImage() {
  if (!state || !state.display) {
    showMessage('Nothing to save yet: the display has not arrived.');
    return;
  }
  // The dots at the zoom shown, as the window saves them (100 % on a screen
  // too small for that).
  const scale = Math.min(3, Math.max(1, Math.round(zoom)));
  const canvas = displayPicture(state.display, scale);
  if (!canvas) return;
  canvas.toBlob((blob) => {
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `${name}-display.png`;
    document.body.append(link);
    link.click();
    link.remove();
    setTimeout(() => URL.revokeObjectURL(link.href), 10000);
  }, 'image/png');
}

// --- the connection --------------------------------------------------------------

// Whether the terminal exists, asked once the socket could not be opened:
// a socket refused before it opens tells the page nothing of why.
async function checkName() {
  if (checkedName) return;
  checkedName = true;
  try {
    const answer = await fetch(`/api/v1/terminals/${encodeURIComponent(name)}`);
    unknownName = answer.status === 404;
    if (unknownName) {
      statusLines[1].textContent = `This server has no terminal named ${name}.`;
      statusBox.className = 'status tone-trouble';
    }
  } catch {
    // The server is away; the connection line says so.
  }
}

const live = new LiveSocket(`/api/v1/terminals/${encodeURIComponent(name)}/live`, {
  onOpen() {
    connection.hidden = true;
    checkedName = false;
    unknownName = false;
    sendAuth();
  },
  onMessage(message) {
    switch (message.type) {
      case 'state':
        if (layout) showState(message);
        else state = message;
        break;
      case 'auth':
        showAuth(message);
        break;
      case 'key':
        if (message.ok === true) {
          if (messageIsRefusal) clearMessage();
        } else {
          showMessage(refusalText(message.code, message.error), true);
        }
        break;
      case 'removed':
        statusLines[1].textContent = 'This terminal was removed from the server\'s configuration.';
        statusBox.className = 'status tone-trouble';
        break;
      default:
        break;
    }
  },
  onWaiting(seconds, reason) {
    connection.hidden = false;
    // A reload of the server's configuration may add the terminal: the page
    // keeps asking, and says what it waits for.
    connection.textContent = unknownName
      ? `No terminal named ${name} on this server; asking again in ${Math.max(seconds, 1)} s...`
      : waitingText(seconds, reason);
    if (seconds > 0) {
      statusBox.className = 'status tone-trouble';
      checkName();
    }
  },
});

// --- start ------------------------------------------------------------------------

async function start() {
  if (!name) {
    element('name').textContent = 'No such terminal';
    statusLines[1].textContent = 'The address names no terminal: open one from the list of all terminals.';
    statusBox.className = 'status tone-trouble';
    return;
  }
  element('name').textContent = name;
  document.title = `${name} - KX7 terminal`;
  const storedZoom = localStorage.getItem(ZOOM_KEY);
  zoomField.value = ZOOMS.includes(storedZoom) ? storedZoom : 'fit';
  setAccess('view-only', 'View only');
  live.connect();
  try {
    const answer = await fetch('/static/panel-layout.json');
    layout = await answer.json();
  } catch {
    showMessage('The panel layout could not be loaded from the server; reload the page.');
    return;
  }
  applyZoom();
  if (state) showState(state);

  panel.addEventListener('pointerdown', pointerDown);
  panel.addEventListener('pointerup', pointerUp);
  panel.addEventListener('pointercancel', pointerUp);
  panel.addEventListener('lostpointercapture', pointerUp);
  panel.addEventListener('contextmenu', (event) => event.preventDefault());
  document.addEventListener('keydown', keyDown);
  document.addEventListener('keyup', keyUp);
  window.addEventListener('blur', () => {
    pairs.clear();
    followPair();
  });
  // A key held while the page goes out of sight is let go, as a window that
  // loses the mouse lets go.
  document.addEventListener('visibilitychange', () => {
    if (document.hidden && pressingPointer !== null) pointerUp({ pointerId: pressingPointer });
  });
  zoomField.addEventListener('change', () => {
    localStorage.setItem(ZOOM_KEY, zoomField.value);
    applyZoom();
  });
  let resizeTimer = 0;
  window.addEventListener('resize', () => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(applyZoom, 100);
  });
  watchDevicePixelRatio(applyZoom);
  element('copy-text').addEventListener('click', copyText);
  element('save-image').addEventListener('click', saveImage);
}

tokenForm.addEventListener('submit', (event) => {
  event.preventDefault();
  const token = tokenField.value.trim();
  tokenField.value = '';
  if (!token) {
    showMessage('Enter the token you were given to press keys on this terminal.');
    return;
  }
  sessionStorage.setItem(TOKEN_KEY, token);
  // The token goes first on a fresh socket; the keys go to the panel again.
  live.reopen();
  tokenField.blur();
  panel.focus();
});
forgetButton.addEventListener('click', () => {
  sessionStorage.removeItem(TOKEN_KEY);
  live.reopen();
});

start();
