// The Tenvarix main window as a page: four views on tabs and the Channels
// overview, the status bar, the menu, the About box and the tray strip, kept
// live by the /events stream (stream.js).
import { stateKind, troubleReason } from './state_kind.js';
import { startStream } from './stream.js';
import { createChannelsView } from './channels.js';
import { createVirtualTable } from './virtual_table.js';
import { createProblems } from './problems.js';
import { createLiveCalls } from './live_calls.js';
import { createHistory } from './history.js';
import { clockOf, getJson, makeElement } from './page_tools.js';

const boot = JSON.parse(document.getElementById('boot').textContent);
const COMMAND_ABOUT = 105;
const COMMAND_EXIT = 106;
const COMMAND_RELOAD = 107;
const COMMAND_RESTORE = 130;
const LOG_VIEW = 0;
const STATUS_VIEW = 1;
const EVENT_VIEW = 3;
const CHANNELS_VIEW = 4;
const CALLS_VIEW = 5;
const HISTORY_VIEW = 6;
const TABLE_VIEWS = 4;  // the program's own views; the others are drawn from them and the JSON API
const VIEW_COUNT = 7;
// The channels SIM care passes over, read this often while the page is open.
const MARKS_REFRESH_MS = 2000;
const ALIGN_CENTRED = 2;
const PLACEMENT_LOOK_MS = 1000;  // the browser has no event for a moved window
const SUMMARY_PART = 2;
// Rows the page keeps of the Log view: the program's view holds 256, about
// 6 s at 20 calls/s; these are some minutes, still cheap to filter.
const LOG_KEPT_ROWS = 20000;

const views = [];
let channels = null;
let problems = null;
let liveCalls = null;
let history = null;
// Channel number -> 'quarantine' or 'limit', from /api/channels/overview.
let careMarks = new Map();
let marksVersion = null;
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
// Each view keeps every row's cells (for the filters, the Channels view and
// the problems list) and puts only the rows in sight into the page, and only
// while it is shown.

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
  const view = { index, panel, container, table, colgroup, headRow, body, columns: [], data: new Map(),
    serials: [], shown: null, dragging: false };
  view.rows = createVirtualTable(container, table, body, {
    count: () => shownSerials(view).length,
    row: (i) => rowOf(view, shownSerials(view)[i]),
  });
  return view;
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
    th.scope = 'col';
    th.textContent = column.title;
    if (column.align === ALIGN_CENTRED) th.classList.add('center');
    if (view.index === STATUS_VIEW && column.title === 'state') th.classList.add('col-state');
    const grip = document.createElement('span');
    grip.className = 'grip';
    grip.dataset.column = String(i);
    grip.addEventListener('mousedown', (e) => startColumnDrag(view, i, e));
    th.appendChild(grip);
    view.headRow.appendChild(th);
  });
  setTableWidth(view);
  view.shown = null;
}

function cellByTitle(view, cells, title) {
  const index = view.columns.findIndex((c) => c.title === title);
  return index >= 0 && cells[index] !== undefined ? cells[index].trim() : '';
}

// The state cell's classes: the kind's colour, red for a device in trouble,
// a mark for a channel SIM care rests (quarantine, over a limit).
function stateClasses(view, cells, text) {
  const ch = Number(cellByTitle(view, cells, 'CH')) || 0;
  const care = careMarks.get(ch);
  return 'st-' + stateKind(text) + (troubleReason(text, cellByTitle(view, cells, 'QlIP')) ? ' st-trouble' : '') +
    (care ? ' st-care st-' + care : '');
}

function rowOf(view, serial) {
  const cells = view.data.get(serial) || [];
  const texts = view.columns.map((c, i) => (cells[i] !== undefined ? cells[i] : ''));
  const classes = view.columns.map((column, i) => {
    const centred = column.align === ALIGN_CENTRED ? 'center' : '';
    if (view.index !== STATUS_VIEW || column.title !== 'state') return centred;
    return (centred + ' col-state ' + stateClasses(view, cells, texts[i])).trim();
  });
  const titles = view.index === STATUS_VIEW ? view.columns.map((column, i) => {
    if (column.title !== 'state') return '';
    const ch = Number(cellByTitle(view, cells, 'CH')) || 0;
    const care = careMarks.get(ch);
    return care ? `${texts[i]}: passed over (${CARE_TEXT[care]})` : '';
  }) : null;
  return { key: serial, cells: texts, classes, titles };
}

function clearRows(view) {
  view.data.clear();
  view.serials = [];
  view.shown = null;
  view.rows.changed();
}

const atBottom = (view) => view.rows.atEnd();

function scrollNewest(view) {
  if (view.panel.hidden) return;
  view.rows.measure();
  view.rows.followEnd();
  view.rows.renderNow();
  if (view.index === LOG_VIEW) $('log-newest').hidden = true;
}

// --- Filters: the Status view by text and kind, the Event view's empty rows --

const CARE_TEXT = { quarantine: 'quarantine', limit: 'over limit' };

function statusRowShown(view, cells, words, kind) {
  const state = cellByTitle(view, cells, 'state');
  const ch = Number(cellByTitle(view, cells, 'CH')) || 0;
  const passedOver = troubleReason(state, cellByTitle(view, cells, 'QlIP')) !== '' || careMarks.has(ch);
  if (kind === 'trouble' ? !passedOver : kind && stateKind(state) !== kind) return false;
  if (words === '') return true;
  const matches = (title) => cellByTitle(view, cells, title).toLowerCase().includes(words);
  return ['CH', 'Number', 'QlIP', 'state'].some(matches) || (careMarks.has(ch) && CARE_TEXT[careMarks.get(ch)].includes(words));
}

// A record row that holds nothing but its number.
const eventRowEmpty = (cells) => cells.slice(1).every((text) => text.trim() === '');

function rowFilter(view) {
  if (view.index === STATUS_VIEW) {
    const words = $('status-filter').value.trim().toLowerCase();
    const kind = $('status-kind').value;
    if (words === '' && kind === '') return null;
    return (cells) => statusRowShown(view, cells, words, kind);
  }
  if (view.index === EVENT_VIEW && !$('event-empty').checked) return (cells) => !eventRowEmpty(cells);
  if (view.index === LOG_VIEW) {
    const words = $('log-filter').value.trim().toLowerCase();
    if (words === '') return null;
    return (cells) => cells.some((text) => text.toLowerCase().includes(words));
  }
  return null;
}

// The serials the view shows, in order; worked out again after a change.
function shownSerials(view) {
  if (view.shown === null) {
    const keep = rowFilter(view);
    view.shown = keep === null ? view.serials : view.serials.filter((serial) => keep(view.data.get(serial)));
  }
  return view.shown;
}

const COUNT_IDS = { [STATUS_VIEW]: 'status-shown', [EVENT_VIEW]: 'event-shown', [LOG_VIEW]: 'log-shown' };

function countShown(view) {
  const id = COUNT_IDS[view.index];
  if (!id) return;
  const text = `${shownSerials(view).length} of ${view.serials.length} rows`;
  if ($(id).textContent !== text) $(id).textContent = text;
}

function refresh(view) {
  view.shown = null;
  if (view.panel.hidden) return;
  countShown(view);
  view.rows.changed();
}

function applyFilter(view) {
  view.shown = null;
  countShown(view);
  view.rows.renderNow();
}

function wireFilters() {
  $('status-filter').addEventListener('input', () => applyFilter(views[STATUS_VIEW]));
  $('status-kind').addEventListener('change', () => applyFilter(views[STATUS_VIEW]));
  $('event-empty').addEventListener('change', () => applyFilter(views[EVENT_VIEW]));
  $('log-filter').addEventListener('input', () => applyFilter(views[LOG_VIEW]));
}

function dropSerial(view, serial) {
  view.data.delete(serial);
}

function applyView(change) {
  const view = views[change.view];
  if (!view) return;
  if (!view.dragging && !sameColumns(view.columns, change.columns)) buildColumns(view, change.columns);
  // The operator reading older rows keeps his place; at the bottom he follows.
  const following = view.index !== LOG_VIEW || view.panel.hidden || atBottom(view);
  // Serials only grow down the view: the rows before the first are gone, as
  // are those past its end (a channel a reload removed, a block of settings
  // that became shorter).
  const end = change.first_serial + change.row_count;
  // The Log view keeps, up to its own cap, the rows the program's view has
  // let go, so that what scrolled away can be read back and searched.
  const firstKept = view.index === LOG_VIEW ? Math.min(change.first_serial, end - LOG_KEPT_ROWS) : change.first_serial;
  let dropped = 0;
  while (dropped < view.serials.length && view.serials[dropped] < firstKept) dropSerial(view, view.serials[dropped++]);
  if (dropped > 0) view.serials = view.serials.slice(dropped);
  while (view.serials.length > 0 && view.serials[view.serials.length - 1] >= end) dropSerial(view, view.serials.pop());
  let appended = false;
  let unordered = false;
  for (const row of change.rows) {
    if (!view.data.has(row.serial)) {
      unordered = unordered || (view.serials.length > 0 && view.serials[view.serials.length - 1] > row.serial);
      view.serials.push(row.serial);
      appended = true;
    }
    view.data.set(row.serial, row.cells);
  }
  if (unordered) view.serials.sort((a, b) => a - b);
  refresh(view);
  if (appended && view.index === LOG_VIEW && !view.panel.hidden) {
    if (following) view.rows.followEnd();
    else $('log-newest').hidden = false;
  }
  if (view.index === STATUS_VIEW) channels.update(views[STATUS_VIEW]);
}

// The summary's counts as small labelled figures, in its order.
const SUMMARY_LABELS = { total: 'total', idle: 'idle', busy: 'busy', dial: 'dial', ring: 'ring', listen: 'listen',
  end: 'end', OFF: 'off', unk: 'other' };

// Written in place: the summary changes with every state change, and a
// rebuilt set of figures is work and flicker for nothing.
function showCounts(summary) {
  const items = [];
  for (const item of summary.split(',')) {
    const [label, count] = item.split(':');
    if (label in SUMMARY_LABELS && /^\d+$/.test(count || '')) items.push([label, count]);
  }
  const box = $('counts');
  const same = box.children.length === items.length &&
    items.every(([label], i) => box.children[i].dataset.label === label);
  if (!same) {
    box.replaceChildren(...items.map(([label]) => {
      const figure = makeElement('span', 'count c-' + SUMMARY_LABELS[label]);
      figure.dataset.label = label;
      figure.append(makeElement('small', '', label), makeElement('b'));
      return figure;
    }));
  }
  items.forEach(([, count], i) => {
    const value = box.children[i].querySelector('b');
    if (value.textContent !== count) value.textContent = count;
  });
}

function applyStatus(parts) {
  parts.forEach((text, i) => {
    const part = $('part-' + i);
    if (part && part.textContent !== text) part.textContent = text;
  });
  const summary = parts[SUMMARY_PART] || '';
  if ($('tray-summary').textContent !== summary) $('tray-summary').textContent = summary;
  showCounts(parts[SUMMARY_PART] || '');
}

function showView(index) {
  shownView = index;
  views.forEach((view) => {
    view.panel.hidden = view.index !== index;
    if (view.panel.hidden) view.rows.release();
  });
  for (let i = TABLE_VIEWS; i < VIEW_COUNT; i++) $('view-' + i).hidden = index !== i;
  $('reset-columns').hidden = index >= TABLE_VIEWS;
  document.querySelectorAll('#tabs [role="tab"]').forEach((tab) => {
    const selected = Number(tab.dataset.view) === index;
    tab.setAttribute('aria-selected', String(selected));
    tab.tabIndex = selected ? 0 : -1;
  });
  if (index < TABLE_VIEWS) {
    const view = views[index];
    view.shown = null;
    countShown(view);
    view.rows.measure();
    view.rows.renderNow();
  }
  if (index === LOG_VIEW) scrollNewest(views[LOG_VIEW]);
  if (index === CHANNELS_VIEW) channels.shown();
  if (index === CALLS_VIEW) liveCalls.shown();
  if (index === HISTORY_VIEW) history.shown();
}

// Tabs as the platform's tab control: arrows move and select, Home and End
// go to the ends.
function onTabKey(e) {
  const tabs = [...document.querySelectorAll('#tabs [role="tab"]')];
  const at = tabs.indexOf(document.activeElement);
  if (at < 0) return;
  const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: tabs.length - 1 }[e.key];
  if (to === undefined) return;
  e.preventDefault();
  const tab = tabs[(to + tabs.length) % tabs.length];
  tab.focus();
  showView(Number(tab.dataset.view));
}

// --- SIM care's marks and the problems list -----------------------------------

async function readMarks() {
  const since = marksVersion === null ? '' : '?since=' + encodeURIComponent(marksVersion);
  const answer = await getJson('/api/channels/overview' + since);
  if (!answer || answer.version === undefined) return;
  marksVersion = answer.version;
  if (!Array.isArray(answer.marks)) return;  // nothing changed
  const marks = new Map();
  for (const entry of answer.marks) {
    const list = Array.isArray(entry.marks) ? entry.marks : [];
    if (list.includes('quarantine')) marks.set(entry.channel, 'quarantine');
    else if (list.includes('limit')) marks.set(entry.channel, 'limit');
  }
  const changed = JSON.stringify([...marks]) !== JSON.stringify([...careMarks]);
  careMarks = marks;
  if (changed) channels.marksChanged();
  channels.update(views[STATUS_VIEW]);
  refresh(views[STATUS_VIEW]);
}

function watchMarks() {
  const look = () => { if (!stopped) readMarks().catch(() => {}); };
  look();
  setInterval(look, MARKS_REFRESH_MS);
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
  document.querySelectorAll('.menu-title').forEach((title) => {
    title.classList.remove('open');
    title.setAttribute('aria-expanded', 'false');
  });
}

function openMenu(title, focusFirst) {
  closeMenus();
  const items = title.nextElementSibling;
  items.hidden = false;
  title.classList.add('open');
  title.setAttribute('aria-expanded', 'true');
  if (focusFirst) menuItems(items)[0].focus();
}

const menuItems = (menu) => [...menu.querySelectorAll('[role="menuitem"]')].filter((item) => !item.hidden);

// Arrows move within an open menu, Escape closes it and gives the focus back
// to what opened it.
function onMenuKey(e, menu, opener) {
  const items = menuItems(menu);
  const at = items.indexOf(document.activeElement);
  const to = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[e.key];
  if (to !== undefined) {
    e.preventDefault();
    items[(to + items.length) % items.length].focus();
  } else if (e.key === 'Escape' || e.key === 'Tab') {
    if (e.key === 'Escape') e.preventDefault();
    menu.hidden = true;
    closeMenus();
    if (opener) opener.focus();
  }
}

function wireMenus() {
  document.querySelectorAll('.menu-title').forEach((title) => {
    const items = title.nextElementSibling;
    title.addEventListener('click', (e) => {
      e.stopPropagation();
      if (items.hidden) openMenu(title, e.detail === 0);  // a key's click: into the menu
      else closeMenus();
    });
    title.addEventListener('keydown', (e) => {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        openMenu(title, true);
      } else if (e.key === 'Escape' && !items.hidden) {
        closeMenus();
      }
    });
    items.addEventListener('keydown', (e) => onMenuKey(e, items, title));
  });
  $('tray-menu').addEventListener('keydown', (e) => onMenuKey(e, $('tray-menu'), $('tray')));
  $('tabs').addEventListener('keydown', onTabKey);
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
    menuItems(menu)[0].focus();
  });
}

function wireDialogs() {
  const dialog = $('about');
  $('about-ok').addEventListener('click', () => dialog.close());
  dialog.querySelector('.close').addEventListener('click', () => dialog.close());
  $('confirm-exit-stop').addEventListener('click', exitProgram);
  $('confirm-exit-cancel').addEventListener('click', () => $('confirm-exit').close());
  $('confirm-test-write').addEventListener('click', writeTestEntry);
  $('confirm-test-cancel').addEventListener('click', () => $('confirm-test').close());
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
  if (stopped || $('window').hidden || inField(e.target) || anyDialogOpen()) return;
  if (e.altKey && (e.key === '?' || e.key === '/')) {
    e.preventDefault();
    command(COMMAND_ABOUT);
    return;
  }
  if (e.altKey || e.ctrlKey || e.metaKey) return;
  if (e.key === 'c' || e.key === 'C') confirmTestEntry();
}

const anyDialogOpen = () => ['about', 'confirm-exit', 'confirm-test'].some((id) => $(id).open);

// The test entry goes into the billing file between real records: the page
// asks first and names the file; Cancel is the default, as for Exit.
async function confirmTestEntry() {
  const dialog = $('confirm-test');
  if (dialog.open) return;
  const planned = await getJson('/api/test-entry');
  const file = planned && typeof planned.file === 'string' ? planned.file : '';
  $('confirm-test-text').textContent = file === ''
    ? 'Write the test entry into the current hourly CDR file?'
    : `Write the test entry into ${file}? It goes between the real call records.`;
  if (!dialog.open) dialog.showModal();
  $('confirm-test-cancel').focus();
}

function writeTestEntry() {
  $('confirm-test').close();
  post('/api/test-entry', { confirm: true }).catch(() => {});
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
  for (const id of ['about', 'confirm-exit', 'confirm-test']) if ($(id).open) $(id).close();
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


function connect() {
  stream = startStream({
    views: applyDelta,
    stopped: showStopped,
    // The last rows stay, greyed, under a banner that says since when.
    lost(since) {
      $('lost-since').textContent = clockOf(since.getTime());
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
  channels = createChannelsView($('view-' + CHANNELS_VIEW), post, () => careMarks);
  problems = createProblems($('problems'), $('problems-list'), $('problems-count'), $('problems-badge'));
  liveCalls = createLiveCalls($('view-' + CALLS_VIEW));
  history = createHistory($('view-' + HISTORY_VIEW));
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
  watchMarks();
  problems.watch();
  reportPlacement();
  window.addEventListener('resize', reportPlacement);
  setInterval(reportPlacement, PLACEMENT_LOOK_MS);
}

init();
