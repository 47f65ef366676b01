// The control interface answers in order, reports errors as text and leaves with stdin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import readline from 'node:readline';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const script = path.join(path.dirname(fileURLToPath(import.meta.url)), '..', 'sfu-control.mjs');

function startControl() {
  const child = spawn(process.execPath, [script], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout });
  const waiting = [];
  lines.on('line', (line) => waiting.shift()?.(JSON.parse(line)));
  const next = () => new Promise((resolve) => waiting.push(resolve));
  let id = 0;
  const call = (method, params) => {
    const answer = next();
    child.stdin.write(`${JSON.stringify({ id: ++id, method, params })}\n`);
    return answer;
  };
  return { child, next, call };
}

test('routers, transports and ICE restarts over stdio', async () => {
  const control = startControl();
  assert.deepEqual(await control.next(), { ready: true });

  const router = await control.call('createRouter');
  assert.ok(router.result.rtpCapabilities.codecs.some((c) => c.mimeType === 'video/VP8'));

  const transport = (await control.call('createWebRtcTransport')).result;
  assert.equal(transport.iceParameters.iceLite, true);
  assert.ok(transport.iceCandidates.every((c) => c.ip === '127.0.0.1'));
  assert.equal(transport.dtlsParameters.fingerprints.length > 0, true);

  const restarted = (await control.call('restartIce', { transportId: transport.id })).result;
  assert.notEqual(restarted.iceParameters.password, transport.iceParameters.password);

  const unknown = await control.call('resumeConsumer', { consumerId: 'nope' });
  assert.match(unknown.error, /unknown consumer/);
  assert.match((await control.call('close')).error, /unknown method/);

  const exited = new Promise((resolve) => control.child.on('exit', resolve));
  control.child.stdin.end();
  assert.equal(await exited, 0);
});

test('a relayed transport offers the relay, which breakIce cuts until the ICE restart', async () => {
  const control = startControl();
  assert.deepEqual(await control.next(), { ready: true });
  await control.call('createRouter');

  const direct = (await control.call('createWebRtcTransport')).result;
  const relayed = (await control.call('createWebRtcTransport', { relayed: true })).result;
  assert.equal(relayed.iceCandidates.length, 1);
  const [candidate] = relayed.iceCandidates;
  assert.equal(candidate.protocol, 'udp');
  assert.equal(candidate.ip, '127.0.0.1');
  assert.ok(direct.iceCandidates.every((c) => c.port !== candidate.port));

  assert.deepEqual((await control.call('breakIce', { transportId: relayed.id })).result, {});
  assert.match((await control.call('breakIce', { transportId: direct.id })).error,
               /unknown relayed transport/);
  assert.ok((await control.call('restartIce', { transportId: relayed.id })).result.iceParameters);
  assert.deepEqual((await control.call('closeTransport', { transportId: relayed.id })).result, {});

  const exited = new Promise((resolve) => control.child.on('exit', resolve));
  control.child.stdin.end();
  assert.equal(await exited, 0);
});
