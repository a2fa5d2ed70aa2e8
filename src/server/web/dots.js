// The display's dots as the window draws them, for both pages.
//
// The server sends the 128 x 64 dots of a display as 1024 bytes (64 rows of
// 16 bytes, bit 7 of a byte the leftmost dot) with the blink phase of its tick
// applied, so the page never needs the font: what the renderer drew is what
// arrives. At scale 1 dot (x, y) covers window pixels (2x, 2y) to
// (2x + 1, 2y + 1); the last dot column and the last dot row are 4 pixels wide,
// so the picture is 258 x 130. At another scale every device pixel takes the
// colour of the one dot it lies in: whole pixels, never smoothed, the same
// picture the window shows when it zooms.

export const DOT_COLUMNS = 128;
export const DOT_ROWS = 64;
export const DOT_BYTES = (DOT_COLUMNS / 8) * DOT_ROWS;
export const IMAGE_WIDTH = 258;
export const IMAGE_HEIGHT = 130;

// The device scale for drawing at `cssScale` CSS pixels per window pixel on a
// screen of `devicePixelRatio`: a multiple of one half, so the 2-pixel dot
// pitch stays a whole number of device pixels (no dot wider than its
// neighbours), at least one half.
export function dotScale(cssScale, devicePixelRatio) {
  return Math.max(0.5, Math.floor(cssScale * devicePixelRatio * 2 + 1e-9) / 2);
}

// The picture's size in device pixels at device scale `scale`.
export function imageSize(scale) {
  return [Math.round(IMAGE_WIDTH * scale), Math.round(IMAGE_HEIGHT * scale)];
}

// The 1024 dot bytes of a DISPLAY record's "dots", or null when the text is
// not base64 of exactly that many bytes.
export function decodeDots(base64) {
  if (typeof base64 !== 'string') return null;
  let text;
  try {
    text = atob(base64);
  } catch {
    return null;
  }
  if (text.length !== DOT_BYTES) return null;
  const dots = new Uint8Array(DOT_BYTES);
  for (let i = 0; i < DOT_BYTES; ++i) dots[i] = text.charCodeAt(i);
  return dots;
}

// "#RRGGBB" as [r, g, b]; `fallback` for anything else.
export function parseColour(text, fallback) {
  const match = typeof text === 'string' ? /^#([0-9a-f]{6})$/i.exec(text) : null;
  if (!match) return fallback;
  const value = parseInt(match[1], 16);
  return [(value >> 16) & 0xff, (value >> 8) & 0xff, value & 0xff];
}

// The colours for a record without them: the default lighting's background
// and the set dots' dark grey.
export const DEFAULT_BACKGROUND = [148, 205, 0];
export const DEFAULT_DOT_COLOUR = [64, 64, 64];

const littleEndian = new Uint8Array(new Uint32Array([1]).buffer)[0] === 1;

function packPixel([red, green, blue]) {
  return littleEndian
    ? ((0xff << 24) | (blue << 16) | (green << 8) | red) >>> 0
    : ((red << 24) | (green << 16) | (blue << 8) | 0xff) >>> 0;
}

// For each device pixel along an axis of `pixels`, the dot it lies in.
// Integer arithmetic on thousandths of a pixel, so a scale like 1.5 never
// lands a pixel in the wrong dot through rounding.
const indexTables = new Map();
function dotIndexTable(pixels, scale, count) {
  const key = `${pixels}/${scale}/${count}`;
  let table = indexTables.get(key);
  if (!table) {
    const pitch = Math.round(2 * scale * 1000);
    table = new Uint16Array(pixels);
    for (let p = 0; p < pixels; ++p) table[p] = Math.min(count - 1, Math.floor((p * 1000) / pitch));
    indexTables.set(key, table);
  }
  return table;
}

// Draws `dots` into `imageData` (its size from imageSize(scale)): set dots in
// `dotColour`, the rest in `background` ([r, g, b] each).
export function paintDots(imageData, dots, background, dotColour, scale) {
  const width = imageData.width;
  const height = imageData.height;
  const pixels = new Uint32Array(imageData.data.buffer);
  const columns = dotIndexTable(width, scale, DOT_COLUMNS);
  const rows = dotIndexTable(height, scale, DOT_ROWS);
  const clear = packPixel(background);
  const set = packPixel(dotColour);
  let previousRow = -1;
  for (let y = 0; y < height; ++y) {
    const row = rows[y];
    const start = y * width;
    if (row === previousRow) {
      // The same dot row as the pixel row above: copy it.
      pixels.copyWithin(start, start - width, start);
      continue;
    }
    previousRow = row;
    const rowBytes = row * (DOT_COLUMNS / 8);
    for (let x = 0; x < width; ++x) {
      const column = columns[x];
      const lit = dots[rowBytes + (column >> 3)] & (0x80 >> (column & 7));
      pixels[start + x] = lit ? set : clear;
    }
  }
}

// One display picture on a canvas, redrawn only when what it shows changes.
export class DotCanvas {
  constructor(canvas) {
    this.canvas = canvas;
    this.context = canvas.getContext('2d', { alpha: false });
    this.shown = '';  // what the canvas shows: dots, colours and scale
    this.shownSize = '';  // the CSS size set
    this.imageData = null;
  }

  // Touching the style only when it changes keeps a redraw from costing the
  // page a style and layout pass.
  setCssSize(width, height) {
    const size = `${width}px/${height}px`;
    if (size === this.shownSize) return;
    this.canvas.style.width = `${width}px`;
    this.canvas.style.height = `${height}px`;
    this.shownSize = size;
  }

  // Shows a DISPLAY record at device scale `scale`; the canvas's CSS size
  // is set so that each canvas pixel is one device pixel. Returns true when
  // it drew, false when the canvas already showed this or the record was
  // unusable (then it keeps what it showed).
  show(display, scale, devicePixelRatio) {
    const key = `${display.dots}|${display.background}|${display.dot_colour}|${scale}`;
    if (key === this.shown) return false;
    const dots = decodeDots(display.dots);
    if (!dots) return false;
    const [width, height] = imageSize(scale);
    if (this.canvas.width !== width || this.canvas.height !== height) {
      this.canvas.width = width;
      this.canvas.height = height;
      this.imageData = null;
    }
    this.setCssSize(width / devicePixelRatio, height / devicePixelRatio);
    if (!this.imageData) this.imageData = this.context.createImageData(width, height);
    paintDots(
      this.imageData,
      dots,
      parseColour(display.background, DEFAULT_BACKGROUND),
      parseColour(display.dot_colour, DEFAULT_DOT_COLOUR),
      scale,
    );
    this.context.putImageData(this.imageData, 0, 0);
    this.shown = key;
    return true;
  }
}

// The display record as a PNG at a whole `scale` (1..3), as the desktop
// program's "Save display image" writes it: the dots only, no glass.
export function displayPicture(display, scale) {
  const dots = decodeDots(display.dots);
  if (!dots) return null;
  const [width, height] = imageSize(scale);
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  const context = canvas.getContext('2d', { alpha: false });
  const imageData = context.createImageData(width, height);
  paintDots(
    imageData,
    dots,
    parseColour(display.background, DEFAULT_BACKGROUND),
    parseColour(display.dot_colour, DEFAULT_DOT_COLOUR),
    scale,
  );
  context.putImageData(imageData, 0, 0);
  return canvas;
}

// Calls `onChange` whenever the window moves to a screen of another device
// pixel ratio (or the browser's zoom changes it).
export function watchDevicePixelRatio(onChange) {
  let query = null;
  const listen = () => {
    if (query) query.removeEventListener('change', changed);
    query = matchMedia(`(resolution: ${window.devicePixelRatio}dppx)`);
    query.addEventListener('change', changed);
  };
  function changed() {
    listen();
    onChange(window.devicePixelRatio);
  }
  listen();
}
