// Drives headless Chromium through the Tenvarix console of a running program.
//   node console_test.mjs --url URL --out DIR --control PORT --sip PORT --phase first
//   node console_test.mjs --url URL --out DIR --phase second --width W
//   node console_test.mjs --url URL --out DIR --phase lost --program PATH --dir DIR
//   node console_test.mjs --url URL --out DIR --phase proxy --proxy PORT --token TOKEN
//   node console_test.mjs --url URL --out DIR --sip PORT --phase care
//   node console_test.mjs --url URL --out DIR --sip PORT --phase farm --channels N --silent-device ADDR
//        --over-limit CH --quarantined CH --trace N --traffic-s S
// Prints one JSON line of findings; any failed check ends with status 1.
import { chromium } from 'playwright-core';
import { accessSync, constants, mkdtempSync, openSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { createSocket } from 'node:dgram';
import { execFileSync, spawn } from 'node:child_process';
import { createServer as createHttpsServer } from 'node:https';
import { createServer as createHttpServer, request as httpRequest } from 'node:http';
import { tmpdir } from 'node:os';
import { join, delimiter } from 'node:path';

const STEP_TIMEOUT_MS = 10000;
// The stream of a page that was closed or reloaded ends at the server's next
// heartbeat (1 s). Stopping the program while such streams are still open ends
// them all at once, each in its own thread, in the uninstrumented HTTP
// library; ThreadSanitizer cannot see that library's own locking and reports
// the first end of two streams as a race. Waiting this long before an Exit
// that follows closed pages keeps the sanitised runs quiet.
const STALE_STREAMS_GONE_MS = 2500;

function option(name, fallback) {
  const at = process.argv.indexOf('--' + name);
  return at > 0 && at + 1 < process.argv.length ? process.argv[at + 1] : fallback;
}

function check(condition, message) {
  if (!condition) throw new Error(message);
}

function onPath(name) {
  for (const dir of (process.env.PATH || '').split(delimiter)) {
    const candidate = join(dir, name);
    try {
      accessSync(candidate, constants.X_OK);
      return candidate;
    } catch { /* not here */ }
  }
  throw new Error(name + ' not found on PATH');
}

function sendControl(port, text) {
  return new Promise((resolve, reject) => {
    const socket = createSocket('udp4');
    socket.send(text, port, '127.0.0.1', (error) => { socket.close(); if (error) reject(error); else resolve(); });
  });
}

async function launch() {
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
    '--disable-background-networking', '--disable-component-update', '--disable-sync'];
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  return chromium.launch({ executablePath: onPath('chromium'), args, headless: true });
}

const TABS = ['Log', 'Status', 'Set', 'Event', 'Channels', 'Calls', 'History'];
const visibleViews = (page) => page.$$eval('.view', (views) => views.filter((v) => !v.hidden).map((v) => v.id));

// Every uncaught error of the page fails the run.
const pageErrors = [];
function watchErrors(page) {
  page.on('pageerror', (error) => pageErrors.push(String(error)));
}

async function openTab(page, name, out) {
  await page.click(`#tabs [role="tab"]:text-is("${name}")`);
  const index = TABS.indexOf(name);
  const shown = await visibleViews(page);
  check(shown.length === 1 && shown[0] === 'view-' + index, `${name}: shown views ${shown}`);
  if (out) await page.screenshot({ path: join(out, `console-${name.toLowerCase()}.png`) });
}

async function stateTexts(page) {
  return page.$$eval('#view-1 tbody tr', (rows) => rows.map((tr) => (tr.cells[6] ? tr.cells[6].textContent : '')));
}

const allIdle = () => [...document.querySelectorAll('#view-1 tbody tr')]
  .filter((tr) => tr.cells[6] && tr.cells[6].textContent === 'idle/1').length === 8;

// Every list view has the same colours, whatever a cell holds: RGB(192, 192,
// 192) behind the rows, black text on RGB(208, 208, 208), grid lines. The one
// exception is the Status view's state column, coloured by the state's kind.
async function checkListColours(page) {
  const found = await page.$$eval('.view:not(.overview)', (all) => all.map((view) => {
    const cells = [...view.querySelectorAll('tbody td')]
      .filter((td) => !(view.id === 'view-1' && td.cellIndex === 6))
      .map((td) => getComputedStyle(td));
    return {
      id: view.id,
      background: getComputedStyle(view).backgroundColor,
      cells: cells.length,
      cellBackgrounds: [...new Set(cells.map((c) => c.backgroundColor))],
      cellColours: [...new Set(cells.map((c) => c.color))],
      gridless: cells.filter((c) => parseFloat(c.borderTopWidth) < 1 || parseFloat(c.borderRightWidth) < 1).length,
    };
  }));
  for (const view of found) {
    check(view.background === 'rgb(192, 192, 192)', `${view.id} background ${view.background}`);
    if (view.cells === 0) continue;
    check(JSON.stringify(view.cellBackgrounds) === '["rgb(208, 208, 208)"]', `${view.id} text background ${view.cellBackgrounds}`);
    check(JSON.stringify(view.cellColours) === '["rgb(0, 0, 0)"]', `${view.id} text colour ${view.cellColours}`);
    check(view.gridless === 0, `${view.id}: ${view.gridless} cells without grid lines`);
  }
  const idleCells = await page.$$eval('#view-1 tbody tr', (rows) => rows
    .filter((tr) => tr.cells[6] && tr.cells[6].textContent === 'idle/1')
    .map((tr) => [getComputedStyle(tr.cells[6]).backgroundColor, getComputedStyle(tr.cells[6]).color]));
  for (const [background, colour] of idleCells) {
    check(background === 'rgb(155, 227, 155)', `idle state cell background ${background}`);
    check(colour === 'rgb(0, 0, 0)', `idle state cell text ${colour}`);
  }
}

// Texts that fit their column at Arial 14 units are shown whole, not cut.
async function cutTexts(page, selector) {
  return page.$$eval(selector, (all) => all.filter((e) => e.scrollWidth > e.clientWidth).map((e) => e.textContent));
}

const EXIT_QUESTION = 'Stop Tenvarix? New calls will get no answer until it is started again.';

// Exit asks first; Cancel (the default button) keeps the program running.
async function confirmExit(page, stop) {
  await page.waitForSelector('#confirm-exit[open]', { timeout: 2000 });
  check((await page.textContent('#confirm-exit-text')) === EXIT_QUESTION, 'exit question');
  check(await page.evaluate(() => document.activeElement.id) === 'confirm-exit-cancel', 'Cancel is the default');
  await page.click(stop ? '#confirm-exit-stop' : '#confirm-exit-cancel');
  await page.waitForSelector('#confirm-exit:not([open])', { state: 'attached', timeout: 2000 });
}

async function exitThroughMenu(page) {
  await page.click('#menu-file');
  await page.click('#menubar [data-command="106"]');
  await confirmExit(page, true);
}

async function waitStopped(page) {
  await page.waitForSelector('#stopped:not([hidden])', { timeout: STEP_TIMEOUT_MS });
  check((await page.textContent('#stopped')).trim() === 'Tenvarix has stopped', 'stopped text');
}

async function columnWidth(page, view, title) {
  const response = await page.evaluate(async (v) => (await fetch('/api/view/' + v + '?since=0')).json(), view);
  const column = response.columns.find((c) => c.title === title);
  const shown = await page.$eval(`#view-${view} th:nth-child(${response.columns.indexOf(column) + 1})`,
    (th) => Math.round(th.getBoundingClientRect().width));
  return { server: column.width, shown };
}


// --- Calls from a tiny PBX -------------------------------------------------

function headerValue(text, name) {
  const m = new RegExp('^' + name + ':\\s*(.*)$', 'mi').exec(text);
  return m ? m[1].trim() : '';
}

// Every Via of a request, in order, as its answer must carry them back
// (RFC 3261 8.2.6.2): the relay routes the answer by the Via below its own.
function viaLines(text) {
  const head = text.split('\r\n\r\n')[0];
  return head.split('\r\n').filter((line) => /^Via\s*:/i.test(line)).map((line) => line + '\r\n').join('');
}

// INVITEs to Tenvarix, each ACKed on its 200; the farm's BYEs get their 200.
// With `hangUpMs` the PBX itself ends each answered call that long after its ACK.
async function startPbx(sipPort, { host = '127.0.0.1', hangUpMs = 0 } = {}) {
  const socket = createSocket('udp4');
  await new Promise((resolve) => socket.bind(0, host, resolve));
  const own = socket.address().port;
  const target = '127.0.0.1:' + sipPort;
  const send = (text) => socket.send(text, sipPort, '127.0.0.1');
  const finals = [];
  socket.on('message', (data, from) => {
    const text = data.toString('latin1');
    const callId = headerValue(text, 'Call-ID');
    if (text.startsWith('SIP/2.0 ') && /^CSeq:\s*1 INVITE/mi.test(text)) {
      const code = Number(text.slice(8, 11));
      if (code < 200) return;
      finals.push(code);
      const toTag = (/;tag=([^;\s>]+)/.exec(headerValue(text, 'To')) || [])[1] || '';
      const number = numbers.get(callId) || '5551234';
      const inDialog = (method, cseq, branch) => `${method} sip:${number}@${target} SIP/2.0\r\n` +
        `Via: SIP/2.0/UDP ${host}:${own};branch=z9hG4bK-${branch}${callId};rport\r\n` +
        `Max-Forwards: 70\r\nFrom: "PBX" <sip:4000@${host}:${own}>;tag=pbx\r\nTo: <sip:${number}@${target}>;tag=${toTag}\r\n` +
        `Call-ID: ${callId}\r\nCSeq: ${cseq} ${method}\r\nContent-Length: 0\r\n\r\n`;
      send(inDialog('ACK', 1, 'ack'));
      if (hangUpMs > 0 && code < 300) setTimeout(() => send(inDialog('BYE', 2, 'bye')), hangUpMs);
    } else if (text.startsWith('BYE ')) {
      // Answered where it came from: the farm's BYE follows the dialog's
      // route, which may come straight from the device.
      socket.send(`SIP/2.0 200 OK\r\n${viaLines(text)}From: ${headerValue(text, 'From')}\r\n` +
        `To: ${headerValue(text, 'To')}\r\nCall-ID: ${callId}\r\nCSeq: ${headerValue(text, 'CSeq')}\r\nContent-Length: 0\r\n\r\n`,
      from.port, from.address);
    }
  });
  let next = 1;
  const numbers = new Map();  // Call-ID -> the number called
  return {
    finals,
    call(number = '5551234') {
      const callId = `call${next++}-${own}`;
      numbers.set(callId, number);
      const sdp = `v=0\r\no=pbx 1 1 IN IP4 ${host}\r\ns=-\r\nc=IN IP4 ${host}\r\nt=0 0\r\nm=audio 16000 RTP/AVP 8\r\n`;
      send(`INVITE sip:${number}@${target} SIP/2.0\r\nVia: SIP/2.0/UDP ${host}:${own};branch=z9hG4bK-${callId};rport\r\n` +
        `Max-Forwards: 70\r\nFrom: "PBX" <sip:4000@${host}:${own}>;tag=pbx\r\nTo: <sip:${number}@${target}>\r\n` +
        `Call-ID: ${callId}\r\nCSeq: 1 INVITE\r\nContact: <sip:4000@${host}:${own}>\r\n` +
        `Content-Type: application/sdp\r\nContent-Length: ${sdp.length}\r\n\r\n${sdp}`);
    },
    close() { socket.close(); },
  };
}

// --- A proxy in front of the console ---------------------------------------

// Forwards every request to the console as it came (Host included); with
// `tls` it terminates TLS with a certificate made for the run, as a site's
// proxy does. With `events` it answers /events itself with that text and
// keeps the stream open with the server's heartbeat.
async function startProxy(consolePort, { tls = false, events = null, port = 0 } = {}) {
  const handler = (req, res) => {
    if (events !== null && req.url === '/events') {
      res.writeHead(200, { 'Content-Type': 'text/event-stream', 'Cache-Control': 'no-store' });
      res.write('retry: 1000\n\n' + events);
      const beat = setInterval(() => res.write(': ping\n\n'), 1000);
      res.on('close', () => clearInterval(beat));
      return;
    }
    // A connection of its own per request (agent: false): the console closes
    // a kept-alive connection after 1 s idle, and a proxy that reused one at
    // that moment would lose the request ("socket hang up") unless it
    // retried it, as real proxies do.
    const upstream = httpRequest({ host: '127.0.0.1', port: consolePort, method: req.method, path: req.url,
      headers: req.headers, agent: false }, (answer) => {
      res.writeHead(answer.statusCode, answer.headers);
      answer.pipe(res);
    });
    upstream.on('error', () => { if (!res.headersSent) res.writeHead(502); res.end(); });
    // A page that goes away takes its stream at the console with it.
    res.on('close', () => upstream.destroy());
    req.pipe(upstream);
  };
  let server;
  if (tls) {
    const dir = mkdtempSync(join(tmpdir(), 'tenvarix-proxy-'));
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '1', '-subj', '/CN=127.0.0.1',
      '-addext', 'subjectAltName=IP:127.0.0.1', '-keyout', join(dir, 'key.pem'), '-out', join(dir, 'cert.pem')],
    { stdio: 'ignore' });
    server = createHttpsServer({ key: readFileSync(join(dir, 'key.pem')), cert: readFileSync(join(dir, 'cert.pem')) },
      handler);
  } else {
    server = createHttpServer(handler);
  }
  await new Promise((resolve) => server.listen(port, '127.0.0.1', resolve));
  return { port: server.address().port, close: () => { server.closeAllConnections?.(); server.close(); } };
}

const waitFor = (page, fn, arg, timeout = STEP_TIMEOUT_MS) => page.waitForFunction(fn, arg, { timeout });
const shownRows = (page, view) => page.$$eval(`#view-${view} tbody tr`, (rows) => rows.filter((tr) => !tr.hidden).length);

// --- The operator's aids -----------------------------------------------------

async function checkStatusFilter(page) {
  await openTab(page, 'Status', null);
  const number = await page.$eval('#view-1 tbody tr:nth-child(3) td:nth-child(3)', (td) => td.textContent);
  const device = await page.$eval('#view-1 tbody tr:nth-child(6) td:nth-child(4)', (td) => td.textContent);
  const cases = [
    { text: number, kind: '', rows: 1 },
    { text: 'no such channel', kind: '', rows: 0 },
    { text: '', kind: '', rows: 8 },
    { text: '', kind: 'idle', rows: 8 },
    { text: '', kind: 'off', rows: 0 },
    { text: device, kind: '', rows: 4 },
    { text: 'IDLE/1', kind: '', rows: 8 },
  ];
  for (const c of cases) {
    await page.fill('#status-filter', c.text);
    await page.selectOption('#status-kind', c.kind);
    const rows = await shownRows(page, 1);
    check(rows === c.rows, `filter "${c.text}" ${c.kind}: ${rows} rows, ${c.rows} wanted`);
    check((await page.textContent('#status-shown')) === `${c.rows} of 8 rows`, 'filter count ' + c.text);
  }
  await page.fill('#status-filter', '');
  await page.selectOption('#status-kind', '');
}

// Keys alone: the arrows, Home and End move between tabs; a menu opens with
// the down arrow, moves with the arrows and closes with Escape, giving the
// focus back; a sortable header is a button that Enter sorts by.
// The legend explains the state texts and the Status view's columns.
async function checkLegend(page) {
  await openTab(page, 'Status', null);
  await page.click('#legend summary');
  const terms = await page.$$eval('#legend dt', (all) => all.map((dt) => dt.textContent));
  for (const term of ['idle/1', 'INVITE/2', '-s-', '-r-', 'CH', 'Mode', 'QlIP', 'sq']) {
    check(terms.includes(term), `legend without ${term}: ${terms}`);
  }
  check(await page.isVisible('#legend dl'), 'legend shown');
  await page.click('#legend summary');
}

async function checkKeyboard(page) {
  const focused = () => page.evaluate(() => document.activeElement.id || document.activeElement.textContent);
  await openTab(page, 'Log', null);
  await page.focus('#tab-0');
  const cases = [['ArrowRight', 'tab-1', 'view-1'], ['End', 'tab-6', 'view-6'], ['ArrowRight', 'tab-0', 'view-0'],
    ['ArrowLeft', 'tab-6', 'view-6'], ['Home', 'tab-0', 'view-0']];
  for (const [key, tab, view] of cases) {
    await page.keyboard.press(key);
    check(await focused() === tab, `${key}: focus on ${await focused()}, ${tab} wanted`);
    const shown = await visibleViews(page);
    check(shown.length === 1 && shown[0] === view, `${key}: shown ${shown}`);
  }
  await page.focus('#menu-file');
  await page.keyboard.press('ArrowDown');
  check(await page.isVisible('#menu-file-items') && await focused() === 'Reload', 'down arrow into the File menu: ' + await focused());
  await page.keyboard.press('ArrowDown');
  check(await focused() === 'Exit', 'down arrow in the menu: ' + await focused());
  await page.keyboard.press('ArrowDown');
  check(await focused() === 'Reload', 'the menu wraps: ' + await focused());
  await page.keyboard.press('Escape');
  check(await page.isHidden('#menu-file-items') && await focused() === 'menu-file', 'Escape closes the menu: ' + await focused());
  await page.click('#menu-help');
  check(await page.isVisible('#menu-help-items'), 'Help menu by the mouse');
  await page.keyboard.press('Escape');
  check(await page.isHidden('#menu-help-items'), 'Escape closes a menu opened by the mouse');
  await openTab(page, 'Channels', null);
  await page.focus('#view-4 th[data-key="ch"] button');
  await page.keyboard.press('Enter');
  check(await page.getAttribute('#view-4 th[data-key="ch"]', 'aria-sort') === 'descending', 'Enter on a sorted header');
  await page.keyboard.press('Enter');
  check(await page.getAttribute('#view-4 th[data-key="ch"]', 'aria-sort') === 'ascending', 'Enter again');
}

async function checkEventRows(page) {
  await openTab(page, 'Event', null);
  const filled = await page.$$eval('#view-3 tbody tr', (rows) => rows
    .filter((tr) => [...tr.cells].slice(1).some((td) => td.textContent.trim() !== '')).length);
  check(await shownRows(page, 3) === filled, `Event view shows ${await shownRows(page, 3)} rows, ${filled} filled`);
  await page.check('#event-empty');
  // The rows out of sight are not in the page; the count and the last row say all 256 are there.
  check((await page.textContent('#event-shown')) === '256 of 256 rows', 'Event view with its empty rows');
  await page.$eval('#view-3 .scroll', (e) => { e.scrollTop = e.scrollHeight; });
  await waitFor(page, () => [...document.querySelectorAll('#view-3 tbody tr')].some((tr) => tr.cells[0].textContent.trim() === '256'));
  await page.$eval('#view-3 .scroll', (e) => { e.scrollTop = 0; });
  await page.uncheck('#event-empty');
  return filled;
}

async function checkCounts(page) {
  const summary = await page.textContent('#part-2');
  const figures = await page.$$eval('#counts .count', (all) => all.map((f) =>
    [f.querySelector('small').textContent, f.querySelector('b').textContent]));
  const wanted = summary.split(',').map((item) => item.split(':'));
  check(JSON.stringify(figures) === JSON.stringify(wanted), `counts ${JSON.stringify(figures)} for ${summary}`);
  const box = await page.$eval('#counts', (e) => e.getBoundingClientRect().left);
  check(box >= 720, 'counts beside the summary part, left ' + box);
}

// The Log view follows new rows only while it is at its bottom.
async function checkLogFollows(page, pbx) {
  await page.setViewportSize({ width: 1100, height: 260 });
  await openTab(page, 'Log', null);
  const scroller = '#view-0 .scroll';
  await page.$eval(scroller, (e) => { e.scrollTop = 0; });
  const rows = await page.$$eval('#view-0 tbody tr', (all) => all.length);
  pbx.call();
  await waitFor(page, (n) => document.querySelectorAll('#view-0 tbody tr').length > n, rows);
  await page.waitForSelector('#log-newest:not([hidden])', { timeout: 2000 });
  check(await page.$eval(scroller, (e) => e.scrollTop) === 0, 'the Log view kept the older rows in view');
  await page.click('#log-newest');
  const bottom = (e) => e.scrollHeight - e.scrollTop - e.clientHeight <= 4;
  check(await page.$eval(scroller, bottom), 'newest scrolled to the bottom');
  check(await page.isHidden('#log-newest'), 'newest button gone at the bottom');
  const more = await page.$$eval('#view-0 tbody tr', (all) => all.length);
  pbx.call();
  await waitFor(page, (n) => document.querySelectorAll('#view-0 tbody tr').length > n, more);
  await page.waitForTimeout(100);
  check(await page.$eval(scroller, bottom), 'at the bottom the Log view follows');
  check(await page.isHidden('#log-newest'), 'no newest button while following');
  await page.setViewportSize({ width: 1100, height: 620 });
}

// At 400 px the page is no wider than the screen: menu and tabs in reach,
// the tables scroll sideways inside their view.
async function checkNarrow(page, out) {
  await page.setViewportSize({ width: 400, height: 700 });
  await openTab(page, 'Status', null);
  const layout = await page.evaluate(() => {
    const right = (sel) => document.querySelector(sel).getBoundingClientRect().right;
    const scroll = document.querySelector('#view-1 .scroll');
    return { page: document.documentElement.scrollWidth, file: right('#menu-file'), help: right('#menu-help'),
      tabs: [...document.querySelectorAll('#tabs [role="tab"]')].map((t) => t.getBoundingClientRect().right),
      view: right('#view-1'), sideways: scroll.scrollWidth > scroll.clientWidth, filter: right('#status-filter') };
  });
  check(layout.page <= 400, 'page width at 400 px: ' + layout.page);
  check(layout.file <= 400 && layout.help <= 400 && layout.view <= 400 && layout.filter <= 400, 'in reach ' + JSON.stringify(layout));
  check(layout.tabs.every((r) => r <= 400), 'tabs at 400 px ' + layout.tabs);
  check(layout.sideways, 'the Status table scrolls sideways');
  if (out) await page.screenshot({ path: join(out, 'console-narrow.png') });
  await page.setViewportSize({ width: 1100, height: 620 });
}

async function dragGrip(page, view, column, dx) {
  const grip = await (await page.$(`#view-${view} th:nth-child(${column}) .grip`)).boundingBox();
  await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
  await page.mouse.down();
  await page.mouse.move(grip.x + grip.width / 2 + dx / 2, grip.y + grip.height / 2, { steps: 3 });
  await page.mouse.move(grip.x + grip.width / 2 + dx, grip.y + grip.height / 2, { steps: 3 });
  await page.mouse.up();
}

async function waitServerWidth(page, view, title, want) {
  for (let waited = 0; (await columnWidth(page, view, title)).server !== want; waited += 50) {
    check(waited < STEP_TIMEOUT_MS, `${title} never reached ${want} on the server`);
    await page.waitForTimeout(50);
  }
}

// A drag stops at 10 px and 2000 px; "reset columns" gives the built-in widths back.
async function checkColumnBounds(page) {
  await openTab(page, 'Log', null);
  await dragGrip(page, 0, 3, -1000);
  await waitServerWidth(page, 0, 'Event', 10);
  await dragGrip(page, 0, 3, 2500);
  await waitServerWidth(page, 0, 'Event', 2000);
  await page.click('#reset-columns');
  await waitServerWidth(page, 0, 'Event', 460);
  for (const width of [0, 9, 2001, 2147483647]) {
    const status = await page.evaluate(async ([w, header, value]) => (await fetch('/api/column', { method: 'POST',
      headers: { 'Content-Type': 'application/json', [header]: value }, body: JSON.stringify({ view: 0, column: 2, width: w }) })).status,
    [width, 'X-Tenvarix-Anti-Forgery', await page.evaluate(() => JSON.parse(document.getElementById('boot').textContent).antiForgery)]);
    check(status === 400, `width ${width} answered ${status}`);
  }
}

async function checkChannels(page, out, calls) {
  const careRead = page.waitForResponse((r) => r.url().endsWith('/api/channels/care'));
  await openTab(page, 'Channels', null);
  // Without SIM care set up the page shows none of its columns.
  check((await (await careRead).json()).configured === false, 'SIM care configured');
  await page.waitForTimeout(100);
  const heads = await page.$$eval('#view-4 .channel-table th', (all) => all.map((th) => th.textContent));
  check(!heads.includes('group') && !heads.includes('failures in row'), 'care columns without SIM care: ' + heads);
  await waitFor(page, (n) => /last hour: routed (\d+)/.test(document.querySelector('#view-4 figcaption').textContent) &&
    Number(/last hour: routed (\d+)/.exec(document.querySelector('#view-4 figcaption').textContent)[1]) >= n, calls);
  const found = await page.evaluate(() => ({
    cards: document.querySelectorAll('#view-4 .card').length,
    lamps: document.querySelectorAll('#view-4 .lamp').length,
    rows: document.querySelectorAll('#view-4 .channel-table tbody tr').length,
    inked: ['chart-calls', 'chart-rates'].map((id) => {
      const c = document.getElementById(id);
      const data = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0;
      for (let i = 3; i < data.length; i += 4) n += data[i] > 0 ? 1 : 0;
      return n;
    }),
  }));
  check(found.cards === 2 && found.lamps === 8 && found.rows === 8, 'Channels ' + JSON.stringify(found));
  check(found.inked.every((n) => n > 50), 'charts drawn ' + found.inked);
  if (out) await page.screenshot({ path: join(out, 'console-channels.png') });
  return found;
}

async function first(page, out, controlPort, sipPort) {
  const title = await page.title();
  check(/^Tenvarix v3\.43 - \(.+\)$/.test(title), 'title ' + title);
  const tabs = await page.$$eval('#tabs [role="tab"]', (all) => all.map((t) => t.textContent));
  check(JSON.stringify(tabs) === JSON.stringify(TABS), 'tabs ' + tabs);
  const viewport = await page.$eval('meta[name="viewport"]', (m) => m.content);
  check(viewport === 'width=device-width, initial-scale=1', 'viewport ' + viewport);
  const shown = await visibleViews(page);
  check(shown.length === 1 && shown[0] === 'view-0', 'Log view at start, alone: ' + shown);
  const log = await page.waitForSelector('#view-0 td:text-matches("^Start SIP Server \\\\(port \\\\d+\\\\)$")',
    { timeout: STEP_TIMEOUT_MS });
  const logText = await log.textContent();
  await page.screenshot({ path: join(out, 'console-log.png') });

  // Status view: the channels, then their states changing live.
  await openTab(page, 'Status', null);
  await page.waitForFunction(() => document.querySelectorAll('#view-1 tbody tr').length === 8, null,
    { timeout: STEP_TIMEOUT_MS });
  await page.waitForFunction(allIdle, null, { timeout: STEP_TIMEOUT_MS });
  const cutCells = await cutTexts(page, '#view-1 tbody td:nth-child(3), #view-1 tbody td:nth-child(4)');
  check(cutCells.length === 0, 'Number and QlIP cells cut: ' + cutCells);
  await sendControl(controlPort, 'restart 1');
  await page.waitForFunction(() => [...document.querySelectorAll('#view-1 tbody tr')]
    .some((tr) => tr.cells[6].textContent.includes('reset')), null, { timeout: STEP_TIMEOUT_MS });
  const during = await stateTexts(page);
  await checkListColours(page);
  await page.screenshot({ path: join(out, 'console-status.png') });
  await page.waitForFunction(allIdle, null, { timeout: STEP_TIMEOUT_MS });
  await checkListColours(page);  // now with idle state cells

  // Status bar: the clock advances, the summary is there.
  const clock = await page.textContent('#part-0');
  await page.waitForFunction((before) => document.getElementById('part-0').textContent !== before, clock,
    { timeout: 3000 });
  const summary = await page.textContent('#part-2');
  check(summary.startsWith('total:8,idle:8'), 'summary ' + summary);
  check((await page.textContent('#part-1')) === '127.0.0.1', 'own address');
  const widths = await page.$$eval('#statusbar .part', (parts) => parts.slice(0, 4).map((p) => p.offsetWidth));
  check(JSON.stringify(widths) === '[120,100,400,100]', 'status bar parts ' + widths);
  const cutParts = await cutTexts(page, '#part-0, #part-1');
  check(cutParts.length === 0, 'clock or own address cut: ' + cutParts);
  await checkCounts(page);

  await openTab(page, 'Set', out);
  await page.waitForSelector('#view-2 td:text-is("[Console]")', { timeout: STEP_TIMEOUT_MS });
  await page.waitForSelector('#view-2 td:text-is("SessionHours")', { timeout: STEP_TIMEOUT_MS });
  await openTab(page, 'Event', out);
  await checkListColours(page);
  const recordsBefore = await checkEventRows(page);
  await openTab(page, 'Status', null);

  // About: Alt+/ and Escape, the menu and OK, Alt+? and the close box.
  await page.keyboard.press('Alt+/');
  await page.waitForSelector('#about[open]', { timeout: 2000 });
  check((await page.textContent('#about-text')) === 'Tenvarix Version 3.43', 'about text');
  await page.keyboard.press('Escape');
  await page.waitForSelector('#about:not([open])', { state: 'attached', timeout: 2000 });
  await page.click('#menu-help');
  await page.click('#menubar [data-command="105"]');
  await page.click('#about-ok');
  await page.waitForSelector('#about:not([open])', { state: 'attached', timeout: 2000 });
  await page.keyboard.press('Alt+?');
  await page.click('#about .close');
  await page.waitForSelector('#about:not([open])', { state: 'attached', timeout: 2000 });

  // Reserved keys do nothing; c asks first, in the page's own dialog that
  // names the file, with Cancel the default: Cancel and Escape write
  // nothing, the dialog's button writes the test entry (checked in its
  // file), once per press; folded into the tray strip the window takes no keys.
  let testEntries = 0;
  await page.route('**/api/test-entry', (route) => {
    if (route.request().method() === 'POST') testEntries += 1;
    route.continue();
  });
  for (const key of ['p', 'q', 't', 'Enter', 'Escape', 'F12']) await page.keyboard.press(key);
  check(testEntries === 0, 'a reserved key asked for the test entry');
  for (const refuse of ['#confirm-test-cancel', 'Escape']) {
    await page.keyboard.press('c');
    await page.waitForSelector('#confirm-test[open]', { timeout: 2000 });
    check(await page.evaluate(() => document.activeElement.id) === 'confirm-test-cancel', 'Cancel is the test key\'s default');
    if (refuse === 'Escape') await page.keyboard.press('Escape');
    else await page.click(refuse);
    await page.waitForSelector('#confirm-test:not([open])', { state: 'attached', timeout: 2000 });
  }
  await page.waitForTimeout(200);
  check(testEntries === 0, 'the test entry was written without a yes');
  await page.keyboard.press('c');
  await page.waitForSelector('#confirm-test[open]', { timeout: 2000 });
  const testQuestion = await page.textContent('#confirm-test-text');
  check(/^Write the test entry into \/.+\/cdr\/\d{4}_\d{4}_\d{4}\.cdr\? /.test(testQuestion), 'the question names no file: ' + testQuestion);
  await page.click('#confirm-test-write');
  for (let waited = 0; testEntries === 0; waited += 50) {
    check(waited < STEP_TIMEOUT_MS, 'the dialog never asked for the test entry');
    await page.waitForTimeout(50);
  }

  // A dropped file is swallowed: the page stays where it is.
  const dropped = await page.evaluate(() => {
    const event = new DragEvent('drop', { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() });
    document.body.dispatchEvent(event);
    return event.defaultPrevented;
  });
  check(dropped, 'drop not prevented');

  // Minimise into the tray strip and restore.
  await page.click('#minimise');
  check(await page.isHidden('#window') && await page.isVisible('#tray'), 'minimised');
  // document.title collapses runs of spaces (the build date has two before a
  // day of one digit); the tip keeps the caption as the program gave it.
  const tip = await page.getAttribute('#tray', 'title');
  check(tip.replace(/\s+/g, ' ') === title, `tray tip "${tip}", title "${title}"`);
  check((await page.textContent('#tray-summary')).startsWith('total:8'), 'tray summary');
  await page.keyboard.press('c');
  await page.keyboard.press('Shift+C');
  await page.click('#tray', { button: 'right' });
  const items = await page.$$eval('#tray-menu button', (all) => all.map((b) => b.textContent));
  check(JSON.stringify(items) === '["About","Restore","Exit"]', 'tray menu ' + items);
  await page.click('#tray-menu [data-command="130"]');
  check(await page.isVisible('#window'), 'restored from the menu');
  await page.click('#minimise');
  await page.dblclick('#tray');
  check(await page.isVisible('#window') && await page.isHidden('#tray'), 'restored by double click');
  await page.unroute('**/api/test-entry');
  check(testEntries === 1, `test entry asked ${testEntries} times, once wanted`);

  await checkStatusFilter(page);
  await checkKeyboard(page);
  await checkLegend(page);
  await checkNarrow(page, out);
  await checkColumnBounds(page);
  await openTab(page, 'Status', null);

  // Drag the Status view's Number column 50 px wider.
  const before = await columnWidth(page, 1, 'Number');
  const grip = await (await page.$('#view-1 th:nth-child(3) .grip')).boundingBox();
  await page.mouse.move(grip.x + grip.width / 2, grip.y + grip.height / 2);
  await page.mouse.down();
  await page.mouse.move(grip.x + grip.width / 2 + 25, grip.y + grip.height / 2, { steps: 3 });
  await page.mouse.move(grip.x + grip.width / 2 + 50, grip.y + grip.height / 2, { steps: 3 });
  await page.mouse.up();
  const want = before.server + 50;
  for (let waited = 0; (await columnWidth(page, 1, 'Number')).server !== want; waited += 50) {
    check(waited < STEP_TIMEOUT_MS, 'dragged width never reached the server');
    await page.waitForTimeout(50);
  }
  const after = await columnWidth(page, 1, 'Number');

  // Calls: the Log view follows them only from its bottom; the Channels view
  // draws them.
  const pbx = await startPbx(sipPort);
  await checkLogFollows(page, pbx);
  for (let i = 0; i < 4; i++) {
    pbx.call();
    await page.waitForTimeout(150);
  }
  await waitFor(page, () => document.querySelector('#part-2').textContent.includes(',idle:8,'), null, 20000);
  await openTab(page, 'Event', null);  // a hidden view keeps its rows out of the page
  await waitFor(page, (n) => [...document.querySelectorAll('#view-3 tbody tr')]
    .filter((tr) => tr.cells[7] && tr.cells[7].textContent.trim() !== '').length >= n, 4, 20000);
  const channels = await checkChannels(page, out, 4);
  await openTab(page, 'Event', null);
  const recordsAfter = await checkEventRows(page);
  pbx.close();

  // Exit asks; Cancel leaves the program running.
  await page.click('#menu-file');
  await page.click('#menubar [data-command="106"]');
  await confirmExit(page, false);
  await page.waitForTimeout(300);
  check(await page.isHidden('#stopped'), 'Cancel stopped the program');
  check(await page.evaluate(async () => (await fetch('/api/views')).status) === 200, 'program gone after Cancel');
  await exitThroughMenu(page);
  await waitStopped(page);
  return { logText, during, summary, widthBefore: before.server, width: after.server, shownWidth: after.shown,
    recordsBefore, recordsAfter, finals: pbx.finals, channels, testQuestion };
}

// --- SIM care -----------------------------------------------------------------

const careOf = (page) => page.evaluate(async () => (await fetch('/api/channels/care')).json());
const CARE_CALLS = 16;

// The farm fails every call: calls go on until CH 1 has failed often enough
// to be quarantined.
async function quarantineFirst(page, pbx) {
  await waitFor(page, () => document.querySelector('#part-2').textContent.includes(',idle:8,'), null, 20000);
  for (let i = 0; i < CARE_CALLS; i++) {
    const finals = pbx.finals.length;
    pbx.call();
    const until = Date.now() + 5000;
    while (pbx.finals.length === finals && Date.now() < until) await page.waitForTimeout(50);
    const care = await careOf(page);
    if (care.channels[0].quarantined) return care;
  }
  throw new Error(`CH 1 never quarantined, finals ${pbx.finals}: ` + JSON.stringify((await careOf(page)).channels[0]));
}

const lampOf = (page, ch) => page.$eval(`#view-4 .lamp[data-ch="${ch}"]`,
  (lamp) => ({ passed: lamp.classList.contains('passed'), reason: lamp.dataset.reason || '', title: lamp.title }));

async function rowOf(page, ch) {
  return page.evaluate((n) => {
    const titles = [...document.querySelectorAll('#view-4 .channel-table th')].map((th) => th.textContent);
    const tr = [...document.querySelectorAll('#view-4 .channel-table tbody tr')]
      .find((row) => row.cells[0].textContent === String(n));
    if (!tr) return null;
    const cells = Object.fromEntries(titles.map((t, i) => [t, tr.cells[i].textContent]));
    const hints = Object.fromEntries(titles.map((t, i) => [t, tr.cells[i].title]));
    return { cells, hints, button: tr.querySelector('button.end-quarantine') !== null };
  }, ch);
}

async function care(page, out, sipPort) {
  await openTab(page, 'Channels', null);
  const pbx = await startPbx(sipPort);
  const quarantined = await quarantineFirst(page, pbx);
  pbx.close();
  check(quarantined.configured === true, 'SIM care not configured');
  check(quarantined.channels[0].group === 'opA', 'group ' + quarantined.channels[0].group);
  check(quarantined.channels[0].passed_over.includes('quarantine'), 'passed over ' + quarantined.channels[0].passed_over);

  // The page reads the figures again by itself within its refresh.
  await waitFor(page, () => {
    const lamp = [...document.querySelectorAll('#view-4 .lamp')].find((l) => l.dataset.ch === '1');
    return lamp && lamp.dataset.reason === 'quarantine';
  }, null, 8000);
  const lamp = await lampOf(page, 1);
  check(lamp.passed && /passed over: quarantine/.test(lamp.title), 'lamp ' + JSON.stringify(lamp));
  // Its device's card counts it apart from the idle ones.
  const cardSummary = await page.$eval('#view-4 .lamp[data-ch="1"]', (l) => l.closest('.card').querySelector('.card-summary').textContent);
  check(/ 1 quarantine/.test(cardSummary) && !/ 4 idle/.test(cardSummary), 'card ' + cardSummary);
  // The Status view marks its state cell and finds it as passed over.
  await openTab(page, 'Status', null);
  await waitFor(page, () => {
    const tr = [...document.querySelectorAll('#view-1 tbody tr')].find((row) => row.cells[0].textContent.trim() === '1');
    return tr && tr.cells[6].classList.contains('st-quarantine');
  });
  const mark = await page.$eval('#view-1 tbody tr:first-child td:nth-child(7)', (td) =>
    ({ text: td.textContent, before: getComputedStyle(td, '::before').content, title: td.title }));
  check(mark.before === '"Q "' && /passed over \(quarantine\)/.test(mark.title), 'state cell mark ' + JSON.stringify(mark));
  await page.selectOption('#status-kind', 'trouble');
  const passed = await page.$$eval('#view-1 tbody tr', (rows) => rows.map((tr) => tr.cells[0].textContent.trim()));
  check(passed.includes('1'), 'passed-over filter without the quarantined CH 1: ' + passed);
  await page.selectOption('#status-kind', '');
  await openTab(page, 'Channels', null);
  const row = await rowOf(page, 1);
  check(row !== null && row.button, 'row of CH 1 ' + JSON.stringify(row));
  check(row.cells.group === 'opA' && Number(row.cells['failures in row']) >= 2 &&
    row.cells['passed over'] === 'quarantine' && row.cells['ASR 1 h'] === '0 %' &&
    row.cells['day min'] === '0 / \u2014' && row.cells['ACD 1 h'] === '\u2014', 'cells ' + JSON.stringify(row.cells));
  check(/^since start: 0 % of \d+ calls$/.test(row.hints['ASR 1 h']), 'ASR hint ' + row.hints['ASR 1 h']);
  if (out) {
    await page.setViewportSize({ width: 1400, height: 560 });
    await page.screenshot({ path: join(out, 'console-channels-care.png') });
  }

  // End quarantine: the program lets the channel go, the mark goes with it.
  await page.click('#view-4 .channel-table button.end-quarantine[data-channel="1"]');
  await waitFor(page, () => {
    const lamp = [...document.querySelectorAll('#view-4 .lamp')].find((l) => l.dataset.ch === '1');
    return lamp && !lamp.classList.contains('passed');
  });
  const after = await careOf(page);
  check(after.channels[0].quarantined === false && !after.channels[0].passed_over.includes('quarantine'),
    'after End quarantine ' + JSON.stringify(after.channels[0]));
  check(!(await rowOf(page, 1)).button, 'End quarantine button stays');
  await exitThroughMenu(page);
  await waitStopped(page);
  return { finals: pbx.finals, failures: quarantined.channels[0].failures_in_row };
}

// A page that meets the whole state of another run (as after the program
// was restarted under it) loads itself again and ends up with this run's
// stream and anti-forgery value.
async function reloadsForAnotherRun(page, url) {
  const answers = [{ status: 200, contentType: 'text/event-stream',
    body: 'event: views\ndata: {"full":true,"run":"an-earlier-run","views":[]}\n\n' }];
  await page.route('**/events', (route) => {
    const answer = answers.shift();
    if (answer) route.fulfill(answer);
    else route.continue();
  });
  let loads = 0;
  page.on('load', () => { loads += 1; });
  await page.goto(url);
  await page.waitForFunction(() => document.querySelectorAll('#view-0 tbody tr').length > 0, null,
    { timeout: STEP_TIMEOUT_MS });
  await page.unroute('**/events');
  check(answers.length === 0 && loads === 2, `page loads ${loads}, fake streams left ${answers.length}`);
}

// Eight consoles hold every stream; the ninth says why it shows nothing and
// tries again slowly, and gets in once one of the eight has closed.
async function ninthConsoleWaits(browser, url, out) {
  // Each console in a browser of its own (a browser opens at most six
  // connections to one host); the test's own page holds the eighth stream.
  const contexts = [];
  const open = async () => {
    const context = await browser.newContext({ viewport: { width: 800, height: 400 } });
    contexts.push(context);
    const page = await context.newPage();
    watchErrors(page);
    return page;
  };
  try {
    for (let i = 0; i < 7; i++) {
      const page = await open();
      await page.goto(url);
      await page.waitForSelector('#view-0 tbody tr', { timeout: STEP_TIMEOUT_MS });
    }
    const ninth = await open();
    let streams = 0;
    ninth.on('request', (request) => { if (request.url().endsWith('/events')) streams += 1; });
    await ninth.goto(url);
    await ninth.waitForSelector('#too-many:not([hidden])', { timeout: STEP_TIMEOUT_MS });
    const text = (await ninth.textContent('#too-many')).trim();
    check(text === 'too many open consoles: close another one; trying again every 10 s', 'ninth console says ' + text);
    if (out) await ninth.screenshot({ path: join(out, 'console-too-many.png') });
    await ninth.waitForTimeout(3000);
    check(streams === 1, `the ninth console asked ${streams} times in 3 s`);
    await contexts.shift().close();
    await ninth.waitForSelector('#too-many', { state: 'hidden', timeout: 25000 });
    await ninth.waitForSelector('#view-0 tbody tr', { timeout: STEP_TIMEOUT_MS });
    check(streams <= 3, `the ninth console asked ${streams} times`);
  } finally {
    for (const context of contexts) await context.close();
  }
}

// A made-up farm through a proxy that answers /events itself: every state kind,
// channels passed over for each reason known, and an hour of call records.
function fakeState(real, run) {
  const status = real.views.find((v) => v.view === 1);
  // The Event view of this run ends at "lan" (the INI says so): the made-up one has every column.
  const event = { ...real.views.find((v) => v.view === 3), columns: ['*', 'id', 'ch', 'cimi', 'lan', 'dir', 'mobile',
    'tStart', 'tAns', 'tEnd', 'state', 'remark'].map((title) => ({ title, width: 60, align: 2 })) };
  const channel = (ch, address, state) => [' ' + ch, '0', '0170000' + String(ch).padStart(4, '0'), address, String(5060 + 2 * ch),
    '21', state, state === 'listen/0' ? '127.0.0.1:5090' : '-r-'];
  const rows = [
    channel(1, '127.0.9.1', 'idle/1'), channel(2, '127.0.9.1', 'INVITE/2'), channel(3, '127.0.9.1', 'listen/0'),
    channel(4, '127.0.9.1', 'ring/0'), channel(5, '127.0.9.1', 'dial/0'), channel(6, '127.0.9.1', 'end/0'),
    channel(7, '127.0.9.2', 'OFF/0'), channel(8, '127.0.9.2', '-3-'), channel(9, '127.0.9.2', 'addr err'),
    channel(10, '', 'idle/1'),
  ].map((cells, i) => ({ serial: i, cells }));
  const clock = (minute) => `2026/12/18 10:${String(minute).padStart(2, '0')}:00`;
  const records = [];
  for (let i = 0; i < 12; i++) {
    records.push({ serial: i, cells: [String(i + 1).padStart(3), 'gw001', '1', '', '', '>', '', clock(4 * i + 10),
      i % 2 === 0 ? '+5' : '', '+60', 'LanEnd', ''] });
  }
  records.push({ serial: 12, cells: ['13', 'gw001', '1', '', '', '>', '', '2026/12/18 09:50:00', '+5', '+60', 'LanEnd', ''] });  // over an hour before the newest
  const delta = { full: true, run, views: [
    { ...status, rows, row_count: rows.length, first_serial: 0 },
    { ...event, rows: records, row_count: records.length, first_serial: 0 }],
  status: { version: 1, parts: ['2026/12/18 11:00:00', '127.0.0.1',
    'total:10,idle:2,busy:8,dial:1,ring:1,listen:1,end:1,OFF:1,unk:3', '', ''] } };
  return 'event: views\ndata: ' + JSON.stringify(delta) + '\n\n';
}

const RED = 'rgb(224, 102, 102)';

async function overviewOfAFakeFarm(browser, url, out) {
  const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
  const page = await context.newPage();
  watchErrors(page);
  const real = await (await context.request.get(url + 'api/views')).json();
  const html = await (await context.request.get(url)).text();
  const run = JSON.parse(/<script type="application\/json" id="boot">(.*?)<\/script>/s.exec(html)[1]).run;
  const proxy = await startProxy(Number(new URL(url).port), { events: fakeState(real, run) });
  try {
    await page.goto(`http://127.0.0.1:${proxy.port}/`);
    await openTab(page, 'Status', null);
    await waitFor(page, () => document.querySelectorAll('#view-1 tbody tr').length === 10);
    const colours = await page.$$eval('#view-1 tbody tr', (rows) => rows.map((tr) =>
      [tr.cells[6].textContent, getComputedStyle(tr.cells[6]).backgroundColor]));
    const colourOf = Object.fromEntries(colours.map(([state, colour], i) => [i === 9 ? 'no address' : state, colour]));
    for (const trouble of ['OFF/0', '-3-', 'addr err', 'no address']) {
      check(colourOf[trouble] === RED, `${trouble} is ${colourOf[trouble]}, not red`);
    }
    const calm = ['idle/1', 'INVITE/2', 'listen/0', 'ring/0', 'dial/0', 'end/0'].map((state) => colourOf[state]);
    check(new Set(calm).size === calm.length && !calm.includes(RED), 'kinds keep their own calm colours ' + calm);
    check(colourOf['listen/0'] === 'rgb(127, 207, 196)', 'a call is blue-green: ' + colourOf['listen/0']);
    await page.selectOption('#status-kind', 'trouble');
    check(await shownRows(page, 1) === 4, 'passed-over filter');
    await page.selectOption('#status-kind', '');

    await openTab(page, 'Channels', null);
    await waitFor(page, () => document.querySelectorAll('#view-4 .card').length === 3);
    const cards = await page.$$eval('#view-4 .card', (all) => all.map((card) => ({
      device: card.querySelector('h3').textContent,
      lamps: [...card.querySelectorAll('.lamp')].map((l) => [l.dataset.ch, [...l.classList].join(' '), l.dataset.reason || '']),
      trouble: card.classList.contains('trouble') })));
    const wanted = [
      { device: '127.0.9.1', lamps: [['1', 'lamp k-idle', ''], ['2', 'lamp k-busy', ''], ['3', 'lamp k-listen', ''],
        ['4', 'lamp k-ring', ''], ['5', 'lamp k-dial', ''], ['6', 'lamp k-end', '']], trouble: false },
      { device: '127.0.9.2', lamps: [['7', 'lamp k-off passed', 'device reports off'],
        ['8', 'lamp k-other passed', 'silent device: 3 missed polls'], ['9', 'lamp k-other passed', 'device address not found']],
      trouble: true },
      { device: 'no device address', lamps: [['10', 'lamp k-idle passed', 'no device address']], trouble: true },
    ];
    check(JSON.stringify(cards) === JSON.stringify(wanted), 'cards ' + JSON.stringify(cards));
    // The charts are the program's counters, not the Event view's records
    // (twelve made-up ones here, while this run routed no call).
    await waitFor(page, () => document.querySelector('#chart-calls-caption').textContent !== '');
    const caption = await page.textContent('#chart-calls-caption');
    const counted = await page.evaluate(async () => (await (await fetch('/api/charts')).json()).last_hour);
    check(caption === `calls per minute (last hour: routed ${counted.routed}, answered ${counted.answered}, ` +
      `all-busy ${counted.all_busy}, failed ${counted.failed})` && counted.routed === 0, 'charts ' + caption);
    // The table sorts by a header's column, again the other way, and filters.
    const column = (n) => page.$$eval(`#view-4 .channel-table tbody tr td:nth-child(${n})`, (all) => all.map((td) => td.textContent));
    check(JSON.stringify(await column(1)) === JSON.stringify(['1', '2', '3', '4', '5', '6', '7', '8', '9', '10']), 'CH order');
    await page.click('#view-4 .channel-table th[data-key="ch"]');
    check((await column(1))[0] === '10', 'CH descending');
    await page.click('#view-4 .channel-table th[data-key="state"]');
    check((await column(6))[0] === '-3-' && (await column(6))[9] === 'ring/0', 'state order ' + await column(6));
    await page.fill('#channels-filter', '127.0.9.2');
    check(JSON.stringify(await column(1)) === JSON.stringify(['8', '9', '7']), 'filtered, still by state ' + await column(1));
    await page.fill('#channels-filter', '');
    await page.click('#view-4 .channel-table th[data-key="ch"]');
    if (out) await page.screenshot({ path: join(out, 'console-channels-farm.png') });
  } finally {
    proxy.close();
    await context.close();
  }
}

async function second(page, width, url, out) {
  await reloadsForAnotherRun(page, url);
  // The INI holds a width of 0 for the Event view's "lan": its columns end there.
  await openTab(page, 'Event', null);
  // A new run's records are all empty: only the rows the page keeps out of the page otherwise.
  await page.check('#event-empty');
  // The new run's views may arrive after the Log view's rows that the reload waited for.
  await page.waitForFunction(() => document.querySelectorAll('#view-3 tbody tr').length > 0, null,
    { timeout: STEP_TIMEOUT_MS });
  const eventTitles = await page.$$eval('#view-3 thead th', (all) => all.map((th) => th.textContent));
  check(JSON.stringify(eventTitles) === '["*","id","ch","cimi"]', 'Event columns ' + eventTitles);
  const eventCells = await page.$$eval('#view-3 tbody tr', (rows) => [...new Set(rows.map((tr) => tr.cells.length))]);
  check(JSON.stringify(eventCells) === '[4]', 'Event row cells ' + eventCells);
  await page.uncheck('#event-empty');
  await openTab(page, 'Status', null);
  await page.waitForFunction(() => document.querySelectorAll('#view-1 thead th').length === 8, null,
    { timeout: STEP_TIMEOUT_MS });
  const now = await columnWidth(page, 1, 'Number');
  check(now.server === width, `Number width ${now.server}, wanted ${width}`);
  check(Math.abs(now.shown - width) <= 1, `Number shown ${now.shown}, wanted ${width}`);
  await overviewOfAFakeFarm(page.context().browser(), url, out);
  await ninthConsoleWaits(page.context().browser(), url, out);
  await page.waitForTimeout(STALE_STREAMS_GONE_MS);
  await page.click('#minimise');
  await page.click('#tray', { button: 'right' });
  await page.click('#tray-menu [data-command="106"]');
  await confirmExit(page, true);
  await waitStopped(page);
  return { width: now.server };
}


// --- A program that goes silent, dies and comes back --------------------------

function startProgram(program, dir, log) {
  const out = openSync(join(dir, log), 'a');
  const child = spawn(program, [], { cwd: dir, stdio: ['ignore', out, out] });
  child.exitCode_ = new Promise((resolve) => child.on('exit', (code, signal) => resolve(signal ? 'signal ' + signal : code)));
  return child;
}

async function waitConsoleUp(url) {
  for (let waited = 0; ; waited += 100) {
    check(waited < STEP_TIMEOUT_MS, 'the console never came up');
    try {
      if ((await fetch(url)).ok) return;
    } catch { /* not yet */ }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

const LOST_TEXT = /^connection lost since (\d\d):(\d\d):(\d\d)$/;

// Waits for the banner and gives how long after `since` it came, and its time.
async function waitLost(page, since) {
  await page.waitForSelector('#lost:not([hidden])', { timeout: 5000 });
  const after = Date.now() - since;
  const text = (await page.textContent('#lost')).trim();
  const m = LOST_TEXT.exec(text);
  check(m !== null, 'banner ' + text);
  const grey = await page.$eval('#views', (e) => getComputedStyle(e).filter);
  check(grey.includes('grayscale'), 'views not greyed: ' + grey);
  const rows = await page.$$eval('#view-1 tbody tr', (all) => all.length);
  check(rows === 8, 'the last rows stay: ' + rows);
  return { after, text };
}

async function lost(page, url, program, dir, out) {
  let child = startProgram(program, dir, 'lost-run1.txt');
  await waitConsoleUp(url);
  let loads = 0;
  page.on('load', () => { loads += 1; });
  await page.goto(url);
  await openTab(page, 'Status', null);
  await waitFor(page, allIdle);

  // Frozen: the stream is open but says nothing.
  child.kill('SIGSTOP');
  const frozen = await waitLost(page, Date.now());
  check(frozen.after <= 3000, `banner ${frozen.after} ms after the stream went silent`);
  if (out) await page.screenshot({ path: join(out, 'console-lost.png') });
  child.kill('SIGCONT');
  await page.waitForSelector('#lost', { state: 'hidden', timeout: 15000 });
  check(await page.$eval('#window', (w) => !w.classList.contains('lost')), 'still greyed after the stream came back');
  check(loads === 1, 'the same run came back without a reload: ' + loads);

  // Killed: the stream ends at once; the restarted program's state replaces the page.
  const clock = await page.textContent('#part-0');
  child.kill('SIGKILL');
  const killed = await waitLost(page, Date.now());
  check(killed.after <= 3000, `banner ${killed.after} ms after the kill`);
  check(await child.exitCode_ === 'signal SIGKILL', 'killed');
  await page.waitForTimeout(1500);
  check((await page.textContent('#part-0')) === clock, 'the clock of a dead program moved');
  check(await page.isVisible('#lost'), 'the banner stays while the program is gone');
  child = startProgram(program, dir, 'lost-run2.txt');
  await page.waitForSelector('#lost', { state: 'hidden', timeout: 20000 });
  await waitFor(page, () => document.querySelectorAll('#view-0 tbody tr').length > 0, null, STEP_TIMEOUT_MS);
  check(loads === 2, 'the new run loaded the page again: ' + loads);
  await exitThroughMenu(page);
  await waitStopped(page);
  const code = await child.exitCode_;
  check(code === 0, 'restarted program ended with ' + code);
  return { frozenAfterMs: frozen.after, killedAfterMs: killed.after, banner: killed.text };
}

// --- Behind a TLS-terminating proxy ------------------------------------------

async function login(page, token) {
  await page.waitForSelector('#login:not([hidden])');
  await page.fill('#login-token', token);
  await page.click('#login button[type="submit"]');
}

async function proxied(browser, url, proxyPort, token, out) {
  const proxy = await startProxy(Number(new URL(url).port), { tls: true, port: proxyPort });
  const publicUrl = `https://127.0.0.1:${proxyPort}/`;
  const context = await browser.newContext({ ignoreHTTPSErrors: true, viewport: { width: 1100, height: 620 } });
  const direct = await browser.newContext({ viewport: { width: 1100, height: 620 } });
  try {
    // The console's own plain address takes no login: its origin is not the public one.
    const plain = await direct.newPage();
    watchErrors(plain);
    await plain.goto(url);
    await login(plain, token);
    await plain.waitForSelector('#login-error:text-is("Refused: open the console at its public address")');

    const page = await context.newPage();
    watchErrors(page);
    await page.goto(publicUrl);
    await login(page, 'wrong token');
    await page.waitForSelector('#login-error:text-is("Wrong token")');
    await login(page, token);
    await page.waitForSelector('#login-error:text-is("Too many wrong tokens: try again in 1 s")');
    await page.waitForTimeout(600);
    await login(page, token);
    await page.waitForSelector('#view-0 tbody tr', { timeout: STEP_TIMEOUT_MS });
    const clock = await page.textContent('#part-0');
    await waitFor(page, (before) => document.getElementById('part-0').textContent !== before, clock, 3000);
    const cookies = await context.cookies(publicUrl);
    const session = cookies.find((c) => c.name === 'tenvarix_session');
    check(session && session.secure && session.httpOnly && session.sameSite === 'Strict', 'cookie ' + JSON.stringify(cookies));

    // Log out: the session ends on the server, the page asks for the token again.
    await page.click('#menu-file');
    check(await page.isVisible('#logout'), 'Log out offered');
    await page.click('#logout');
    await page.waitForSelector('#login:not([hidden])');
    const after = await context.request.get(publicUrl + 'api/views', { headers: { Cookie: 'tenvarix_session=' + session.value } });
    check(after.status() === 401, 'the ended session still reads: ' + after.status());
    await login(page, token);
    await page.waitForSelector('#view-0 tbody tr', { timeout: STEP_TIMEOUT_MS });
    if (out) await page.screenshot({ path: join(out, 'console-proxied.png') });
    await page.waitForTimeout(STALE_STREAMS_GONE_MS);  // the stream of the page before the logout
    await exitThroughMenu(page);
    await waitStopped(page);
    return { secure: session.secure };
  } finally {
    await context.close();
    await direct.close();
    proxy.close();
  }
}

// --- 1024 channels under load ----------------------------------------------

const AXE_PATH = createRequire(import.meta.url).resolve('axe-core/axe.min.js');
const MEASURE_MS = 4000;
const SETTLE_MS = 1000;

// The DevTools figures of the shown view over `ms`: the main thread's busy
// share (TaskDuration per wall time), script and layout shares, frames per
// second, long tasks, and the page's element and node counts.
async function viewFigures(page, cdp, ms) {
  const read = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics.map((m) => [m.name, m.value]));
  await page.evaluate(() => {
    window.farmFrames = 0;
    window.farmLong = 0;
    window.farmCounting = true;
    const tick = () => { window.farmFrames += 1; if (window.farmCounting) requestAnimationFrame(tick); };
    requestAnimationFrame(tick);
    if (!window.farmObserver) {
      window.farmObserver = new PerformanceObserver((list) => { window.farmLong += list.getEntries().length; });
      window.farmObserver.observe({ type: 'longtask' });
    }
  });
  const a = await read();
  await page.waitForTimeout(ms);
  // Nodes counts what the collector has not yet freed too: collect first.
  await cdp.send('HeapProfiler.collectGarbage');
  const b = await read();
  const page_ = await page.evaluate(() => {
    window.farmCounting = false;
    return { frames: window.farmFrames, long: window.farmLong, elements: document.getElementsByTagName('*').length };
  });
  const wall = b.Timestamp - a.Timestamp;
  const share = (name) => Math.round((1000 * (b[name] - a[name])) / wall) / 10;
  return { busyPercent: share('TaskDuration'), scriptPercent: share('ScriptDuration'),
    layoutPercent: share('LayoutDuration'), stylePercent: share('RecalcStyleDuration'),
    fps: Math.round((10 * page_.frames) / wall) / 10, longTasks: page_.long, elements: page_.elements, nodes: b.Nodes };
}

// Time from a click or a key to the frame after it, in ms, measured in the page.
async function clickToFrame(page, selector) {
  return page.evaluate((sel) => new Promise((resolve) => {
    const target = document.querySelector(sel);
    const start = performance.now();
    target.click();
    requestAnimationFrame(() => setTimeout(() => resolve(Math.round(performance.now() - start)), 0));
  }), selector);
}

async function keysToFrame(page, selector, text) {
  await page.evaluate((sel) => {
    window.farmKeys = [];
    const field = document.querySelector(sel);
    field.value = '';
    field.dispatchEvent(new Event('input', { bubbles: true }));
    field.addEventListener('keydown', (e) => { window.farmKeyAt = e.timeStamp; }, { capture: true });
    field.addEventListener('input', () => {
      const at = window.farmKeyAt;
      requestAnimationFrame(() => setTimeout(() => window.farmKeys.push(Math.round(performance.now() - at)), 0));
    });
  }, selector);
  await page.focus(selector);
  await page.keyboard.type(text, { delay: 150 });
  await page.waitForTimeout(300);
  const times = await page.evaluate(() => window.farmKeys);
  await page.fill(selector, '');
  return times;
}

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({ path: AXE_PATH });
  return page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ['violations'] });
    return result.violations.map((v) => ({ id: v.id, impact: v.impact, nodes: v.nodes.length,
      first: v.nodes[0] ? v.nodes[0].target.join(' ') : '' }));
  });
}

function metricValue(text, name) {
  const m = new RegExp('^' + name + ' (\\S+)$', 'm').exec(text);
  return m ? Number(m[1]) : NaN;
}

const COUNTERS = { routed: 'tenvarix_invites_routed_total', answered: 'tenvarix_calls_answered_total',
  all_busy: 'tenvarix_all_busy_total', failed: 'tenvarix_calls_failed_total' };

async function countersNow(page) {
  const text = await page.evaluate(async () => (await fetch('/metrics')).text());
  return Object.fromEntries(Object.entries(COUNTERS).map(([key, name]) => [key, metricValue(text, name)]));
}

// The counters once the traffic is over: two reads a second apart agree.
async function settledCounters(page, until) {
  let last = await countersNow(page);
  for (;;) {
    check(Date.now() < until, 'the counters never settled: ' + JSON.stringify(last));
    await page.waitForTimeout(1000);
    const now = await countersNow(page);
    if (JSON.stringify(now) === JSON.stringify(last) && now.routed > 0) return now;
    last = now;
  }
}

// The charts against /metrics: the page's since-start figures and the sum of
// its minutes (and the minute in progress) are the counters.
async function checkCharts(page, counters) {
  await openTab(page, 'Log', null);
  await openTab(page, 'Channels', null);
  const want = `since start: routed ${counters.routed}, answered ${counters.answered}, all-busy ${counters.all_busy}, ` +
    `failed ${counters.failed};`;
  await waitFor(page, (w) => document.getElementById('chart-since-start').textContent.startsWith(w), want);
  const minutes = await page.$$eval('#chart-figures tbody tr', (rows) => rows.map((tr) => [...tr.cells].slice(1).map((td) => Number(td.textContent))));
  const current = (await page.evaluate(async () => (await fetch('/api/charts')).json())).current || {};
  const keys = ['routed', 'answered', 'all_busy', 'failed'];
  const sums = Object.fromEntries(keys.map((key, i) => [key, minutes.reduce((sum, m) => sum + m[i], 0) + (current[key] || 0)]));
  check(JSON.stringify(sums) === JSON.stringify(Object.fromEntries(keys.map((k) => [k, counters[k]]))),
    `minutes ${JSON.stringify(sums)}, /metrics ${JSON.stringify(counters)}`);
  check(counters.routed >= 100 && counters.answered > 0 && counters.failed > 0, 'traffic ' + JSON.stringify(counters));
  return { counters, minutes: minutes.length };
}

async function checkLadder(page, trace, out) {
  await openTab(page, 'Calls', null);
  await waitFor(page, () => document.querySelectorAll('#calls-table tbody tr').length > 0, null, 20000);
  const note = await page.textContent('#calls-trace');
  check(note.includes(`last ${trace} messages`), 'trace note ' + note);
  // A call that has been answered, so that its ladder holds the whole set-up.
  await waitFor(page, () => [...document.querySelectorAll('#calls-table tbody tr')].some((tr) => tr.cells[5].textContent !== ''));
  await page.evaluate(() => [...document.querySelectorAll('#calls-table tbody tr')].find((tr) => tr.cells[5].textContent !== '').click());
  await waitFor(page, () => document.querySelectorAll('#ladder svg .message').length >= 4);
  const ladder = await page.evaluate(() => ({
    lanes: [...document.querySelectorAll('#ladder svg .lane')].map((t) => t.textContent),
    labels: [...document.querySelectorAll('#ladder svg .message .label')].map((t) => t.textContent),
  }));
  check(ladder.lanes.length >= 2 && ladder.labels[0].startsWith('INVITE ') && ladder.labels.some((l) => l.startsWith('SIP/2.0 200')),
    'ladder ' + JSON.stringify(ladder));
  await page.click('#ladder .message-line');
  await waitFor(page, () => document.getElementById('message-text').textContent.startsWith('INVITE '));
  check(/\r?\nCall-ID: /i.test(await page.textContent('#message-text')), 'the message opened whole');
  if (out) await page.screenshot({ path: join(out, 'console-calls.png') });
  return { lanes: ladder.lanes.length, messages: ladder.labels.length };
}

// The problems name the silent device, the quarantined channel and the one
// over its limit; the state cells carry the marks, the passed-over filter
// finds them, the cards count them apart and mark the silent device.
async function checkProblems(page, { silentDevice, overLimit, quarantined }) {
  await openTab(page, 'Status', null);
  const item = (kind, key, value) => `#problems-list li[data-kind="${kind}"][data-${key}="${value}"]`;
  const wanted = [item('device_silent', 'device', silentDevice), item('channel_quarantined', 'channel', quarantined),
    item('channel_over_limit', 'channel', overLimit)];
  const seen = {};
  for (const since = Date.now(); Object.keys(seen).length < wanted.length; await page.waitForTimeout(500)) {
    for (const sel of wanted) if (!(sel in seen) && await page.$(sel) !== null) seen[sel] = Math.round((Date.now() - since) / 1000);
    if (Date.now() - since > 150000) {
      const listed = await page.$$eval('#problems-list li', (all) => all.map((li) => li.outerHTML));
      throw new Error(`problems listed: ${JSON.stringify(listed)}; seen ${JSON.stringify(seen)}`);
    }
  }
  const listed = await page.$$eval('#problems-list li', (all) => all.map((li) => li.textContent));
  const badge = await page.textContent('#problems-badge');
  check(badge === `${listed.length} problem${listed.length === 1 ? '' : 's'}`, `badge ${badge} for ${listed.length}`);
  await waitFor(page, ([limit, quarantine]) => {
    const cell = (ch) => [...document.querySelectorAll('#view-1 tbody tr')].find((tr) => tr.cells[0].textContent.trim() === ch)?.cells[6];
    return cell(limit)?.classList.contains('st-limit') && cell(quarantine)?.classList.contains('st-quarantine');
  }, [overLimit, quarantined]);
  await page.selectOption('#status-kind', 'trouble');
  const passed = await page.$$eval('#view-1 tbody tr', (rows) => rows.map((tr) => tr.cells[0].textContent.trim()));
  const shownText = await page.textContent('#status-shown');
  check(passed.includes('1') && passed.includes(overLimit) && passed.includes(quarantined), 'passed over ' + passed);
  await page.selectOption('#status-kind', '');
  await openTab(page, 'Channels', null);
  await waitFor(page, (dev) => document.querySelector(`#view-4 .card[data-device="${dev}"]`).classList.contains('silent'),
    silentDevice, 30000);
  const card = await page.$eval(`#view-4 .lamp[data-ch="${quarantined}"]`, (l) => l.closest('.card').querySelector('.card-summary').textContent);
  check(/1 quarantine/.test(card) && /1 over limit/.test(card), 'card ' + card);
  return { problems: listed, passedOver: shownText, seenAfterS: Object.values(seen) };
}

async function checkHistory(page, pbx, out) {
  const number = '4930' + String(Date.now() % 100000000).padStart(8, '0');
  pbx.call(number);
  await openTab(page, 'History', null);
  await page.fill('#history-number', number);
  let rows = [];
  for (const until = Date.now() + 30000; rows.length === 0; await page.waitForTimeout(1000)) {
    check(Date.now() < until, `the call to ${number} never showed in the history`);
    await page.click('#history-search');
    await waitFor(page, () => /^page 1|refused/.test(document.getElementById('history-status').textContent));
    rows = await page.$$eval('#history-table tbody tr', (all) => all.map((tr) => [...tr.cells].map((td) => td.textContent)));
  }
  check(rows.length === 1 && rows[0][3] === number, 'history rows ' + JSON.stringify(rows));
  await page.click('#history-table tbody tr');
  const fields = await page.$$eval('#history-fields dt', (all) => Object.fromEntries(all.map((dt) => [dt.textContent, dt.nextElementSibling.textContent])));
  check(fields.omob === number && fields.state !== undefined, 'fields ' + JSON.stringify(fields));
  const csvHref = await page.getAttribute('#history-csv', 'href');
  const csv = await page.evaluate(async (href) => (await fetch(href)).text(), csvHref);
  const csvLines = csv.trim().split(/\r?\n/);
  check(csvLines[0].startsWith('file,id,ch') && csvLines.length === 2 && csvLines[1].includes(number), 'csv ' + csv);
  if (out) await page.screenshot({ path: join(out, 'console-history.png') });
  return { number, fields: Object.keys(fields).length };
}

async function checkNarrowFarm(page, out) {
  await page.setViewportSize({ width: 400, height: 800 });
  await openTab(page, 'Status', null);
  await page.waitForTimeout(300);
  const layout = await page.evaluate(() => {
    const box = (e) => e.getBoundingClientRect();
    const state = document.querySelector('#view-1 tbody tr td.col-state');
    return { page: document.documentElement.scrollWidth,
      counts: [...document.querySelectorAll('#counts .count')].map((c) => [box(c).left, box(c).right]),
      state: [box(state).left, box(state).right], view: box(document.getElementById('view-1')).right,
      problems: [box(document.getElementById('problems')).right, document.getElementById('problems').scrollWidth <=
        document.getElementById('problems').clientWidth] };
  });
  check(layout.page <= 400, 'page width ' + layout.page);
  check(layout.counts.length > 0 && layout.counts.every(([l, r]) => l >= 0 && r <= 400), 'counts at 400 px ' + JSON.stringify(layout.counts));
  check(layout.state[0] >= 0 && layout.state[1] <= layout.view, 'state column at 400 px ' + layout.state);
  check(layout.problems[0] <= 400 && layout.problems[1], 'problems at 400 px ' + layout.problems);
  if (out) await page.screenshot({ path: join(out, 'console-farm-narrow.png') });
  await page.setViewportSize({ width: 1920, height: 1080 });
}

async function farm(browser, url, out, { sipPort, channels, silentDevice, overLimit, quarantined, trace, trafficS }) {
  const started = Date.now();
  const context = await browser.newContext({ viewport: { width: 1920, height: 1080 }, bypassCSP: true });
  const page = await context.newPage();
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  watchErrors(page);
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  await page.goto(url);
  await openTab(page, 'Status', null);
  await waitFor(page, (n) => document.getElementById('status-shown').textContent === `${n} of ${n} rows`, channels, 20000);
  const statusRows = await page.$$eval('#view-1 tbody tr', (all) => all.length);
  check(statusRows < 120, `${statusRows} Status rows in the page`);

  // Every view, shown alone while the calls go on.
  const performance = { views: {} };
  for (const name of TABS) {
    await openTab(page, name, null);
    await page.waitForTimeout(SETTLE_MS);
    performance.views[name] = await viewFigures(page, cdp, MEASURE_MS);
    check(performance.views[name].elements < 10000, `${name}: ${performance.views[name].elements} elements`);
  }
  // The Log view keeps what scrolled off the program's 256 rows, and searches it.
  await openTab(page, 'Log', null);
  const kept = Number(/ of (\d+) rows/.exec(await page.textContent('#log-shown'))[1]);
  check(kept > 256, `the Log view keeps ${kept} rows`);
  await page.fill('#log-filter', '-> CH-');
  const found = await page.evaluate(() => ({ count: Number(/^(\d+) of/.exec(document.getElementById('log-shown').textContent)[1]),
    rows: [...document.querySelectorAll('#view-0 tbody tr')].map((tr) => tr.textContent) }));
  check(found.count > 0 && found.count < kept && found.rows.length > 0 && found.rows.every((t) => t.includes('-> CH-')),
    `Log search: ${found.count} of ${kept}, ${JSON.stringify(found.rows.slice(0, 3))}`);
  await page.fill('#log-filter', '');
  performance.logRowsKept = kept;
  // The 1024 lamps fit one screen at 1920 x 1080.
  await openTab(page, 'Channels', null);
  const lastLamp = await page.$eval(`#view-4 .lamp[data-ch="${channels}"]`, (l) => l.getBoundingClientRect().bottom);
  check(lastLamp <= 1080, `the last lamp at ${lastLamp} px`);
  performance.sortMs = [];
  for (const key of ['state', 'ch', 'number', 'ch']) performance.sortMs.push(await clickToFrame(page, `#view-4 th[data-key="${key}"] button`));
  performance.channelsKeyMs = await keysToFrame(page, '#channels-filter', '127.0.1.5');
  await openTab(page, 'Status', null);
  performance.statusKeyMs = await keysToFrame(page, '#status-filter', 'listen');
  await openTab(page, 'Log', null);
  performance.logKeyMs = await keysToFrame(page, '#log-filter', 'CH-1');
  console.log('figures ' + JSON.stringify(performance));  // also when a later check fails

  const ladder = await checkLadder(page, trace, out);
  const problems = await checkProblems(page, { silentDevice, overLimit, quarantined });
  if (out) {
    await openTab(page, 'Channels', out ? null : null);
    await page.screenshot({ path: join(out, 'console-farm-channels.png') });
    await page.setViewportSize({ width: 1280, height: 800 });
    await openTab(page, 'Status', null);
    await page.screenshot({ path: join(out, 'console-farm-status.png') });
    await page.setViewportSize({ width: 1920, height: 1080 });
  }
  const pbx = await startPbx(sipPort, { host: '127.0.2.1', hangUpMs: 500 });
  let history;
  try {
    history = await checkHistory(page, pbx, out);
  } finally {
    pbx.close();
  }
  await checkNarrowFarm(page, out);

  // No critical or serious finding of axe-core on any view.
  const axe = {};
  for (const name of TABS) {
    await openTab(page, name, null);
    const found = await axeViolations(page);
    axe[name] = found.map((v) => `${v.id} (${v.impact}, ${v.nodes})`);
    const bad = found.filter((v) => v.impact === 'critical' || v.impact === 'serious');
    check(bad.length === 0, `axe on ${name}: ${JSON.stringify(bad)}`);
  }

  const counters = await settledCounters(page, started + (trafficS + 90) * 1000);
  const charts = await checkCharts(page, counters);
  await context.close();
  return { performance, ladder, problems, history, axe, charts, statusRows };
}

const browser = await launch();
let status = 0;
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 620 } });
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  watchErrors(page);
  const phase = option('phase');
  const out = option('out', '.');
  let result;
  if (phase === 'second') result = await second(page, Number(option('width')), option('url'), out);
  else if (phase === 'lost') result = await lost(page, option('url'), option('program'), option('dir'), out);
  else if (phase === 'farm') {
    result = await farm(browser, option('url'), out, { sipPort: Number(option('sip')), channels: Number(option('channels')),
      silentDevice: option('silent-device'), overLimit: option('over-limit'), quarantined: option('quarantined'), trace: Number(option('trace')), trafficS: Number(option('traffic-s')) });
  } else if (phase === 'care') {
    await page.goto(option('url'));
    result = await care(page, out, Number(option('sip')));
  } else if (phase === 'proxy') result = await proxied(browser, option('url'), Number(option('proxy')), option('token'), out);
  else {
    await page.goto(option('url'));
    result = await first(page, out, Number(option('control')), Number(option('sip')));
  }
  check(pageErrors.length === 0, 'page errors: ' + pageErrors.join(' | '));
  console.log(JSON.stringify({ ok: true, ...result }));
} catch (error) {
  console.log(JSON.stringify({ ok: false, error: String(error && error.stack || error) }));
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
