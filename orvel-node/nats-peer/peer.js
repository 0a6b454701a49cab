// An independent client of the kept states' buckets, on the npm package
// nats: it reads what orvel-conditions keeps and writes a finding as an
// observer would, knowing only the documented mapping.
//
//   node peer.js URL FINDING-KEY FINDING-JSON
//
// Prints one JSON line: the bucket's shape, every key of the bucket
// orvel-conditions_conditions with its value (as text) and revision, the
// answer to a create of a key that exists, and the revision of the finding
// it wrote under orvel-self-check_findings. Exits 1 on any failure.
"use strict";
const { connect, StringCodec } = require("nats");

async function main() {
  const [url, findingKey, findingText] = process.argv.slice(2);
  const sc = StringCodec();
  const nc = await connect({ servers: url });
  const js = nc.jetstream();
  const out = { conditions: {} };

  const kv = await js.views.kv("orvel-conditions_conditions", { bindOnly: true });
  const status = await kv.status();
  out.shape = { history: status.history, replicas: status.replicas, storage: status.streamInfo.config.storage };
  const keys = [];
  for await (const k of await kv.keys()) keys.push(k);
  for (const k of keys) {
    const e = await kv.get(k);
    out.conditions[k] = { value: sc.decode(e.value), revision: e.revision, operation: e.operation };
  }
  if (keys.length > 0) {
    try {
      await kv.create(keys[0], sc.encode("{}"));
      out.createOfExisting = "written";
    } catch (err) {
      out.createOfExisting = { code: err.api_error ? err.api_error.err_code : null, message: err.message };
    }
  }

  const findings = await js.views.kv("orvel-self-check_findings", { bindOnly: true });
  out.written = await findings.put(findingKey, sc.encode(findingText));
  await nc.drain();
  process.stdout.write(JSON.stringify(out) + "\n");
}

main().catch((err) => {
  process.stderr.write(`peer.js: ${err && err.message ? err.message : err}\n`);
  process.exit(1);
});
