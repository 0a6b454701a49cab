// Golden digests of placed modules, made without the C++ writer: reads each
// case's JSON bytes the way the node key's reader does (bytes that are not
// UTF-8 become U+FFFD one by one, members found exactly or else without
// regard to ASCII case), writes the placed module's JSON form by hand
// (members in order, empty ones left out, keys of every map in byte order,
// the five escapes, numbers as ECMAScript prints them) and hashes it.
//
// Plain node, no packages. Prints one line per case:
//   name <TAB> input bytes in hex <TAB> JSON form in hex <TAB> digest
'use strict';
const crypto = require('node:crypto');

// Each invalid byte becomes one U+FFFD, as Go's decoder reads it.
function decodeUtf8(buf) {
  let out = '';
  let i = 0;
  while (i < buf.length) {
    const c = buf[i];
    if (c < 0x80) {
      out += String.fromCharCode(c);
      i += 1;
      continue;
    }
    let n = 0;
    let cp = 0;
    let min = 0;
    if (c >= 0xc2 && c <= 0xdf) [n, cp, min] = [2, c & 0x1f, 0x80];
    else if (c >= 0xe0 && c <= 0xef) [n, cp, min] = [3, c & 0x0f, 0x800];
    else if (c >= 0xf0 && c <= 0xf4) [n, cp, min] = [4, c & 0x07, 0x10000];
    let ok = n > 0 && i + n <= buf.length;
    for (let k = 1; ok && k < n; k++) {
      const b = buf[i + k];
      if ((b & 0xc0) !== 0x80) ok = false;
      else cp = (cp << 6) | (b & 0x3f);
    }
    if (ok && (cp < min || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))) ok = false;
    if (!ok) {
      out += '\ufffd';
      i += 1;
      continue;
    }
    out += String.fromCodePoint(cp);
    i += n;
  }
  return out;
}

const hex4 = (cp) => '\\u' + cp.toString(16).padStart(4, '0');

function quote(s) {
  let out = '"';
  for (const ch of s) {
    const cp = ch.codePointAt(0);
    if (ch === '"') out += '\\"';
    else if (ch === '\\') out += '\\\\';
    else if (ch === '\b') out += '\\b';
    else if (ch === '\f') out += '\\f';
    else if (ch === '\n') out += '\\n';
    else if (ch === '\r') out += '\\r';
    else if (ch === '\t') out += '\\t';
    else if ('<>&\u2028\u2029'.includes(ch) || cp < 0x20) out += hex4(cp);
    else out += ch;
  }
  return out + '"';
}

// Keys in the order of their UTF-8 bytes (JavaScript's own sort compares
// UTF-16 units, which differs above U+FFFF).
const sortedKeys = (obj) => Object.keys(obj).sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));

// ECMAScript's Number-to-String: plain from 1e-6 to below 1e21.
const number = (n) => (Number.isFinite(n) ? String(n) : 'null');

function any(v) {
  if (v === null) return 'null';
  if (typeof v === 'boolean') return v ? 'true' : 'false';
  if (typeof v === 'number') return number(v);
  if (typeof v === 'string') return quote(v);
  if (Array.isArray(v)) return '[' + v.map(any).join(',') + ']';
  return '{' + sortedKeys(v).map((k) => quote(k) + ':' + any(v[k])).join(',') + '}';
}

const foldAscii = (s) => s.replace(/[A-Z]/g, (c) => c.toLowerCase());

// A record's member: the exact name, else the last name equal to it
// without regard to ASCII case.
function member(obj, key) {
  if (obj === null || typeof obj !== 'object') return undefined;
  if (Object.prototype.hasOwnProperty.call(obj, key)) return obj[key];
  let found;
  for (const k of Object.keys(obj)) if (foldAscii(k) === key) found = obj[k];
  return found;
}

const nonEmpty = (m) => m !== null && m !== undefined && Object.keys(m).length > 0;

function placedModule(m) {
  const parts = ['"module":' + quote(member(m, 'module') ?? '')];
  const ports = member(m, 'ports');
  if (nonEmpty(ports)) {
    parts.push('"ports":{' + sortedKeys(ports).map((k) => quote(k) + ':' + String(ports[k] ?? 0)).join(',') + '}');
  }
  const bindings = member(m, 'bindings');
  if (nonEmpty(bindings)) {
    const provider = (p) => '{"node":' + quote(member(p, 'node') ?? '') + ',"module":' + quote(member(p, 'module') ?? '') + '}';
    parts.push('"bindings":{' + sortedKeys(bindings).map((k) => quote(k) + ':' + provider(bindings[k])).join(',') + '}');
  }
  const anyMap = (key) => {
    const v = member(m, key);
    if (nonEmpty(v)) parts.push(quote(key) + ':' + any(v));
  };
  const truth = (key) => {
    if (member(m, key) === true) parts.push(quote(key) + ':true');
  };
  anyMap('orvel-wide');
  truth('has-orvel-wide');
  anyMap('layer');
  truth('has-layer');
  anyMap('orvel-wide-values');
  anyMap('values');
  return '{' + parts.join(',') + '}';
}

const bytes = (...parts) =>
  Buffer.concat(parts.map((p) => (typeof p === 'string' ? Buffer.from(p, 'utf8') : Buffer.from(p))));

const cases = [
  ['module only', bytes('{"module":"web"}')],
  ['ports and bindings', bytes(String.raw`{"module":"web","ports":{"https":443,"80":8080,"B":1,"a":2,"9":9},
    "bindings":{"store":{"node":"beta","module":"minio"},"cache":{"module":"redis","node":"alpha"}}}`)],
  ['every member', bytes(String.raw`{"values":{"v":1},"orvel-wide-values":{"ov":[1,2]},"has-layer":true,
    "layer":{"l":"x"},"has-orvel-wide":true,"orvel-wide":{"o":{"b":1,"a":2}},"module":"api",
    "bindings":{"p":{"node":"n","module":"m"}},"ports":{"22":2222}}`)],
  ['nested maps', bytes(String.raw`{"module":"web","values":{"z":{"b":{"d":1,"c":[{"y":1,"x":{"q":2,"p":1}},[{"k":null,"j":false}]]},"a":true},
    "A":null,"m":[],"e":{},"_":{"Z":{"z":{"Y":1,"y":2}}}},"layer":{"deep":{"deeper":{"deepest":{"b":"b","a":"a"}}}}}`)],
  ['doubles', bytes(String.raw`{"module":"web","values":{"big":1e21,"bigger":1E21,"exp":1.5e+21,"tiny":1e-7,"tenth":0.1,
    "int":123456789012,"intf":123456789012.0,"one":1.0,"e20":1e20,"edge":0.000001,"edge2":1e-6,"below":9.99e-7,
    "u64":12345678901234567890,"nines":999999999999999999999.0,"min":5e-324,"max":1.7976931348623157e308,
    "sum":0.30000000000000004,"neg":-2.5e-8,"negbig":-1.5e300,"hundred":100,"third":0.3333333333333333,
    "i64min":-9223372036854775808,"frac":123.456e-2,"two53":9007199254740993,"half":0.5,"zero":0,"list":[1e21,1e-7,0.1]}}`)],
  ['escapes', bytes(String.raw`{"module":"web","values":{"html":"<a href=\"x\">&amp;</a>","ls":"a\u2028b\u2029c",
    "ctl":"\u0001\u001f\n\t\b\f\r\u0000","slash":"\/\\","del":"\u007f","emoji":"\ud83d\ude00","nbsp":"\u00a0",
    "<k>&":"key escapes","uni":"caf\u00e9 \u65e5\u672c"}}`)],
  ['raw separators', bytes('{"module":"web","values":{"raw":"a', [0xe2, 0x80, 0xa8], 'b', [0xe2, 0x80, 0xa9], '"}}')],
  ['invalid utf-8', bytes('{"module":"web","values":{"bad":"a', [0xff], 'b', [0xc0, 0x80], 'c', [0xe2, 0x80],
    'd', [0xed, 0xa0, 0x80], 'e', [0xf4, 0x90, 0x80, 0x80], '","k', [0xfe], '":1}}')],
  ['invalid utf-8 in ports and bindings', bytes('{"module":"web","ports":{"p', [0x80], '":1},"bindings":{"b":{"node":"n',
    [0xc3], '","module":"m"}}}')],
  ['keys in byte order', bytes(String.raw`{"module":"web","values":{"\ufffd":1,"\ud83d\ude00":2,"\u00e9":3,"z":4,"Z":5,"_":6,"":7,"\uffff":8,"\u0001":9}}`)],
  ['members in other case', bytes(String.raw`{"Module":"web","VALUES":{"a":1},"Has-Layer":true,"extra":{"ignored":1},"PORTS":{"80":1}}`)],
  ['exact member wins', bytes(String.raw`{"Values":{"x":1},"values":{"y":2},"module":"web"}`)],
  ['empty maps and false flags', bytes(String.raw`{"module":"web","ports":{},"bindings":{},"orvel-wide":{},"has-orvel-wide":false,
    "layer":null,"has-layer":null,"values":{}}`)],
  ['duplicate map keys', bytes(String.raw`{"module":"web","values":{"a":1,"a":2,"b":{"c":1,"c":[3]}}}`)],
];

for (const [name, input] of cases) {
  const form = placedModule(JSON.parse(decodeUtf8(input)));
  const formBytes = Buffer.from(form, 'utf8');
  const digest = crypto.createHash('sha256').update(formBytes).digest('hex').slice(0, 16);
  process.stdout.write([name, input.toString('hex'), formBytes.toString('hex'), digest].join('\t') + '\n');
}
