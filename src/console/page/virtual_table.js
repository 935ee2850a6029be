// A table that keeps only the rows in sight (and a few around them) in the
// page: a farm of 1024 channels is 1024 rows, and a row in the DOM costs
// style, layout and memory whether anyone sees it or not. The rows scroll in
// `scroller`; a sizer gives the scroll range of all rows, the table slides
// inside it, and its header stays on top (position: sticky).
//
// source: { count() -> rows, row(i) -> { key, cells: [text], classes?: [text], titles?: [text], focusable?,
//   extraCells? (left to decorate) }, decorate?(tr, i) }
// A render compares each cell with what it shows and writes only changes.
const OVERSCAN_ROWS = 8;
const DEFAULT_ROW_PX = 18;
// What a hidden scroller has no size to tell: enough rows for a first look.
const UNSIZED_ROWS = 40;
const END_SLACK_PX = 4;

export function createVirtualTable(scroller, table, body, source) {
  const sizer = document.createElement('div');
  sizer.className = 'sizer';
  table.replaceWith(sizer);
  sizer.appendChild(table);
  let rowPx = DEFAULT_ROW_PX;
  let measured = false;
  let pending = false;
  let first = 0;
  let shownFirst = 0;  // the row the table's first element shows
  let following = false;
  // Sizes come from observers, so that a render reads no layout it has just
  // made stale (a forced layout per frame is most of a busy view's cost).
  let boxPx = 0;
  let headHeightPx = 0;
  const sizes = new ResizeObserver(() => {
    boxPx = scroller.clientHeight;
    headHeightPx = table.tHead ? table.tHead.offsetHeight : 0;
    schedule();
  });
  sizes.observe(scroller);
  if (table.tHead) sizes.observe(table.tHead);

  function fitRow(tr, width) {
    while (tr.cells.length > width) tr.deleteCell(-1);
    while (tr.cells.length < width) tr.insertCell(-1);
  }

  function writeRow(tr, index, row) {
    const rowIndex = String(index + 2);  // the header row is 1
    if (tr.getAttribute('aria-rowindex') !== rowIndex) tr.setAttribute('aria-rowindex', rowIndex);
    if (tr.dataset.key !== String(row.key)) tr.dataset.key = String(row.key);
    if (row.focusable && tr.tabIndex !== 0) tr.tabIndex = 0;
    fitRow(tr, row.cells.length + (row.extraCells || 0));
    row.cells.forEach((text, c) => {
      const td = tr.cells[c];
      if (td.textContent !== text) td.textContent = text;
      const className = row.classes ? row.classes[c] || '' : '';
      if (td.className !== className) td.className = className;
      const title = row.titles ? row.titles[c] || '' : '';
      if (td.title !== title) td.title = title;
    });
  }

  const headPx = () => headHeightPx;

  function render() {
    pending = false;
    const count = source.count();
    const height = boxPx;
    const shownRows = height > 0 ? Math.ceil(height / rowPx) : UNSIZED_ROWS;
    const scrollTop = following ? Math.max(0, headPx() + count * rowPx - height) : scroller.scrollTop;
    const top = Math.max(0, scrollTop - headPx());
    first = Math.max(0, Math.min(Math.floor(top / rowPx) - OVERSCAN_ROWS, count - shownRows - OVERSCAN_ROWS));
    first = Math.max(0, first);
    const last = Math.min(count, first + shownRows + 2 * OVERSCAN_ROWS);
    // Rows that stay in sight keep their element: when the window moves by a
    // few rows (a log growing at its end), those few move round instead of
    // every row being written anew.
    const shift = first - shownFirst;
    if (shift > 0 && shift < body.rows.length) {
      for (let k = 0; k < shift; k++) body.appendChild(body.rows[0]);
    } else if (shift < 0 && -shift < body.rows.length) {
      for (let k = 0; k < -shift; k++) body.insertBefore(body.rows[body.rows.length - 1], body.rows[0]);
    }
    shownFirst = first;
    while (body.rows.length > last - first) body.deleteRow(-1);
    while (body.rows.length < last - first) body.insertRow(-1);
    for (let i = first; i < last; i++) {
      writeRow(body.rows[i - first], i, source.row(i));
      if (source.decorate) source.decorate(body.rows[i - first], i);
    }
    table.setAttribute('aria-rowcount', String(count + 1));
    const padding = first * rowPx + 'px';
    if (sizer.style.paddingTop !== padding) sizer.style.paddingTop = padding;
    const total = headPx() + count * rowPx + 'px';
    if (sizer.style.height !== total) sizer.style.height = total;
    if (following) {
      following = false;
      scroller.scrollTop = scrollTop;
    }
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
    // Shows the last rows at the next frame.
    followEnd() {
      following = true;
      schedule();
    },
    // A hidden table gives its rows back; the next render makes them again.
    release() {
      while (body.rows.length > 0) body.deleteRow(-1);
      shownFirst = 0;
    },
    // The sizes as they are now (after the table was shown or its columns built).
    measure() {
      boxPx = scroller.clientHeight;
      headHeightPx = table.tHead ? table.tHead.offsetHeight : 0;
    },
    // Whether the last rows are in sight (or about to be). Read from the
    // scroller itself: a scroll the operator has just made may not have had
    // its event yet, and must not be undone by the next row. Between frames
    // the layout is fresh, so the read costs no layout of its own.
    atEnd: () => following || scroller.scrollHeight - scroller.scrollTop - scroller.clientHeight <= END_SLACK_PX,
    firstShown: () => first,
    rowPx: () => rowPx,
  };
}
