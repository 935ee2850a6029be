// Live calls: the calls in progress from the channel table (/api/calls),
// and, where the program keeps them ([Console] CallTrace), a call's SIP
// messages as a ladder: one lifeline per address, one arrow per message,
// oldest on top; a message opens its whole text.
import { clockOf, getJson, makeElement, makeFilterTools, makeScrollTable, whileShown } from './page_tools.js';
import { createVirtualTable } from './virtual_table.js';
import { markSorted, renderSortableHead } from './sortable_head.js';

const REFRESH_MS = 1000;
const SVG = 'http://www.w3.org/2000/svg';
const LANE_PX = 210;
const STEP_PX = 30;
const TOP_PX = 34;
const LABEL_CHARS = 44;

const COLUMNS = [
  { key: 'channel', title: 'CH', value: (c) => String(c.channel), numeric: true },
  { key: 'called', title: 'called', value: (c) => c.called || '' },
  { key: 'pbx', title: 'PBX', value: (c) => c.pbx || '' },
  { key: 'state', title: 'state', value: (c) => c.state || '' },
  { key: 'since', title: 'since', value: (c) => (c.since_ms ? clockOf(c.since_ms) : ''), order: (c) => c.since_ms || 0,
    numeric: true },
  { key: 'answered', title: 'answered for', value: (c) => (c.answered_for_s === null || c.answered_for_s === undefined
    ? '' : c.answered_for_s + ' s'), order: (c) => c.answered_for_s ?? -1, numeric: true },
  { key: 'messages', title: 'messages', value: (c) => String(c.messages || 0), numeric: true },
];

function svgElement(tag, attributes, text) {
  const element = document.createElementNS(SVG, tag);
  for (const [name, value] of Object.entries(attributes)) element.setAttribute(name, String(value));
  if (text !== undefined) element.textContent = text;
  return element;
}

const cut = (text, n) => (text.length > n ? text.slice(0, n - 1) + '\u2026' : text);

// The ladder as a picture: addresses in the order they first speak.
export function drawLadder(messages) {
  const lanes = [];
  for (const m of messages) for (const a of [m.from, m.to]) if (!lanes.includes(a)) lanes.push(a);
  const width = Math.max(1, lanes.length) * LANE_PX + 80;
  const height = TOP_PX + messages.length * STEP_PX + 10;
  const svg = svgElement('svg', { width, height, viewBox: `0 0 ${width} ${height}`, role: 'img',
    'aria-label': `SIP ladder: ${messages.length} messages between ${lanes.join(', ')}` });
  const defs = svgElement('defs', {});
  const marker = svgElement('marker', { id: 'arrow', markerWidth: 8, markerHeight: 8, refX: 7, refY: 4,
    orient: 'auto' });
  marker.append(svgElement('path', { d: 'M0,0 L8,4 L0,8 z', fill: '#1d3f66' }));
  defs.append(marker);
  svg.append(defs);
  const x = (address) => 80 + lanes.indexOf(address) * LANE_PX + LANE_PX / 2;
  lanes.forEach((address) => {
    svg.append(svgElement('text', { x: x(address), y: 14, 'text-anchor': 'middle', class: 'lane' }, address));
    svg.append(svgElement('line', { x1: x(address), y1: 20, x2: x(address), y2: height, class: 'lifeline' }));
  });
  const start = messages.length > 0 ? messages[0].time_ms : 0;
  messages.forEach((m, i) => {
    const y = TOP_PX + i * STEP_PX + 12;
    const group = svgElement('g', { class: 'message', 'data-seq': m.seq });
    group.append(svgElement('text', { x: 2, y: y + 4, class: 'at' }, `+${((m.time_ms - start) / 1000).toFixed(3)}`));
    const x1 = x(m.from);
    const x2 = x(m.to);
    group.append(svgElement('line', { x1, y1: y, x2: x2 + (x2 > x1 ? -2 : 2), y2: y, 'marker-end': 'url(#arrow)',
      class: 'arrow' }));
    group.append(svgElement('text', { x: (x1 + x2) / 2, y: y - 4, 'text-anchor': 'middle', class: 'label' },
      cut(m.first_line || '', LABEL_CHARS)));
    svg.append(group);
  });
  return svg;
}

export function createLiveCalls(container) {
  const { tools, filter, shownText } = makeFilterTools('calls', 'filter: channel, number, PBX, state',
    'Filter the live calls');
  const traceNote = makeElement('span', 'note');
  traceNote.id = 'calls-trace';
  tools.append(traceNote);
  const split = makeElement('div', 'split');
  const { scroller, table, headRow, body } = makeScrollTable('Live calls', 'calls-table');
  const ladderBox = makeElement('section', 'ladder');
  ladderBox.id = 'ladder';
  ladderBox.setAttribute('aria-label', 'SIP messages of the chosen call');
  ladderBox.tabIndex = 0;
  split.append(scroller, ladderBox);
  container.append(tools, split);

  let calls = [];
  let shown = [];
  let sort = { key: 'channel', descending: false };
  let chosen = null;  // channel number
  let tracePerCall = 0;

  const rows = createVirtualTable(scroller, table, body, {
    count: () => shown.length,
    row: (i) => {
      const call = shown[i];
      return { key: call.channel, cells: COLUMNS.map((c) => c.value(call)), focusable: true,
        classes: COLUMNS.map(() => (call.channel === chosen ? 'chosen' : '')) };
    },
  });

  function order() {
    const words = filter.value.trim().toLowerCase();
    const column = COLUMNS.find((c) => c.key === sort.key) || COLUMNS[0];
    const orderOf = column.order || column.value;
    shown = calls.filter((c) => words === '' || COLUMNS.some((col) => col.value(c).toLowerCase().includes(words)))
      .sort((a, b) => {
        const x = orderOf(a);
        const y = orderOf(b);
        const o = column.numeric ? Number(x) - Number(y) : String(x).localeCompare(String(y));
        return (sort.descending ? -o : o) || a.channel - b.channel;
      });
    shownText.textContent = `${shown.length} of ${calls.length} calls`;
    rows.renderNow();
  }

  renderSortableHead(headRow, COLUMNS, sort, (key) => {
    sort = { key, descending: sort.key === key ? !sort.descending : false };
    markSorted(headRow, sort);
    order();
  });
  filter.addEventListener('input', order);

  async function look() {
    const answer = await getJson('/api/calls');
    if (!answer || !Array.isArray(answer.calls)) return;
    tracePerCall = answer.trace_per_call || 0;
    traceNote.textContent = tracePerCall > 0 ? `ladders: last ${tracePerCall} messages per call; choose a call`
      : 'no ladders: [Console] CallTrace is 0';
    calls = answer.calls;
    order();
    if (chosen !== null) showLadder(chosen, false);
  }

  async function showMessage(channel, seq, pre) {
    const answer = await getJson(`/api/calls/${channel}/message/${seq}`);
    pre.textContent = answer && typeof answer.text === 'string' ? answer.text : 'this message is no longer kept';
  }

  let ladderKey = '';
  async function showLadder(channel, fresh) {
    if (tracePerCall === 0) {
      ladderBox.replaceChildren(makeElement('p', 'note', `CH ${channel}: no messages kept ([Console] CallTrace is 0)`));
      return;
    }
    const answer = await getJson(`/api/calls/${channel}/ladder`);
    if (chosen !== channel) return;
    if (!answer || !Array.isArray(answer.messages)) {
      if (fresh) ladderBox.replaceChildren(makeElement('p', 'note', `CH ${channel}: the call has ended`));
      return;
    }
    // Drawn again only when the call has new messages.
    const key = `${channel}/${answer.call_id}/${answer.messages.length}/${answer.dropped}`;
    if (!fresh && key === ladderKey) return;
    ladderKey = key;
    const title = makeElement('h2', '', `CH ${channel} \u00b7 ${answer.call_id || ''}` +
      (answer.dropped > 0 ? ` \u00b7 ${answer.dropped} older messages not kept` : ''));
    const list = makeElement('ol', 'messages');
    const pre = makeElement('pre', 'message-text');
    pre.id = 'message-text';
    for (const m of answer.messages) {
      const item = makeElement('li');
      const button = makeElement('button', 'message-line', `${clockOf(m.time_ms)} ${m.from} \u2192 ${m.to}  ${m.first_line}`);
      button.type = 'button';
      button.dataset.seq = String(m.seq);
      button.addEventListener('click', () => showMessage(channel, m.seq, pre));
      item.append(button);
      list.append(item);
    }
    ladderBox.replaceChildren(title, drawLadder(answer.messages), list, pre);
  }

  body.addEventListener('click', (e) => {
    const tr = e.target.closest('tr');
    if (!tr) return;
    chosen = Number(tr.dataset.key);
    ladderKey = '';
    rows.renderNow();
    showLadder(chosen, true);
  });
  body.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.target.closest('tr')) e.target.closest('tr').click();
  });

  return { shown: whileShown(() => container.hidden, REFRESH_MS, look) };
}
