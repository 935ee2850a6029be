// The program's own call counters per minute (/api/charts): calls routed,
// answered, all-busy and failed over the last hour, the ASR and the all-busy
// rate beside them, and the same since the start. The program keeps the
// minutes; the page only draws them, and lists the figures in a table for
// those who cannot see the bars.
import { clockOf, getJson, makeElement, whileShown } from './page_tools.js';

const REFRESH_MS = 5000;
const HOUR_MINUTES = 60;
const SERIES = [
  { key: 'routed', label: 'routed', colour: '#3f7fbf' },
  { key: 'answered', label: 'answered', colour: '#2e8b57' },
  { key: 'all_busy', label: 'all-busy', colour: '#c77800' },
  { key: 'failed', label: 'failed', colour: '#b3261e' },
];

const percent = (x) => (typeof x === 'number' ? (Math.round(x * 10) / 10) + ' %' : '-');
const share = (part, whole) => (whole > 0 ? (100 * part) / whole : 0);

// A cleared canvas at the device's pixel ratio with the axis texts, and the
// plot's box inside it; null while the canvas has no size (a hidden view).
function startCanvas(canvas, topLabel) {
  const ratio = window.devicePixelRatio || 1;
  const width = canvas.clientWidth;
  const height = canvas.clientHeight;
  if (width === 0 || height === 0) return null;
  canvas.width = Math.round(width * ratio);
  canvas.height = Math.round(height * ratio);
  const g = canvas.getContext('2d');
  g.scale(ratio, ratio);
  g.clearRect(0, 0, width, height);
  g.fillStyle = '#333';
  g.font = '10px Arial, sans-serif';
  g.fillText(topLabel, 2, 10);
  g.fillText('-60 min', 2, height - 2);
  g.fillText('now', width - 20, height - 2);
  return { g, plot: { x: 0, y: 14, w: width, h: height - 28 } };
}

function drawBars(canvas, minutes, top) {
  const started = startCanvas(canvas, `${top}/min`);
  if (started === null) return;
  const { g, plot } = started;
  g.strokeStyle = '#8a96a3';
  g.beginPath();
  g.moveTo(plot.x, plot.y + plot.h + 0.5);
  g.lineTo(plot.x + plot.w, plot.y + plot.h + 0.5);
  g.stroke();
  const slot = plot.w / HOUR_MINUTES;
  const bar = Math.max(1, slot / SERIES.length - 0.5);
  const offset = HOUR_MINUTES - minutes.length;
  minutes.forEach((minute, i) => {
    SERIES.forEach((series, s) => {
      const value = minute[series.key] || 0;
      if (value <= 0 || top <= 0) return;
      const h = Math.max(1, Math.round((value / top) * plot.h));
      g.fillStyle = series.colour;
      g.fillRect(plot.x + (offset + i) * slot + s * bar, plot.y + plot.h - h, bar, h);
    });
  });
}

function drawRates(canvas, minutes) {
  const started = startCanvas(canvas, '100 %');
  if (started === null) return;
  const { g, plot } = started;
  const slot = plot.w / HOUR_MINUTES;
  const offset = HOUR_MINUTES - minutes.length;
  const line = (colour, valueOf) => {
    g.strokeStyle = colour;
    g.lineWidth = 2;
    g.beginPath();
    let drawing = false;
    minutes.forEach((minute, i) => {
      const value = valueOf(minute);
      if (value === null) {
        drawing = false;
        return;
      }
      const x = plot.x + (offset + i + 0.5) * slot;
      const y = plot.y + plot.h - (value / 100) * plot.h;
      if (drawing) g.lineTo(x, y);
      else g.moveTo(x, y);
      drawing = true;
    });
    g.stroke();
  };
  line('#2e8b57', (m) => (m.routed > 0 ? share(m.answered, m.routed) : null));
  line('#c77800', (m) => (m.routed + m.all_busy > 0 ? share(m.all_busy, m.routed + m.all_busy) : null));
}

function figureText(totals) {
  return SERIES.map((s) => `${s.label} ${totals[s.key] ?? 0}`).join(', ');
}

// A figure with its caption and a canvas that the caption names.
function makeChartFigure(id) {
  const figure = makeElement('figure', 'chart');
  const caption = makeElement('figcaption');
  caption.id = id + '-caption';
  const canvas = makeElement('canvas');
  canvas.id = id;
  canvas.setAttribute('role', 'img');
  canvas.setAttribute('aria-labelledby', caption.id);
  figure.append(caption, canvas);
  return { figure, caption, canvas };
}

// hidden() tells whether the view that shows the charts is hidden.
export function createCharts(hidden) {
  const element = makeElement('div', 'charts');
  const { figure: callsFigure, caption: callsCaption, canvas: callsCanvas } = makeChartFigure('chart-calls');
  const key = makeElement('p', 'chart-key');
  for (const series of SERIES) {
    const item = makeElement('span', 'key');
    const swatch = makeElement('span', 'swatch');
    swatch.style.background = series.colour;
    item.append(swatch, document.createTextNode(series.label));
    key.append(item);
  }
  callsCaption.after(key);
  const { figure: ratesFigure, caption: ratesCaption, canvas: ratesCanvas } = makeChartFigure('chart-rates');
  const since = makeElement('p', 'since-start');
  since.id = 'chart-since-start';
  const details = makeElement('details', 'chart-figures');
  details.append(makeElement('summary', '', 'figures per minute'));
  const table = makeElement('table', 'figures');
  table.id = 'chart-figures';
  const head = makeElement('tr');
  for (const title of ['minute', ...SERIES.map((s) => s.label)]) {
    const th = makeElement('th', '', title);
    th.scope = 'col';
    head.append(th);
  }
  const thead = makeElement('thead');
  thead.append(head);
  const tbody = makeElement('tbody');
  table.append(thead, tbody);
  details.append(table);
  element.append(callsFigure, ratesFigure, since, details);

  let last = null;

  function show(answer) {
    last = answer;
    const minutes = Array.isArray(answer.minutes) ? answer.minutes : [];
    const hour = answer.last_hour || {};
    const start = answer.since_start || {};
    callsCaption.textContent = `calls per minute (last hour: ${figureText(hour)})`;
    ratesCaption.textContent = `ASR ${percent(hour.asr_percent)} and all-busy rate ` +
      `${percent(hour.all_busy_percent)} (last hour)`;
    since.textContent = `since start: ${figureText(start)}; ASR ${percent(start.asr_percent)}, ` +
      `all-busy rate ${percent(start.all_busy_percent)}`;
    // The minute in progress is drawn as the last bar, so far as it goes.
    const bars = answer.current ? minutes.concat([answer.current]).slice(-HOUR_MINUTES) : minutes;
    const top = Math.max(1, ...bars.map((m) => Math.max(...SERIES.map((s) => m[s.key] || 0))));
    drawBars(callsCanvas, bars, top);
    drawRates(ratesCanvas, bars);
    // Newest first, as an operator reads back.
    const rows = minutes.slice().reverse();
    while (tbody.rows.length > rows.length) tbody.deleteRow(-1);
    while (tbody.rows.length < rows.length) {
      const tr = tbody.insertRow(-1);
      for (let i = 0; i <= SERIES.length; i++) tr.insertCell(-1);
    }
    rows.forEach((minute, i) => {
      const tr = tbody.rows[i];
      tr.dataset.start = String(minute.start_ms);
      const texts = [clockOf(minute.start_ms).slice(0, 5), ...SERIES.map((s) => String(minute[s.key] || 0))];
      texts.forEach((text, c) => { if (tr.cells[c].textContent !== text) tr.cells[c].textContent = text; });
    });
  }

  async function look() {
    const answer = await getJson('/api/charts');
    if (answer) show(answer);
  }
  const watchFigures = whileShown(hidden, REFRESH_MS, look);

  return {
    element,
    // Read while the view is shown; the last figures are drawn at once.
    watch() {
      if (last) show(last);
      watchFigures();
    },
  };
}
