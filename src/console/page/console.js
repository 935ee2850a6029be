// The Tenvarix main window as a page: four views on tabs, the status bar, the
// menu, the About box and the tray strip, kept live by the /events stream.
'use strict';

const boot = JSON.parse(document.getElementById('boot').textContent);
const COMMAND_ABOUT = 105;
const COMMAND_EXIT = 106;
const COMMAND_RELOAD = 107;
const COMMAND_RESTORE = 130;
const LOG_VIEW = 0;
const STATUS_VIEW = 1;
const ALIGN_CENTRED = 2;
const PLACEMENT_LOOK_MS = 1000;  // the browser has no event for a moved window
// A stream the server refused (too many open, or a session of a run that is
// gone) is not retried by the browser; the page loads itself again after this.
const RELOAD_WAIT_MS = 3000;
const SUMMARY_PART = 2;

const views = [];
let stream = null;
let exitRequested = false;
let stopped = false;
let reloading = false;
let lastPlacement = '';

const $ = (id) => document.getElementById(id);

function post(path, body) {
  return fetch(path, {
    method: 'POST',
    credentials: 'same-origin',
    headers: { 'Content-Type': 'application/json', [boot.antiForgeryHeader]: boot.antiForgery },
    body: JSON.stringify(body || {}),
  });
}

// --- Views ------------------------------------------------------------------

function makeView(index) {
  const container = $('view-' + index);
  const table = document.createElement('table');
  const colgroup = document.createElement('colgroup');
  const head = document.createElement('thead');
  const headRow = document.createElement('tr');
  const body = document.createElement('tbody');
  head.appendChild(headRow);
  table.append(colgroup, head, body);
  container.appendChild(table);
  return { index, container, table, colgroup, headRow, body, columns: [], rows: new Map(), dragging: false };
}

function sameColumns(a, b) {
  return a.length === b.length && a.every((c, i) => c.title === b[i].title && c.width === b[i].width && c.align === b[i].align);
}

function setTableWidth(view) {
  view.table.style.width = view.columns.reduce((sum, c) => sum + c.width, 0) + 'px';
}

function buildColumns(view, columns) {
  view.columns = columns.map((c) => ({ ...c }));
  view.colgroup.replaceChildren();
  view.headRow.replaceChildren();
  view.columns.forEach((column, i) => {
    const col = document.createElement('col');
    col.style.width = column.width + 'px';
    view.colgroup.appendChild(col);
    const th = document.createElement('th');
    th.textContent = column.title;
    if (column.align === ALIGN_CENTRED) th.classList.add('center');
    const grip = document.createElement('span');
    grip.className = 'grip';
    grip.dataset.column = String(i);
    grip.addEventListener('mousedown', (e) => startColumnDrag(view, i, e));
    th.appendChild(grip);
    view.headRow.appendChild(th);
  });
  setTableWidth(view);
  for (const tr of view.rows.values()) fitCells(view, tr);
}

// The kinds of the channel summary, in its order; "INVITE/2" is the state
// the router gives a channel it has just taken for a call.
function stateKind(text) {
  const has = (upper, lower) => text.includes(upper) || (lower !== undefined && text.includes(lower));
  if (has('IDLE/1', 'idle/1')) return 'idle';
  if (has('LISTEN', 'listen')) return 'listen';
  if (has('RING', 'ring')) return 'ring';
  if (has('DIAL', 'dial')) return 'dial';
  if (has('END', 'end')) return 'end';
  if (has('OFF')) return 'off';
  if (text === 'INVITE/2') return 'busy';
  return 'other';
}

function fitCells(view, tr) {
  while (tr.cells.length > view.columns.length) tr.deleteCell(-1);
  while (tr.cells.length < view.columns.length) tr.insertCell(-1);
  view.columns.forEach((column, i) => tr.cells[i].classList.toggle('center', column.align === ALIGN_CENTRED));
}

function setCells(view, tr, cells) {
  fitCells(view, tr);
  view.columns.forEach((column, i) => {
    const td = tr.cells[i];
    const text = cells[i] !== undefined ? cells[i] : '';
    if (td.textContent !== text) td.textContent = text;
    if (view.index === STATUS_VIEW && column.title === 'state') {
      td.className = (column.align === ALIGN_CENTRED ? 'center ' : '') + 'st-' + stateKind(text);
    }
  });
}

function clearRows(view) {
  view.body.replaceChildren();
  view.rows.clear();
}

function scrollNewest(view) {
  if (view.container.hidden) return;
  view.container.scrollTop = view.container.scrollHeight;
}

function applyView(change) {
  const view = views[change.view];
  if (!view) return;
  if (!view.dragging && !sameColumns(view.columns, change.columns)) buildColumns(view, change.columns);
  for (const [serial, tr] of view.rows) {
    if (serial >= change.first_serial) break;  // serials only grow down the view
    tr.remove();
    view.rows.delete(serial);
  }
  let appended = false;
  for (const row of change.rows) {
    let tr = view.rows.get(row.serial);
    if (!tr) {
      tr = document.createElement('tr');
      tr.dataset.serial = String(row.serial);
      view.body.appendChild(tr);
      view.rows.set(row.serial, tr);
      appended = true;
    }
    setCells(view, tr, row.cells);
  }
  // Rows past the view's end are gone (a channel a reload removed, a block
  // of settings that became shorter).
  const end = change.first_serial + change.row_count;
  for (const [serial, tr] of view.rows) {
    if (serial < end) continue;
    tr.remove();
    view.rows.delete(serial);
  }
  if (appended && view.index === LOG_VIEW) scrollNewest(view);
}

function applyStatus(parts) {
  parts.forEach((text, i) => {
    const part = $('part-' + i);
    if (part && part.textContent !== text) part.textContent = text;
  });
  $('tray-summary').textContent = parts[SUMMARY_PART] || '';
}

// A whole state from another run: this page's anti-forgery value, session,
// title and version are that run's no more.
function applyDelta(delta) {
  if (delta.full && delta.run !== boot.run) {
    reloadPage(0);
    return;
  }
  if (delta.full) views.forEach(clearRows);
  (delta.views || []).forEach(applyView);
  if (delta.status) applyStatus(delta.status.parts);
}

function showView(index) {
  views.forEach((view) => { view.container.hidden = view.index !== index; });
  document.querySelectorAll('#tabs [role="tab"]').forEach((tab) => {
    tab.setAttribute('aria-selected', String(Number(tab.dataset.view) === index));
  });
  if (index === LOG_VIEW) scrollNewest(views[LOG_VIEW]);
}

// --- Column widths --------------------------------------------------------

function startColumnDrag(view, column, event) {
  event.preventDefault();
  event.stopPropagation();
  const startX = event.clientX;
  const startWidth = view.columns[column].width;
  const col = view.colgroup.children[column];
  view.dragging = true;
  const move = (e) => {
    view.columns[column].width = Math.max(0, Math.round(startWidth + e.clientX - startX));
    col.style.width = view.columns[column].width + 'px';
    setTableWidth(view);
  };
  const up = () => {
    document.removeEventListener('mousemove', move);
    document.removeEventListener('mouseup', up);
    view.dragging = false;
    post('/api/column', { view: view.index, column, width: view.columns[column].width });
  };
  document.addEventListener('mousemove', move);
  document.addEventListener('mouseup', up);
}

// --- Commands, menus, keys ------------------------------------------------

function openAbout() {
  const dialog = $('about');
  $('about-text').textContent = 'Tenvarix Version ' + boot.version;
  if (!dialog.open) dialog.showModal();
  $('about-ok').focus();
}

function minimise() {
  closeMenus();
  $('window').hidden = true;
  $('tray').hidden = false;
}

function restore() {
  $('tray-menu').hidden = true;
  $('tray').hidden = true;
  $('window').hidden = false;
  views.forEach((view) => { if (!view.container.hidden && view.index === LOG_VIEW) scrollNewest(view); });
}

function exitProgram() {
  exitRequested = true;
  post('/api/exit').catch(() => {});
}

function command(id) {
  closeMenus();
  $('tray-menu').hidden = true;
  if (id === COMMAND_ABOUT) openAbout();
  else if (id === COMMAND_EXIT) exitProgram();
  else if (id === COMMAND_RELOAD) post('/api/reload').catch(() => {});
  else if (id === COMMAND_RESTORE) restore();
}

function closeMenus() {
  document.querySelectorAll('.menu-items').forEach((items) => { items.hidden = true; });
  document.querySelectorAll('.menu-title').forEach((title) => title.classList.remove('open'));
}

function wireMenus() {
  document.querySelectorAll('.menu-title').forEach((title) => {
    title.addEventListener('click', (e) => {
      e.stopPropagation();
      const items = title.nextElementSibling;
      const wasOpen = !items.hidden;
      closeMenus();
      items.hidden = wasOpen;
      title.classList.toggle('open', !wasOpen);
    });
  });
  document.querySelectorAll('[data-command]').forEach((item) => {
    item.addEventListener('click', (e) => { e.stopPropagation(); command(Number(item.dataset.command)); });
  });
  document.addEventListener('click', () => { closeMenus(); $('tray-menu').hidden = true; });
  $('minimise').addEventListener('click', (e) => { e.stopPropagation(); minimise(); });
}

function wireTray() {
  const tray = $('tray');
  tray.title = boot.title;
  tray.addEventListener('dblclick', () => command(COMMAND_RESTORE));
  tray.addEventListener('contextmenu', (e) => {
    e.preventDefault();
    const menu = $('tray-menu');
    menu.hidden = false;
    // Its right edge at the cursor, as the tray's own menu opens.
    menu.style.left = Math.max(0, e.clientX - menu.offsetWidth) + 'px';
    menu.style.top = e.clientY + 'px';
  });
}

function wireAbout() {
  const dialog = $('about');
  $('about-ok').addEventListener('click', () => dialog.close());
  dialog.querySelector('.close').addEventListener('click', () => dialog.close());
}

function inField(target) {
  return target instanceof Element && target.closest('input, textarea, select, [contenteditable]') !== null;
}

// Alt+? and Alt+/ open About; the letter c writes the test entry. P, Q, T,
// Enter, Escape and F12 are reserved and do nothing, as every other key.
// Folded into the tray strip the window is hidden and takes no keys.
function onKeyDown(e) {
  if (stopped || $('window').hidden || inField(e.target) || $('about').open) return;
  if (e.altKey && (e.key === '?' || e.key === '/')) {
    e.preventDefault();
    command(COMMAND_ABOUT);
    return;
  }
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === 'c' || e.key === 'C') post('/api/test-entry').catch(() => {});
}

// Dropped files are accepted and have no effect; the browser must not open them.
function wireDrop() {
  for (const type of ['dragover', 'drop']) {
    window.addEventListener(type, (e) => { e.preventDefault(); if (e.dataTransfer) e.dataTransfer.dropEffect = 'none'; });
  }
}

// --- Window placement -----------------------------------------------------

function reportPlacement() {
  if (stopped) return;
  const placement = { x: window.screenX, y: window.screenY, width: window.outerWidth, height: window.outerHeight };
  const text = JSON.stringify(placement);
  if (text === lastPlacement) return;
  lastPlacement = text;
  post('/api/placement', placement).catch(() => {});
}

// Browsers move and size only windows that a script opened; elsewhere these
// calls do nothing and the window keeps the size the operator gave it.
function applyPlacement() {
  const p = boot.placement;
  try {
    window.moveTo(p.x, p.y);
    window.resizeTo(p.width, p.height);
  } catch (e) { /* not a script-opened window */ }
}

// --- Stream -----------------------------------------------------------------

function showStopped() {
  stopped = true;
  if (stream) stream.close();
  $('window').hidden = true;
  $('tray').hidden = true;
  $('tray-menu').hidden = true;
  if ($('about').open) $('about').close();
  $('stopped').hidden = false;
}

function reloadPage(waitMs) {
  if (reloading || stopped) return;
  reloading = true;
  if (stream) stream.close();
  setTimeout(() => location.reload(), waitMs);
}

function connect() {
  stream = new EventSource('/events');
  stream.addEventListener('views', (e) => applyDelta(JSON.parse(e.data)));
  stream.addEventListener('stopped', showStopped);
  // After a lost connection the browser reconnects by itself, and a new stream
  // begins with the whole state; after Exit the program is gone and there is
  // nothing to reach. A refused stream stays closed: load the page again.
  stream.addEventListener('error', () => {
    if (exitRequested) showStopped();
    else if (stream.readyState === EventSource.CLOSED) reloadPage(RELOAD_WAIT_MS);
  });
}

// --- Login ------------------------------------------------------------------

function showLogin() {
  $('window').hidden = true;
  const form = $('login');
  form.hidden = false;
  $('login-token').focus();
  form.addEventListener('submit', async (e) => {
    e.preventDefault();
    const response = await fetch('/api/login', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ token: $('login-token').value }),
    });
    if (response.ok) location.reload();
    else $('login-error').textContent = 'Wrong token';
  });
}

function init() {
  document.title = boot.title;
  wireDrop();
  if (boot.login) {
    showLogin();
    return;
  }
  for (let i = 0; i < 4; i++) views.push(makeView(i));
  document.querySelectorAll('#tabs [role="tab"]').forEach((tab) => {
    tab.addEventListener('click', () => showView(Number(tab.dataset.view)));
  });
  wireMenus();
  wireTray();
  wireAbout();
  document.addEventListener('keydown', onKeyDown);
  showView(LOG_VIEW);
  applyPlacement();
  connect();
  reportPlacement();
  window.addEventListener('resize', reportPlacement);
  setInterval(reportPlacement, PLACEMENT_LOOK_MS);
}

init();
