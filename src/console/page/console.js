// The Tenvarix main window as a page: four views on tabs and the Channels
// overview, the status bar, the menu, the About box and the tray strip, kept
// live by the /events stream (stream.js).
import { stateKind, troubleReason } from './state_kind.js';
import { startStream } from './stream.js';
import { createChannelsView } from './channels.js';

const boot = JSON.parse(document.getElementById('boot').textContent);
const COMMAND_ABOUT = 105;
const COMMAND_EXIT = 106;
const COMMAND_RELOAD = 107;
const COMMAND_RESTORE = 130;
const LOG_VIEW = 0;
const STATUS_VIEW = 1;
const EVENT_VIEW = 3;
const CHANNELS_VIEW = 4;
const TABLE_VIEWS = 4;  // the program's own views; Channels is drawn from them
const ALIGN_CENTRED = 2;
const PLACEMENT_LOOK_MS = 1000;  // the browser has no event for a moved window
const SUMMARY_PART = 2;
// Within this many pixels of its end the Log view counts as at its bottom.
const BOTTOM_SLACK_PX = 4;

const views = [];
let channels = null;
let shownView = LOG_VIEW;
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
  const panel = $('view-' + index);
  const container = panel.querySelector('.scroll');
  const table = document.createElement('table');
  const colgroup = document.createElement('colgroup');
  const head = document.createElement('thead');
  const headRow = document.createElement('tr');
  const body = document.createElement('tbody');
  head.appendChild(headRow);
  table.append(colgroup, head, body);
  container.appendChild(table);
  // rows: serial -> tr; data: serial -> the row's cells, for the filter and the Channels view.
  return { index, panel, container, table, colgroup, headRow, body, columns: [], rows: new Map(), data: new Map(),
    dragging: false };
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
      const address = cellByTitle(view, cells, 'QlIP');
      td.className = (column.align === ALIGN_CENTRED ? 'center ' : '') + 'st-' + stateKind(text) +
        (troubleReason(text, address) ? ' st-trouble' : '');
    }
  });
}

function cellByTitle(view, cells, title) {
  const index = view.columns.findIndex((c) => c.title === title);
  return index >= 0 && cells[index] !== undefined ? cells[index].trim() : '';
}

function clearRows(view) {
  view.body.replaceChildren();
  view.rows.clear();
  view.data.clear();
}

function atBottom(view) {
  const box = view.container;
  return box.scrollHeight - box.scrollTop - box.clientHeight <= BOTTOM_SLACK_PX;
}

function scrollNewest(view) {
  if (view.panel.hidden) return;
  view.container.scrollTop = view.container.scrollHeight;
  if (view.index === LOG_VIEW) $('log-newest').hidden = true;
}

// --- Filters: the Status view by text and kind, the Event view's empty rows --

function statusRowShown(view, cells) {
  const words = $('status-filter').value.trim().toLowerCase();
  const kind = $('status-kind').value;
  const state = cellByTitle(view, cells, 'state');
  const passedOver = troubleReason(state, cellByTitle(view, cells, 'QlIP')) !== '';
  if (kind === 'trouble' ? !passedOver : kind && stateKind(state) !== kind) return false;
  if (words === '') return true;
  const matches = (title) => cellByTitle(view, cells, title).toLowerCase().includes(words);
  return ['CH', 'Number', 'QlIP', 'state'].some(matches);
}

// A record row that holds nothing but its number.
const eventRowEmpty = (cells) => cells.slice(1).every((text) => text.trim() === '');

function rowShown(view, cells) {
  if (view.index === STATUS_VIEW) return statusRowShown(view, cells);
  if (view.index === EVENT_VIEW) return $('event-empty').checked || !eventRowEmpty(cells);
  return true;
}

function countShown(view, id) {
  let shown = 0;
  for (const tr of view.rows.values()) shown += tr.hidden ? 0 : 1;
  $(id).textContent = `${shown} of ${view.rows.size} rows`;
}

function applyFilter(view) {
  for (const [serial, tr] of view.rows) tr.hidden = !rowShown(view, view.data.get(serial));
  if (view.index === STATUS_VIEW) countShown(view, 'status-shown');
  if (view.index === EVENT_VIEW) countShown(view, 'event-shown');
}

function wireFilters() {
  $('status-filter').addEventListener('input', () => applyFilter(views[STATUS_VIEW]));
  $('status-kind').addEventListener('change', () => applyFilter(views[STATUS_VIEW]));
  $('event-empty').addEventListener('change', () => applyFilter(views[EVENT_VIEW]));
}

function applyView(change) {
  const view = views[change.view];
  if (!view) return;
  if (!view.dragging && !sameColumns(view.columns, change.columns)) buildColumns(view, change.columns);
  // The operator reading older rows keeps his place; at the bottom he follows.
  const following = view.index !== LOG_VIEW || view.panel.hidden || atBottom(view);
  for (const [serial, tr] of view.rows) {
    if (serial >= change.first_serial) break;  // serials only grow down the view
    tr.remove();
    view.rows.delete(serial);
    view.data.delete(serial);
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
    view.data.set(row.serial, row.cells);
    setCells(view, tr, row.cells);
    tr.hidden = !rowShown(view, row.cells);
  }
  // Rows past the view's end are gone (a channel a reload removed, a block
  // of settings that became shorter).
  const end = change.first_serial + change.row_count;
  for (const [serial, tr] of view.rows) {
    if (serial < end) continue;
    tr.remove();
    view.rows.delete(serial);
    view.data.delete(serial);
  }
  if (view.index === STATUS_VIEW) countShown(view, 'status-shown');
  if (view.index === EVENT_VIEW) countShown(view, 'event-shown');
  if (appended && view.index === LOG_VIEW) {
    if (following) scrollNewest(view);
    else $('log-newest').hidden = false;
  }
  if (view.index === STATUS_VIEW || view.index === EVENT_VIEW) channels.update(views[STATUS_VIEW], views[EVENT_VIEW]);
}

// The summary's counts as small labelled figures, in its order.
const SUMMARY_LABELS = { total: 'total', idle: 'idle', busy: 'busy', dial: 'dial', ring: 'ring', listen: 'listen',
  end: 'end', OFF: 'off', unk: 'other' };

function showCounts(summary) {
  const figures = [];
  for (const item of summary.split(',')) {
    const [label, count] = item.split(':');
    if (!(label in SUMMARY_LABELS) || !/^\d+$/.test(count || '')) continue;
    const figure = document.createElement('span');
    figure.className = 'count c-' + SUMMARY_LABELS[label];
    figure.dataset.label = label;
    const name = document.createElement('small');
    name.textContent = label;
    const value = document.createElement('b');
    value.textContent = count;
    figure.append(name, value);
    figures.push(figure);
  }
  $('counts').replaceChildren(...figures);
}

function applyStatus(parts) {
  parts.forEach((text, i) => {
    const part = $('part-' + i);
    if (part && part.textContent !== text) part.textContent = text;
  });
  $('tray-summary').textContent = parts[SUMMARY_PART] || '';
  showCounts(parts[SUMMARY_PART] || '');
}

function showView(index) {
  shownView = index;
  views.forEach((view) => { view.panel.hidden = view.index !== index; });
  $('view-' + CHANNELS_VIEW).hidden = index !== CHANNELS_VIEW;
  $('reset-columns').hidden = index === CHANNELS_VIEW;
  document.querySelectorAll('#tabs [role="tab"]').forEach((tab) => {
    tab.setAttribute('aria-selected', String(Number(tab.dataset.view) === index));
  });
  if (index === LOG_VIEW) scrollNewest(views[LOG_VIEW]);
  if (index === CHANNELS_VIEW) channels.shown();
}

// --- Column widths --------------------------------------------------------

function startColumnDrag(view, column, event) {
  event.preventDefault();
  event.stopPropagation();
  const startX = event.clientX;
  const startWidth = view.columns[column].width;
  const col = view.colgroup.children[column];
  view.dragging = true;
  const { min, max } = boot.columnWidth;
  const move = (e) => {
    view.columns[column].width = Math.min(max, Math.max(min, Math.round(startWidth + e.clientX - startX)));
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
  if (shownView === LOG_VIEW) scrollNewest(views[LOG_VIEW]);
}

// On a web page "Exit" reads as "close this tab"; it stops call routing, so
// the page asks first. Cancel is the default: Enter or Escape keep it running.
function confirmExit() {
  const dialog = $('confirm-exit');
  if (!dialog.open) dialog.showModal();
  $('confirm-exit-cancel').focus();
}

function exitProgram() {
  $('confirm-exit').close();
  exitRequested = true;
  post('/api/exit').catch(() => {});
}

async function logout() {
  await post('/api/logout').catch(() => {});
  location.reload();
}

function resetColumns() {
  if (shownView < TABLE_VIEWS) post('/api/columns/reset', { view: shownView }).catch(() => {});
}

function command(id) {
  closeMenus();
  $('tray-menu').hidden = true;
  if (id === COMMAND_ABOUT) openAbout();
  else if (id === COMMAND_EXIT) confirmExit();
  else if (id === COMMAND_RELOAD) post('/api/reload').catch(() => {});
  else if (id === COMMAND_RESTORE) restore();
  else if (id === 'logout') logout();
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
    const id = item.dataset.command;
    item.addEventListener('click', (e) => { e.stopPropagation(); command(/^\d+$/.test(id) ? Number(id) : id); });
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

function wireDialogs() {
  const dialog = $('about');
  $('about-ok').addEventListener('click', () => dialog.close());
  dialog.querySelector('.close').addEventListener('click', () => dialog.close());
  $('confirm-exit-stop').addEventListener('click', exitProgram);
  $('confirm-exit-cancel').addEventListener('click', () => $('confirm-exit').close());
  $('reset-columns').addEventListener('click', resetColumns);
  $('log-newest').addEventListener('click', () => scrollNewest(views[LOG_VIEW]));
  views[LOG_VIEW].container.addEventListener('scroll', () => {
    if (atBottom(views[LOG_VIEW])) $('log-newest').hidden = true;
  });
}

function inField(target) {
  return target instanceof Element && target.closest('input, textarea, select, [contenteditable]') !== null;
}

// Alt+? and Alt+/ open About; the letter c writes the test entry. P, Q, T,
// Enter, Escape and F12 are reserved and do nothing, as every other key.
// Folded into the tray strip the window is hidden and takes no keys.
function onKeyDown(e) {
  if (stopped || $('window').hidden || inField(e.target) || $('about').open || $('confirm-exit').open) return;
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
  $('lost').hidden = true;
  $('too-many').hidden = true;
  for (const id of ['about', 'confirm-exit']) if ($(id).open) $(id).close();
  $('stopped').hidden = false;
}

function reloadPage() {
  if (reloading || stopped) return;
  reloading = true;
  if (stream) stream.close();
  location.reload();
}

// A whole state from another run: this page's anti-forgery value, session,
// title and version are that run's no more. The server that sent it is up,
// so loading the page again is safe.
function applyDelta(delta) {
  $('too-many').hidden = true;
  if (delta.full && delta.run !== boot.run) {
    reloadPage();
    return;
  }
  if (delta.full) views.forEach(clearRows);
  (delta.views || []).forEach(applyView);
  if (delta.status) applyStatus(delta.status.parts);
}

const clockText = (date) => [date.getHours(), date.getMinutes(), date.getSeconds()]
  .map((n) => String(n).padStart(2, '0')).join(':');

function connect() {
  stream = startStream({
    views: applyDelta,
    stopped: showStopped,
    // The last rows stay, greyed, under a banner that says since when.
    lost(since) {
      $('lost-since').textContent = clockText(since);
      $('lost').hidden = false;
      $('window').classList.add('lost');
    },
    back() {
      $('lost').hidden = true;
      $('window').classList.remove('lost');
    },
    full(retryMs) {
      $('too-many-wait').textContent = String(Math.round(retryMs / 1000));
      $('too-many').hidden = false;
    },
    // A session of a run that is gone, ended or logged out: the page asks for
    // the token again.
    refused: reloadPage,
    // After Exit the program is gone and there is nothing to reach.
    ended() {
      if (exitRequested) showStopped();
      return exitRequested;
    },
  });
}

// --- Login ------------------------------------------------------------------

function loginRefusal(response) {
  if (response.status === 429) {
    return `Too many wrong tokens: try again in ${response.headers.get('Retry-After') || 'a few'} s`;
  }
  // The origin check failed: a console behind a proxy takes logins only
  // through the address that [Console] PublicUrl names.
  if (response.status === 403) return 'Refused: open the console at its public address';
  return 'Wrong token';
}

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
    else $('login-error').textContent = loginRefusal(response);
  });
}

function init() {
  document.title = boot.title;
  wireDrop();
  if (boot.login) {
    showLogin();
    return;
  }
  for (let i = 0; i < TABLE_VIEWS; i++) views.push(makeView(i));
  channels = createChannelsView($('view-' + CHANNELS_VIEW), post);
  document.querySelectorAll('#tabs [role="tab"]').forEach((tab) => {
    tab.addEventListener('click', () => showView(Number(tab.dataset.view)));
  });
  $('logout').hidden = !boot.logout;
  wireMenus();
  wireTray();
  wireDialogs();
  wireFilters();
  document.addEventListener('keydown', onKeyDown);
  showView(LOG_VIEW);
  applyPlacement();
  connect();
  reportPlacement();
  window.addEventListener('resize', reportPlacement);
  setInterval(reportPlacement, PLACEMENT_LOOK_MS);
}

init();
