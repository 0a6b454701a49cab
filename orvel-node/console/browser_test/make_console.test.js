// The world of make console (scripts/console), run as an operator runs it:
// its keeper's first views are answered by the stand-in assigner beside
// it, so it raises nothing of its own, and at the end every process and
// its folder are gone.
//
// Run by ctest with ORVEL_BIN naming the build's programs; needs
// nats-server, as the script does.
'use strict';

const { test } = require('node:test');
const assert = require('node:assert/strict');
const { spawn, execFileSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const script = path.join(__dirname, '..', '..', '..', 'scripts', 'console');

async function until(what, timeout, probe) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await probe();
      if (last) return last;
    } catch (e) { last = e.message; }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`${what} within ${timeout} ms (last: ${JSON.stringify(last)})`);
}

async function read(url) {
  const res = await fetch(url, { cache: 'no-store' });
  assert.equal(res.status, 200, url);
  return res.json();
}

test("make console's world answers its first views and raises nothing of its own", async () => {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'orvel-make-console-'));
  const proc = spawn('bash', [script], {
    env: Object.assign({}, process.env, { CONSOLE_ADDR: '127.0.0.1:0', TMPDIR: tmp }),
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((r) => proc.once('exit', (code, signal) => r(signal || code)));
  try {
    const url = await until('the console line', 30000, () => (/^ {2}console (http:\S+)$/m.exec(out) || [])[1]);
    const views = await until('every first view answered', 30000, async () => {
      const v = (await read(url + 'api/views')).views;
      return v.length === 3 && v.every((x) => x.answered && x.answered !== '0001-01-01T00:00:00Z') ? v : null;
    });
    for (const v of views) {
      assert.equal(v.owner, 'orvel-delivery-assigner');
      assert.equal(v.raised, false, v.state);
      assert.equal(v.error ?? '', '', v.state);
    }
    const list = await until('the three findings raised', 30000, async () => {
      const l = await read(url + 'api/conditions');
      return l.open >= 3 ? l : null;
    });
    assert.deepEqual(list.conditions.map((c) => c.key).sort(),
      ['machine.node-b.disk-full', 'machine.node-c.clock-skew', 'module.node-a.web.data-quiet']);
    const inputs = await read(url + 'api/inputs');
    assert.equal((inputs.findings || {})['orvel-conditions'], undefined, JSON.stringify(inputs));
  } catch (e) {
    throw new Error(e.message + '\nwhat scripts/console printed:\n' + out);
  } finally {
    proc.kill('SIGTERM');
    const status = await Promise.race([exited, new Promise((r) => setTimeout(() => r('no exit within 30s'), 30000).unref())]);
    const left = fs.readdirSync(tmp);
    // The server and the runtimes were started with the folder in their
    // command lines.
    const running = execFileSync('ps', ['-eo', 'args'], { encoding: 'utf8' }).split('\n').filter((l) => l.includes(tmp));
    fs.rmSync(tmp, { recursive: true, force: true });
    assert.deepEqual(running, [], 'no process of the world is left');
    assert.equal(status, 130, 'scripts/console ended at the signal: ' + out);
    assert.deepEqual(left, [], 'its folder is gone');
  }
});
