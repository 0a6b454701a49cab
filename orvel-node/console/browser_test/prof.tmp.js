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
const waitShown = (page, n) => page.waitForFunction((k) => document.documentElement.dataset.shown === String(k)
  && document.querySelectorAll('#condition-rows tr[data-key]').length === k, { timeout: 20000 }, n);
const formOf = (page) => page.evaluate(() => Object.fromEntries(['severity', 'scope', 'machine', 'kind', 'q', 'group']
  .map((p) => [p, document.getElementById('f-' + p).value])));


test('profile', async () => {
  const big = await World.start();
  await big.putAll(spread(1000, 40));
  const page = await openConsole(big);
  await page.waitForFunction(() => document.documentElement.dataset.listed === '1000', { timeout: 60000 });
  console.log('# first ' + await page.evaluate(() => window.consoleFirstRender));
  console.log('# ' + await page.evaluate(() => JSON.stringify(performance.getEntriesByType('resource').map((e) => [e.name.replace(/^.*\/\/[^/]*/, ''), Math.round(e.startTime), Math.round(e.responseEnd)]))));
  console.log('# dcl ' + await page.evaluate(() => JSON.stringify(performance.getEntriesByType('navigation').map((e) => [Math.round(e.domContentLoadedEventStart), Math.round(e.domContentLoadedEventEnd)]))));
  for (let r = 0; r < 3; r++) {
    const t = await page.evaluate(() => {
      const out = {};
      let t0 = performance.now();
      rowsByKey.clear(); document.getElementById('condition-rows').replaceChildren();
      renderList(lastList);
      out.render = performance.now() - t0;
      t0 = performance.now(); document.body.offsetHeight; out.layout = performance.now() - t0;
      t0 = performance.now(); for (const c of lastList.conditions) { localMemo.clear(); localTime(new Date(c.raised)); } out.localTime = performance.now() - t0;
      t0 = performance.now(); for (const c of lastList.conditions) keyLink(c.key); out.keyLink = performance.now() - t0;
      t0 = performance.now(); for (const c of lastList.conditions) listRow(c.key); out.listRow = performance.now() - t0;
      t0 = performance.now(); layout(lastList.conditions); out.layoutFn = performance.now() - t0;
      return out;
    });
    console.log('# ' + JSON.stringify(t));
  }
  await page.close();
  await big.stop();
});
