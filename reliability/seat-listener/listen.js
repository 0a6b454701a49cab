// An independent subscriber to the conditions keeper's seat events, on the
// npm package nats: it knows only that the events travel on core NATS under
// "orvel.seat.orvel-conditions.event.<name>" with the publishing node in
// the header Orvel-Node and the event's JSON as the data.
//
//   node listen.js URL
//
// Prints "ready" once the server has the subscription, then one JSON line
// per event: {"subject", "node", "body"} (body as text). It reconnects to a
// server that went away, for as long as it runs, and prints "lost" and
// "back" around each absence. At the end of its standard input it drains
// the connection (every event the server sent is printed) and exits 0;
// it exits 1 on any failure.
"use strict";
const { connect, StringCodec } = require("nats");

async function main() {
  const [url] = process.argv.slice(2);
  const sc = StringCodec();
  const nc = await connect({
    servers: url,
    maxReconnectAttempts: -1,
    reconnectTimeWait: 50,
    waitOnFirstConnect: true,
  });
  const out = (line) => process.stdout.write(line + "\n");
  (async () => {
    for await (const s of nc.status()) {
      if (s.type === "disconnect") out("lost");
      if (s.type === "reconnect") out("back");
    }
  })();
  const sub = nc.subscribe("orvel.seat.orvel-conditions.event.>", {
    callback: (err, m) => {
      if (err) {
        process.stderr.write(`listen.js: ${err.message}\n`);
        process.exit(1);
      }
      const node = m.headers ? m.headers.get("Orvel-Node") : "";
      out(JSON.stringify({ subject: m.subject, node, body: sc.decode(m.data) }));
    },
  });
  await nc.flush();
  out("ready");
  process.stdin.resume();
  process.stdin.on("end", async () => {
    await sub.drain();
    await nc.drain();
    process.exit(0);
  });
}

main().catch((err) => {
  process.stderr.write(`listen.js: ${err && err.message ? err.message : err}\n`);
  process.exit(1);
});
