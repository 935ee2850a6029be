// What needs an operator now, as the program lists it (/api/problems): on
// the Status view above the channels, and as a count in the status bar.
import { getJson, makeElement } from './page_tools.js';

const REFRESH_MS = 2000;
const KIND_LABELS = {
  device_silent: 'silent device', device_off: 'device off', device_down: 'device down',
  channel_quarantined: 'quarantine', channel_over_limit: 'over limit', all_busy: 'all busy',
  cdr_write_failures: 'CDR file', database_unreachable: 'database',
};

// The text the program gives, or one made from the fields it always has.
function problemText(problem) {
  if (typeof problem.text === 'string' && problem.text !== '') return problem.text;
  const where = problem.device ? ` ${problem.device}` : problem.channel ? ` CH ${problem.channel}` : '';
  return (KIND_LABELS[problem.kind] || String(problem.kind)) + where;
}

export function createProblems(section, list, count, badge) {
  let version = null;

  function show(answer) {
    const problems = Array.isArray(answer.problems) ? answer.problems : [];
    list.replaceChildren(...problems.map((problem) => {
      const item = makeElement('li', 'problem p-' + String(problem.kind).replace(/[^a-z_]/g, ''));
      item.dataset.kind = String(problem.kind);
      if (problem.device) item.dataset.device = String(problem.device);
      if (problem.channel) item.dataset.channel = String(problem.channel);
      item.append(makeElement('b', '', KIND_LABELS[problem.kind] || String(problem.kind)),
        makeElement('span', '', problemText(problem)));
      return item;
    }));
    const n = problems.length;
    section.classList.toggle('none', n === 0);
    count.textContent = n === 0 ? '(none)' : `(${n})`;
    badge.hidden = n === 0;
    badge.textContent = `${n} problem${n === 1 ? '' : 's'}`;
    badge.title = problems.map(problemText).join('\n');
  }

  async function look() {
    const answer = await getJson('/api/problems' + (version === null ? '' : '?since=' + encodeURIComponent(version)));
    if (!answer || answer.version === version || !Array.isArray(answer.problems)) return;
    version = answer.version;
    show(answer);
  }

  // The badge leads to the list.
  badge.addEventListener('click', () => {
    document.getElementById('tab-1').click();
    section.scrollIntoView({ block: 'nearest' });
  });

  return {
    watch() {
      look();
      setInterval(look, REFRESH_MS);
    },
  };
}
