// The Channels view: the farm at a glance. One card per device with a lamp
// per channel, two small charts of the last hour's calls from the Event view,
// and a table of the channels that sorts and filters. The lamps and the table
// are drawn from the Status and Event views the page already holds; where
// SIM care is set up, its figures (read from /api/channels/care while the
// view is shown) add columns and mark the channels the router passes over.
import { stateKind, troubleReason } from './state_kind.js';

const MINUTE_MS = 60000;
const HOUR_MINUTES = 60;
const RATIO_STEP_MINUTES = 5;
const CARE_REFRESH_MS = 5000;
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
// the router passes it over, quarantine before limit.
function careReason(care) {
  if (!care) return '';
  if (care.passed_over.includes('quarantine')) return 'quarantine';
  if (care.passed_over.includes('limit')) return 'limit';
  return '';
}

const EMPTY_CARE = {
  group: '', usage: { day_minutes: 0, month_minutes: 0, day_calls: 0 },
  limits: { day_minutes: 0, month_minutes: 0, day_calls: 0 },
  quality: { since_start: { attempts: 0, answered: 0, asr_percent: 0, acd_seconds: 0, pdd_ms: 0 },
    last_hour: { attempts: 0, answered: 0, asr_percent: 0, acd_seconds: 0, pdd_ms: 0 } },
  failures_in_row: 0, quarantined: false, quarantine_left_s: 0, passed_over: [],
};

const cellOf = (view, cells, title) => {
  const index = view.columns.findIndex((c) => c.title === title);
  return index >= 0 && cells[index] !== undefined ? cells[index].trim() : '';
};

// The Status view's rows as channel records, with SIM care's figures by
// channel number where there are any.
function channelsOf(status, care) {
  const out = [];
  for (const cells of status.data.values()) {
    const state = cellOf(status, cells, 'state');
    const address = cellOf(status, cells, 'QlIP');
    const ch = Number(cellOf(status, cells, 'CH')) || 0;
    const own = care.get(ch);
    out.push({
      ch,
      number: cellOf(status, cells, 'Number'),
      address,
      port: cellOf(status, cells, 'port'),
      sq: cellOf(status, cells, 'sq'),
      state,
      kind: stateKind(state),
      remote: cellOf(status, cells, 'remote'),
      reason: troubleReason(state, address) || careReason(own),
      care: own || EMPTY_CARE,
    });
  }
  return out;
}

// "2013/10/04 17:07:39" as a time value; NaN for anything else.
function recordTime(text) {
  const m = /^(\d{4})\/(\d\d)\/(\d\d) (\d\d):(\d\d):(\d\d)$/.exec(text);
  return m ? Date.UTC(+m[1], m[2] - 1, +m[3], +m[4], +m[5], +m[6]) : NaN;
}

// Calls per minute and the share answered per five minutes, over the hour up
// to the newest call record. The records carry the devices' clock, so the
// hour is theirs, not the browser's.
export function lastHour(events) {
  const calls = [];
  for (const cells of events.data.values()) {
    const start = recordTime(cellOf(events, cells, 'tStart'));
    if (!Number.isNaN(start)) calls.push({ start, answered: cellOf(events, cells, 'tAns') !== '' });
  }
  const perMinute = new Array(HOUR_MINUTES).fill(0);
  const steps = HOUR_MINUTES / RATIO_STEP_MINUTES;
  const ratio = Array.from({ length: steps }, () => ({ calls: 0, answered: 0 }));
  if (calls.length === 0) return { perMinute, ratio, calls: 0, answered: 0 };
  const newest = Math.max(...calls.map((c) => c.start));
  let total = 0;
  let answered = 0;
  for (const call of calls) {
    const age = Math.floor((newest - call.start) / MINUTE_MS);
    if (age < 0 || age >= HOUR_MINUTES) continue;
    perMinute[HOUR_MINUTES - 1 - age] += 1;
    const step = ratio[steps - 1 - Math.floor(age / RATIO_STEP_MINUTES)];
    step.calls += 1;
    total += 1;
    if (call.answered) {
      step.answered += 1;
      answered += 1;
    }
  }
  return { perMinute, ratio, calls: total, answered };
}

function drawBars(canvas, values, top, colour, label) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.scale(ratio, ratio);
  g.clearRect(0, 0, width, height);
  g.fillStyle = '#5a6b7d';
  g.font = '10px Arial, sans-serif';
  g.fillText(label(top), 2, 10);
  g.fillText('-60 min', 2, height - 2);
  g.fillText('now', width - 20, height - 2);
  const plot = { x: 0, y: 14, w: width, h: height - 28 };
  g.strokeStyle = '#b8c2cc';
  g.beginPath();
  g.moveTo(plot.x, plot.y + plot.h + 0.5);
  g.lineTo(plot.x + plot.w, plot.y + plot.h + 0.5);
  g.stroke();
  const step = plot.w / values.length;
  g.fillStyle = colour;
  values.forEach((value, i) => {
    if (value === null || top <= 0) return;
    const h = Math.max(value > 0 ? 1 : 0, Math.round((value / top) * plot.h));
    g.fillRect(plot.x + i * step + 1, plot.y + plot.h - h, Math.max(1, step - 2), h);
  });
}

function makeElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

// `post` sends a command with the page's anti-forgery value.
export function createChannelsView(container, post) {
  const root = makeElement('div', 'channels');
  const charts = makeElement('div', 'charts');
  const callsFigure = makeElement('figure', 'chart');
  const callsCaption = makeElement('figcaption');
  const callsCanvas = makeElement('canvas');
  callsCanvas.id = 'chart-calls';
  callsFigure.append(callsCaption, callsCanvas);
  const ratioFigure = makeElement('figure', 'chart');
  const ratioCaption = makeElement('figcaption');
  const ratioCanvas = makeElement('canvas');
  ratioCanvas.id = 'chart-answered';
  ratioFigure.append(ratioCaption, ratioCanvas);
  charts.append(callsFigure, ratioFigure);
  const cards = makeElement('div', 'cards');
  const tools = makeElement('div', 'tools');
  const filter = makeElement('input');
  filter.type = 'search';
  filter.id = 'channels-filter';
  filter.placeholder = 'filter: channel, number, device, state';
  tools.append(filter);
  const table = makeElement('table', 'channel-table');
  const head = makeElement('thead');
  const headRow = makeElement('tr');
  const body = makeElement('tbody');
  head.append(headRow);
  table.append(head, body);
  const tableBox = makeElement('div', 'table-box');
  tableBox.append(table);
  root.append(charts, cards, tools, tableBox);
  container.append(root);

  let sort = { key: 'ch', descending: false };
  let source = null;
  let care = new Map();
  let careShown = false;
  let columns = COLUMNS;
  let careTimer = null;

  function renderHead() {
    headRow.replaceChildren(...columns.map((column) => {
      const th = makeElement('th', '', column.title);
      th.dataset.key = column.key;
      th.addEventListener('click', () => {
        sort = { key: column.key, descending: sort.key === column.key ? !sort.descending : false };
        render();
      });
      return th;
    }));
    if (careShown) headRow.append(makeElement('th', 'action'));
  }
  renderHead();
  filter.addEventListener('input', () => render());

  async function fetchCare() {
    let answer;
    try {
      const response = await fetch('/api/channels/care', { credentials: 'same-origin' });
      if (!response.ok) return;
      answer = await response.json();
    } catch {
      return;  // the stream's own banner tells of a lost program
    }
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

  // Read while the view is shown; the timer ends itself once it is not.
  function watchCare() {
    fetchCare();
    if (careTimer !== null) return;
    careTimer = setInterval(() => {
      if (container.hidden) {
        clearInterval(careTimer);
        careTimer = null;
        return;
      }
      fetchCare();
    }, CARE_REFRESH_MS);
  }

  function endQuarantine(button, channel) {
    button.disabled = true;
    post('/api/channels/end-quarantine', { channel }).catch(() => {}).finally(() => fetchCare());
  }

  function renderCards(channels) {
    const devices = new Map();
    for (const channel of channels) {
      const key = channel.address || '(none)';
      if (!devices.has(key)) devices.set(key, []);
      devices.get(key).push(channel);
    }
    cards.replaceChildren();
    for (const [address, list] of devices) {
      const card = makeElement('section', 'card');
      card.dataset.device = address;
      const idle = list.filter((c) => c.kind === 'idle').length;
      const title = makeElement('h3', '', address === '(none)' ? 'no device address' : address);
      const summary = makeElement('span', 'card-summary', `${list.length} ch · ${idle} idle`);
      const lamps = makeElement('div', 'lamps');
      const reasons = makeElement('ul', 'reasons');
      for (const channel of list) {
        const lamp = makeElement('span', 'lamp k-' + channel.kind, String(channel.ch));
        lamp.title = `CH ${channel.ch}: ${channel.state}` + (channel.reason ? ` (passed over: ${channel.reason})` : '');
        if (channel.reason) {
          lamp.classList.add('passed');
          if (channel.reason === 'limit') lamp.classList.add('limit');
          lamp.dataset.reason = channel.reason;
          reasons.append(makeElement('li', '', `CH ${channel.ch}: ${channel.reason}`));
        }
        lamps.append(lamp);
      }
      card.classList.toggle('trouble', list.every((c) => c.reason !== '' && c.reason !== 'limit'));
      card.append(title, summary, lamps, reasons);
      cards.append(card);
    }
  }

  function renderTable(channels) {
    const words = filter.value.trim().toLowerCase();
    const column = columns.find((c) => c.key === sort.key) || columns[0];
    const orderOf = column.order || column.value;
    const shown = channels
      .filter((c) => words === '' || columns.some((col) => String(col.value(c)).toLowerCase().includes(words)))
      .sort((a, b) => {
        const x = orderOf(a);
        const y = orderOf(b);
        const order = column.numeric ? (Number(x) || 0) - (Number(y) || 0) : String(x).localeCompare(String(y));
        return (sort.descending ? -order : order) || a.ch - b.ch;
      });
    body.replaceChildren(...shown.map((channel) => {
      const tr = makeElement('tr');
      columns.forEach((col) => {
        const td = makeElement('td', col.key === 'kind' ? 'k-' + channel.kind : '', String(col.value(channel)));
        if (col.hint) td.title = col.hint(channel);
        tr.append(td);
      });
      if (careShown) tr.append(actionCell(channel));
      return tr;
    }));
    headRow.querySelectorAll('th').forEach((th) => {
      th.classList.toggle('sorted', th.dataset.key === sort.key);
      th.classList.toggle('descending', th.dataset.key === sort.key && sort.descending);
    });
  }

  function actionCell(channel) {
    const td = makeElement('td', 'action');
    if (!channel.care.quarantined) return td;
    const button = makeElement('button', 'end-quarantine', 'End quarantine');
    button.type = 'button';
    button.dataset.channel = String(channel.ch);
    button.title = `CH ${channel.ch}: quarantined for ${channel.care.quarantine_left_s} s more`;
    button.addEventListener('click', () => endQuarantine(button, channel.ch));
    td.append(button);
    return td;
  }

  function renderCharts(events) {
    const hour = lastHour(events);
    const peak = Math.max(1, ...hour.perMinute);
    callsCaption.textContent = `calls per minute (last hour: ${hour.calls})`;
    drawBars(callsCanvas, hour.perMinute, peak, '#3f7fbf', (top) => `${top}/min`);
    const shares = hour.ratio.map((s) => (s.calls === 0 ? null : s.answered / s.calls));
    const share = hour.calls === 0 ? '-' : Math.round((100 * hour.answered) / hour.calls) + ' %';
    ratioCaption.textContent = `answer ratio (last hour: ${share})`;
    drawBars(ratioCanvas, shares, 1, '#3c9a6e', () => '100 %');
  }

  function render() {
    if (source === null || container.hidden) return;
    const channels = channelsOf(source.status, care);
    renderCards(channels);
    renderTable(channels);
    renderCharts(source.events);
  }

  let pending = false;
  return {
    // Called after every change of the Status or Event view.
    update(status, events) {
      source = { status, events };
      if (pending || container.hidden) return;
      pending = true;
      requestAnimationFrame(() => { pending = false; render(); });
    },
    shown() {
      render();
      watchCare();
    },
  };
}
