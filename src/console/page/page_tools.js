// The few helpers every part of the page uses: elements with their text set
// as text (never as markup: the program's texts come from the network), and
// reads of the JSON API.

export function makeElement(tag, className, text) {
  const element = document.createElement(tag);
  if (className) element.className = className;
  if (text !== undefined) element.textContent = text;
  return element;
}

// The answer's JSON, or null when the program did not answer with it (gone,
// refused, not this version). The stream's own banner tells of a lost program.
export async function getJson(path) {
  try {
    const response = await fetch(path, { credentials: 'same-origin', cache: 'no-store' });
    if (!response.ok) return null;
    return await response.json();
  } catch {
    return null;
  }
}

// "hh:mm:ss" of a time in ms, local.
export function clockOf(ms) {
  const date = new Date(ms);
  return [date.getHours(), date.getMinutes(), date.getSeconds()].map((n) => String(n).padStart(2, '0')).join(':');
}

// "yyyy/mm/dd hh:mm:ss" of a time in ms, local.
export function dateTimeOf(ms) {
  const date = new Date(ms);
  const two = (n) => String(n).padStart(2, '0');
  return `${date.getFullYear()}/${two(date.getMonth() + 1)}/${two(date.getDate())} ` +
    `${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`;
}

// Calls look() now and every `ms` while `hidden()` is false; the timer ends
// itself once it is true, and the next start() begins it again.
export function whileShown(hidden, ms, look) {
  let timer = null;
  return function start() {
    look();
    if (timer !== null) return;
    timer = setInterval(() => {
      if (hidden()) {
        clearInterval(timer);
        timer = null;
        return;
      }
      look();
    }, ms);
  };
}

// A scrolling box (focusable, so that keys scroll it) holding a table with
// an empty header row and body.
export function makeScrollTable(label, id) {
  const scroller = makeElement('div', 'scroll');
  scroller.tabIndex = 0;
  scroller.setAttribute('role', 'region');
  scroller.setAttribute('aria-label', label);
  const table = makeElement('table', 'list-table');
  table.id = id;
  const head = makeElement('thead');
  const headRow = makeElement('tr');
  const body = makeElement('tbody');
  head.append(headRow);
  table.append(head, body);
  scroller.append(table);
  return { scroller, table, headRow, body };
}

// A view's tool strip: a search field and the "n of m" beside it.
export function makeFilterTools(id, placeholder, label) {
  const tools = makeElement('div', 'tools');
  const filter = makeElement('input');
  filter.type = 'search';
  filter.id = id + '-filter';
  filter.placeholder = placeholder;
  filter.setAttribute('aria-label', label);
  const shownText = makeElement('span', 'shown');
  shownText.id = id + '-shown';
  tools.append(filter, shownText);
  return { tools, filter, shownText };
}
