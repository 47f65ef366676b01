#!/usr/bin/env node
// Test control interface: JSON lines over stdio.
//
// Prints {"ready":true} once the SFU runs, then answers each request line
// {"id":N,"method":"...","params":{...}} with {"id":N,"result":...} or {"id":N,"error":"..."}.
// Exits when stdin closes, so a test that dies takes the SFU with it.
import readline from 'node:readline';
import { Sfu } from './sfu.mjs';

const sfu = await Sfu.start({ logLevel: process.env.PLOXA_SFU_LOG_LEVEL ?? 'warn' });
const methods = new Set(
  Object.getOwnPropertyNames(Object.getPrototypeOf(sfu)).filter((name) => name !== 'constructor'),
);

function reply(message) {
  process.stdout.write(`${JSON.stringify(message)}\n`);
}

async function handle(line) {
  let request;
  try {
    request = JSON.parse(line);
  } catch (error) {
    reply({ id: null, error: `invalid request: ${error.message}` });
    return;
  }
  const { id, method, params } = request;
  if (!methods.has(method) || method === 'close') {
    reply({ id, error: `unknown method ${JSON.stringify(method)}` });
    return;
  }
  try {
    reply({ id, result: (await sfu[method](params ?? {})) ?? {} });
  } catch (error) {
    reply({ id, error: String(error?.message ?? error) });
  }
}

// One request at a time, in order: a test's steps depend on each other.
let pending = Promise.resolve();
const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (line.trim()) pending = pending.then(() => handle(line));
});
input.on('close', () => {
  pending = pending.then(async () => {
    await sfu.close();
    process.exit(0);
  });
});

reply({ ready: true });
