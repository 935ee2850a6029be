// The /events change stream, read with fetch rather than EventSource so that
// the page sees the answer's status (a refused stream says why) and every
// byte (the server's once-a-second comment line proves it alive even when no
// view changes). The page tells the operator when the stream went silent.
const SILENCE_MS = 2500;       // three heartbeats missed is not a slow network
const CONNECT_WAIT_MS = 5000;  // a program that accepts but never answers is lost too
const WATCH_MS = 250;
const RECONNECT_MS = 2000;
// Every open console holds a stream; a refused one keeps trying, but slowly,
// so that it takes a place that frees up without pressing the server.
export const FULL_RETRY_MS = 10000;

// handlers: views(delta), stopped(), lost(since: Date), back(), full(retryMs),
// refused() (the session is not, or no more, valid), ended() -> bool (true:
// stop here, as after Exit).
export function startStream(handlers) {
  let controller = null;
  let heardAt = 0;
  let connectingSince = 0;
  let lostSince = null;
  let retry = null;
  let done = false;

  function markLost() {
    if (lostSince !== null) return;
    lostSince = new Date(heardAt || Date.now());
    handlers.lost(lostSince);
  }

  function later(ms) {
    if (done || retry !== null) return;
    retry = setTimeout(() => { retry = null; open(); }, ms);
  }

  function end(reason) {
    controller = null;
    connectingSince = 0;
    if (done) return;
    if (handlers.ended()) {
      done = true;
      return;
    }
    if (reason === 'full') {
      handlers.full(FULL_RETRY_MS);
      later(FULL_RETRY_MS);
    } else if (reason === 'refused') {
      done = true;
      handlers.refused();
    } else {
      markLost();
      later(RECONNECT_MS);
    }
  }

  function dispatch(block) {
    let name = 'message';
    const data = [];
    for (const line of block.split('\n')) {
      if (line.startsWith('event:')) name = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
    }
    if (data.length === 0) return;
    if (name === 'views') {
      if (lostSince !== null) {
        lostSince = null;
        handlers.back();
      }
      handlers.views(JSON.parse(data.join('\n')));
    } else if (name === 'stopped') {
      done = true;
      handlers.stopped();
    }
  }

  async function read(response) {
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let buffer = '';
    for (;;) {
      const { value, done: closed } = await reader.read();
      if (closed) return;
      heardAt = Date.now();
      buffer += decoder.decode(value, { stream: true });
      for (let end = buffer.indexOf('\n\n'); end >= 0; end = buffer.indexOf('\n\n')) {
        dispatch(buffer.slice(0, end));
        buffer = buffer.slice(end + 2);
        if (done) return;
      }
    }
  }

  async function open() {
    if (done) return;
    controller = new AbortController();
    connectingSince = Date.now();
    let response;
    try {
      response = await fetch('/events', { credentials: 'same-origin', cache: 'no-store', signal: controller.signal });
    } catch {
      end('lost');
      return;
    }
    connectingSince = 0;
    if (response.status === 503) return end('full');
    if (response.status === 401 || response.status === 403) return end('refused');
    if (!response.ok || !response.body) return end('lost');
    heardAt = Date.now();
    try {
      await read(response);
    } catch { /* cut, or aborted by the watch below */ }
    end('lost');
  }

  setInterval(() => {
    if (done || controller === null) return;
    const now = Date.now();
    const silent = connectingSince === 0 && now - heardAt > SILENCE_MS;
    const hanging = connectingSince !== 0 && now - connectingSince > CONNECT_WAIT_MS;
    if (silent) markLost();
    if (silent || hanging) controller.abort();
  }, WATCH_MS);

  open();
  return { close() { done = true; if (controller) controller.abort(); } };
}
