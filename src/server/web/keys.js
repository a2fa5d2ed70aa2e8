// The PC keys of the desktop program, in the browser: which key of the
// keyboard stands for which terminal key, and the two key pairs.
//
// The numeric keypad mirrors the terminal's keypad (DEL top left, UP, ALT top
// right; LEFT, OK, RIGHT; ESC, DOWN, "*"), with NumLock on (digits, told apart
// from the row of digits by their key position) and off (cursor keys). A
// keyboard without a keypad has Enter (OK), Escape (ESC), Delete (DEL) and
// "*" besides the cursor block. Holding a key of the DEL group and one of the
// ALT group is the "&" key (ALT+DEL); the ALT group and the ESC group together
// are the ESC+ALT key.

// KeyboardEvent.key -> [terminal key, group]
const BY_KEY = {
  ArrowLeft: ['LEFT', null],
  ArrowUp: ['UP', null],
  ArrowDown: ['DOWN', null],
  ArrowRight: ['RIGHT', null],
  End: ['ESC', 'ESC'],
  Clear: ['OK', null],
  Home: ['DEL', 'DEL'],
  PageUp: ['ALT', 'ALT'],
  PageDown: ['STAR', null],
  Enter: ['OK', null],
  Escape: ['ESC', 'ESC'],
  Delete: ['DEL', 'DEL'],
  '*': ['STAR', null],
};

// KeyboardEvent.code of the keypad's digits (NumLock on) -> [terminal key, group]
const BY_KEYPAD_DIGIT = {
  Numpad4: ['LEFT', null],
  Numpad8: ['UP', null],
  Numpad2: ['DOWN', null],
  Numpad6: ['RIGHT', null],
  Numpad1: ['ESC', 'ESC'],
  Numpad5: ['OK', null],
  Numpad7: ['DEL', 'DEL'],
  Numpad9: ['ALT', 'ALT'],
  Numpad3: ['STAR', null],
};

// [terminal key, group] of a key event, or null for a key the terminal does
// not know.
export function terminalKeyFor(event) {
  if (event.ctrlKey || event.altKey || event.metaKey) return null;  // the browser's shortcuts
  if (/^[0-9]$/.test(event.key)) return BY_KEYPAD_DIGIT[event.code] || null;
  return BY_KEY[event.key] || null;
}

// Follows which key groups are held, and which pair they make: a pair
// stays pressed while its keys are held, as the window gives it again every
// tick while they are.
export class KeyPairs {
  constructor() {
    this.held = new Map();  // KeyboardEvent.code -> group
  }

  press(event, group) {
    if (group) this.held.set(event.code, group);
  }

  release(event) {
    this.held.delete(event.code);
  }

  // Releases that happen elsewhere never reach the page: forget what is held.
  clear() {
    this.held.clear();
  }

  // The pair the held keys make now ('ALT+DEL', 'ESC+ALT'), or null.
  pair() {
    const groups = new Set(this.held.values());
    if (groups.has('DEL') && groups.has('ALT') && !groups.has('ESC')) return 'ALT+DEL';
    if (groups.has('ALT') && groups.has('ESC') && !groups.has('DEL')) return 'ESC+ALT';
    return null;
  }
}
