// The operator's console: reads the keeper through the console's /api
// routes, follows its seat events on /api/events and reads again when
// they come, changing what is shown in place so that the operator's click
// and the condition opened whole stay as they were. Every value from the
// keeper is shown through textContent or attributes, never parsed as
// markup.
//
// The view is kept in the page's address: the filters, the grouping and
// the order in its query (?severity=urgent&machine=node-b&group=kind), the
// condition opened in its fragment (#/condition/<key>), so that a view can
// be linked, reloaded and gone back from.
'use strict';

const $ = (id) => document.getElementById(id);
const kZero = '0001-01-01T00:00:00Z';
const kViewParams = ['severity', 'scope', 'machine', 'kind', 'q', 'group', 'sort'];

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

function headers(extra) {
  const h = Object.assign({}, extra);
  const token = $('operator-token').value.trim();
  if (token) h['X-Console-Token'] = token;
  return h;
}

// One call of the console: {ok, status, body} where body is the tool's
// answer or {error: its words}. Status 0: the console did not answer.
async function api(path, options) {
  let res;
  try {
    res = await fetch(path, Object.assign({ cache: 'no-store' }, options, { headers: headers(options && options.headers) }));
  } catch (e) {
    streamDown();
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

// ---- Time: one form. Lists say how long ago (the local time on hover);
// the detail and the history give the local time with its zone.

function instant(text) {
  if (!text || text === kZero) return null;
  const t = new Date(text);
  return isNaN(t.getTime()) ? null : t;
}

// Made at first use: the first list is drawn without it.
let localParts = null;
const localMemo = new Map();

// "2027-01-03 19:14:37 GMT+1": the instant in the browser's zone.
function localTime(t) {
  const ms = t.getTime();
  let s = localMemo.get(ms);
  if (s === undefined) {
    localParts ??= new Intl.DateTimeFormat('en-GB', {
      year: 'numeric', month: '2-digit', day: '2-digit', hour: '2-digit', minute: '2-digit', second: '2-digit',
      hourCycle: 'h23', timeZoneName: 'short',
    });
    const p = {};
    for (const part of localParts.formatToParts(t)) p[part.type] = part.value;
    s = `${p.year}-${p.month}-${p.day} ${p.hour}:${p.minute}:${p.second} ${p.timeZoneName}`;
    if (localMemo.size > 5000) localMemo.clear();
    localMemo.set(ms, s);
  }
  return s;
}

// "12 min ago", or "in 25 min" for an instant to come.
function relative(t, now = Date.now()) {
  const d = Math.round((now - t.getTime()) / 1000);
  const s = Math.abs(d);
  let span;
  if (s < 60) span = s + ' s';
  else if (s < 5400) span = Math.round(s / 60) + ' min';
  else if (s < 172800) span = Math.round(s / 3600) + ' h';
  else span = Math.round(s / 86400) + ' d';
  if (s < 10) return d >= 0 ? 'just now' : 'in ' + span;
  return d >= 0 ? span + ' ago' : 'in ' + span;
}

// A cell that says how long ago, the local time as its title.
function agoCell(text) {
  const td = el('td', '', 'when');
  const t = instant(text);
  if (t) { td.textContent = relative(t); td.title = localTime(t); }
  return td;
}

// A cell with the local time and its zone, the time ago as its title.
function atCell(text) {
  const td = el('td', '', 'when');
  const t = instant(text);
  if (t) { td.textContent = localTime(t); td.title = relative(t); }
  return td;
}

function began(c) {
  const first = instant(c.first), raised = instant(c.raised);
  return first && raised && first < raised ? c.first : c.raised;
}

// ---- The view: what the address asks for.

function readView() {
  const q = new URLSearchParams(location.search);
  const v = {};
  for (const p of kViewParams) v[p] = (q.get(p) || '').trim();
  if (!['severity', 'since', 'since-oldest', 'key'].includes(v.sort)) v.sort = 'severity';
  if (!['machine', 'kind'].includes(v.group)) v.group = '';
  if (!['urgent', 'warning'].includes(v.severity)) v.severity = '';
  return v;
}

let view = readView();

function writeView() {
  const q = new URLSearchParams();
  for (const p of kViewParams) {
    if (view[p] && !(p === 'sort' && view[p] === 'severity')) q.set(p, view[p]);
  }
  const search = q.toString();
  const url = (search ? '?' + search : location.pathname) + location.hash;
  if (url !== location.search + location.hash) history.replaceState(history.state, '', url);
}

function viewToForm() {
  for (const p of ['severity', 'scope', 'machine', 'kind', 'group']) {
    const s = $('f-' + p);
    if (view[p] && ![...s.options].some((o) => o.value === view[p])) s.append(new Option(view[p], view[p]));
    s.value = view[p];
  }
  if ($('f-q').value !== view.q) $('f-q').value = view.q;
  for (const th of document.querySelectorAll('#conditions thead th[data-sort]')) {
    const by = th.dataset.sort;
    const on = view.sort === by || (by === 'since' && view.sort === 'since-oldest');
    if (on) th.setAttribute('aria-sort', view.sort === 'since' ? 'descending' : 'ascending');
    else th.removeAttribute('aria-sort');
  }
}

function machineOf(c) {
  return (c.subject && typeof c.subject.machine === 'string' && c.subject.machine) || '';
}

// Whether the condition is about the machine: its subject's machine, one
// of the further machines it names, or a part of its key.
function concerns(c, machine) {
  const s = c.subject || {};
  return s.machine === machine || (Array.isArray(s.also) && s.also.includes(machine))
    || String(c.key).split('.').includes(machine);
}

function words(text) {
  return text.toLowerCase().split(/\s+/).filter(Boolean);
}

function passes(c, v, wanted) {
  if (v.severity && c.severity !== v.severity) return false;
  if (v.scope && (!c.subject || c.subject.scope !== v.scope)) return false;
  if (v.kind && c.kind !== v.kind) return false;
  if (v.machine && !concerns(c, v.machine)) return false;
  if (wanted.length) {
    const text = (String(c.key) + ' ' + String(c.summary ?? '')).toLowerCase();
    if (!wanted.every((w) => text.includes(w))) return false;
  }
  return true;
}

const bySeverity = (c) => (c.severity === 'urgent' ? 0 : 1);

// The keeper's order is urgent first, then oldest: kept as it came for
// "severity", the others sorted from it (a stable sort).
function ordered(list, sort) {
  if (sort === 'severity') return list;
  const at = (c) => { const t = instant(began(c)); return t ? t.getTime() : 0; };
  const out = list.slice();
  if (sort === 'key') out.sort((a, b) => (a.key < b.key ? -1 : a.key > b.key ? 1 : 0));
  else if (sort === 'since') out.sort((a, b) => at(b) - at(a));
  else if (sort === 'since-oldest') out.sort((a, b) => at(a) - at(b));
  return out;
}

let heldKeys = new Set();
let chosen = null;
const collapsed = new Set();

// Silenced and held conditions are open, but nobody needs to act on them now.
function apart(c) {
  return Boolean(c.silenced) || heldKeys.has(c.key);
}

// ---- The list's rows, one element per open condition for as long as it
// stays open. A list read anew changes the cells in place and moves only
// rows whose place changed: a row replaced between the press and the
// release of a click would take the click with it, and the operator's pick
// is lost.

// Who silenced it: the proven caller, and for the console's acts (whose
// reasons the console begins with the operator's name) the operator too.
function silencer(s) {
  const m = typeof s.by === 'string' && s.by.endsWith('.console') ? /^([^:]{1,64}): /.exec(String(s.why)) : null;
  return m ? m[1] + ' (' + s.by + ')' : String(s.by);
}

// The marks of a condition: [text, class, title] each.
function marks(c, now) {
  const m = [];
  if (c.silenced) {
    const until = instant(c.silenced.until);
    m.push(['silenced' + (until ? ', ends ' + relative(until, now) : '') + ', by ' + silencer(c.silenced),
      'mark silenced', (until ? 'until ' + localTime(until) + ' ' : '') + 'by ' + c.silenced.by + ': ' + c.silenced.why]);
  }
  if (heldKeys.has(c.key)) m.push(['held while its module is delivered', 'mark held', '']);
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

function conditionHref(key) {
  return '#/condition/' + encodeURIComponent(key);
}

// The key as a link of its own, breakable after each dot only (not at
// its hyphens).
function keyLink(key) {
  const a = el('a');
  a.href = conditionHref(key);
  const parts = String(key).split('.');
  parts.forEach((p, i) => {
    a.append(el('span', i < parts.length - 1 ? p + '.' : p, 'part'));
    if (i < parts.length - 1) a.append(document.createElement('wbr'));
  });
  return a;
}

const rowsByKey = new Map();

function listRow(key) {
  const tr = document.createElement('tr');
  tr.dataset.key = key;
  const k = el('td', null, 'key');
  k.append(keyLink(key));
  tr.append(el('td', '', 'sev'), k, el('td', '', 'summary'), el('td', '', 'when'), el('td', '', 'marks'));
  tr.marksShown = '';
  return tr;
}

function fillRow(tr, c, now) {
  const [sev, , summary, since, marked] = tr.cells;
  setCell(sev, c.severity);
  const sevClass = 'sev ' + (c.severity === 'urgent' ? 'urgent' : 'warning');
  if (sev.className !== sevClass) sev.className = sevClass;
  setCell(summary, c.summary);
  // Its title, the local time, is written when the pointer comes to it.
  const t = instant(began(c));
  setCell(since, t ? relative(t, now) : '');
  since.at = t ? t.getTime() : 0;
  const m = marks(c, now);
  const shown = JSON.stringify(m);
  if (tr.marksShown !== shown) {
    tr.marksShown = shown;
    marked.replaceChildren(...m.map(([text, cls, title]) => {
      const span = el('span', text, cls);
      if (title) span.title = title;
      return span;
    }));
  }
  tr.classList.toggle('apart', apart(c));
  tr.classList.toggle('chosen', c.key === chosen);
}

// The head row of a group: its name, how many, the worst severity among
// them, and a button that folds it.
const groupRows = new Map();

function groupRow(id) {
  const tr = document.createElement('tr');
  tr.className = 'group';
  tr.dataset.group = id;
  const th = document.createElement('th');
  th.colSpan = 5;
  th.scope = 'rowgroup';
  const b = el('button', '', 'fold');
  b.type = 'button';
  b.append(el('span', '', 'arrow'), el('span', '', 'name'));
  th.append(b, el('span', '', 'sev'), el('span', '', 'count'));
  tr.append(th);
  return tr;
}

function fillGroup(tr, g) {
  const b = tr.querySelector('button');
  const open = !collapsed.has(g.id);
  b.setAttribute('aria-expanded', String(open));
  setCell(b.querySelector('.arrow'), open ? '▾ ' : '▸ ');
  setCell(b.querySelector('.name'), g.label);
  const sev = tr.querySelector('.sev');
  setCell(sev, g.worst || '');
  sev.className = 'sev ' + (g.worst || '');
  setCell(tr.querySelector('.count'), g.count + (g.count === 1 ? ' condition' : ' conditions'));
  tr.classList.toggle('apart', g.apart);
}

function groupOf(c, by) {
  if (by === 'machine') { const m = machineOf(c); return ['machine:' + m, m || 'no machine named']; }
  return ['kind:' + c.kind, String(c.kind)];
}

let firstRender = true, lastList = null, shownKeys = [];

// What the view shows, in order: group heads and conditions, the silenced
// and held ones last in a group of their own.
function layout(list) {
  const wanted = words(view.q);
  const kept = ordered(list.filter((c) => passes(c, view, wanted)), view.sort);
  const needing = kept.filter((c) => !apart(c)), aside = kept.filter(apart);
  const items = [];
  const addGroup = (id, label, members, isApart) => {
    let worst = '';
    for (const c of members) { if (c.severity === 'urgent') { worst = 'urgent'; break; } if (c.severity) worst = 'warning'; }
    items.push({ group: { id, label, count: members.length, worst, apart: isApart } });
    if (!collapsed.has(id)) for (const c of members) items.push({ c });
  };
  if (view.group) {
    const groups = new Map();
    for (const c of needing) {
      const [id, label] = groupOf(c, view.group);
      if (!groups.has(id)) groups.set(id, { label, members: [] });
      groups.get(id).members.push(c);
    }
    const sorted = [...groups.entries()].sort((a, b) => (a[1].label < b[1].label ? -1 : a[1].label > b[1].label ? 1 : 0));
    for (const [id, g] of sorted) addGroup(id, g.label, g.members, false);
  } else {
    for (const c of needing) items.push({ c });
  }
  if (aside.length) addGroup('apart', 'silenced or held', aside, true);
  return { items, kept };
}

function fillOptions(select, values, current, label) {
  const want = [...new Set(values.filter(Boolean))].sort();
  if (current && !want.includes(current)) want.push(current);
  const now = [...select.options].slice(1).map((o) => o.value);
  if (now.length === want.length && now.every((v, i) => v === want[i])) return;
  select.replaceChildren(new Option('any', ''), ...want.map((v) => new Option(label ? label(v) : v, v)));
  select.value = current;
}

function renderList(answer) {
  lastList = answer;
  const list = Array.isArray(answer.conditions) ? answer.conditions : [];
  const now = Date.now();
  fillOptions($('f-scope'), list.map((c) => c.subject && c.subject.scope), view.scope);
  fillOptions($('f-machine'), list.flatMap((c) => [machineOf(c), ...((c.subject && Array.isArray(c.subject.also)) ? c.subject.also : [])]), view.machine);
  fillOptions($('f-kind'), list.map((c) => c.kind), view.kind);

  const { items, kept } = layout(list);
  shownKeys = kept.map((c) => c.key);
  const body = $('condition-rows');
  const open = new Set(list.map((c) => c.key));
  for (const key of rowsByKey.keys()) if (!open.has(key)) rowsByKey.delete(key);
  // Walk the items and the rows together; a row is moved only where the
  // order differs, and what is left after the walk is shown no more.
  let next = body.firstElementChild;
  const groupsNow = new Set();
  for (const item of items) {
    let tr;
    if (item.group) {
      groupsNow.add(item.group.id);
      tr = groupRows.get(item.group.id);
      if (!tr) { tr = groupRow(item.group.id); groupRows.set(item.group.id, tr); }
      fillGroup(tr, item.group);
    } else {
      tr = rowsByKey.get(item.c.key);
      if (!tr) { tr = listRow(item.c.key); rowsByKey.set(item.c.key, tr); }
      fillRow(tr, item.c, now);
    }
    if (tr === next) next = next.nextElementSibling;
    else body.insertBefore(tr, next);
  }
  while (next) { const after = next.nextElementSibling; next.remove(); next = after; }
  for (const id of groupRows.keys()) if (!groupsNow.has(id)) groupRows.delete(id);

  let urgent = 0, warning = 0, aside = 0;
  for (const c of list) {
    if (apart(c)) aside++;
    else if (c.severity === 'urgent') urgent++;
    else warning++;
  }
  const total = answer.open ?? list.length;
  $('count-urgent').textContent = urgent + ' urgent';
  $('count-warning').textContent = warning + ' warning';
  $('count-apart').textContent = aside + ' silenced or held';
  $('count-urgent').classList.toggle('none', urgent === 0);
  $('open-count').textContent = kept.length === list.length ? '(' + total + ')' : '(' + kept.length + ' shown of ' + total + ' open)';
  $('list-empty').hidden = kept.length > 0;
  $('list-empty').textContent = list.length ? 'Nothing open matches the filters.' : 'Nothing is open.';
  $('silence-shown-submit').textContent = 'silence the ' + kept.length + ' shown';
  $('silence-shown-submit').disabled = kept.length === 0 || silencing;
  document.documentElement.dataset.listed = String(list.length);
  document.documentElement.dataset.shown = String(kept.length);
  if (firstRender) {
    firstRender = false;
    window.consoleFirstRender = performance.now();
  }
}

function rerender() {
  viewToForm();
  if (lastList) renderList(lastList);
}

// Reads that many events may ask for at once: one runs at a time, and
// the requests during a run make one more run after it. Each request's
// promise settles when a run begun after it has ended.
function coalesced(run) {
  let running = null, again = null;
  const go = () => {
    if (running) {
      again ??= running.then(() => { again = null; return go(); });
      return again;
    }
    running = (async () => { try { await run(); } finally { running = null; } })();
    return running;
  };
  return go;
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
  $('held').tBodies[0].replaceChildren(...held.map((h) => row([h.key, h.module, h.node, h.version, agoCell(h.since)])));
  const bounds = Array.isArray(got.body.bounds) ? got.body.bounds : [];
  $('bounds').textContent = bounds.length ? bounds.join(', ') : 'none';
});

const refreshViews = coalesced(async () => {
  const got = await api('/api/views');
  if (!got.ok) return;
  const views = Array.isArray(got.body.views) ? got.body.views : [];
  $('views').tBodies[0].replaceChildren(...views.map((v) => row([
    v.owner, v.state, v.tool, v.revision, v.keys, agoCell(v.asked), agoCell(v.answered),
    (v.asks ?? 0) + (v['by-hand'] ? ' (' + v['by-hand'] + ' by hand)' : ''),
    v.raised ? 'raised' : 'no', v.error || ''])));
});

// ---- The chart: raised and cleared per hour, on a logarithmic scale so
// that one raise beside three hundred still shows.

const kSvg = 'http://www.w3.org/2000/svg';
function svg(tag, attrs, text) {
  const e = document.createElementNS(kSvg, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  if (text !== undefined) e.textContent = String(text);
  return e;
}

function drawChart(events, days) {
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
  const x0 = 36, x1 = 474, y0 = 8, y1 = 130;
  const scale = Math.log10(1 + top);
  const y = (n) => y1 - (Math.log10(1 + n) / scale) * (y1 - y0);
  const width = (x1 - x0) / hours;
  const parts = [];
  // The count axis: 0, 1, 10, 100, ... up to the top, and the top itself.
  const ticks = [0];
  for (let v = 1; v <= top; v *= 10) ticks.push(v);
  if (top > ticks[ticks.length - 1] && y(ticks[ticks.length - 1]) - y(top) > 12) ticks.push(top);
  else if (top !== ticks[ticks.length - 1]) ticks[ticks.length - 1] = top;
  for (const v of [...new Set(ticks)]) {
    parts.push(svg('line', { x1: x0, x2: x1, y1: y(v), y2: y(v), class: 'grid' }));
    parts.push(svg('text', { x: x0 - 5, y: y(v) + 4, class: 'tick', 'text-anchor': 'end' }, v));
  }
  parts.push(svg('text', { x: x0 + 6, y: y0 + 10, class: 'axis-name' }, 'per hour (log scale)'));
  // The time axis: each local midnight, named by its day.
  parts.push(svg('line', { x1: x0, x2: x1, y1: y1, y2: y1, class: 'axis' }));
  parts.push(svg('line', { x1: x0, x2: x0, y1: y0, y2: y1, class: 'axis' }));
  const day = new Date(start);
  day.setHours(24, 0, 0, 0);
  const dayName = new Intl.DateTimeFormat('en-GB', { weekday: 'short', day: 'numeric' });
  for (; day.getTime() < end; day.setDate(day.getDate() + 1)) {
    const x = x0 + ((day.getTime() - start) / 3600000) * width;
    parts.push(svg('line', { x1: x, x2: x, y1: y1, y2: y1 + 5, class: 'axis' }));
    if (x < x1 - 24) parts.push(svg('text', { x: x + 2, y: y1 + 17, class: 'tick' }, dayName.format(day)));
  }
  parts.push(svg('text', { x: x1, y: y1 + 32, class: 'tick', 'text-anchor': 'end' }, 'now'));
  for (let i = 0; i < hours; i++) {
    if (!raised[i] && !cleared[i]) continue;
    const at = localTime(new Date(start + i * 3600000)).slice(0, 13) + 'h';
    for (const [n, cls, x] of [[raised[i], 'raised', x0 + i * width], [cleared[i], 'cleared', x0 + i * width + width / 2]]) {
      if (!n) continue;
      const r = svg('rect', {
        x, y: y(n), width: Math.max(width / 2 - 0.2, 0.5), height: Math.max(y1 - y(n), 1.5), class: cls,
      });
      r.append(svg('title', {}, at + ': ' + n + ' ' + cls));
      parts.push(r);
    }
  }
  $('chart').replaceChildren(...parts);
  $('chart-days').textContent = String(days);
  $('chart-total').textContent = raised.reduce((a, b) => a + b, 0) + ' raised, ' + cleared.reduce((a, b) => a + b, 0) + ' cleared';
}

const refreshChart = coalesced(async () => {
  const got = await api('/api/transitions?days=7');
  if (!got.ok) return;
  drawChart(Array.isArray(got.body.history) ? got.body.history : [], Number(got.body.days) || 7);
});

// ---- One condition whole.

function field(list, name, value) {
  if (value === undefined || value === null || value === '') return;
  list.append(el('dt', name), el('dd', value));
}

function localOf(text) {
  const t = instant(text);
  return t ? localTime(t) + ' (' + relative(t) + ')' : '';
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
    field(fields, 'since', localOf(began(c)));
    field(fields, 'last observed', localOf(c['last-observed']));
    field(fields, 'raised', c.count > 1 ? c.count + ' times' : '');
    field(fields, 'machine', machineOf(c));
    field(fields, 'source', c.source);
    field(fields, 'resolver', c.resolver);
    field(fields, 'resolved', c.resolved);
    field(fields, 'needs', c.needs);
    if (c.silenced) field(fields, 'silenced', 'until ' + localOf(c.silenced.until) + ' by ' + c.silenced.by + ': ' + c.silenced.why);
    if (heldKeys.has(key)) field(fields, 'held', 'while its module is delivered');
    $('detail-explanation').textContent = c.explanation || '';
    const evidence = Array.isArray(c.evidence) ? c.evidence : [];
    $('detail-evidence').replaceChildren(...evidence.map((e) => el('li', localOf(e.at) + ': ' + e.said)));
    const tried = Array.isArray(c.tried) ? c.tried : [];
    $('detail-tried').replaceChildren(...(tried.length ? tried.map((t) => el('li', localOf(t.at) + ' ' + t.by + ': ' + t.what + ' → ' + t.outcome)) : [el('li', 'none', 'quiet')]));
  } else {
    field(fields, 'now', whole.body.error);
    $('detail-explanation').textContent = '';
    $('detail-evidence').replaceChildren();
    $('detail-tried').replaceChildren();
  }
  const events = history.ok && Array.isArray(history.body) ? history.body : [];
  $('detail-history').tBodies[0].replaceChildren(...events.map((e) => row([atCell(e.at), e.change, e.why || e.was || ''])));
});

function choose(key) {
  const was = chosen;
  chosen = key;
  for (const tr of rowsByKey.values()) tr.classList.toggle('chosen', tr.dataset.key === key);
  $('detail').hidden = !key;
  if (key !== was) $('silence-result').hidden = true;
  if (key && key !== was) {
    // What was shown of another condition goes at once.
    $('detail-title').textContent = key;
    for (const id of ['detail-fields', 'detail-evidence', 'detail-tried']) $(id).replaceChildren();
    $('detail-explanation').textContent = '';
    $('detail-history').tBodies[0].replaceChildren();
  }
  refreshDetail();
}

// The condition the address's fragment names, or none.
function routed() {
  const m = /^#\/condition\/(.+)$/.exec(location.hash);
  if (!m) return null;
  try { return decodeURIComponent(m[1]); } catch (e) { return null; }
}

function onRoute(focus) {
  const key = routed();
  choose(key);
  if (key && focus) $('detail-title').focus({ preventScroll: false });
}

function closeDetail() {
  const key = chosen;
  history.pushState(history.state, '', location.search ? location.search : location.pathname);
  choose(null);
  const tr = key && rowsByKey.get(key);
  if (tr && tr.isConnected) tr.querySelector('a').focus();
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

// Silences every condition the view shows: one act of the console for
// each, a few at a time. A refusal by the console itself (the token, the
// operator's name, the form of the act) is the same for all and ends the
// run; the keeper's refusals are listed with the key each concerns.
let silencing = false;
async function silenceShown(event) {
  event.preventDefault();
  if (silencing) return;
  const keys = shownKeys.slice();
  if (!keys.length) return;
  silencing = true;
  const button = $('silence-shown-submit');
  button.disabled = true;
  const out = $('silence-shown-result'), said = $('silence-shown-said'), refusedList = $('silence-shown-refused');
  out.hidden = false;
  out.className = 'result';
  refusedList.replaceChildren();
  const act = { for: $('silence-shown-for').value, why: $('silence-shown-why').value, operator: $('operator-name').value };
  let done = 0, stopped = null, next = 0, until = '';
  const refused = [];
  said.textContent = 'silencing ' + keys.length + '…';
  const worker = async () => {
    while (!stopped && next < keys.length) {
      const key = keys[next++];
      const got = await api('/api/silence', {
        method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(Object.assign({ key }, act)),
      });
      if (got.ok) {
        done++;
        if (got.body.silenced) until = got.body.silenced.until;
      } else if (got.status === 422) {
        refused.push([key, got.body.error]);
      } else if (!stopped) {
        stopped = got.body.error;
      }
      said.textContent = 'silencing ' + keys.length + '… ' + (done + refused.length) + ' answered';
    }
  };
  await Promise.all([worker(), worker(), worker(), worker()]);
  const untilText = until ? ' until ' + localOf(until) : '';
  let text = done + ' of ' + keys.length + ' silenced' + untilText;
  if (refused.length) text += '; the keeper refused ' + refused.length + ':';
  if (stopped) text += (refused.length ? ' ' : '; ') + 'stopped: ' + stopped;
  said.textContent = text;
  out.className = 'result ' + (refused.length || stopped ? 'error' : 'done');
  refusedList.replaceChildren(...refused.map(([key, why]) => {
    const li = el('li');
    li.dataset.key = key;
    const a = keyLink(key);
    li.append(a, document.createTextNode(': ' + why));
    return li;
  }));
  silencing = false;
  button.disabled = false;
  refreshList();
  if (chosen) refreshDetail();
}

// Everything read anew: at the start and on each greeting of the live
// stream (which may have begun after the first reads did). The list comes
// first; the chart's read, which goes through every transition, waits for it.
function refreshAll() {
  // The holds and the list at once; the list is drawn again with the holds
  // when they come after it.
  const held = refreshHeld().then(() => { if (lastList) renderList(lastList); });
  Promise.all([held, refreshList()]).then(() => { refreshViews(); refreshChart(); });
  refreshDetail();
}

let slowTimer = null;
function onSeatEvent(name, data) {
  if (name === 'hello' || name === 'lagged') return refreshAll();
  refreshList();
  let key = null;
  try { key = JSON.parse(data).key; } catch (e) { /* read everything again below */ }
  if (chosen && (key === chosen || key === null)) refreshDetail();
  if (!slowTimer) slowTimer = setTimeout(() => { slowTimer = null; refreshHeld(); refreshViews(); refreshChart(); }, 1000);
}

// One text/event-stream block: its event name and data lines; a block of
// neither (the retry time alone) is no event.
function dispatch(block) {
  let name = 'message', fields = 0;
  const data = [];
  for (const line of block.split(/\r\n|\r|\n/)) {
    if (line === '' || line.startsWith(':')) continue;
    const colon = line.indexOf(':');
    const f = colon < 0 ? line : line.slice(0, colon);
    let v = colon < 0 ? '' : line.slice(colon + 1);
    if (v.startsWith(' ')) v = v.slice(1);
    if (f === 'event') { name = v; fields++; }
    else if (f === 'data') { data.push(v); fields++; }
  }
  if (fields) onSeatEvent(name, data.join('\n'));
}

// ---- Staleness: while the live stream is down, a banner says so and
// since when, and the list is greyed.

let downSince = null, downWhy = '';

function showStale() {
  const b = $('stale');
  if (!downSince) { b.hidden = true; document.body.classList.remove('not-live'); return; }
  b.textContent = 'Not live: ' + downWhy + ' since ' + localTime(downSince) + ' (' + relative(downSince)
    + '). What is shown is as it was then and may be out of date; the page tries again each second.';
  b.hidden = false;
  document.body.classList.add('not-live');
}

// why: what went wrong, as the banner says it first.
function streamDown(why = 'the console has not answered') {
  if (!downSince) downSince = new Date();
  downWhy = why;
  showStale();
}

function streamUp() {
  downSince = null;
  showStale();
}

function setLive(on) {
  const live = $('live');
  live.textContent = on ? 'live' : 'reconnecting';
  live.classList.toggle('off', !on);
}

// A stream that stays silent past three keep-alives is taken for down.
const kSilentStream = 15000;

// The seat events, read as a stream so that the token can go along in a
// header; after any break it connects again, and the greeting makes the
// page read everything again.
async function follow() {
  for (;;) {
    const abort = new AbortController();
    let quiet = null, refused = '';
    const heard = () => { clearTimeout(quiet); quiet = setTimeout(() => abort.abort(), kSilentStream); };
    try {
      heard();
      const res = await fetch('/api/events', { cache: 'no-store', headers: headers(), signal: abort.signal });
      if (!res.ok) {
        let said = 'HTTP ' + res.status;
        try { said = (await res.json()).error || said; } catch (e) { /* said as it is */ }
        refused = 'the console refuses the live stream (' + said + ')';
      }
      if (res.ok && res.body) {
        setLive(true);
        streamUp();
        const reader = res.body.getReader();
        const decoder = new TextDecoder();
        let buf = '';
        for (;;) {
          const { value, done } = await reader.read();
          if (done) break;
          heard();
          buf += decoder.decode(value, { stream: true });
          let m;
          while ((m = /\r\n\r\n|\n\n|\r\r/.exec(buf))) {
            dispatch(buf.slice(0, m.index));
            buf = buf.slice(m.index + m[0].length);
          }
        }
      }
    } catch (e) { /* connect again below */ }
    clearTimeout(quiet);
    setLive(false);
    streamDown(refused || undefined);
    await new Promise((r) => setTimeout(r, 1000));
  }
}

// ---- Keyboard: the keys are links (Tab reaches them, Enter opens);
// the arrows move between the rows and group heads, Escape closes.

function moveFocus(from, step) {
  const rows = [...$('condition-rows').rows];
  let i = rows.indexOf(from.closest('tr'));
  for (i += step; i >= 0 && i < rows.length; i += step) {
    const target = rows[i].querySelector('a, button');
    if (target) { target.focus(); target.scrollIntoView({ block: 'nearest' }); return; }
  }
}

document.addEventListener('DOMContentLoaded', () => {
  const body = $('condition-rows');
  body.addEventListener('click', (e) => {
    const fold = e.target.closest('button.fold');
    if (fold) {
      const id = fold.closest('tr').dataset.group;
      if (collapsed.has(id)) collapsed.delete(id); else collapsed.add(id);
      return rerender();
    }
    if (e.target.closest('a')) return;  // the link opens it
    const tr = e.target.closest('tr');
    if (tr && tr.dataset.key) location.hash = conditionHref(tr.dataset.key);
  });
  body.addEventListener('mouseover', (e) => {
    const td = e.target.closest('td.when');
    if (td && td.at && td.titleAt !== td.at) { td.title = localTime(new Date(td.at)); td.titleAt = td.at; }
  });
  body.addEventListener('keydown', (e) => {
    if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
      e.preventDefault();
      moveFocus(e.target, e.key === 'ArrowDown' ? 1 : -1);
    }
  });
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && chosen && !e.target.closest('input, select')) closeDetail();
  });
  window.addEventListener('hashchange', () => onRoute(true));
  window.addEventListener('popstate', () => { view = readView(); rerender(); onRoute(false); });

  for (const p of ['severity', 'scope', 'machine', 'kind', 'group']) {
    $('f-' + p).addEventListener('change', (e) => { view[p] = e.target.value; writeView(); rerender(); });
  }
  let typing = null;
  $('f-q').addEventListener('input', (e) => {
    clearTimeout(typing);
    typing = setTimeout(() => { view.q = e.target.value.trim(); writeView(); rerender(); }, 120);
  });
  $('filters').addEventListener('submit', (e) => e.preventDefault());
  $('f-clear').addEventListener('click', () => {
    view = Object.assign(readView(), { severity: '', scope: '', machine: '', kind: '', q: '', group: '' });
    writeView();
    rerender();
  });
  for (const th of document.querySelectorAll('#conditions thead th[data-sort]')) {
    th.querySelector('button').addEventListener('click', () => {
      const by = th.dataset.sort;
      view.sort = by === 'since' ? (view.sort === 'since' ? 'since-oldest' : 'since') : by;
      writeView();
      rerender();
    });
  }
  for (const sev of ['urgent', 'warning']) {
    $('count-' + sev).addEventListener('click', (e) => {
      e.preventDefault();
      view.severity = view.severity === sev ? '' : sev;
      writeView();
      rerender();
    });
  }

  $('detail-close').addEventListener('click', closeDetail);
  $('silence-form').addEventListener('submit', silence);
  $('silence-shown').addEventListener('submit', silenceShown);
  $('operator').addEventListener('submit', (e) => e.preventDefault());
  $('operator-token').addEventListener('change', refreshAll);
  viewToForm();
  onRoute(false);
  refreshAll();
  follow();
  // Times read as time ago: shown anew each half minute without asking.
  setInterval(() => { if (lastList) renderList(lastList); showStale(); }, 30000);
});
