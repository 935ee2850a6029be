// A table header whose columns sort: each title is a button (focusable,
// Enter and Space work), the sorted one says so to assistive technology.
import { makeElement } from './page_tools.js';

// columns: [{ key, title }]; onSort(key) is called with the chosen column.
export function renderSortableHead(headRow, columns, sort, onSort) {
  headRow.replaceChildren(...columns.map((column) => {
    const th = makeElement('th');
    th.scope = 'col';
    th.dataset.key = column.key;
    if (column.sortable === false) {
      th.textContent = column.title;
      return th;
    }
    const button = makeElement('button', 'sort', column.title);
    button.type = 'button';
    button.addEventListener('click', () => onSort(column.key));
    th.append(button);
    return th;
  }));
  markSorted(headRow, sort);
}

export function markSorted(headRow, sort) {
  for (const th of headRow.children) {
    const sorted = th.dataset.key === sort.key;
    th.classList.toggle('sorted', sorted);
    th.classList.toggle('descending', sorted && sort.descending);
    if (sorted) th.setAttribute('aria-sort', sort.descending ? 'descending' : 'ascending');
    else th.removeAttribute('aria-sort');
  }
}
