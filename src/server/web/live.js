// The pages' WebSocket to the server: one JSON object a message, opened again
// by itself whenever it closes (the server restarts, the network goes away),
// waiting a little longer after each failed try (0.5 s doubling up to 10 s)
// and at once when the browser says the network is back.

const FIRST_DELAY_MS = 500;
const LONGEST_DELAY_MS = 10000;

export class LiveSocket {
  // `path` on this page's own server ("/api/v1/live"); the handlers:
  //   onOpen()                   the socket is (again) up
  //   onMessage(object)          one message from the server
  //   onWaiting(seconds, reason) down; the next try is in `seconds` (0: trying
  //                              now), `reason` why it closed ("connecting"
  //                              before it ever opened)
  constructor(path, handlers) {
    this.url = `${location.protocol === 'https:' ? 'wss:' : 'ws:'}//${location.host}${path}`;
    this.handlers = handlers;
    this.socket = null;
    this.delay = FIRST_DELAY_MS;
    this.timer = 0;
    this.countdown = 0;
    this.lastReason = '';  // why the socket last closed; empty before it ever did
    this.stopped = false;
    window.addEventListener('online', () => {
      if (!this.isOpen()) this.connectNow();
    });
  }

  isOpen() {
    return this.socket !== null && this.socket.readyState === WebSocket.OPEN;
  }

  connect() {
    this.stopped = false;
    this.connectNow();
  }

  // Closes the socket and opens a new one at once, without telling a wait
  // (a new token goes first on a fresh socket).
  reopen() {
    if (this.socket) {
      const old = this.socket;
      this.socket = null;
      old.onclose = null;
      old.onmessage = null;
      old.close(1000, 'reopened');
    }
    this.connectNow(false);
  }

  // Sends `message` when the socket is up; false when it is not.
  send(message) {
    if (!this.isOpen()) return false;
    this.socket.send(JSON.stringify(message));
    return true;
  }

  connectNow(tell = true) {
    clearTimeout(this.timer);
    clearInterval(this.countdown);
    if (this.stopped) return;
    if (this.socket && this.socket.readyState <= WebSocket.OPEN) return;
    if (tell) this.handlers.onWaiting?.(0, this.lastReason || 'connecting');
    let socket;
    try {
      socket = new WebSocket(this.url);
    } catch (error) {
      this.scheduleRetry(String(error));
      return;
    }
    this.socket = socket;
    socket.onopen = () => {
      this.delay = FIRST_DELAY_MS;
      this.lastReason = '';
      this.handlers.onOpen?.();
    };
    socket.onmessage = (event) => {
      if (typeof event.data !== 'string') return;
      let message;
      try {
        message = JSON.parse(event.data);
      } catch {
        return;  // not ours; the next state replaces whatever it was
      }
      if (message && typeof message === 'object') this.handlers.onMessage?.(message);
    };
    socket.onclose = (event) => {
      if (this.socket !== socket) return;
      this.socket = null;
      this.scheduleRetry(closeReason(event));
    };
  }

  scheduleRetry(reason) {
    this.lastReason = reason;
    const delay = this.delay;
    this.delay = Math.min(this.delay * 2, LONGEST_DELAY_MS);
    const due = performance.now() + delay;
    const tell = () =>
      this.handlers.onWaiting?.(Math.max(1, Math.ceil((due - performance.now()) / 1000)), reason);
    tell();
    this.countdown = setInterval(tell, 1000);
    this.timer = setTimeout(() => this.connectNow(), delay);
  }
}

// Why a socket closed, in the words the page shows.
function closeReason(event) {
  if (event.code === 1008) return 'the server closed the connection (the page fell behind)';
  if (event.code === 1009) return 'the server closed the connection (message too large)';
  if (event.code === 1001 || event.code === 1012) return 'the server is restarting';
  if (event.reason) return `the server closed the connection: ${event.reason}`;
  return navigator.onLine === false ? 'the network is down' : 'no connection to the server';
}
