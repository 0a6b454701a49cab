// The operator's console in a real browser: Debian's chromium, driven by
// puppeteer-core, against orvel-conditions under orvel-node with the
// console served on a loopback port the system chooses. The world is
// driven through orvel-node's control lines, as an observer and the
// keeper's state would be seen by the runtime.
//
// Run by ctest with ORVEL_NODE_PROGRAM and ORVEL_CONDITIONS_PROGRAM set;
// CHROMIUM names the browser when it is not on PATH as chromium.
'use strict';

const { test, before, after } = require('node:test');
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

function finding({ observer = 'orvel-self-check', scope = 'machine', id, kind, severity = 'warning', summary }) {
  const key = [scope, ...id.split('.'), kind].join('.');
  const at = new Date().toISOString();
  return {
    key,
    observer,
    json: JSON.stringify({
      v: 1, key, kind, subject: { scope, id, machine: id.split('.')[0] }, severity, summary,
      headline: kind, explanation: summary + ', as ' + observer + ' saw it.', resolved: 'when it is seen no more',
      evidence: [{ at, said: summary }], source: 'S9', observer, at,
    }),
  };
}

// orvel-conditions under orvel-node with the console up; its output lines
// are kept so that a test can wait for one.
class World {
  static async start() {
    const w = new World();
    w.dir = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-console-'));
    fs.writeFileSync(path.join(w.dir, 'token'), kToken + '\n', { mode: 0o600 });
    w.proc = spawn(process.env.ORVEL_NODE_PROGRAM, [
      '--http', '127.0.0.1:0', '--http-token', path.join(w.dir, 'token'),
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

test('a summary holding markup is shown as text and runs nothing', async () => {
  const markup = '<img src=x onerror=alert(1)>';
  const f = finding({ id: 'node-x', kind: 'markup', summary: markup });
  const page = await openConsole();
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

test('the page stays usable with 1,000 open conditions', async () => {
  const big = await World.start();
  try {
    const n = 1000;
    const lines = [];
    for (let i = 0; i < n; i++) {
      const f = finding({ id: `node-${String(i).padStart(4, '0')}`, kind: 'disk-full', severity: i % 3 ? 'warning' : 'urgent',
        summary: `the disk of node ${i} is full` });
      lines.push('put ' + f.observer + '.findings ' + f.key + ' ' + f.json);
    }
    big.proc.stdin.write(lines.join('\n') + '\n');
    let raised = 0;
    await big.waitLine((l) => l.startsWith('published orvel.seat.orvel-conditions.event.condition-raised') && ++raised >= n, 120000);

    const page = await openConsole(big);
    await page.waitForFunction((k) => document.documentElement.dataset.listed === String(k), { timeout: 60000 }, n);
    const firstRender = await page.evaluate(() => window.consoleFirstRender);
    console.log(`# time to first render of ${n} open conditions: ${Math.round(firstRender)} ms from navigation`);
    const severities = await page.$$eval('#condition-rows tr td:first-child', (tds) => tds.map((td) => td.textContent));
    assert.equal(severities.length, n);
    const firstWarning = severities.indexOf('warning');
    assert.ok(severities.slice(0, firstWarning).every((s) => s === 'urgent') && severities.slice(firstWarning).every((s) => s === 'warning'));

    // Still usable: the last row opens whole, and a new finding arrives live.
    const last = await page.$eval('#condition-rows tr:last-child', (tr) => tr.dataset.key);
    await openRow(page, last);
    const extra = finding({ id: 'node-extra', kind: 'disk-full', severity: 'urgent', summary: 'one more' });
    const t0 = Date.now();
    big.put(extra);
    await page.waitForSelector(rowOf(extra.key), { timeout: 10000 });
    console.log(`# with ${n} open, a new condition was listed ${Date.now() - t0} ms after its finding`);
    await page.close();
  } finally {
    assert.equal(await big.stop(), 0, 'orvel-node ended well');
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
