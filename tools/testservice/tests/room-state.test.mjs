// The room service answers recording, live-stream, transcription, dial-out and SIP requests,
// pushes the room-state updates that follow, obeys steered answers, and relays requests to
// other participants only from a participants admin.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import WebSocket from 'ws';
import { RoomService, tlsDir } from '../room-service.mjs';
import { Sfu } from '../sfu.mjs';

const ca = fs.readFileSync(path.join(tlsDir, 'ca.pem'));
let sfu;
let service;

before(async () => {
  sfu = await Sfu.start();
  service = await RoomService.start(sfu);
});
after(async () => {
  await service.close();
  await sfu.close();
});

function lookup(room, sessionId) {
  return new Promise((resolve, reject) => {
    https
      .get(`${service.origin}/rooms/check/localhost/${room}`, { ca, headers: { 'X-PloxaSessionId': sessionId } }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve(JSON.parse(body)));
      })
      .on('error', reject);
  });
}

// A joined participant whose messages are handed out in order, each wait bounded.
async function join(room, from) {
  const info = await lookup(room, from);
  const ws = new WebSocket(info.worker.wssUri, { ca });
  const inbox = [];
  const waiters = [];
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    const waiter = waiters.findIndex((w) => w.match(message));
    if (waiter >= 0) waiters.splice(waiter, 1)[0].resolve(message);
    else inbox.push(message);
  });
  await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
  const next = (match) => {
    const index = inbox.findIndex(match);
    if (index >= 0) return Promise.resolve(inbox.splice(index, 1)[0]);
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no message in time')), 3000);
      waiters.push({ match, resolve: (m) => (clearTimeout(timer), resolve(m)) });
    });
  };
  let counter = 0;
  const request = async (msgStr, msgData = {}) => {
    const key = `1000.${counter++}`;
    ws.send(JSON.stringify({ msgStr, msgData: { ...msgData, _sendTs: key } }));
    const { _kTs, ...answer } = (await next((m) => m.msgData?._kTs === key)).msgData;
    return answer;
  };
  // A keyed message whose answer nobody waits for.
  const send = (msgStr, msgData = {}) => ws.send(JSON.stringify({ msgStr, msgData: { ...msgData, _sendTs: `1000.${counter++}` } }));
  ws.send(JSON.stringify({ msgStr: 'join-for-sig', from, msgData: { sigAuthz: info.sigAuthz, presence: { id: from } } }));
  const ack = await next((m) => m.msgStr === 'sig-ack');
  const action = async (name) => (await next((m) => m.msgData?.action === name)).msgData;
  return { ws, next, request, send, inbox, action, ack, info };
}

const admin = { canAdmin: ['participants', 'streaming', 'transcription'] };

test('each family is answered and followed by its pushes', async () => {
  const a = '11111111-1111-4111-8111-111111111111';
  await service.control.permissions({ room: 'localhost/s1', peer: a, permissions: admin });
  const p = await join('s1', a);
  assert.deepEqual(p.info.permissions.canAdmin, admin.canAdmin);
  assert.deepEqual(p.ack.permissions.canAdmin, admin.canAdmin);
  const id = 'c3df927c-f738-4471-a2b7-066fa7e95a6b';

  const rec = await p.request('start-cloud-recording', { instanceId: id, joinToken: '' });
  assert.equal(rec.ok, true);
  assert.equal((await p.action('start-cloud-recording')).recordingId, rec.recordingId);
  assert.deepEqual(await p.request('start-cloud-recording', { instanceId: id }), { ok: true, isConflict: true });
  assert.deepEqual(await p.request('stop-cloud-recording', { instanceId: id }), { ok: true });
  assert.equal((await p.action('stop-cloud-recording')).instanceId, id);

  assert.deepEqual(await p.request('start-rtmp-streaming', { instanceId: id, rtmpUrl: ['rtmp://x/live/key'] }), { ok: true });
  assert.equal((await p.action('start-live-streaming')).startedBy, a);
  assert.equal((await p.action('live-streaming-updated')).state, 'connected');
  assert.deepEqual(await p.request('stop-rtmp-streaming', { instanceId: id }), { ok: true });
  await p.action('stop-live-streaming');

  assert.deepEqual(await p.request('start-transcription', { deepgram: true, language: 'fr' }), { ok: true });
  assert.equal((await p.action('start-transcription')).language, 'fr');
  assert.deepEqual(await p.request('stop-transcription'), { ok: true });
  assert.equal((await p.action('stop-transcription')).updatedBy, a);

  const dial = await p.request('start-dialout', { apiInitiated: true, phoneNumber: '+15550100' });
  assert.equal(dial.ok, true);
  assert.equal((await p.action('dialout-connected')).sessionId, dial.sessionId);
  assert.deepEqual(await p.request('send-dtmf', { sessionId: dial.sessionId, tones: '12' }), { ok: true });
  assert.deepEqual(await p.request('sip-call-transfer', { sessionId: dial.sessionId, toEndPoint: 'sip:x@y' }), { ok: true });
  assert.deepEqual(await p.request('stop-dialout', { sessionId: dial.sessionId }), { ok: true });
  await p.action('dialout-stopped');
  p.ws.close();
});

test('steered answers, pushes on demand and rights', async () => {
  const a = '22222222-2222-4222-8222-222222222222';
  await service.control.permissions({ room: 'localhost/s2', peer: a, permissions: admin });
  const p = await join('s2', a);
  await service.control.answerNext({ msgStr: 'start-transcription', answer: { ok: false, error: 'no credits' } });
  assert.deepEqual(await p.request('start-transcription', {}), { ok: false, error: 'no credits' });
  assert.deepEqual(await p.request('start-transcription', {}), { ok: true });
  // The SFU's requests can be steered too (a count of 0 steers nothing).
  assert.deepEqual(await service.control.answerNext({ msgStr: 'join-as-new-peer', answer: {}, count: 0 }), {});

  await service.control.inject({ room: 'localhost/s2', message: { msgData: { action: 'dialin-ready', sipEndpoint: 'sip:room@x' } } });
  assert.equal((await p.action('dialin-ready')).sipEndpoint, 'sip:room@x');

  // Without the right: refused.
  const b = await join('s2', '33333333-3333-4333-8333-333333333333');
  assert.equal(b.info.permissions.canAdmin, false);
  assert.deepEqual(await b.request('start-dialout', { phoneNumber: '+1' }), { ok: false, error: 'not allowed' });
  assert.deepEqual(await b.request('stop-rtmp-streaming', { instanceId: 'x' }), { ok: false, error: 'not allowed' });
  p.ws.close();
  b.ws.close();
});

test('requests to another participant are relayed from a participants admin only', async () => {
  const a = '44444444-4444-4444-8444-444444444444';
  const b = '55555555-5555-4555-8555-555555555555';
  const c = '66666666-6666-4666-8666-666666666666';
  await service.control.permissions({ room: 'localhost/s3', peer: a, permissions: { canAdmin: ['participants'] } });
  const pa = await join('s3', a);
  const pb = await join('s3', b);
  const pc = await join('s3', c);
  assert.deepEqual(await pc.request('sig-msg', { tag: 'mute-audio-please', envelopeTo: b, fields: {} }), { error: 'not allowed' });
  // Relayed, not answered: once a's next request is answered, its relayed one went out.
  pa.send('sig-msg', { tag: 'mute-audio-please', envelopeTo: b, fields: {} });
  assert.deepEqual(await pa.request('no-such-request'), { error: 'unsupported request "no-such-request"' });
  assert.equal(pa.inbox.some((m) => m.msgData?._kTs !== undefined), false);
  const relayed = await pb.next((m) => m.msgStr === 'sig-msg');
  assert.deepEqual(relayed, { msgStr: 'sig-msg', tag: 'mute-audio-please', from: a });
  // An app message needs no right and reaches everyone else, its fields as the data; a
  // message to one participant reaches only that one.
  pb.send('sig-msg', { tag: 'x-egassem', envelopeTo: c, fields: 'only c' });
  pc.send('sig-msg', { tag: 'x-egassem', envelopeTo: '*', fields: { hi: 1 } });
  assert.deepEqual(await pb.next((m) => m.msgStr === 'sig-msg'), { msgStr: 'sig-msg', tag: 'x-egassem', from: c, msgData: { hi: 1 } });
  assert.deepEqual((await pa.next((m) => m.msgStr === 'sig-msg')).msgData, { hi: 1 });
  assert.deepEqual(await pc.next((m) => m.msgStr === 'sig-msg'), { msgStr: 'sig-msg', tag: 'x-egassem', from: b, msgData: 'only c' });
  assert.equal(pa.inbox.some((m) => m.msgStr === 'sig-msg'), false);
  assert.equal(pb.inbox.some((m) => m.msgStr === 'sig-msg'), false);
  for (const p of [pa, pb, pc]) p.ws.close();
});

test('permission updates are applied from a participants admin only', async () => {
  const a = '77777777-7777-4777-8777-777777777777';
  const b = '88888888-8888-4888-8888-888888888888';
  await service.control.permissions({ room: 'localhost/s4', peer: a, permissions: { canAdmin: ['participants'] } });
  const pa = await join('s4', a);
  const pb = await join('s4', b);
  // Ignored: b has no right, not even over itself.
  pb.ws.send(JSON.stringify({ msgStr: 'sig-update-permissions', msgData: { [b]: { canSend: false, canAdmin: true } } }));
  pa.ws.send(JSON.stringify({ msgStr: 'sig-update-permissions', msgData: { [b]: { canSend: ['audio'] } } }));
  // Both hear b's presence with the merged permissions, b included.
  for (const p of [pa, pb]) {
    const presence = await p.next((m) => m.msgStr === 'sig-presence' && m.from === b && m.msgData.permissions.canSend !== true);
    assert.deepEqual(presence.msgData.permissions, { hasPresence: true, canSend: ['audio'], canReceive: { base: true }, canAdmin: false });
  }
  // Kept for the next acknowledgement too.
  pb.ws.send(JSON.stringify({ msgStr: 'sig-ack', msgData: {} }));
  assert.deepEqual((await pb.next((m) => m.msgStr === 'sig-ack')).permissions.canSend, ['audio']);
  for (const p of [pa, pb]) p.ws.close();
});
