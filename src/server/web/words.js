// What the pages say, in one place: the tone of a status, the lamps' modes,
// the wait for the server, and why a key was refused.

const TONES = new Set(['good', 'working', 'trouble', 'stale']);

// The status bar's tone of a state record; stale data always shows as stale.
export function toneOf(state) {
  if (state.stale === true) return 'stale';
  return TONES.has(state.tone) ? state.tone : 'working';
}

const LAMP_MODES = { off: 'off', on: 'on', blink: 'blinking' };

export function lampTitle(colour, mode) {
  return `${colour} lamp: ${LAMP_MODES[mode] || 'off'}`;
}

// The line shown while the page has no connection to the server.
export function waitingText(seconds, reason) {
  if (reason === 'connecting') return 'Connecting to the server...';
  if (seconds === 0) return `Connection to the server lost (${reason}). Reconnecting now...`;
  return `Connection to the server lost (${reason}). Reconnecting in ${seconds} s...`;
}

// Why the server refused a key, by the code of its answer.
const REFUSALS = {
  token_missing: 'View only: enter a token to press keys.',
  token_wrong: 'The token was not accepted; check it and enter it again.',
  not_allowed: 'This token may not press keys on this terminal.',
  bad_key: 'The server does not know this key.',
  no_such_terminal: 'The server has no terminal of this name (any more).',
  not_connected: 'Not connected to the server: the key was not sent.',
};

export function refusalText(code, serverText) {
  // Too fast has two causes (this client's keys a second, the terminal's
  // queue of keys): the server's words tell which.
  if (code === 'too_fast') {
    return `Too fast: ${serverText || 'the server takes at most 20 keys a second; wait a moment'}.`;
  }
  return REFUSALS[code] || serverText || 'The server refused the key.';
}
