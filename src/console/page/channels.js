// The Channels view: the farm at a glance. One card per device with a lamp
// per channel, two small charts of the last hour's calls from the Event view,
// and a table of the channels that sorts and filters. Everything is drawn
// from the Status and Event views the page already holds.
import { stateKind, troubleReason } from './state_kind.js';

const MINUTE_MS = 60000;
const HOUR_MINUTES = 60;
const RATIO_STEP_MINUTES = 5;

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

const cellOf = (view, cells, title) => {
  const index = view.columns.findIndex((c) => c.title === title);
  return index >= 0 && cells[index] !== undefined ? cells[index].trim() : '';
};

// The Status view's rows as channel records.
function channelsOf(status) {
  const out = [];
  for (const cells of status.data.values()) {
    const state = cellOf(status, cells, 'state');
    const address = cellOf(status, cells, 'QlIP');
    out.push({
      ch: Number(cellOf(status, cells, 'CH')) || 0,
      number: cellOf(status, cells, 'Number'),
      address,
      port: cellOf(status, cells, 'port'),
      sq: cellOf(status, cells, 'sq'),
      state,
      kind: stateKind(state),
      remote: cellOf(status, cells, 'remote'),
      reason: troubleReason(state, address),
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

export function createChannelsView(container) {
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
  COLUMNS.forEach((column) => {
    const th = makeElement('th', '', column.title);
    th.dataset.key = column.key;
    th.addEventListener('click', () => {
      sort = { key: column.key, descending: sort.key === column.key ? !sort.descending : false };
      render();
    });
    headRow.append(th);
  });
  filter.addEventListener('input', () => render());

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
          lamp.dataset.reason = channel.reason;
          reasons.append(makeElement('li', '', `CH ${channel.ch}: ${channel.reason}`));
        }
        lamps.append(lamp);
      }
      card.classList.toggle('trouble', list.every((c) => c.reason !== ''));
      card.append(title, summary, lamps, reasons);
      cards.append(card);
    }
  }

  function renderTable(channels) {
    const words = filter.value.trim().toLowerCase();
    const column = COLUMNS.find((c) => c.key === sort.key) || COLUMNS[0];
    const shown = channels
      .filter((c) => words === '' || COLUMNS.some((col) => String(col.value(c)).toLowerCase().includes(words)))
      .sort((a, b) => {
        const x = column.value(a);
        const y = column.value(b);
        const order = column.numeric ? (Number(x) || 0) - (Number(y) || 0) : String(x).localeCompare(String(y));
        return (sort.descending ? -order : order) || a.ch - b.ch;
      });
    body.replaceChildren(...shown.map((channel) => {
      const tr = makeElement('tr');
      COLUMNS.forEach((col) => {
        const td = makeElement('td', col.key === 'kind' ? 'k-' + channel.kind : '', String(col.value(channel)));
        tr.append(td);
      });
      return tr;
    }));
    headRow.querySelectorAll('th').forEach((th) => {
      th.classList.toggle('sorted', th.dataset.key === sort.key);
      th.classList.toggle('descending', th.dataset.key === sort.key && sort.descending);
    });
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
    const channels = channelsOf(source.status);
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
    shown() { render(); },
  };
}
