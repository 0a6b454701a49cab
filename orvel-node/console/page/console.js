// The operator's console: reads the keeper through the console's /api
// routes, follows its seat events on /api/events and reads again when
// they come, changing what is shown in place so that the operator's click
// and the condition opened whole stay as they were. Every value from the
// keeper is shown through textContent or attributes, never parsed as
// markup.
'use strict';

const $ = (id) => document.getElementById(id);
const kZero = '0001-01-01T00:00:00Z';

function el(tag, text, cls) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  if (cls) e.className = cls;
  return e;
}

function row(cells) {
  const tr = document.createElement('tr');
  for (const c of cells) tr.append(c instanceof Node ? c : el('td', c));
  return tr;
}

function cell(child) {
  const td = document.createElement('td');
  td.append(child);
  return td;
}

function headers(extra) {
  const h = Object.assign({}, extra);
  const token = $('operator-token').value.trim();
  if (token) h['X-Console-Token'] = token;
  return h;
}

// One call of the console: {ok, status, body} where body is the tool's
// answer or {error: its words}.
async function api(path, options) {
  let res;
  try {
    res = await fetch(path, Object.assign({ cache: 'no-store' }, options, { headers: headers(options && options.headers) }));
  } catch (e) {
    return { ok: false, status: 0, body: { error: 'the console does not answer: ' + e.message } };
  }
  let body;
  try { body = await res.json(); } catch (e) { body = { error: 'the console answered no JSON (HTTP ' + res.status + ')' }; }
  return { ok: res.ok, status: res.status, body };
}

function notice(text) {
  const n = $('notice');
  n.textContent = text || '';
  n.hidden = !text;
}

function instant(text) {
  return text && text !== kZero ? new Date(text) : null;
}

function ago(text) {
  const t = instant(text);
  if (!t) return '';
  const s = Math.max(0, Math.round((Date.now() - t.getTime()) / 1000));
  if (s < 90) return s + 's ago';
  if (s < 5400) return Math.round(s / 60) + 'm ago';
  if (s < 172800) return Math.round(s / 3600) + 'h ago';
  return Math.round(s / 86400) + 'd ago';
}

// A cell with an instant in short UTC form, the whole instant as its title.
function when(text) {
  const td = el('td', instant(text) ? text.replace('T', ' ').replace(/\.\d+/, '').replace('Z', '') : '');
  if (instant(text)) td.title = text;
  return td;
}

function began(c) {
  const first = instant(c.first), raised = instant(c.raised);
  return first && raised && first < raised ? c.first : c.raised;
}

let heldKeys = new Set();
let chosen = null;

// The marks of a condition: [text, class, title] each.
function marks(c) {
  const m = [];
  if (c.silenced) m.push(['silenced', 'mark silenced', 'until ' + c.silenced.until + ' by ' + c.silenced.by + ': ' + c.silenced.why]);
  if (heldKeys.has(c.key)) m.push(['held', 'mark held', '']);
  if (c.count > 1) m.push(['raised ' + c.count + '×', 'mark', '']);
  if (typeof c.resolver === 'string' && c.resolver.startsWith('healer:')) m.push([c.resolver, 'mark', '']);
  if (c.resolver === 'operator' && Array.isArray(c.tried) && c.tried.length) m.push(['escalated', 'mark', '']);
  return m;
}

// A cell's text and title, written only when they changed.
function setCell(td, text, title) {
  const t = text === undefined || text === null ? '' : String(text);
  if (td.textContent !== t) td.textContent = t;
  if (title !== undefined && td.title !== title) td.title = title;
}

// The list's rows, one element per open condition for as long as it stays
// open. A list read anew changes the cells in place and moves only rows
// whose place changed: a row replaced between the press and the release
// of a click would take the click with it, and the operator's pick is lost.
const rowsByKey = new Map();

function listRow(key) {
  const tr = document.createElement('tr');
  tr.dataset.key = key;
  tr.append(el('td', '', 'sev'), el('td', key, 'key'), el('td', '', 'summary'), el('td'), el('td'));
  tr.marksShown = '';
  return tr;
}

function fillRow(tr, c) {
  const [sev, , summary, since, marked] = tr.cells;
  setCell(sev, c.severity);
  const sevClass = 'sev ' + (c.severity === 'urgent' ? 'urgent' : 'warning');
  if (sev.className !== sevClass) sev.className = sevClass;
  setCell(summary, c.summary);
  setCell(since, ago(began(c)), began(c) || '');
  const m = marks(c);
  const shown = JSON.stringify(m);
  if (tr.marksShown !== shown) {
    tr.marksShown = shown;
    marked.replaceChildren(...m.map(([text, cls, title]) => {
      const span = el('span', text, cls);
      if (title) span.title = title;
      return span;
    }));
  }
  tr.classList.toggle('chosen', c.key === chosen);
}

let firstRender = true, lastList = null;
function renderList(answer) {
  lastList = answer;
  const list = Array.isArray(answer.conditions) ? answer.conditions : [];
  const body = $('condition-rows');
  const open = new Set(list.map((c) => c.key));
  for (const [key, tr] of rowsByKey) {
    if (!open.has(key)) { tr.remove(); rowsByKey.delete(key); }
  }
  // Walk the list and the rows together; a row is moved only where the
  // order differs.
  let next = body.firstElementChild;
  for (const c of list) {
    let tr = rowsByKey.get(c.key);
    if (!tr) {
      tr = listRow(c.key);
      rowsByKey.set(c.key, tr);
    }
    fillRow(tr, c);
    if (tr === next) next = next.nextElementSibling;
    else body.insertBefore(tr, next);
  }
  $('open-count').textContent = '(' + (answer.open ?? list.length) + ')';
  $('list-empty').hidden = list.length > 0;
  document.documentElement.dataset.listed = String(list.length);
  if (firstRender) {
    firstRender = false;
    window.consoleFirstRender = performance.now();
  }
}

// Reads that many events may ask for at once: one runs at a time, and a
// request during a run makes one more run after it.
function coalesced(run) {
  let running = false, again = false;
  return async function go() {
    if (running) { again = true; return; }
    running = true;
    try { await run(); } finally {
      running = false;
      if (again) { again = false; go(); }
    }
  };
}

const refreshList = coalesced(async () => {
  const got = await api('/api/conditions');
  if (!got.ok) return notice(got.body.error);
  notice('');
  renderList(got.body);
});

const refreshHeld = coalesced(async () => {
  const got = await api('/api/held');
  if (!got.ok) return;
  const held = Array.isArray(got.body.held) ? got.body.held : [];
  heldKeys = new Set(held.map((h) => h.key));
  $('held').tBodies[0].replaceChildren(...held.map((h) => row([h.key, h.module, h.node, h.version, when(h.since)])));
  const bounds = Array.isArray(got.body.bounds) ? got.body.bounds : [];
  $('bounds').textContent = bounds.length ? bounds.join(', ') : 'none';
});

const refreshViews = coalesced(async () => {
  const got = await api('/api/views');
  if (!got.ok) return;
  const views = Array.isArray(got.body.views) ? got.body.views : [];
  $('views').tBodies[0].replaceChildren(...views.map((v) => row([
    v.owner, v.state, v.tool, v.revision, v.keys, when(v.asked), when(v.answered),
    (v.asks ?? 0) + (v['by-hand'] ? ' (' + v['by-hand'] + ' by hand)' : ''),
    v.raised ? 'raised' : 'no', v.error || ''])));
});

function drawChart(events, days) {
  const svg = $('chart');
  const ns = 'http://www.w3.org/2000/svg';
  const hours = days * 24;
  const end = Math.ceil(Date.now() / 3600000) * 3600000;
  const start = end - hours * 3600000;
  const raised = new Array(hours).fill(0), cleared = new Array(hours).fill(0);
  for (const e of events) {
    const t = instant(e.at);
    if (!t) continue;
    const i = Math.floor((t.getTime() - start) / 3600000);
    if (i < 0 || i >= hours) continue;
    if (e.event === 'condition-raised') raised[i]++;
    else if (e.event === 'condition-cleared') cleared[i]++;
  }
  const top = Math.max(1, ...raised, ...cleared);
  const width = 720 / hours;
  const bars = [];
  for (let i = 0; i < hours; i++) {
    const at = new Date(start + i * 3600000).toISOString().slice(0, 13) + 'h';
    for (const [n, cls, x] of [[raised[i], 'raised', i * width], [cleared[i], 'cleared', i * width + width / 2]]) {
      if (!n) continue;
      const r = document.createElementNS(ns, 'rect');
      const h = (n / top) * 110;
      r.setAttribute('x', String(x));
      r.setAttribute('y', String(120 - h));
      r.setAttribute('width', String(Math.max(width / 2 - 0.2, 0.5)));
      r.setAttribute('height', String(h));
      r.setAttribute('class', cls);
      const title = document.createElementNS(ns, 'title');
      title.textContent = at + ': ' + n + ' ' + cls;
      r.append(title);
      bars.push(r);
    }
  }
  svg.replaceChildren(...bars);
  $('chart-days').textContent = String(days);
  $('chart-total').textContent = raised.reduce((a, b) => a + b, 0) + ' raised, ' + cleared.reduce((a, b) => a + b, 0) + ' cleared';
}

const refreshChart = coalesced(async () => {
  const got = await api('/api/transitions?days=7');
  if (!got.ok) return;
  drawChart(Array.isArray(got.body.history) ? got.body.history : [], Number(got.body.days) || 7);
});

function field(list, name, value) {
  if (value === undefined || value === null || value === '') return;
  list.append(el('dt', name), el('dd', value));
}

const refreshDetail = coalesced(async () => {
  const key = chosen;
  if (!key) return;
  const [whole, history] = await Promise.all([
    api('/api/condition?key=' + encodeURIComponent(key)),
    api('/api/history?limit=50&key=' + encodeURIComponent(key)),
  ]);
  if (key !== chosen) return;
  const fields = $('detail-fields');
  fields.replaceChildren();
  $('detail-title').textContent = key;
  if (whole.ok) {
    const c = whole.body;
    field(fields, 'severity', c.severity);
    field(fields, 'headline', c.headline);
    field(fields, 'summary', c.summary);
    field(fields, 'since', began(c));
    field(fields, 'last observed', c['last-observed']);
    field(fields, 'raised', c.count > 1 ? c.count + ' times' : '');
    field(fields, 'source', c.source);
    field(fields, 'resolver', c.resolver);
    field(fields, 'resolved', c.resolved);
    field(fields, 'needs', c.needs);
    if (c.silenced) field(fields, 'silenced', 'until ' + c.silenced.until + ' by ' + c.silenced.by + ': ' + c.silenced.why);
    if (heldKeys.has(key)) field(fields, 'held', 'while its module is delivered');
    $('detail-explanation').textContent = c.explanation || '';
    const evidence = Array.isArray(c.evidence) ? c.evidence : [];
    $('detail-evidence').replaceChildren(...evidence.map((e) => el('li', e.at + ': ' + e.said)));
    const tried = Array.isArray(c.tried) ? c.tried : [];
    $('detail-tried').replaceChildren(...(tried.length ? tried.map((t) => el('li', t.at + ' ' + t.by + ': ' + t.what + ' → ' + t.outcome)) : [el('li', 'none', 'quiet')]));
  } else {
    field(fields, 'now', whole.body.error);
    $('detail-explanation').textContent = '';
    $('detail-evidence').replaceChildren();
    $('detail-tried').replaceChildren();
  }
  const events = history.ok && Array.isArray(history.body) ? history.body : [];
  $('detail-history').tBodies[0].replaceChildren(...events.map((e) => row([when(e.at), e.change, e.why || e.was || ''])));
});

function choose(key) {
  chosen = key;
  for (const tr of $('condition-rows').rows) tr.classList.toggle('chosen', tr.dataset.key === key);
  $('detail').hidden = !key;
  $('silence-result').hidden = true;
  refreshDetail();
}

async function silence(event) {
  event.preventDefault();
  const out = $('silence-result');
  const got = await api('/api/silence', {
    method: 'POST',
    headers: { 'Content-Type': 'application/json' },
    body: JSON.stringify({
      key: chosen,
      for: $('silence-for').value,
      why: $('silence-why').value,
      operator: $('operator-name').value,
    }),
  });
  out.hidden = false;
  if (got.ok) {
    out.className = 'result done';
    out.textContent = 'silenced until ' + (got.body.silenced ? got.body.silenced.until : '?');
  } else {
    out.className = 'result error';
    out.textContent = got.body.error;
  }
  refreshDetail();
  refreshList();
}

function refreshAll() {
  refreshHeld().then(refreshList);
  refreshViews();
  refreshChart();
  refreshDetail();
}

let slowTimer = null;
function onSeatEvent(name, data) {
  refreshList();
  let key = null;
  try { key = JSON.parse(data).key; } catch (e) { /* read everything again below */ }
  if (chosen && (key === chosen || key === null)) refreshDetail();
  if (name === 'hello' || name === 'lagged') return refreshAll();
  if (!slowTimer) slowTimer = setTimeout(() => { slowTimer = null; refreshHeld(); refreshViews(); refreshChart(); }, 1000);
}

// One text/event-stream block: its event name and data lines.
function dispatch(block) {
  let name = 'message', fields = 0;
  const data = [];
  for (const line of block.split(/\r\n|\r|\n/)) {
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const f = colon < 0 ? line : line.slice(0, colon);
    let v = colon < 0 ? '' : line.slice(colon + 1);
    if (v.startsWith(' ')) v = v.slice(1);
    fields++;
    if (f === 'event') name = v;
    else if (f === 'data') data.push(v);
  }
  if (fields) onSeatEvent(name, data.join('\n'));
}

function setLive(on) {
  const live = $('live');
  live.textContent = on ? 'live' : 'reconnecting';
  live.classList.toggle('off', !on);
}

// The seat events, read as a stream so that the token can go along in a
// header; after any break it connects again, and the greeting makes the
// page read everything again.
async function follow() {
  for (;;) {
    try {
      const res = await fetch('/api/events', { cache: 'no-store', headers: headers() });
      if (res.ok && res.body) {
        setLive(true);
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        let buf = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          buf += decoder.decode(value, { stream: true });
          let m;
          while ((m = /\r\n\r\n|\n\n|\r\r/.exec(buf))) {
            dispatch(buf.slice(0, m.index));
            buf = buf.slice(m.index + m[0].length);
          }
        }
      }
    } catch (e) { /* connect again below */ }
    setLive(false);
    await new Promise((r) => setTimeout(r, 1000));
  }
}

document.addEventListener('DOMContentLoaded', () => {
  $('condition-rows').addEventListener('click', (e) => {
    const tr = e.target.closest('tr');
    if (tr && tr.dataset.key) choose(tr.dataset.key);
  });
  $('detail-close').addEventListener('click', () => choose(null));
  $('silence-form').addEventListener('submit', silence);
  $('operator').addEventListener('submit', (e) => e.preventDefault());
  $('operator-token').addEventListener('change', refreshAll);
  refreshAll();
  follow();
  // "since" reads as time ago: shown anew each half minute without asking.
  setInterval(() => { if (lastList) renderList(lastList); }, 30000);
});
