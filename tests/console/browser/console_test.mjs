// Drives headless Chromium through the Tenvarix console of a running program.
//   node console_test.mjs --url URL --out DIR --control PORT --phase first
//   node console_test.mjs --url URL --out DIR --phase second --width W
// Prints one JSON line of findings; any failed check ends with status 1.
import { chromium } from 'playwright-core';
import { accessSync, constants } from 'node:fs';
import { createSocket } from 'node:dgram';
import { join, delimiter } from 'node:path';

const STEP_TIMEOUT_MS = 10000;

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

const visibleViews = (page) => page.$$eval('.view', (views) => views.filter((v) => !v.hidden).map((v) => v.id));

async function openTab(page, name, out) {
  await page.click(`#tabs [role="tab"]:text-is("${name}")`);
  const index = ['Log', 'Status', 'Set', 'Event'].indexOf(name);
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
  const found = await page.$$eval('.view', (all) => all.map((view) => {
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

async function exitThroughMenu(page) {
  await page.click('#menu-file');
  await page.click('#menubar [data-command="106"]');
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

async function first(page, out, controlPort) {
  const title = await page.title();
  check(/^Tenvarix v3\.43 - \(.+\)$/.test(title), 'title ' + title);
  const tabs = await page.$$eval('#tabs [role="tab"]', (all) => all.map((t) => t.textContent));
  check(JSON.stringify(tabs) === '["Log","Status","Set","Event"]', 'tabs ' + tabs);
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

  await openTab(page, 'Set', out);
  await page.waitForSelector('#view-2 td:text-is("[Console]")', { timeout: STEP_TIMEOUT_MS });
  await openTab(page, 'Event', out);
  await checkListColours(page);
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

  // Reserved keys do nothing; c writes the test entry (checked in its file),
  // once per press; folded into the tray strip the window takes no keys.
  let testEntries = 0;
  await page.route('**/api/test-entry', (route) => { testEntries += 1; route.continue(); });
  for (const key of ['p', 'q', 't', 'Enter', 'Escape', 'F12']) await page.keyboard.press(key);
  check(testEntries === 0, 'a reserved key asked for the test entry');
  await page.keyboard.press('c');
  for (let waited = 0; testEntries === 0; waited += 50) {
    check(waited < STEP_TIMEOUT_MS, 'c never asked for the test entry');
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
  check((await page.getAttribute('#tray', 'title')) === title, 'tray tip');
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

  await exitThroughMenu(page);
  await waitStopped(page);
  return { logText, during, summary, widthBefore: before.server, width: after.server, shownWidth: after.shown };
}

// A page that meets a refused stream, then the whole state of another run
// (as after the program was restarted under it), loads itself again each time
// and ends up with this run's stream and anti-forgery value.
async function reloadsForAnotherRun(page, url) {
  const answers = [
    { status: 503, contentType: 'text/plain', body: 'Too many event streams\n' },
    { status: 200, contentType: 'text/event-stream',
      body: 'event: views\ndata: {"full":true,"run":"an-earlier-run","views":[]}\n\n' },
  ];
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
  check(answers.length === 0 && loads === 3, `page loads ${loads}, fake streams left ${answers.length}`);
}

async function second(page, width, url) {
  await reloadsForAnotherRun(page, url);
  // The INI holds a width of 0 for the Event view's "lan": its columns end there.
  await openTab(page, 'Event', null);
  const eventTitles = await page.$$eval('#view-3 thead th', (all) => all.map((th) => th.textContent));
  check(JSON.stringify(eventTitles) === '["*","id","ch","cimi"]', 'Event columns ' + eventTitles);
  const eventCells = await page.$$eval('#view-3 tbody tr', (rows) => [...new Set(rows.map((tr) => tr.cells.length))]);
  check(JSON.stringify(eventCells) === '[4]', 'Event row cells ' + eventCells);
  await openTab(page, 'Status', null);
  await page.waitForFunction(() => document.querySelectorAll('#view-1 thead th').length === 8, null,
    { timeout: STEP_TIMEOUT_MS });
  const now = await columnWidth(page, 1, 'Number');
  check(now.server === width, `Number width ${now.server}, wanted ${width}`);
  check(Math.abs(now.shown - width) <= 1, `Number shown ${now.shown}, wanted ${width}`);
  await page.click('#minimise');
  await page.click('#tray', { button: 'right' });
  await page.click('#tray-menu [data-command="106"]');
  await waitStopped(page);
  return { width: now.server };
}

const browser = await launch();
let status = 0;
try {
  const page = await browser.newPage({ viewport: { width: 1100, height: 620 } });
  page.setDefaultTimeout(STEP_TIMEOUT_MS);
  const result = option('phase') === 'second'
    ? await second(page, Number(option('width')), option('url'))
    : await page.goto(option('url')).then(() => first(page, option('out', '.'), Number(option('control'))));
  console.log(JSON.stringify({ ok: true, ...result }));
} catch (error) {
  console.log(JSON.stringify({ ok: false, error: String(error && error.stack || error) }));
  status = 1;
} finally {
  await browser.close();
}
process.exit(status);
