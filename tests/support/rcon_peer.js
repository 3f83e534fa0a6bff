// Runs the npm rcon clients against a port for the end-to-end tests.
//   node rcon_peer.js <client> <port> <password> <command>...
// client: "rcon-udp" (rcon, Half-Life challenge rcon), "rcon-tcp" (rcon,
// Source) or "srcds" (rcon-srcds). Every command's reply is printed as
// "REPLY <json>", in order, over one connection (a new client per command
// for rcon-udp: a challenge serves one command). "--repeat" before the
// commands sends the first one again and again until the connection fails.
// Failures print "ERROR <message>" and exit 1; a reply that does not come
// within 3 s prints "TIMEOUT" and exits 2.
'use strict';
const path = require('path');
const modules = process.env.KORVEX_NODE_MODULES || path.join(__dirname, '..', '..', 'node_modules');
const Rcon = require(path.join(modules, 'rcon'));
const Srcds = require(path.join(modules, 'rcon-srcds')).default;

const [client, portText, password, ...rest] = process.argv.slice(2);
const repeat = rest[0] === '--repeat';
const commands = repeat ? rest.slice(1) : rest;
const port = Number(portText);
const kWaitMs = 3000;

function fail(message) {
  console.log('ERROR ' + message);
  process.exit(1);
}

function withTimeout(promise) {
  let timer;
  const timeout = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error('timeout')), kWaitMs); });
  return Promise.race([promise, timeout]).finally(() => clearTimeout(timer));
}

// One connection of the rcon package; `send` answers the next response.
function openRcon(tcp) {
  return new Promise((resolve, reject) => {
    const conn = new Rcon('127.0.0.1', port, password, { tcp, challenge: !tcp });
    let waiting = null;
    conn.on('auth', () => resolve({
      send(command) {
        return new Promise((res, rej) => { waiting = { res, rej }; conn.send(command); });
      },
      close() { conn.disconnect(); },
    }));
    conn.on('response', (text) => { if (waiting) { const w = waiting; waiting = null; w.res(text); } });
    conn.on('error', (e) => { if (waiting) waiting.rej(e); else reject(e); });
    conn.on('end', () => { if (waiting) waiting.rej(new Error('connection ended')); else reject(new Error('connection ended')); });
    conn.connect();
  });
}

async function main() {
  let one = null;
  let srcds = null;
  const send = async (command) => {
    if (client === 'srcds') {
      if (!srcds) {
        srcds = new Srcds({ host: '127.0.0.1', port, timeout: kWaitMs });
        await withTimeout(srcds.authenticate(password));
      }
      return withTimeout(srcds.execute(command));
    }
    if (client === 'rcon-udp') {
      const conn = await withTimeout(openRcon(false));
      try { return await withTimeout(conn.send(command)); } finally { conn.close(); }
    }
    if (!one) one = await withTimeout(openRcon(true));
    return withTimeout(one.send(command));
  };
  try {
    if (repeat) {
      for (let n = 1; ; ++n) {
        await send(commands[0]);
        if (n === 1) console.log('SENDING');
      }
    }
    for (const command of commands) console.log('REPLY ' + JSON.stringify(await send(command)));
  } catch (e) {
    if (e.message === 'timeout') { console.log('TIMEOUT'); process.exit(2); }
    fail(e.message || String(e));
  }
  if (one) one.close();
  if (srcds) srcds.disconnect();
  process.exit(0);
}

main();
