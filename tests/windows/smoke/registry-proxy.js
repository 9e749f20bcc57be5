'use strict';
// The company registry that a build names (KV_REGISTRY_URL, compiled in), as
// the test registry on loopback: an HTTP proxy for npm's `https-proxy` and
// `proxy` settings. A tunnel (CONNECT) to the company host is answered with
// TLS under a certificate made for that host, which npm trusts through its
// `cafile`; a plain request for it is taken as is. Either way each request is
// passed to the test registry with its path kept. Anything else is refused,
// so nothing leaves the machine.
//   node registry-proxy.js COMPANY_URL TEST_REGISTRY_URL KEY CERT READY_FILE OWNER_PID
// READY_FILE gets the proxy's port once it listens; the proxy exits when
// OWNER_PID is gone. One line per request on standard error.

const fs = require('fs');
const http = require('http');
const https = require('https');

const [companyArg, registryArg, keyFile, certFile, readyFile, ownerArg] = process.argv.slice(2);
if (!readyFile) {
  console.error('usage: node registry-proxy.js COMPANY_URL TEST_REGISTRY_URL KEY CERT READY_FILE OWNER_PID');
  process.exit(2);
}
const company = new URL(companyArg);
const registry = new URL(registryArg);
const companyPort = Number(company.port || (company.protocol === 'https:' ? 443 : 80));
const ownerPid = Number(ownerArg || 0);

function log(msg) {
  console.error(`[registry-proxy] ${new Date().toISOString()} ${msg}`);
}

const agent = new http.Agent({ keepAlive: true });
function pass(req, res, path) {
  const headers = { ...req.headers, host: registry.host };
  delete headers['proxy-connection'];
  const upstream = http.request(
    { host: registry.hostname, port: registry.port, method: req.method, path, headers, agent },
    (up) => {
      log(`${req.method} ${path} -> ${up.statusCode}`);
      res.writeHead(up.statusCode, up.statusMessage, up.headers);
      up.pipe(res);
    },
  );
  upstream.on('error', (err) => {
    log(`${req.method} ${path}: ${err.message}`);
    if (!res.headersSent) res.writeHead(502, { 'content-type': 'text/plain' });
    res.end('registry proxy: ' + err.message + '\n');
  });
  req.pipe(upstream);
}

// Requests that arrive through a tunnel carry only their path.
const tls = https.createServer(
  { key: fs.readFileSync(keyFile), cert: fs.readFileSync(certFile) },
  (req, res) => pass(req, res, req.url),
);
tls.on('tlsClientError', (err) => log(`TLS: ${err.message}`));

const proxy = http.createServer((req, res) => {
  let target;
  try {
    target = new URL(req.url);
  } catch {
    target = null;
  }
  if (!target || target.hostname !== company.hostname || Number(target.port || 80) !== companyPort) {
    log(`refused ${req.method} ${req.url}`);
    res.writeHead(403, { 'content-type': 'text/plain' });
    res.end('registry proxy: only ' + company.host + '\n');
    return;
  }
  pass(req, res, target.pathname + target.search);
});
proxy.on('connect', (req, socket, head) => {
  if (req.url !== `${company.hostname}:${companyPort}` || company.protocol !== 'https:') {
    log(`refused CONNECT ${req.url}`);
    socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
    return;
  }
  log(`CONNECT ${req.url}`);
  socket.write('HTTP/1.1 200 Connection Established\r\n\r\n');
  if (head && head.length) socket.unshift(head);
  tls.emit('connection', socket);
});

proxy.listen(0, '127.0.0.1', () => {
  const { port } = proxy.address();
  fs.writeFileSync(readyFile + '.tmp', `${port}\n`);
  fs.renameSync(readyFile + '.tmp', readyFile);
  log(`listening on 127.0.0.1:${port} for ${company.host}, passing to ${registry.host}`);
});

if (ownerPid > 0) {
  setInterval(() => {
    try {
      process.kill(ownerPid, 0);
    } catch (err) {
      if (err.code === 'ESRCH') process.exit(0);
    }
  }, 500);
}
for (const sig of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(sig, () => process.exit(0));
