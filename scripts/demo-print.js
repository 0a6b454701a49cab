// Turns the happenings orvel-node prints into short lines a newcomer can
// follow: what the keeper kept, what it said on its seat, and what each
// tool answered.
const readline = require('readline');

function brief(c) {
  const silenced = c.silenced ? `, silenced by ${c.silenced.by}` : '';
  return `${(c.severity || '').padEnd(7)} ${c.key} - ${c.summary}${silenced}`;
}

function json(text) {
  try { return JSON.parse(text); } catch { return null; }
}

const rl = readline.createInterface({ input: process.stdin });
rl.on('line', (line) => {
  const [word, ...rest] = line.split(' ');
  if (word === 'ready') {
    console.log(`  runtime: ${rest[0]} is up, serving ${rest.length - 1} tools`);
  } else if (word === 'change') {
    const [state, key, op, revision] = rest;
    if (state.endsWith('.history')) return;  // shown by the history tool
    console.log(`  kept:    ${state} ${key} ${op} (revision ${revision})`);
  } else if (word === 'published') {
    const event = json(rest.slice(1).join(' ')) || {};
    console.log(`  said:    ${rest[0]}  ${event.key}`);
  } else if (word === 'answer' || word === 'failed') {
    const tool = rest[0];
    const body = json(rest.slice(1).join(' '));
    if (word === 'failed' || body === null) {
      console.log(`  ${tool} ${word}: ${rest.slice(1).join(' ')}`);
    } else if (tool.endsWith('orvel-conditions.conditions')) {
      console.log(`  ${tool}: ${body.open} open`);
      for (const c of body.conditions) console.log(`      ${brief(c)}`);
    } else if (tool.endsWith('conditions_history')) {
      console.log(`  ${tool}: ${body.length} transitions, newest first`);
      for (const e of body) console.log(`      ${e.at}  ${e.change.padEnd(9)} ${e.key}`);
    } else if (tool.endsWith('conditions_held')) {
      console.log(`  ${tool}: ${body.held.length} held, bounds running for ${body.bounds.join(', ') || 'none'}`);
      for (const h of body.held) console.log(`      ${h.key} - ${h.module} on ${h.node} moving to ${h.version.slice(0, 17)}...`);
    } else if (tool.endsWith('first_views')) {
      console.log(`  ${tool}:`);
      for (const v of body.views) {
        const stands = v.answered ? `answered, revision ${v.revision}, ${v.keys} keys` : `unanswered (${v.error})`;
        console.log(`      ${v.owner}.${v.state} by ${v.tool}: ${stands}, ${v.asks} asks`);
      }
    } else if (tool === 'orvel-conditions.silence') {
      console.log(`  ${tool}: ${body.key} silenced until ${body.silenced.until} (${body.silenced.why})`);
    } else {
      console.log(`  ${tool}: ${JSON.stringify(body)}`);
    }
  } else if (word === 'ended') {
    console.log(`  runtime: ${rest.join(' ')} ended`);
  } else {
    console.log(`  ${line}`);
  }
});
