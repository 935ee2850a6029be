// The Channels view: the farm at a glance. The filter first, the program's
// own call counters per minute (/api/charts), one small card per device
// with a lamp per channel, and a table of the channels that sorts and
// filters. Lamps and table are drawn from the Status view the page already
// holds, in place and only what changed; where SIM care is set up, its
// figures (read from /api/channels/care while the view is shown) add
// columns, and its marks (quarantine, over limit) pass channels over.
import { stateKind, troubleReason } from './state_kind.js';
import { getJson, makeElement, makeFilterTools, whileShown } from './page_tools.js';
import { createVirtualTable } from './virtual_table.js';
import { markSorted, renderSortableHead } from './sortable_head.js';
import { createCharts } from './charts.js';

const CARE_REFRESH_MS = 5000;
const RENDER_GAP_MS = 250;
const NO_LIMIT = '\u2014';

// "used / limit", a limit of 0 being none.
const usage = (used, limit) => `${used} / ${limit > 0 ? limit : NO_LIMIT}`;
const round = (value, places) => String(Math.round(value * 10 ** places) / 10 ** places);
const asrText = (q) => (q.attempts === 0 ? NO_LIMIT : round(q.asr_percent, 1) + ' %');
const acdText = (q) => (q.answered === 0 ? NO_LIMIT : round(q.acd_seconds, 1) + ' s');
// No call of the period rang or was answered: no delay was measured.
const pddText = (q) => (q.pdd_ms === 0 ? NO_LIMIT : round(q.pdd_ms, 0) + ' ms');
const sinceStart = (c, text) => `since start: ${text(c.care.quality.since_start)} of ` +
  `${c.care.quality.since_start.attempts} calls`;

// The table's columns. Each reads one channel record; more columns join by
// adding an entry here.
const COLUMNS = [
  { key: 'ch', title: 'CH', value: (c) => c.ch, numeric: true },
  { key: 'device', title: 'device', value: (c) => c.address },
  { key: 'port', title: 'port', value: (c) => c.port, numeric: true },
  { key: 'number', title: 'number', value: (c) => c.number },
  { key: 'sq', title: 'sq', value: (c) => c.sq, numeric: true },
  { key: 'state', title: 'state', value: (c) => c.state },
  { key: 'kind', title: 'kind', value: (c) => c.kind },
  { key: 'remote', title: 'remote', value: (c) => c.remote },
  { key: 'passed', title: 'passed over', value: (c) => c.reason },
];

// The SIM-care columns, shown only where the program has SIM care set up.
// The quality columns are the last hour's; their hint gives the figure since
// the program started.
const CARE_COLUMNS = [
  { key: 'group', title: 'group', value: (c) => c.care.group },
  { key: 'dayMin', title: 'day min', value: (c) => usage(c.care.usage.day_minutes, c.care.limits.day_minutes),
    order: (c) => c.care.usage.day_minutes, numeric: true },
  { key: 'monthMin', title: 'month min',
    value: (c) => usage(c.care.usage.month_minutes, c.care.limits.month_minutes),
    order: (c) => c.care.usage.month_minutes, numeric: true },
  { key: 'dayCalls', title: 'day calls', value: (c) => usage(c.care.usage.day_calls, c.care.limits.day_calls),
    order: (c) => c.care.usage.day_calls, numeric: true },
  { key: 'asr', title: 'ASR 1 h', value: (c) => asrText(c.care.quality.last_hour),
    order: (c) => c.care.quality.last_hour.asr_percent, numeric: true, hint: (c) => sinceStart(c, asrText) },
  { key: 'acd', title: 'ACD 1 h', value: (c) => acdText(c.care.quality.last_hour),
    order: (c) => c.care.quality.last_hour.acd_seconds, numeric: true, hint: (c) => sinceStart(c, acdText) },
  { key: 'pdd', title: 'PDD 1 h', value: (c) => pddText(c.care.quality.last_hour),
    order: (c) => c.care.quality.last_hour.pdd_ms, numeric: true, hint: (c) => sinceStart(c, pddText) },
  { key: 'failures', title: 'failures in row', value: (c) => c.care.failures_in_row, numeric: true },
];

// What SIM care says of a channel the Status view finds in order: the reason
// the router passes it over, quarantine before limit. The marks are read for
// every view; the care figures only while this one is shown.
function careReason(care, mark) {
  if (care && care.passed_over.includes('quarantine')) return 'quarantine';
  if (care && care.passed_over.includes('limit')) return 'limit';
  return mark || '';
}

const EMPTY_CARE = {
  group: '', usage: { day_minutes: 0, month_minutes: 0, day_calls: 0 },
  limits: { day_minutes: 0, month_minutes: 0, day_calls: 0 },
  quality: { since_start: { attempts: 0, answered: 0, asr_percent: 0, acd_seconds: 0, pdd_ms: 0 },
    last_hour: { attempts: 0, answered: 0, asr_percent: 0, acd_seconds: 0, pdd_ms: 0 } },
  failures_in_row: 0, quarantined: false, quarantine_left_s: 0, passed_over: [],
};


// The Status view's rows as channel records, with SIM care's figures and
// marks by channel number where there are any.
function channelsOf(status, care, marks) {
  const out = [];
  const column = (title) => status.columns.findIndex((c) => c.title === title);
  const at = { state: column('state'), address: column('QlIP'), ch: column('CH'), number: column('Number'),
    port: column('port'), sq: column('sq'), remote: column('remote') };
  const text = (cells, i) => (i >= 0 && cells[i] !== undefined ? cells[i].trim() : '');
  for (const serial of status.serials) {
    const cells = status.data.get(serial);
    const state = text(cells, at.state);
    const address = text(cells, at.address);
    const ch = Number(text(cells, at.ch)) || 0;
    const own = care.get(ch);
    out.push({
      ch, number: text(cells, at.number), address, port: text(cells, at.port), sq: text(cells, at.sq), state,
      kind: stateKind(state), remote: text(cells, at.remote),
      reason: troubleReason(state, address) || careReason(own, marks.get(ch)),
      care: own || EMPTY_CARE,
    });
  }
  return out;
}

// A device card's counts, each channel in one of them: a quarantined or
// over-limit channel is not idle, whatever its state says.
function countsOf(list) {
  const counts = { idle: 0, busy: 0, quarantine: 0, limit: 0, silent: 0, off: 0, other: 0 };
  for (const c of list) {
    if (c.reason === 'quarantine' || c.reason === 'limit') counts[c.reason] += 1;
    else if (c.reason.startsWith('silent')) counts.silent += 1;
    else if (c.kind === 'off' || c.reason !== '') counts.off += 1;
    else if (c.kind === 'idle') counts.idle += 1;
    else if (c.kind === 'other') counts.other += 1;
    else counts.busy += 1;
  }
  return counts;
}

const COUNT_WORDS = [['idle', 'idle'], ['busy', 'busy'], ['quarantine', 'quarantine'], ['limit', 'over limit'],
  ['silent', 'silent'], ['off', 'off'], ['other', 'other']];

function summaryText(list, counts) {
  return [`${list.length} ch`, ...COUNT_WORDS.filter(([key]) => counts[key] > 0 || key === 'idle')
    .map(([key, word]) => `${counts[key]} ${word}`)].join(' \u00b7 ');
}

// The same reason on many channels (a silent device) is said once.
function reasonLines(list) {
  const byReason = new Map();
  for (const c of list) {
    if (c.reason === '') continue;
    if (!byReason.has(c.reason)) byReason.set(c.reason, []);
    byReason.get(c.reason).push(c.ch);
  }
  return [...byReason].map(([reason, chs]) => `CH ${chs.join(', ')}: ${reason}`);
}

// `post` sends a command with the page's anti-forgery value; `marksOf()`
// gives SIM care's marks by channel number.
export function createChannelsView(container, post, marksOf) {
  const root = makeElement('div', 'channels');
  const { tools, filter, shownText } = makeFilterTools('channels', 'filter: channel, number, device, state',
    'Filter the channels');
  const charts = createCharts(() => container.hidden);
  const cards = makeElement('div', 'cards');
  cards.id = 'cards';
  const table = makeElement('table', 'channel-table');
  const head = makeElement('thead');
  const headRow = makeElement('tr');
  const body = makeElement('tbody');
  head.append(headRow);
  table.append(head, body);
  const tableBox = makeElement('div', 'table-box');
  tableBox.tabIndex = 0;
  tableBox.setAttribute('role', 'region');
  tableBox.setAttribute('aria-label', 'Channel table');
  tableBox.append(table);
  root.append(tools, charts.element, cards, tableBox);
  container.append(root);

  let sort = { key: 'ch', descending: false };
  let source = null;
  let care = new Map();
  let careShown = false;
  let columns = COLUMNS;
  let channels = [];
  let shown = [];
  let cardsKey = '';
  const lampOf = new Map();   // ch -> lamp element
  const cardOf = new Map();   // device -> { card, summary, reasons, list }

  const rows = createVirtualTable(tableBox, table, body, {
    count: () => shown.length,
    row: (i) => {
      const channel = shown[i];
      return { key: channel.ch, cells: columns.map((col) => String(col.value(channel))),
        classes: columns.map((col) => (col.key === 'kind' ? 'k-' + channel.kind : '')),
        titles: columns.map((col) => (col.hint ? col.hint(channel) : '')), extraCells: careShown ? 1 : 0 };
    },
    decorate: (tr, i) => { if (careShown) actionCell(tr, shown[i]); },
  });
  // The End quarantine buttons live in the rows, which come and go with scrolling.
  body.addEventListener('click', (e) => {
    const button = e.target.closest('button.end-quarantine');
    if (button) endQuarantine(button, Number(button.dataset.channel));
  });

  function renderHead() {
    const all = careShown ? columns.concat([{ key: 'action', title: 'action', sortable: false }]) : columns;
    renderSortableHead(headRow, all, sort, (key) => {
      sort = { key, descending: sort.key === key ? !sort.descending : false };
      markSorted(headRow, sort);
      renderTable();
    });
  }
  renderHead();
  filter.addEventListener('input', () => renderTable());

  async function fetchCare() {
    const answer = await getJson('/api/channels/care');
    if (!answer) return;
    const configured = answer.configured === true;
    care = new Map(configured ? answer.channels.map((c) => [c.channel, c]) : []);
    if (configured !== careShown) {
      careShown = configured;
      columns = configured ? COLUMNS.concat(CARE_COLUMNS) : COLUMNS;
      if (!columns.some((c) => c.key === sort.key)) sort = { key: 'ch', descending: false };
      renderHead();
    }
    render();
  }

  // Read while the view is shown.
  const watchCare = whileShown(() => container.hidden, CARE_REFRESH_MS, () => fetchCare());

  function endQuarantine(button, channel) {
    button.disabled = true;
    post('/api/channels/end-quarantine', { channel }).catch(() => {}).finally(() => fetchCare());
  }

  // The cards are built when the farm's shape changes (a reload), and
  // otherwise only their lamps and texts are written, where they changed.
  function buildCards(devices) {
    cards.replaceChildren();
    lampOf.clear();
    cardOf.clear();
    for (const [address, list] of devices) {
      const card = makeElement('section', 'card');
      card.dataset.device = address;
      const title = makeElement('h3', '', address === '(none)' ? 'no device address' : address);
      const summary = makeElement('span', 'card-summary');
      const lamps = makeElement('div', 'lamps');
      lamps.setAttribute('aria-hidden', 'true');  // the table below says the same in words
      for (const channel of list) {
        const lamp = makeElement('span', 'lamp');
        lamp.dataset.ch = String(channel.ch);
        lamps.append(lamp);
        lampOf.set(channel.ch, lamp);
      }
      const reasons = makeElement('ul', 'reasons');
      card.append(title, summary, lamps, reasons);
      cards.append(card);
      cardOf.set(address, { card, summary, reasons });
    }
  }

  function renderCards() {
    const devices = new Map();
    for (const channel of channels) {
      const key = channel.address || '(none)';
      if (!devices.has(key)) devices.set(key, []);
      devices.get(key).push(channel);
    }
    const key = [...devices].map(([address, list]) => address + ':' + list.map((c) => c.ch).join(',')).join(';');
    if (key !== cardsKey) {
      cardsKey = key;
      buildCards(devices);
    }
    for (const [address, list] of devices) {
      const { card, summary, reasons } = cardOf.get(address);
      for (const channel of list) {
        const lamp = lampOf.get(channel.ch);
        let className = 'lamp k-' + channel.kind;
        if (channel.reason) className += ' passed' + (channel.reason === 'limit' ? ' limit' : '');
        if (lamp.className !== className) lamp.className = className;
        const reason = channel.reason || '';
        if ((lamp.dataset.reason || '') !== reason) {
          if (reason) lamp.dataset.reason = reason;
          else delete lamp.dataset.reason;
        }
        const title = `CH ${channel.ch}: ${channel.state}` + (reason ? ` (passed over: ${reason})` : '');
        if (lamp.title !== title) lamp.title = title;
      }
      const counts = countsOf(list);
      const text = summaryText(list, counts);
      if (summary.textContent !== text) {
        summary.textContent = text;
        summary.title = text;
      }
      const lines = reasonLines(list);
      if (reasons.dataset.lines !== lines.join('\n')) {
        reasons.dataset.lines = lines.join('\n');
        reasons.replaceChildren(...lines.map((line) => makeElement('li', '', line)));
      }
      const trouble = list.every((c) => c.reason !== '' && c.reason !== 'limit');
      card.classList.toggle('trouble', trouble);
      card.classList.toggle('silent', counts.silent === list.length);
    }
  }

  function renderTable() {
    const words = filter.value.trim().toLowerCase();
    const column = columns.find((c) => c.key === sort.key) || columns[0];
    const orderOf = column.order || column.value;
    shown = channels
      .filter((c) => words === '' || columns.some((col) => String(col.value(c)).toLowerCase().includes(words)))
      .sort((a, b) => {
        const x = orderOf(a);
        const y = orderOf(b);
        const order = column.numeric ? (Number(x) || 0) - (Number(y) || 0) : String(x).localeCompare(String(y));
        return (sort.descending ? -order : order) || a.ch - b.ch;
      });
    shownText.textContent = `${shown.length} of ${channels.length} channels`;
    rows.renderNow();
  }

  // The End quarantine button of a row in sight, where its channel is in one.
  function actionCell(tr, channel) {
    const td = tr.cells[columns.length];
    if (td.className !== 'action') td.className = 'action';
    const button = td.querySelector('button');
    if (!channel.care.quarantined) {
      if (button) button.remove();
      return;
    }
    if (button && button.dataset.channel === String(channel.ch)) return;
    const made = makeElement('button', 'end-quarantine', 'End quarantine');
    made.type = 'button';
    made.dataset.channel = String(channel.ch);
    made.title = `CH ${channel.ch}: quarantined for ${channel.care.quarantine_left_s} s more`;
    td.replaceChildren(made);
  }

  function render() {
    if (source === null || container.hidden) return;
    channels = channelsOf(source, care, marksOf());
    renderCards();
    renderTable();
  }

  // The farm's lamps need not follow every report at 1024 channels: a few
  // renders a second keep the main thread free for the operator's input.
  let pending = false;
  let renderedAt = 0;
  return {
    // Called after every change of the Status view and of the marks.
    update(status) {
      source = status;
      if (pending || container.hidden) return;
      pending = true;
      setTimeout(() => requestAnimationFrame(() => {
        pending = false;
        renderedAt = performance.now();
        render();
      }), Math.max(0, renderedAt + RENDER_GAP_MS - performance.now()));
    },
    // A channel came into or out of a quarantine or limit: its figures changed too.
    marksChanged() {
      if (!container.hidden) fetchCare();
    },
    shown() {
      render();
      watchCare();
      charts.watch();
    },
  };
}
