// A table that keeps only the rows in sight (and a few around them) in the
// page: a farm of 1024 channels is 1024 rows, and a row in the DOM costs
// style, layout and memory whether anyone sees it or not. The rows scroll in
// `scroller`; a sizer gives the scroll range of all rows, the table slides
// inside it, and its header stays on top (position: sticky).
//
// source: { count() -> rows, row(i) -> { key, cells: [text], classes?: [text], titles?: [text], focusable? } }
// A render compares each cell with what it shows and writes only changes.
const OVERSCAN_ROWS = 8;
const DEFAULT_ROW_PX = 18;
// What a hidden scroller has no size to tell: enough rows for a first look.
const UNSIZED_ROWS = 40;

export function createVirtualTable(scroller, table, body, source) {
  const sizer = document.createElement('div');
  sizer.className = 'sizer';
  table.replaceWith(sizer);
  sizer.appendChild(table);
  let rowPx = DEFAULT_ROW_PX;
  let measured = false;
  let pending = false;
  let first = 0;

  function fitRow(tr, width) {
    while (tr.cells.length > width) tr.deleteCell(-1);
    while (tr.cells.length < width) tr.insertCell(-1);
  }

  function writeRow(tr, index, row) {
    tr.setAttribute('aria-rowindex', String(index + 2));  // the header row is 1
    if (tr.dataset.key !== String(row.key)) tr.dataset.key = String(row.key);
    if (row.focusable && tr.tabIndex !== 0) tr.tabIndex = 0;
    fitRow(tr, row.cells.length);
    row.cells.forEach((text, c) => {
      const td = tr.cells[c];
      if (td.textContent !== text) td.textContent = text;
      const className = row.classes ? row.classes[c] || '' : '';
      if (td.className !== className) td.className = className;
      const title = row.titles ? row.titles[c] || '' : '';
      if (td.title !== title) td.title = title;
    });
  }

  function headPx() {
    return table.tHead ? table.tHead.offsetHeight : 0;
  }

  function render() {
    pending = false;
    const count = source.count();
    const height = scroller.clientHeight;
    const shownRows = height > 0 ? Math.ceil(height / rowPx) : UNSIZED_ROWS;
    const top = Math.max(0, scroller.scrollTop - headPx());
    first = Math.max(0, Math.min(Math.floor(top / rowPx) - OVERSCAN_ROWS, count - shownRows - OVERSCAN_ROWS));
    first = Math.max(0, first);
    const last = Math.min(count, first + shownRows + 2 * OVERSCAN_ROWS);
    while (body.rows.length > last - first) body.deleteRow(-1);
    while (body.rows.length < last - first) body.insertRow(-1);
    for (let i = first; i < last; i++) writeRow(body.rows[i - first], i, source.row(i));
    table.setAttribute('aria-rowcount', String(count + 1));
    sizer.style.paddingTop = first * rowPx + 'px';
    sizer.style.height = headPx() + count * rowPx + 'px';
    // The row height is the stylesheet's; it is known once a row is laid out.
    if (!measured && body.rows.length > 0 && height > 0) {
      measured = true;
      const px = body.rows[0].getBoundingClientRect().height;
      if (px > 0 && Math.abs(px - rowPx) > 0.01) {
        rowPx = px;
        render();
      }
    }
  }

  function schedule() {
    if (pending) return;
    pending = true;
    requestAnimationFrame(render);
  }

  scroller.addEventListener('scroll', schedule, { passive: true });
  return {
    // Rows or cells changed; drawn at the next frame.
    changed: schedule,
    // At once, as after a click that waits to see its result in the same frame.
    renderNow: render,
    // Brings row i into sight.
    reveal(i) {
      const y = i * rowPx;
      if (y < scroller.scrollTop || y + rowPx > scroller.scrollTop + scroller.clientHeight - headPx()) {
        scroller.scrollTop = y;
      }
      render();
    },
    firstShown: () => first,
    rowPx: () => rowPx,
  };
}
