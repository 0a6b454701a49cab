// Starts @20minutes/s3rver, an S3-compatible server that checks Signature
// Version 4, on loopback for the bucketlink tests.
//
//   node s3_server.js <directory> <bucket> <access key id>
//
// The secret of the key pair comes in the environment (S3_LINK_SECRET), the
// key pair is registered before the server starts, and the bucket is made
// in <directory>. Once listening it writes one line {"port": N} on standard
// output; it stops when its standard input ends.
'use strict';

let S3rver;
let AWSAccount;
try {
  S3rver = require('@20minutes/s3rver');
  AWSAccount = require('@20minutes/s3rver/lib/models/account');
} catch (err) {
  process.stderr.write(
    `s3_server.js: @20minutes/s3rver is not installed (${err.message}); ` +
      `run scripts/install-deps or npm ci --prefix ${__dirname}\n`,
  );
  process.exit(2);
}

const [directory, bucket, accessKeyId] = process.argv.slice(2);
const secret = process.env.S3_LINK_SECRET;
if (!directory || !bucket || !accessKeyId || !secret) {
  process.stderr.write('usage: S3_LINK_SECRET=... node s3_server.js <directory> <bucket> <access key id>\n');
  process.exit(2);
}

// The bucket's link credential, as the store's provisioner would give it.
const account = new AWSAccount(111122223333, 'bucketlink');
account.createKeyPair(accessKeyId, secret);

const server = new S3rver({
  address: '127.0.0.1',
  port: 0,
  silent: true,
  directory,
  vhostBuckets: false,
  configureBuckets: [{ name: bucket }],
});

server.run().then(
  ({ port }) => process.stdout.write(JSON.stringify({ port }) + '\n'),
  (err) => {
    process.stderr.write(`s3_server.js: ${err.message}\n`);
    process.exit(1);
  },
);

process.stdin.on('end', () => {
  server.close().finally(() => process.exit(0));
});
process.stdin.resume();
