#!/usr/bin/env node
// The local room service with its SFU, on loopback.
//
//   node service.mjs [--port N] [--room NAME]   runs until interrupted; prints the shell lines
//                                               (exports) that point a client at it
//   node service.mjs --control                  for tests: JSON lines over stdio
//
// Control mode prints {"ready":true,"info":{...}} once listening, then answers each request
// line {"id":N,"method":"...","params":{...}} with {"id":N,"result":...} or
// {"id":N,"error":"..."}. Methods: the room service's control methods (room-service.mjs) and
// the SFU's own (sfu.mjs). It exits when stdin closes, so a test that dies takes it along.
import readline from 'node:readline';
import { parseArgs } from 'node:util';
import { RoomService } from './room-service.mjs';
import { Sfu } from './sfu.mjs';

const { values: args } = parseArgs({
  options: {
    control: { type: 'boolean', default: false },
    port: { type: 'string', default: '0' },
    room: { type: 'string', default: 'hello' },
  },
});

const sfu = await Sfu.start({ logLevel: process.env.PLOXA_SFU_LOG_LEVEL ?? 'warn' });
const service = await RoomService.start(sfu, { port: Number(args.port) });

async function shutdown() {
  await service.close();
  await sfu.close();
  process.exit(0);
}

if (!args.control) {
  const info = await service.control.info({ room: args.room });
  // Shell lines to paste as they are: the certificate to trust, the service as the gateway and
  // a loopback STUN server, so that a client asks nothing of any host but this one.
  const quote = (text) => `'${text.replaceAll("'", "'\\''")}'`;
  console.log(`ploxa local room service on ${info.origin} (127.0.0.1 only), until Ctrl-C`);
  console.log('To join it from another shell, run there:');
  console.log(`export SSL_CERT_FILE=${quote(info.caFile)}`);
  console.log(`export PLOXA_GATEWAY_URL=${quote(info.origin)}`);
  console.log(`export PLOXA_DEFAULT_STUN_URL=${quote('stun:127.0.0.1:19302')}`);
  console.log(`export MEETING_URL=${quote(info.meetingUrl)}`);
  process.on('SIGINT', shutdown);
  process.on('SIGTERM', shutdown);
} else {
  const sfuMethods = new Set(
    Object.getOwnPropertyNames(Object.getPrototypeOf(sfu)).filter((n) => n !== 'constructor' && n !== 'close'),
  );
  const reply = (message) => process.stdout.write(`${JSON.stringify(message)}\n`);
  const handle = async (line) => {
    let request;
    try {
      request = JSON.parse(line);
    } catch (error) {
      reply({ id: null, error: `invalid request: ${error.message}` });
      return;
    }
    const { id, method, params } = request;
    try {
      if (Object.hasOwn(service.control, method)) {
        reply({ id, result: (await service.control[method](params ?? {})) ?? {} });
      } else if (sfuMethods.has(method)) {
        reply({ id, result: (await sfu[method](params ?? {})) ?? {} });
      } else {
        reply({ id, error: `unknown method ${JSON.stringify(method)}` });
      }
    } catch (error) {
      reply({ id, error: String(error?.message ?? error) });
    }
  };
  // One request at a time, in order: a test's steps depend on each other.
  let pending = Promise.resolve();
  const input = readline.createInterface({ input: process.stdin });
  input.on('line', (line) => {
    if (line.trim()) pending = pending.then(() => handle(line));
  });
  input.on('close', () => {
    pending = pending.then(shutdown);
  });
  reply({ ready: true, info: await service.control.info() });
}
