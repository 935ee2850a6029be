// Call history: the hourly CDR files searched by the program
// (/api/history), newest first, a page at a time; a row opens its CDR
// fields; the same search downloads as CSV (/api/history.csv).
import { dateTimeOf, getJson, makeElement, makeScrollTable } from './page_tools.js';

const PAGE_ROWS = 50;
// The program bounds its work per request and may answer a part of a page
// with a cursor to go on from; the page asks again this often at most.
const MAX_ASKS_PER_PAGE = 20;

const FIELDS = [
  { name: 'number', label: 'number', hint: 'called or calling', pattern: '[0-9+*#]{1,31}' },
  { name: 'called', label: 'called', pattern: '[0-9+*#]{1,31}' },
  { name: 'calling', label: 'calling', pattern: '[0-9+*#]{1,31}' },
  { name: 'device', label: 'device id' },
  { name: 'channel', label: 'ch', type: 'number' },
  { name: 'from', label: 'from', type: 'datetime-local' },
  { name: 'to', label: 'to', type: 'datetime-local' },
];

const userOf = (url) => (/^(?:sips?:)?([^@;>]*)@/.exec(url || '') || [])[1] || '';
const callingOf = (f) => (f.dir === 'M2L' ? f.imob : userOf(f.iurl) || f.iname) || '';
const calledOf = (f) => (f.dir === 'M2L' ? userOf(f.ourl) : f.omob) || '';
const seconds = (value) => (value === null || value === undefined ? '' : String(value));

const COLUMNS = [
  { title: 'time', value: (r) => (r.time_ms !== null && r.time_ms !== undefined ? dateTimeOf(r.time_ms) : r.fields.tStartText || '') },
  { title: 'dir', value: (r) => r.fields.dir || '' },
  { title: 'calling', value: (r) => callingOf(r.fields) },
  { title: 'called', value: (r) => calledOf(r.fields) },
  { title: 'device', value: (r) => r.fields.id || '' },
  { title: 'ch', value: (r) => String(r.fields.ch ?? '') },
  { title: 'tAnswer', value: (r) => seconds(r.fields.tAnswer) },
  { title: 'tEnd', value: (r) => seconds(r.fields.tEnd) },
  { title: 'state', value: (r) => r.fields.state || '' },
];

export function createHistory(container) {
  const form = makeElement('form', 'search');
  form.id = 'history-form';
  form.setAttribute('role', 'search');
  const inputs = {};
  for (const field of FIELDS) {
    const label = makeElement('label', '', field.label + ' ');
    const input = makeElement('input');
    input.name = field.name;
    input.id = 'history-' + field.name;
    input.type = field.type || 'text';
    if (field.pattern) input.pattern = field.pattern;
    if (field.hint) input.placeholder = field.hint;
    if (field.type === 'number') input.min = '1';
    label.append(input);
    form.append(label);
    inputs[field.name] = input;
  }
  const search = makeElement('button', '', 'Search');
  search.type = 'submit';
  search.id = 'history-search';
  const csv = makeElement('a', 'csv', 'CSV');
  csv.id = 'history-csv';
  csv.setAttribute('download', 'calls.csv');
  form.append(search, csv);

  const status = makeElement('p', 'note');
  status.id = 'history-status';
  status.setAttribute('aria-live', 'polite');
  const { scroller, headRow, body } = makeScrollTable('Found calls', 'history-table');
  for (const column of COLUMNS) {
    const th = makeElement('th', '', column.title);
    th.scope = 'col';
    headRow.append(th);
  }
  const pager = makeElement('div', 'pager');
  const newer = makeElement('button', '', '\u2190 newer');
  newer.type = 'button';
  newer.id = 'history-newer';
  const older = makeElement('button', '', 'older \u2192');
  older.type = 'button';
  older.id = 'history-older';
  pager.append(newer, older);
  const fields = makeElement('section', 'fields');
  fields.id = 'history-fields';
  fields.setAttribute('aria-label', 'CDR fields of the chosen call');
  fields.tabIndex = 0;
  container.append(form, status, scroller, pager, fields);

  // cursors[i]: where page i begins (null: the newest).
  let cursors = [null];
  let page = 0;
  let next = null;
  let asking = 0;

  function query(cursor) {
    const params = new URLSearchParams();
    for (const field of FIELDS) {
      const value = inputs[field.name].value.trim();
      if (value === '') continue;
      params.set(field.name, field.type === 'datetime-local' ? String(new Date(value).getTime()) : value);
    }
    if (cursor !== undefined) {
      params.set('limit', String(PAGE_ROWS));
      if (cursor !== null) params.set('cursor', cursor);
    }
    return params.toString();
  }

  function showRows(rows) {
    body.replaceChildren(...rows.map((row) => {
      const tr = makeElement('tr');
      tr.tabIndex = 0;
      for (const column of COLUMNS) tr.append(makeElement('td', '', column.value(row)));
      tr.addEventListener('click', () => showFields(tr, row));
      tr.addEventListener('keydown', (e) => { if (e.key === 'Enter') showFields(tr, row); });
      return tr;
    }));
  }

  function showFields(tr, row) {
    for (const other of body.rows) other.classList.toggle('chosen', other === tr);
    const list = makeElement('dl');
    list.append(makeElement('dt', '', 'file'), makeElement('dd', '', `${row.file} at byte ${row.line_at}`));
    for (const [name, value] of Object.entries(row.fields)) {
      list.append(makeElement('dt', '', name), makeElement('dd', '', value === null ? '' : String(value)));
    }
    list.append(makeElement('dt', '', 'line'), makeElement('dd', 'line', row.line || ''));
    fields.replaceChildren(makeElement('h2', '', 'CDR fields'), list);
  }

  // One page: the program may answer part of it; ask on from its cursor.
  async function load(at) {
    const ask = ++asking;
    status.textContent = 'searching\u2026';
    let cursor = cursors[at];
    const rows = [];
    let scanned = 0;
    for (let asks = 0; asks < MAX_ASKS_PER_PAGE; asks++) {
      const answer = await getJson('/api/history?' + query(cursor));
      if (ask !== asking) return;
      if (!answer || !Array.isArray(answer.rows)) {
        status.textContent = 'the search was refused: numbers are digits, +, * and # (up to 31)';
        return;
      }
      rows.push(...answer.rows);
      scanned += answer.scanned_bytes || 0;
      cursor = answer.next ?? null;
      if (cursor === null || rows.length >= PAGE_ROWS) break;
    }
    page = at;
    next = cursor;
    cursors = cursors.slice(0, at + 1);
    if (next !== null) cursors.push(next);
    showRows(rows);
    fields.replaceChildren();
    status.textContent = `page ${page + 1}: ${rows.length} call${rows.length === 1 ? '' : 's'}, newest first` +
      (next === null ? ' (no older)' : '') + ` \u00b7 ${Math.round(scanned / 1024)} KB read`;
    newer.disabled = page === 0;
    older.disabled = next === null;
  }

  form.addEventListener('submit', (e) => {
    e.preventDefault();
    if (!form.reportValidity()) return;
    cursors = [null];
    load(0);
  });
  form.addEventListener('input', () => { csv.href = '/api/history.csv?' + query(); });
  newer.addEventListener('click', () => { if (page > 0) load(page - 1); });
  older.addEventListener('click', () => { if (next !== null) load(page + 1); });
  csv.href = '/api/history.csv?' + query();
  newer.disabled = true;
  older.disabled = true;

  let first = true;
  return {
    shown() {
      if (!first) return;
      first = false;
      load(0);
    },
  };
}
