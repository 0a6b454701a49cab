// Presigns object links with the aws4 package, an independent implementation
// of AWS Signature Version 4, so that the objectlink tests can compare their
// URLs byte for byte with another signer's.
//
// Usage: node aws4_presign.js CASES
//   CASES is a JSON array of objects with the members method, scheme, host,
//   bucket, key, accessKey, secretKey, region ("" for the signer's default),
//   epochSeconds and seconds. The script prints a JSON array of the URLs, one
//   per case, in order.
// Exit status: 0 on success; 2 for bad usage; 3 when aws4 is not installed.
'use strict';

let aws4;
try {
  aws4 = require('aws4');
} catch (err) {
  process.stderr.write(
    'aws4 is not installed beside this script (' + err.message + '); run: ' +
    'npm ci --prefix ' + __dirname + '\n');
  process.exit(3);
}

if (process.argv.length !== 3) {
  process.stderr.write('usage: node aws4_presign.js CASES-AS-JSON\n');
  process.exit(2);
}

// RFC 3986 percent-encoding of one path segment: encodeURIComponent leaves
// ! ' ( ) * alone, which S3's canonical form encodes.
function encodeSegment(segment) {
  return encodeURIComponent(segment).replace(/[!'()*]/g,
    (c) => '%' + c.charCodeAt(0).toString(16).toUpperCase());
}

function amzDate(epochSeconds) {
  return new Date(epochSeconds * 1000).toISOString().replace(/[:-]|\.\d{3}/g, '');
}

function presign(c) {
  const path = '/' + encodeSegment(c.bucket) + '/' +
    c.key.split('/').map(encodeSegment).join('/');
  // The parameters are seeded in sorted order so that aws4, which fills
  // them in place and appends the signature, writes them in that order.
  const query = 'X-Amz-Algorithm=&X-Amz-Credential=' +
    '&X-Amz-Date=' + amzDate(c.epochSeconds) +
    '&X-Amz-Expires=' + c.seconds + '&X-Amz-SignedHeaders=';
  const request = {
    service: 's3',
    region: c.region === '' ? undefined : c.region,
    method: c.method,
    host: c.host,
    headers: { Host: c.host },
    path: path + '?' + query,
    signQuery: true,
  };
  aws4.sign(request, { accessKeyId: c.accessKey, secretAccessKey: c.secretKey });
  return c.scheme + '://' + c.host + request.path;
}

let cases;
try {
  cases = JSON.parse(process.argv[2]);
} catch (err) {
  process.stderr.write('the cases are not JSON: ' + err.message + '\n');
  process.exit(2);
}
process.stdout.write(JSON.stringify(cases.map(presign)) + '\n');
