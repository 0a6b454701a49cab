// The operator's console in a real browser: Debian's chromium, driven by
// puppeteer-core, against orvel-conditions under orvel-node with the
// console served on a loopback port the system chooses. The world is
// driven through orvel-node's control lines, as an observer and the
// keeper's state would be seen by the runtime.
//
// Run by ctest with ORVEL_NODE_PROGRAM and ORVEL_CONDITIONS_PROGRAM set;
// CHROMIUM names the browser when it is not on PATH as chromium.
'use strict';

const { test, describe, before, after } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, spawnSync, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

let puppeteer;
try {
  puppeteer = require('puppeteer-core');
} catch (e) {
  throw new Error('puppeteer-core is not installed here: run scripts/install-deps (' + e.message + ')');
}

const kToken = 'the-console-token-of-the-browser-test';

function findChromium() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', 'command -v ' + name], { encoding: 'utf8' }).trim();
    } catch (e) { /* the next name */ }
  }
  throw new Error('no chromium on PATH and no CHROMIUM set: run scripts/install-deps');
}

function finding({ observer = 'orvel-self-check', scope = 'machine', id, kind, severity = 'warning', summary, machine }) {
  const key = [scope, ...id.split('.'), kind].join('.');
  const at = new Date().toISOString();
  return {
    key,
    observer,
    kind,
    severity,
    machine: machine ?? id.split('.')[0],
    json: JSON.stringify({
      v: 1, key, kind, subject: { scope, id, machine: machine ?? id.split('.')[0] }, severity, summary,
      headline: kind, explanation: summary + ', as ' + observer + ' saw it.', resolved: 'when it is seen no more',
      evidence: [{ at, said: summary }], source: 'S9', observer, at,
    }),
  };
}

// orvel-conditions under orvel-node with the console up; its output lines
// are kept so that a test can wait for one.
class World {
  // port: where the console listens, 0 for one the system chooses.
  static async start({ port = 0 } = {}) {
    const w = new World();
    w.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-console-'));
    fs.writeFileSync(path.join(w.dir, 'token'), kToken + '\n', { mode: 0o600 });
    w.proc = spawn(process.env.ORVEL_NODE_PROGRAM, [
      '--http', '127.0.0.1:' + port, '--http-token', path.join(w.dir, 'token'),
      '--module', 'orvel-conditions', '--', process.env.ORVEL_CONDITIONS_PROGRAM,
    ], { stdio: ['pipe', 'pipe', 'inherit'] });
    w.lines = [];
    w.waiters = [];
    readline.createInterface({ input: w.proc.stdout }).on('line', (line) => {
      w.lines.push(line);
      w.waiters = w.waiters.filter((x) => !x(line));
    });
    const url = await w.waitLine((l) => l.startsWith('console '), 20000, 'console line');
    w.url = url.slice('console '.length);
    return w;
  }
  waitLine(match, timeout = 20000, what = 'the line awaited') {
    return new Promise((resolve, reject) => {
      const found = this.lines.find(match);
      if (found) return resolve(found);
      const t = setTimeout(() => reject(new Error(`orvel-node printed no ${what} within ${timeout} ms`)), timeout);
      this.waiters.push((line) => {
        if (!match(line)) return false;
        clearTimeout(t);
        resolve(line);
        return true;
      });
    });
  }
  send(line) { this.proc.stdin.write(line + '\n'); }
  put(f) { this.send('put ' + f.observer + '.findings ' + f.key + ' ' + f.json); }
  // Writes all the findings at once and waits until each is raised.
  async putAll(findings) {
    const from = this.lines.length;
    this.proc.stdin.write(findings.map((f) => 'put ' + f.observer + '.findings ' + f.key + ' ' + f.json).join('\n') + '\n');
    let raised = 0;
    await this.waitLine((l) => l.startsWith('published orvel.seat.orvel-conditions.event.condition-raised')
      && this.lines.indexOf(l, from) >= from && ++raised >= findings.length, 120000, findings.length + ' raises');
  }
  // The keeper's stored condition under key, or null.
  async condition(key) {
    const from = this.lines.length;
    this.send('get conditions ' + key);
    const line = await this.waitLine((l) => (l.startsWith('entry conditions ' + key + ' ') || l === 'none conditions ' + key)
      && this.lines.indexOf(l, from) >= from, 20000, 'answer to get conditions ' + key);
    if (line.startsWith('none')) return null;
    return JSON.parse(line.split(' ').slice(4).join(' '));
  }
  // Ends the world; the exit status of orvel-node (0 when it and the
  // module ended well; a sanitizer's report makes it fail).
  async stop() {
    const exited = this.proc.exitCode !== null ? Promise.resolve(this.proc.exitCode)
      : new Promise((r) => this.proc.once('exit', (code, signal) => r(signal ? signal : code)));
    this.send('quit');
    const code = await Promise.race([exited, new Promise((r) => setTimeout(() => r('no exit within 20s'), 20000).unref())]);
    fs.rmSync(this.dir, { recursive: true, force: true });
    return code;
  }
}

let browser, world, profile;

before(async () => {
  profile = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-console-chromium-'));
  const args = ['--no-first-run', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--disable-gpu'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  browser = await puppeteer.launch({ executablePath: findChromium(), headless: true, userDataDir: profile, args });
  world = await World.start();
});

after(async () => {
  if (browser) await browser.close();
  if (world) assert.equal(await world.stop(), 0, 'orvel-node ended well');
  if (profile) fs.rmSync(profile, { recursive: true, force: true });
});

// A fresh page on the console, its live stream standing; alerts and
// dialogs are recorded, not shown.
async function openConsole(w = world) {
  const page = await browser.newPage();
  page.dialogs = [];
  page.on('dialog', (d) => { page.dialogs.push(d.message()); d.dismiss(); });
  await page.evaluateOnNewDocument(() => { window.__alerts = []; window.alert = (m) => window.__alerts.push(String(m)); });
  await page.goto(w.url);
  await page.waitForFunction(() => document.getElementById('live').textContent === 'live', { timeout: 20000 })
    .catch((e) => { throw new Error('the page did not go live: ' + e.message); });
  return page;
}

const rowOf = (key) => `#condition-rows tr[data-key="${key}"]`;

// Opens one condition whole. The row is clicked as the element it is, so
// that a list drawn anew under the pointer cannot turn the click to another.
async function openRow(page, key) {
  await page.$eval(rowOf(key), (tr) => tr.click());
  await page.waitForFunction((k) => document.getElementById('detail-title').textContent === k
    && document.querySelectorAll('#detail-fields dd').length > 0, { timeout: 20000 }, key)
    .catch((e) => { throw new Error(`${key} did not open whole: ${e.message}`); });
}

async function typeInto(page, selector, text) {
  await page.$eval(selector, (e) => { e.value = ''; });
  if (text) await page.type(selector, text);
}

test('a raised condition is listed within a second of its finding being written', async () => {
  const page = await openConsole();
  const f = finding({ id: 'node-b', kind: 'disk-full', severity: 'urgent', summary: 'the disk of node-b is full' });
  const t0 = Date.now();
  world.put(f);
  await page.waitForSelector(rowOf(f.key), { timeout: 15000 });
  const elapsed = Date.now() - t0;
  console.log(`# listed ${elapsed} ms after the finding was written`);
  assert.ok(elapsed < 1000, `listed after ${elapsed} ms`);
  const cells = await page.$$eval(rowOf(f.key) + ' td', (tds) => tds.map((td) => td.textContent));
  assert.equal(cells[0], 'urgent');
  assert.equal(cells[1], f.key);
  assert.equal(cells[2], 'the disk of node-b is full');
  await page.close();
});

test('a silence entered on the page reaches the keeper and shows in the history', async () => {
  const f = finding({ id: 'node-s', kind: 'disk-full', severity: 'urgent', summary: 'the disk of node-s is full' });
  world.put(f);
  const page = await openConsole();
  await page.waitForSelector(rowOf(f.key), { timeout: 15000 });
  await typeInto(page, '#operator-name', 'alice');
  await typeInto(page, '#operator-token', kToken);
  await openRow(page, f.key);
  await typeInto(page, '#silence-for', '30m');
  await typeInto(page, '#silence-why', 'a larger disk is ordered');
  await page.click('#silence-submit');
  await page.waitForFunction(() => document.getElementById('silence-result').textContent.startsWith('silenced until'), { timeout: 10000 });

  const stored = await world.condition(f.key);
  assert.ok(stored && stored.silenced, 'the keeper holds the silence');
  assert.equal(stored.silenced.by, 'node-a.console');
  assert.equal(stored.silenced.why, 'alice: a larger disk is ordered');

  await page.waitForFunction(() => [...document.querySelectorAll('#detail-history tbody tr')]
    .some((tr) => tr.cells[1].textContent === 'silenced'), { timeout: 15000 });
  const history = await page.$$eval('#detail-history tbody tr', (rows) => rows.map((r) => [...r.cells].map((c) => c.textContent)));
  const silenced = history.find((r) => r[1] === 'silenced');
  assert.equal(silenced[2], 'alice: a larger disk is ordered (node-a.console)');
  assert.ok(history.some((r) => r[1] === 'raised'));
  await page.waitForSelector(rowOf(f.key) + ' .mark.silenced', { timeout: 15000 });
  await page.close();
});

test('a summary and a machine holding markup are shown as text and run nothing', async () => {
  const markup = '<img src=x onerror=alert(1)>';
  const f = finding({ id: 'node-x', kind: 'markup', summary: markup, machine: '<img src=y onerror=alert(2)>' });
  const page = await openConsole();
  // Grouped by machine, that machine in the filter and markup in the
  // search, all from the address.
  await page.goto(world.url + '?group=machine&machine=' + encodeURIComponent('<img src=y onerror=alert(2)>')
    + '&q=' + encodeURIComponent('<img'));
  await page.waitForFunction(() => document.getElementById('live').textContent === 'live', { timeout: 20000 });
  const csp = await page.evaluate(async () => (await fetch('/')).headers.get('content-security-policy'));
  assert.match(csp, /script-src 'self'/);
  world.put(f);
  await page.waitForSelector(rowOf(f.key), { timeout: 15000 });
  await openRow(page, f.key);
  await new Promise((r) => setTimeout(r, 200));  // time for an image error to fire, were there one
  const summary = await page.$eval(rowOf(f.key) + ' td.summary', (td) => td.textContent);
  assert.equal(summary, markup);
  const shown = await page.$$eval('#detail-fields dd', (dds) => dds.map((d) => d.textContent));
  assert.ok(shown.includes(markup), 'the detail shows the summary as text');
  assert.ok(await page.$$eval('#condition-rows tr.group .name', (ns) => ns.some((n) => n.textContent === '<img src=y onerror=alert(2)>')));
  assert.equal(await page.evaluate(() => document.documentElement.dataset.shown), '1');
  assert.equal(await page.evaluate(() => document.querySelectorAll('img').length), 0);
  assert.deepEqual(await page.evaluate(() => window.__alerts), []);
  assert.deepEqual(page.dialogs, []);
  await page.close();
});

test('the silence act without the token is refused and changes nothing', async () => {
  const f = finding({ id: 'node-t', kind: 'disk-full', summary: 'the disk of node-t is full' });
  world.put(f);
  const page = await openConsole();
  await page.waitForSelector(rowOf(f.key), { timeout: 15000 });
  await typeInto(page, '#operator-name', 'mallory');
  await openRow(page, f.key);
  await typeInto(page, '#silence-for', '4h');
  await typeInto(page, '#silence-why', 'no token');
  await page.click('#silence-submit');
  await page.waitForFunction(() => !document.getElementById('silence-result').hidden, { timeout: 15000 });
  assert.equal(await page.$eval('#silence-result', (e) => e.textContent), "the console's token is missing or wrong");

  const wrong = await page.evaluate(async (key) => {
    const res = await fetch('/api/silence', {
      method: 'POST', headers: { 'Content-Type': 'application/json', 'X-Console-Token': 'not-the-token-at-all' },
      body: JSON.stringify({ key, for: '4h', why: 'guess', operator: 'mallory' }),
    });
    return res.status;
  }, f.key);
  assert.equal(wrong, 401);
  const stored = await world.condition(f.key);
  assert.equal(stored.silenced, null);

  // With the token, the keeper's own refusal is shown in its words.
  await typeInto(page, '#operator-token', kToken);
  await typeInto(page, '#silence-why', '');
  await page.click('#silence-submit');
  await page.waitForFunction(() => document.getElementById('silence-result').textContent === 'a silence says why', { timeout: 15000 });
  assert.equal((await world.condition(f.key)).silenced, null);
  await page.close();
});

test('a click held while events stream in opens its row, and the row opened stays open as the list changes', async () => {
  const pressed = finding({ id: 'node-c', kind: 'disk-full', severity: 'urgent', summary: 'the disk of node-c is full' });
  world.put(pressed);
  const page = await openConsole();
  await page.waitForSelector(rowOf(pressed.key), { timeout: 15000 });
  // Changes to the list as they land, counted in the page.
  await page.evaluate(() => {
    window.__listChanges = 0;
    new MutationObserver((m) => { window.__listChanges += m.length; })
      .observe(document.getElementById('condition-rows'), { childList: true, subtree: true, characterData: true });
  });
  const changesAfter = (n) => page.waitForFunction((k) => window.__listChanges > k, { timeout: 15000 }, n);
  const changes = () => page.evaluate(() => window.__listChanges);

  // Other conditions raised and turned between warning and urgent, each
  // a seat event the page reads the list again on. They are newer than the
  // pressed one, so its row keeps its place.
  let written = 0;
  const streaming = setInterval(() => {
    const i = written++;
    world.put(finding({ id: `node-f${i % 8}`, kind: 'flapping', severity: Math.floor(i / 8) % 2 ? 'urgent' : 'warning',
      summary: `node-f${i % 8} comes and goes` }));
  }, 25);
  try {
    // Pressed as an operator's hand does, the list drawn anew before the
    // button is let go.
    const at = await page.$eval(rowOf(pressed.key) + ' td.key', (td) => {
      td.scrollIntoView({ block: 'center' });
      const r = td.getBoundingClientRect();
      return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
    });
    await page.mouse.move(at.x, at.y);
    const before = await changes();
    await page.mouse.down();
    await changesAfter(before + 1).catch((e) => { throw new Error('the list did not change while the button was held: ' + e.message); });
    await page.mouse.up();
    await page.waitForFunction((k) => document.getElementById('detail-title').textContent === k
      && document.querySelectorAll('#detail-fields dd').length > 0, { timeout: 20000 }, pressed.key)
      .catch((e) => { throw new Error(`the click held across a new list did not open ${pressed.key}: ${e.message}`); });

    // Half a reason typed; the opened condition itself changes, and the
    // detail follows it without closing or losing what was typed.
    await typeInto(page, '#silence-why', 'looking into it');
    world.put(finding({ id: 'node-c', kind: 'disk-full', severity: 'warning', summary: 'the disk of node-c is nearly full' }));
    await page.waitForFunction(() => [...document.querySelectorAll('#detail-fields dt')]
      .some((dt) => dt.textContent === 'severity' && dt.nextElementSibling.textContent === 'warning'), { timeout: 20000 })
      .catch((e) => { throw new Error('the opened condition did not follow its change: ' + e.message); });
    // The list is a read of its own, which may still be on its way with
    // what was there before the change: wait for the row to follow too.
    await page.waitForFunction((key) => document.querySelector(`#condition-rows tr[data-key="${key}"] td:first-child`)
      .textContent === 'warning', { timeout: 20000 }, pressed.key)
      .catch((e) => { throw new Error("the opened condition's row did not follow its change: " + e.message); });
    await changesAfter(await changes());
    const shown = await page.evaluate((key) => ({
      title: document.getElementById('detail-title').textContent,
      hidden: document.getElementById('detail').hidden,
      why: document.getElementById('silence-why').value,
      chosen: [...document.querySelectorAll('#condition-rows tr.chosen')].map((tr) => tr.dataset.key),
      severity: document.querySelector(`#condition-rows tr[data-key="${key}"] td:first-child`).textContent,
    }), pressed.key);
    assert.deepEqual(shown, { title: pressed.key, hidden: false, why: 'looking into it', chosen: [pressed.key], severity: 'warning' });
    console.log(`# ${written} findings written while the row was pressed and opened`);
  } finally {
    clearInterval(streaming);
  }
  await page.close();
});

// Findings spread over machines and kinds: machine m of `machines`, kind
// k of kKinds, urgent on every fourth machine for one in three.
const kKinds = ['disk-full', 'clock-skew', 'data-quiet', 'memory-low', 'link-flapping'];
function spread(n, machines) {
  const out = [];
  for (let i = 0; i < n; i++) {
    const m = i % machines, machine = 'node-' + String(m).padStart(2, '0');
    const kind = kKinds[Math.floor(i / machines) % kKinds.length];
    out.push(finding({
      scope: 'module', id: `svc-${String(i).padStart(4, '0')}.${machine}`, machine, kind,
      severity: m % 4 === 0 && i % 3 === 0 ? 'urgent' : 'warning', summary: `svc-${i} on ${machine}: ${kind}`,
    }));
  }
  return out;
}

// Where the browser test keeps its screenshots: the build folder's, named
// by ctest; elsewhere a fresh folder, printed.
let artefactsDir = null;
function artefacts() {
  if (!artefactsDir) {
    artefactsDir = process.env.ORVEL_CONSOLE_ARTEFACTS || fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-console-shots-'));
    fs.mkdirSync(artefactsDir, { recursive: true });
  }
  return artefactsDir;
}
async function screenshot(page, name) {
  const file = path.join(artefacts(), name + '.png');
  await page.screenshot({ path: file, fullPage: true });
  console.log('# screenshot ' + file);
}

const shownKeys = (page) => page.$$eval('#condition-rows tr[data-key]', (trs) => trs.map((tr) => tr.dataset.key));
// A minute: under AddressSanitizer the keeper reads its 1,000 conditions one
// by one for each list, and the page shows them only after.
const waitShown = (page, n) => page.waitForFunction((k) => document.documentElement.dataset.shown === String(k)
  && document.querySelectorAll('#condition-rows tr[data-key]').length === k, { timeout: 60000 }, n);
const formOf = (page) => page.evaluate(() => Object.fromEntries(['severity', 'scope', 'machine', 'kind', 'q', 'group']
  .map((p) => [p, document.getElementById('f-' + p).value])));

describe('with 1,000 open conditions', () => {
  const n = 1000;
  let big, all;
  before(async () => {
    big = await World.start();
    all = spread(n, 40);
    await big.putAll(all);
  });
  after(async () => {
    if (big) assert.equal(await big.stop(), 0, 'orvel-node ended well');
  });

  test('the page stays usable', async () => {
    const page = await openConsole(big);
    await page.waitForFunction((k) => document.documentElement.dataset.listed === String(k), { timeout: 60000 }, n);
    const firstRender = await page.evaluate(() => window.consoleFirstRender);
    console.log(`# time to first render of ${n} open conditions: ${Math.round(firstRender)} ms from navigation`);
    const severities = await page.$$eval('#condition-rows tr[data-key] td:first-child', (tds) => tds.map((td) => td.textContent));
    assert.equal(severities.length, n);
    const firstWarning = severities.indexOf('warning');
    assert.ok(firstWarning > 0 && severities.slice(0, firstWarning).every((s) => s === 'urgent')
      && severities.slice(firstWarning).every((s) => s === 'warning'));
    assert.deepEqual(await page.$$eval('#counts .count', (cs) => cs.map((c) => c.textContent)),
      [`${all.filter((f) => f.severity === 'urgent').length} urgent`, `${all.filter((f) => f.severity === 'warning').length} warning`,
        '0 silenced or held']);

    // Still usable: the last row opens whole, and a new finding arrives live.
    const last = await page.$eval('#condition-rows tr:last-child', (tr) => tr.dataset.key);
    await openRow(page, last);
    const extra = finding({ id: 'node-extra', kind: 'disk-full', severity: 'urgent', summary: 'one more' });
    const t0 = Date.now();
    big.put(extra);
    await page.waitForSelector(rowOf(extra.key), { timeout: 10000 });
    console.log(`# with ${n} open, a new condition was listed ${Date.now() - t0} ms after its finding`);
    big.send('delete ' + extra.observer + '.findings ' + extra.key);
    await page.waitForFunction((k) => document.documentElement.dataset.listed === String(k), { timeout: 20000 }, n);
    await page.close();
  });

  test('a filter narrows the list, and its address reloads to the same view', async () => {
    const page = await openConsole(big);
    await waitShown(page, n);
    await page.select('#f-machine', 'node-08');
    await page.select('#f-severity', 'urgent');
    await typeInto(page, '#f-q', 'DISK svc');
    const want = all.filter((f) => f.machine === 'node-08' && f.severity === 'urgent' && f.kind === 'disk-full').map((f) => f.key);
    assert.ok(want.length > 0 && want.length < 25, `${want.length} to be shown`);
    await waitShown(page, want.length);
    assert.deepEqual((await shownKeys(page)).sort(), want.slice().sort());
    assert.equal(await page.$eval('#open-count', (e) => e.textContent), `(${want.length} shown of ${n} open)`);
    // The counts stay those of everything open.
    assert.equal(await page.$eval('#count-warning', (e) => e.textContent), `${all.filter((f) => f.severity === 'warning').length} warning`);
    const url = page.url();
    assert.equal(new URL(url).search, '?severity=urgent&machine=node-08&q=DISK+svc');

    const again = await openConsole(big);
    await again.goto(url);
    await waitShown(again, want.length);
    assert.deepEqual(await shownKeys(again), await shownKeys(page));
    assert.deepEqual(await formOf(again), { severity: 'urgent', scope: '', machine: 'node-08', kind: '', q: 'DISK svc', group: '' });

    // Sorted by key, then by since (newest first), from the table's head.
    await again.click('#conditions th[data-sort="key"] button');
    await again.waitForFunction(() => new URLSearchParams(location.search).get('sort') === 'key', { timeout: 10000 });
    assert.deepEqual(await shownKeys(again), want.slice().sort());
    await again.click('#conditions th[data-sort="since"] button');
    await again.waitForFunction(() => new URLSearchParams(location.search).get('sort') === 'since', { timeout: 10000 });
    assert.equal(await again.$eval('#conditions th[data-sort="since"]', (th) => th.getAttribute('aria-sort')), 'descending');
    assert.deepEqual(await shownKeys(again), want.slice().reverse());  // written oldest first

    // A filter matching nothing says so; clearing shows everything again.
    await typeInto(again, '#f-q', 'no-such-thing');
    await waitShown(again, 0);
    assert.equal(await again.$eval('#list-empty', (e) => e.hidden ? '' : e.textContent), 'Nothing open matches the filters.');
    await again.click('#f-clear');
    await waitShown(again, n);
    assert.equal(new URL(again.url()).search, '?sort=since');
    // The head of the list stays in view as it scrolls.
    const head = await again.evaluate(() => {
      const box = document.getElementById('list-scroll');
      box.scrollTop = 5000;
      return [box.scrollTop, document.querySelector('#conditions thead th').getBoundingClientRect().top - box.getBoundingClientRect().top];
    });
    assert.ok(head[0] > 1000 && Math.abs(head[1]) < 2, JSON.stringify(head));
    await page.close();
    await again.close();
  });

  test('grouped by machine, each group has its count and worst severity, and folds', async () => {
    const page = await openConsole(big);
    await waitShown(page, n);
    await page.select('#f-group', 'machine');
    await page.waitForFunction(() => document.querySelectorAll('#condition-rows tr.group').length === 40, { timeout: 20000 });
    const groups = await page.$$eval('#condition-rows tr.group', (trs) => trs.map((tr) => [
      tr.querySelector('.name').textContent, tr.querySelector('.sev').textContent, tr.querySelector('.count').textContent]));
    const expected = [];
    for (let m = 0; m < 40; m++) {
      const machine = 'node-' + String(m).padStart(2, '0');
      const of = all.filter((f) => f.machine === machine);
      expected.push([machine, of.some((f) => f.severity === 'urgent') ? 'urgent' : 'warning', `${of.length} conditions`]);
    }
    assert.deepEqual(groups, expected);
    // Each group's rows follow its head.
    const sequence = await page.$$eval('#condition-rows tr', (trs) => trs.map((tr) => tr.dataset.group || tr.dataset.key));
    assert.equal(sequence[0], 'machine:node-00');
    assert.deepEqual(sequence.slice(1, 26).sort(), all.filter((f) => f.machine === 'node-00').map((f) => f.key).sort());

    await page.click('#condition-rows tr[data-group="machine:node-00"] button.fold');
    await page.waitForFunction(() => document.querySelectorAll('#condition-rows tr[data-key]').length === 975, { timeout: 20000 });
    assert.equal(await page.$eval('#condition-rows tr[data-group="machine:node-00"] button', (b) => b.getAttribute('aria-expanded')), 'false');
    assert.equal(await page.$eval('#condition-rows tr:nth-child(2)', (tr) => tr.dataset.group), 'machine:node-01');
    await page.click('#condition-rows tr[data-group="machine:node-00"] button.fold');
    await page.waitForFunction(() => document.querySelectorAll('#condition-rows tr[data-key]').length === 1000, { timeout: 20000 });

    await page.select('#f-group', 'kind');
    await page.waitForFunction(() => document.querySelectorAll('#condition-rows tr.group').length === 5, { timeout: 20000 });
    const kinds = await page.$$eval('#condition-rows tr.group', (trs) => trs.map((tr) => tr.querySelector('.name').textContent
      + ' ' + tr.querySelector('.count').textContent));
    assert.deepEqual(kinds, kKinds.slice().sort().map((k) => `${k} ${all.filter((f) => f.kind === k).length} conditions`));
    assert.equal(new URL(page.url()).search, '?group=kind');
    await page.close();
  });

  test('a deep link opens its condition, and a row opens by keyboard', async () => {
    const target = all[137];
    const page = await openConsole(big);
    await page.goto(big.url + '?group=machine#/condition/' + encodeURIComponent(target.key));
    // The fields are filled once the condition is read, a moment after the
    // title: wait for the one read below.
    await page.waitForFunction((k) => document.getElementById('detail-title').textContent === k
      && [...document.querySelectorAll('#detail-fields dt')].some((dt) => dt.textContent === 'since')
      && !document.getElementById('detail').hidden,
    { timeout: 20000 }, target.key);
    await page.waitForSelector(rowOf(target.key) + '.chosen', { timeout: 20000 });
    // The detail is drawn again as its condition is read again: its "since"
    // is read whole from one drawing.
    const since = await (await page.waitForFunction(() => {
      const dt = [...document.querySelectorAll('#detail-fields dt')].find((d) => d.textContent === 'since');
      return dt && dt.nextElementSibling ? dt.nextElementSibling.textContent : false;
    }, { timeout: 20000 })).jsonValue();
    assert.match(since, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+ \((just now|\d+ (s|min) ago)\)$/);
    // Escape closes it, and its address with it.
    await page.keyboard.press('Escape');
    await page.waitForFunction(() => document.getElementById('detail').hidden, { timeout: 10000 });
    assert.equal(new URL(page.url()).hash, '');
    assert.equal(new URL(page.url()).search, '?group=machine');

    // From the first row's link, two rows down and Enter.
    const rows = await shownKeys(page);
    await page.focus('#condition-rows tr[data-key] td.key a');
    await page.keyboard.press('ArrowDown');
    await page.keyboard.press('ArrowDown');
    assert.equal(await page.evaluate(() => document.activeElement.closest('tr').dataset.key), rows[2]);
    await page.keyboard.press('Enter');
    await page.waitForFunction((k) => document.getElementById('detail-title').textContent === k
      && document.querySelectorAll('#detail-fields dd').length > 0, { timeout: 20000 }, rows[2]);
    assert.equal(decodeURIComponent(new URL(page.url()).hash), '#/condition/' + rows[2]);
    // Tab reaches the links from the filters.
    await page.focus('#f-clear');
    let reached = null;
    for (let i = 0; i < 6 && !reached; i++) {
      await page.keyboard.press('Tab');
      reached = await page.evaluate(() => document.activeElement.closest('#condition-rows tr') ? document.activeElement.tagName : null);
    }
    assert.ok(reached, 'Tab reached the list');
    await page.close();
  });

  // Measured in the plain build: under a sanitizer this world's list, read
  // after the others of the suite, did not show within a minute.
  const narrowSkip = process.env.ORVEL_SANITIZE ? 'the layout is measured in the plain build' : false;
  test('at 600 px wide the page needs no horizontal scroll and keys break at their dots', { skip: narrowSkip }, async () => {
    const page = await openConsole(big);
    await page.setViewport({ width: 600, height: 900 });
    await page.goto(big.url + '?group=machine#/condition/' + encodeURIComponent(all[5].key));
    // At least the world's: a run past a minute (a sanitizer's) also lists
    // the keeper's own first-view-unanswered conditions, since no assigner
    // runs in this world.
    await page.waitForFunction((k) => Number(document.documentElement.dataset.shown) >= k
      && document.querySelectorAll('#condition-rows tr[data-key]').length >= k, { timeout: 60000 }, n);
    await page.waitForFunction(() => document.querySelectorAll('#detail-fields dd').length > 0, { timeout: 60000 });
    const measured = await page.evaluate(() => ({
      viewport: document.documentElement.clientWidth,
      page: document.documentElement.scrollWidth,
      body: document.body.scrollWidth,
      // Keys broken inside one of their dot-separated parts (a part on two
      // lines has two boxes), or reaching out of their cell.
      brokenKeys: [...document.querySelectorAll('#condition-rows td.key a')].slice(0, 200)
        .filter((a) => [...a.children].some((part) => part.getClientRects().length > 1)
          || a.getBoundingClientRect().right > a.closest('td').getBoundingClientRect().right + 0.5).length,
      sinceWrapped: [...document.querySelectorAll('#condition-rows td.when')].slice(0, 200)
        .filter((td) => { const r = document.createRange(); r.selectNodeContents(td); return r.getClientRects().length > 1; }).length,
    }));
    console.log(`# at 600 px: page ${measured.page} px wide in a viewport of ${measured.viewport} px`);
    await screenshot(page, 'console-600px');
    assert.equal(measured.viewport, 600);
    assert.ok(measured.page <= measured.viewport && measured.body <= measured.viewport, JSON.stringify(measured));
    assert.equal(measured.brokenKeys, 0);
    assert.equal(measured.sinceWrapped, 0);
    await page.close();
  });
});

describe('with 300 open conditions', () => {
  let world300, all;
  before(async () => {
    world300 = await World.start();
    all = spread(300, 6);
    await world300.putAll(all);
  });
  after(async () => {
    if (world300) assert.equal(await world300.stop(), 0, 'orvel-node ended well');
  });

  test('grouped by machine, as a screenshot', async () => {
    const page = await openConsole(world300);
    await page.setViewport({ width: 1280, height: 1000 });
    await page.goto(world300.url + '?group=machine');
    await waitShown(page, 300);
    await page.waitForFunction(() => document.querySelectorAll('#condition-rows tr.group').length === 6, { timeout: 20000 });
    // All but the last folded, so that every group's head is in view.
    for (let m = 0; m < 5; m++) await page.click(`#condition-rows tr[data-group="machine:node-0${m}"] button.fold`);
    await page.waitForFunction(() => document.querySelectorAll('#condition-rows tr[data-key]').length === 50, { timeout: 20000 });
    const heads = await page.$$eval('#condition-rows tr.group', (trs) => trs.map((tr) => tr.textContent));
    assert.equal(heads.length, 6);
    // The chart's count axis is labelled up to the hour of 300 raises, on a
    // scale where one would show too, and its time axis by day.
    await page.waitForFunction(() => document.querySelectorAll('#chart rect.raised').length > 0, { timeout: 20000 });
    const chart = await page.evaluate(() => ({
      ticks: [...document.querySelectorAll('#chart text.tick')].map((t) => t.textContent),
      total: document.getElementById('chart-total').textContent,
      bars: [...document.querySelectorAll('#chart rect.raised title')].map((t) => Number(/: (\d+) raised$/.exec(t.textContent)[1])),
    }));
    // (The raises may fall on both sides of an hour's end.)
    assert.equal(chart.bars.reduce((a, b) => a + b, 0), 300);
    const numbers = chart.ticks.filter((t) => /^\d+$/.test(t));
    assert.deepEqual(numbers.slice(0, 3), ['0', '1', '10']);
    assert.equal(numbers[numbers.length - 1], String(Math.max(...chart.bars)));
    assert.ok(chart.ticks.filter((t) => /^[A-Z][a-z]{2} \d{1,2}$/.test(t)).length >= 6, chart.ticks.join(' '));
    assert.equal(chart.total, '300 raised, 0 cleared');
    await screenshot(page, 'console-300-by-machine');
    await page.close();
  });

  test('the conditions a filter shows are silenced in one act, each by the console for the operator', async () => {
    const page = await openConsole(world300);
    await page.goto(world300.url + '?machine=node-03');
    const want = all.filter((f) => f.machine === 'node-03').map((f) => f.key);
    assert.equal(want.length, 50);
    await waitShown(page, 50);
    await typeInto(page, '#operator-name', 'alice');
    await typeInto(page, '#operator-token', kToken);
    await typeInto(page, '#silence-shown-for', '2h');
    await typeInto(page, '#silence-shown-why', 'the rack is being moved');
    assert.equal(await page.$eval('#silence-shown-submit', (b) => b.textContent), 'silence the 50 shown');
    await page.click('#silence-shown-submit');
    await page.waitForFunction(() => /^50 of 50 silenced until /.test(document.getElementById('silence-shown-said').textContent), { timeout: 30000 });
    assert.equal(await page.$$eval('#silence-shown-refused li', (lis) => lis.length), 0);

    for (const key of want) {
      const stored = await world300.condition(key);
      assert.ok(stored && stored.silenced, key + ' is silenced in the keeper');
      assert.equal(stored.silenced.by, 'node-a.console');
      assert.equal(stored.silenced.why, 'alice: the rack is being moved');
    }
    assert.equal((await world300.condition(all.find((f) => f.machine === 'node-02').key)).silenced, null);

    // Silenced, they stand apart and count no more among those to act on.
    await page.waitForFunction(() => document.querySelectorAll('#condition-rows tr.apart[data-key]').length === 50, { timeout: 20000 });
    const counts = await page.$$eval('#counts .count', (cs) => cs.map((c) => c.textContent));
    const others = all.filter((f) => f.machine !== 'node-03');
    assert.deepEqual(counts, [`${others.filter((f) => f.severity === 'urgent').length} urgent`,
      `${others.filter((f) => f.severity === 'warning').length} warning`, '50 silenced or held']);
    assert.equal(await page.$eval('#condition-rows tr.group', (tr) => tr.querySelector('.name').textContent
      + ': ' + tr.querySelector('.count').textContent), 'silenced or held: 50 conditions');
    const mark = await page.$eval(rowOf(want[0]) + ' .mark.silenced', (m) => [m.textContent, m.title]);
    assert.match(mark[0], /^silenced, ends in (2 h|1\d\d min), by alice \(node-a\.console\)$/);
    assert.match(mark[1], /^until \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+ by node-a\.console: alice: the rack is being moved$/);

    // The detail of one of them, as a screenshot.
    await page.setViewport({ width: 1280, height: 1000 });
    await openRow(page, want[0]);
    await page.waitForFunction(() => [...document.querySelectorAll('#detail-history tbody tr')]
      .some((tr) => tr.cells[1].textContent === 'silenced'), { timeout: 15000 });
    const at = await page.$eval('#detail-history tbody tr td', (td) => td.textContent);
    assert.match(at, /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+$/);
    await screenshot(page, 'console-condition-detail');
    await page.close();
  });

  test('silencing what a filter shows lists each refusal of the keeper in its words', async () => {
    const page = await openConsole(world300);
    await page.goto(world300.url + '?machine=node-04');
    const want = all.filter((f) => f.machine === 'node-04').map((f) => f.key);
    await waitShown(page, want.length);
    await typeInto(page, '#operator-name', 'bob');
    await typeInto(page, '#operator-token', kToken);
    await typeInto(page, '#silence-shown-for', '30m');
    await typeInto(page, '#silence-shown-why', 'known');
    // The keeper's next two writes of a condition fail.
    world300.send('refuse orvel/state.update 2 the store takes no writes just now');
    await page.click('#silence-shown-submit');
    await page.waitForFunction(() => /^48 of 50 silenced until .*; the keeper refused 2:$/.test(document.getElementById('silence-shown-said').textContent),
      { timeout: 30000 }).catch(async (e) => {
      throw new Error(e.message + ': ' + await page.$eval('#silence-shown-said', (p) => p.textContent));
    });
    const refused = await page.$$eval('#silence-shown-refused li', (lis) => lis.map((li) => [li.dataset.key, li.textContent]));
    assert.equal(refused.length, 2);
    for (const [key, text] of refused) {
      assert.ok(want.includes(key));
      assert.ok(text.startsWith(key + ': ') && text.includes('the store takes no writes just now'), text);
      assert.equal((await world300.condition(key)).silenced, null);
    }
    let silenced = 0;
    for (const key of want) if ((await world300.condition(key)).silenced) silenced++;
    assert.equal(silenced, 48);

    // Without the token the console refuses the act once, for all of them.
    await typeInto(page, '#operator-token', '');
    await page.goto(world300.url + '?machine=node-05');
    await waitShown(page, 50);
    await typeInto(page, '#operator-name', 'bob');
    await typeInto(page, '#silence-shown-for', '30m');
    await typeInto(page, '#silence-shown-why', 'known');
    await page.click('#silence-shown-submit');
    await page.waitForFunction(() => document.getElementById('silence-shown-said').textContent
      === "0 of 50 silenced; stopped: the console's token is missing or wrong", { timeout: 30000 });
    await page.close();
  });
});

test('a banner says when the live stream is down and since when, and goes when it is back', async () => {
  let w = await World.start();
  const port = new URL(w.url).port;
  const f = finding({ id: 'node-g', kind: 'disk-full', severity: 'urgent', summary: 'the disk of node-g is full' });
  w.put(f);
  const page = await openConsole(w);
  await page.waitForSelector(rowOf(f.key), { timeout: 15000 });
  assert.equal(await page.$eval('#stale', (b) => b.hidden), true);
  try {
    assert.equal(await w.stop(), 0, 'orvel-node ended well');
    w = null;
    await page.waitForFunction(() => !document.getElementById('stale').hidden, { timeout: 20000 });
    const banner = await page.$eval('#stale', (b) => b.textContent);
    assert.match(banner, /^Not live: the console has not answered since \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+ \(just now\)\. What is shown is as it was then/);
    const greyed = await page.$eval('#list-section', (s) => getComputedStyle(s).filter);
    assert.equal(greyed, 'grayscale(1)');
    assert.equal(await page.$eval('#live', (l) => l.textContent), 'reconnecting');
    // The row of then is still there to read.
    assert.ok(await page.$(rowOf(f.key)));
    await screenshot(page, 'console-stale');

    w = await World.start({ port });
    await page.waitForFunction(() => document.getElementById('stale').hidden && !document.body.classList.contains('not-live')
      && document.getElementById('live').textContent === 'live', { timeout: 20000 });
    // Read anew: the runtime that came back holds nothing yet.
    await page.waitForFunction((sel) => !document.querySelector(sel), { timeout: 20000 }, rowOf(f.key));
  } finally {
    await page.close();
    if (w) assert.equal(await w.stop(), 0, 'orvel-node ended well');
  }
});

test('orvel-node refuses a console it could not serve as asked', () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-console-args-'));
  const good = path.join(dir, 'good'), short = path.join(dir, 'short');
  fs.writeFileSync(good, kToken);
  fs.writeFileSync(short, 'guessable\n');
  const port = new URL(world.url).port;
  const cases = [
    { args: ['--http-token', good], status: 2, stderr: '--http-token needs --http' },
    { args: ['--http', 'nowhere'], status: 2, stderr: '--http nowhere is not PORT, HOST:PORT or [HOST]:PORT' },
    { args: ['--http', '0', '--http-token', short], status: 2, stderr: 'a console token is at least 16 characters, not 9' },
    { args: ['--http', '0', '--http-token', path.join(dir, 'none')], status: 2, stderr: 'is not readable' },
    { args: ['--http', '127.0.0.1:' + port], status: 1, stdout: 'error the console cannot listen on 127.0.0.1:' + port },
  ];
  try {
    for (const c of cases) {
      const got = spawnSync(process.env.ORVEL_NODE_PROGRAM,
        [...c.args, '--module', 'orvel-conditions', '--', process.env.ORVEL_CONDITIONS_PROGRAM],
        { input: '', encoding: 'utf8', timeout: 20000 });
      assert.equal(got.status, c.status, c.args.join(' ') + ': ' + got.stderr);
      if (c.stderr) assert.ok(got.stderr.includes(c.stderr), got.stderr);
      if (c.stdout) assert.ok(got.stdout.includes(c.stdout), got.stdout);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});
