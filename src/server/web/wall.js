// The wall: one tile for every terminal of the server, live.
//
// Each tile shows the terminal's name, its display dot for dot (1x, 2x or 3x
// the window's size, whole device pixels), the two lamps in this tick's
// colours, and the status bar's state line in the status bar's tone (stale
// data in red). The tiles follow the server's "terminals" messages: a
// terminal added or removed by a reload of the configuration appears or goes
// without a reload of the page. A tile is redrawn only when its display
// changed; its texts and lamps are touched only when they changed.

import { DotCanvas, dotScale, imageSize, watchDevicePixelRatio } from '/static/dots.js';
import { LiveSocket } from '/static/live.js';
import { lampTitle, toneOf, waitingText } from '/static/words.js';

const SIZES = ['fit', '1', '2', '3'];
const SIZE_KEY = 'kx7.wall.size';
const GLASS_MARGIN = 4;  // the lit glass around the dots, window pixels

const wall = document.getElementById('wall');
const filterField = document.getElementById('filter');
const sizeField = document.getElementById('size');
const countText = document.getElementById('count');
const emptyText = document.getElementById('empty');
const connection = document.getElementById('connection');

const tiles = new Map();  // name -> Tile, in the server's order
let names = [];
let cssScale = 1;  // window pixels to CSS pixels of the tiles' displays
let heardNames = false;

class Tile {
  constructor(name) {
    this.name = name;
    this.element = document.createElement('a');
    this.element.className = 'tile';
    this.element.href = `/t/${encodeURIComponent(name)}`;
    this.element.dataset.terminal = name;

    const head = document.createElement('div');
    head.className = 'tile-head';
    const title = document.createElement('span');
    title.className = 'tile-name';
    title.textContent = name;
    const lamps = document.createElement('span');
    lamps.className = 'lamps';
    this.red = makeLamp('red');
    this.green = makeLamp('green');
    lamps.append(this.red, this.green);
    head.append(title, lamps);

    this.glass = document.createElement('div');
    this.glass.className = 'glass';
    const canvas = document.createElement('canvas');
    canvas.className = 'display';
    canvas.setAttribute('role', 'img');
    canvas.setAttribute('aria-label', `display of ${name}`);
    this.glass.append(canvas);
    this.display = new DotCanvas(canvas);

    this.status = document.createElement('div');
    this.status.className = 'tile-status tone-working';
    this.status.textContent = 'waiting for the server';

    this.element.append(head, this.glass, this.status);
    this.state = null;
    this.shownStatus = '';
    this.shownTone = 'working';
    this.shownLamps = '';
    this.shownLabel = '';
    this.shownBackground = '';
    this.inView = true;  // until the observer says otherwise
    inView.observe(this.element);
  }

  // Sizes the display for the wall's scale before anything is drawn, so the
  // grid is laid out at once.
  size(devicePixelRatio) {
    const scale = dotScale(cssScale, devicePixelRatio);
    const [width, height] = imageSize(scale);
    this.display.setCssSize(width / devicePixelRatio, height / devicePixelRatio);
    this.glass.style.padding = `${Math.round(GLASS_MARGIN * scale) / devicePixelRatio}px`;
    if (this.state) this.draw();
  }

  update(state) {
    this.state = state;
    this.draw();
    const tone = toneOf(state);
    const line = (state.status_lines && state.status_lines[1]) || state.state || '';
    if (line !== this.shownStatus || tone !== this.shownTone) {
      this.status.textContent = line;
      this.status.className = `tile-status tone-${tone}`;
      // Stale data must stand out from across the room: the whole tile says it.
      this.element.classList.toggle('stale', tone === 'stale');
      this.status.title = (state.status_lines || []).join('\n');
      this.shownStatus = line;
      this.shownTone = tone;
    }
    const lamps = state.lamps || {};
    const lit = state.lamps_lit || {};
    const key = `${lamps.red}${lit.red}${lamps.green}${lit.green}`;
    if (key !== this.shownLamps) {
      showLamp(this.red, 'red', lamps.red, lit.red === true);
      showLamp(this.green, 'green', lamps.green, lit.green === true);
      this.shownLamps = key;
    }
  }

  draw() {
    const display = this.state && this.state.display;
    // A tile out of sight keeps its latest state and draws it when it comes
    // into view: a wall larger than the screen costs what the screen shows.
    if (!display || !this.inView) return;
    const ratio = window.devicePixelRatio || 1;
    const scale = dotScale(cssScale, ratio);
    if (this.display.show(display, scale, ratio)) {
      if (display.background !== this.shownBackground) {
        this.glass.style.background = display.background || '';
        this.shownBackground = display.background;
      }
      const label = `display of ${this.name}: ${(display.lines || []).join(' / ')}`;
      if (label !== this.shownLabel) {
        this.display.canvas.setAttribute('aria-label', label);
        this.shownLabel = label;
      }
      this.display.canvas.dispatchEvent(
        new CustomEvent('kx7-drawn', {
          detail: { terminal: this.name, revision: this.state.revision, lines: display.lines },
        }),
      );
    }
  }
}

const inView = new IntersectionObserver(
  (entries) => {
    for (const entry of entries) {
      const tile = tiles.get(entry.target.dataset.terminal);
      if (!tile) continue;
      tile.inView = entry.isIntersecting;
      if (tile.inView) tile.draw();
    }
  },
  { rootMargin: '200px' },
);

function makeLamp(colour) {
  const lamp = document.createElement('span');
  lamp.className = `lamp ${colour}`;
  lamp.dataset.lamp = colour;
  lamp.title = lampTitle(colour, 'off');
  return lamp;
}

function showLamp(lamp, colour, mode, lit) {
  lamp.classList.toggle('lit', lit);
  lamp.dataset.mode = mode || 'off';
  lamp.title = lampTitle(colour, mode || 'off');
}

// The tiles in the server's order; unknown names get a tile, gone ones lose it.
function setNames(list) {
  names = list.filter((name) => typeof name === 'string');
  const wanted = new Set(names);
  for (const [name, tile] of tiles) {
    if (!wanted.has(name)) {
      inView.unobserve(tile.element);
      tile.element.remove();
      tiles.delete(name);
    }
  }
  const ratio = window.devicePixelRatio || 1;
  let previous = null;
  for (const name of names) {
    let tile = tiles.get(name);
    if (!tile) {
      tile = new Tile(name);
      tiles.set(name, tile);
      tile.size(ratio);
    }
    const expected = previous ? previous.element.nextSibling : wall.firstChild;
    if (tile.element !== expected) wall.insertBefore(tile.element, expected);
    previous = tile;
  }
  applyFilter();
}

function removeTile(name) {
  setNames(names.filter((other) => other !== name));
}

function applyFilter() {
  const filter = filterField.value.trim().toLowerCase();
  let shown = 0;
  for (const tile of tiles.values()) {
    const visible = filter === '' || tile.name.toLowerCase().includes(filter);
    tile.element.hidden = !visible;
    if (visible) ++shown;
  }
  countText.textContent =
    shown === tiles.size
      ? `${tiles.size} terminal${tiles.size === 1 ? '' : 's'}`
      : `${shown} of ${tiles.size} shown`;
  emptyText.hidden = !heardNames || shown > 0;
  emptyText.textContent =
    tiles.size === 0
      ? 'This server has no terminals configured.'
      : `No terminal name contains "${filterField.value.trim()}".`;
  fitSize();
}

function setScale(scale) {
  cssScale = scale;
  wall.style.setProperty('--scale', String(scale));
  const ratio = window.devicePixelRatio || 1;
  for (const tile of tiles.values()) tile.size(ratio);
}

// "Fit the screen": the largest of 3x, 2x, 1x at which every tile shown fits
// the window without scrolling; 1x when even that needs scrolling.
function fitSize() {
  const choice = sizeField.value;
  if (choice !== 'fit') {
    if (cssScale !== Number(choice)) setScale(Number(choice));
    return;
  }
  const room = window.innerHeight - (wall.getBoundingClientRect().top + window.scrollY);
  for (const scale of [3, 2, 1]) {
    if (cssScale !== scale) setScale(scale);
    if (scale === 1 || wall.scrollHeight <= room) return;
  }
}

const live = new LiveSocket('/api/v1/live', {
  onOpen() {
    connection.hidden = true;
    wall.classList.remove('disconnected');
  },
  onMessage(message) {
    switch (message.type) {
      case 'terminals':
        if (Array.isArray(message.names)) {
          heardNames = true;
          setNames(message.names);
        }
        break;
      case 'state': {
        const tile = tiles.get(message.terminal);
        if (tile) tile.update(message);
        break;
      }
      case 'removed':
        removeTile(message.terminal);
        break;
      default:
        break;
    }
  },
  onWaiting(seconds, reason) {
    connection.hidden = false;
    connection.textContent = waitingText(seconds, reason);
    if (reason !== 'connecting') wall.classList.add('disconnected');
  },
});

// The filter and the size survive a reload: the filter in the address (a
// control room bookmarks its part of the site), the size in the browser.
const query = new URLSearchParams(location.search);
filterField.value = query.get('filter') || '';
const storedSize = localStorage.getItem(SIZE_KEY);
sizeField.value = SIZES.includes(storedSize) ? storedSize : 'fit';

filterField.addEventListener('input', () => {
  const address = new URL(location.href);
  if (filterField.value.trim()) address.searchParams.set('filter', filterField.value.trim());
  else address.searchParams.delete('filter');
  history.replaceState(null, '', address);
  applyFilter();
});
sizeField.addEventListener('change', () => {
  localStorage.setItem(SIZE_KEY, sizeField.value);
  fitSize();
});
let resizeTimer = 0;
window.addEventListener('resize', () => {
  clearTimeout(resizeTimer);
  resizeTimer = setTimeout(fitSize, 100);
});
watchDevicePixelRatio(() => setScale(cssScale));

setScale(sizeField.value === 'fit' ? 1 : Number(sizeField.value));
applyFilter();
live.connect();
