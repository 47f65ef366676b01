// The room service answers a lookup, a signalling join with SFU requests, relays presence
// and tracks between two participants, and obeys its control methods.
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

function get(pathname) {
  return new Promise((resolve, reject) => {
    https
      .get(`${service.origin}${pathname}`, { ca }, (res) => {
        let body = '';
        res.on('data', (d) => (body += d));
        res.on('end', () => resolve({ status: res.statusCode, body: JSON.parse(body) }));
      })
      .on('error', reject);
  });
}

// A client that queues what it receives and hands it out in order, each wait bounded.
async function connect(uri) {
  const ws = new WebSocket(uri, { ca });
  const inbox = [];
  const waiters = [];
  ws.on('message', (data) => {
    const message = JSON.parse(data.toString());
    const waiter = waiters.findIndex((w) => w.match(message));
    if (waiter >= 0) waiters.splice(waiter, 1)[0].resolve(message);
    else inbox.push(message);
  });
  await new Promise((resolve, reject) => ws.once('open', resolve).once('error', reject));
  const next = (match = () => true) => {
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
    return (await next((m) => m.msgData?._kTs === key)).msgData;
  };
  return { ws, next, request, send: (m) => ws.send(JSON.stringify(m)) };
}

async function join(room, from) {
  const lookup = await get(`/rooms/check/localhost/${room}`);
  assert.equal(lookup.status, 200);
  const client = await connect(lookup.body.worker.wssUri);
  client.send({ msgStr: 'join-for-sig', from, mtgStr: `localhost/${room}`, msgData: { sigAuthz: lookup.body.sigAuthz, presence: { id: from, name: from } } });
  const ack = await client.next((m) => m.msgStr === 'sig-ack');
  return { client, ack, lookup: lookup.body };
}

test('lookup and ICE configuration name a worker on loopback', async () => {
  const { status, body } = await get('/rooms/check/localhost/r1');
  assert.equal(status, 200);
  assert.equal(body.roomName, 'r1');
  assert.match(body.worker.wssUri, /^wss:\/\/localhost:\d+\/sig\/localhost\/r1/);
  assert.deepEqual((await get('/rooms/ice/localhost/r1')).body, { iceConfig: { iceServers: [] } });
  assert.equal((await get('/nothing')).status, 404);
});

test('a join is acknowledged, SFU requests are answered with their key, presence and tracks are relayed', async () => {
  const a = await join('r2', '11111111-1111-4111-8111-111111111111');
  assert.equal(a.ack.fullParticipantsCount, 1);
  assert.match(a.ack.mtgSession.id, /^[0-9a-f-]{36}$/);
  const caps = await a.client.request('join-as-new-peer', { sigAuthz: a.lookup.sigAuthz, h264Profile: '42e01f' });
  assert.ok(caps.routerRtpCapabilities.codecs.length > 0);
  const send = await a.client.request('create-transport', { direction: 'send' });
  assert.ok(send.transportOptions.id);
  assert.deepEqual(await a.client.request('no-such-request'), { error: 'unsupported request "no-such-request"', _kTs: '1000.2' });

  const b = await join('r2', '22222222-2222-4222-8222-222222222222');
  assert.equal(b.ack.fullParticipantsCount, 2);
  assert.equal(b.ack.presences.length, 2);
  const joined = await a.client.next((m) => m.msgStr === 'sig-presence');
  assert.equal(joined.from, '22222222-2222-4222-8222-222222222222');

  const rtpParameters = {
    codecs: [{ mimeType: 'audio/opus', payloadType: 111, clockRate: 48000, channels: 2 }],
    encodings: [{ ssrc: 1111 }],
  };
  const produced = await a.client.request('send-track', { transportId: send.transportOptions.id, kind: 'audio', rtpParameters, paused: false, appData: { mediaTag: 'cam-audio' } });
  assert.ok(produced.producerInfo.id);
  const tracks = await b.client.next((m) => m.msgData?.tracks);
  assert.deepEqual(tracks.msgData.tracks, [['11111111-1111-4111-8111-111111111111', 'cam-audio']]);

  await b.client.request('create-transport', { direction: 'recv' });
  const consumed = await b.client.request('recv-track', { mediaTag: 'cam-audio', mediaPeerId: '11111111-1111-4111-8111-111111111111', rtpCapabilities: caps.routerRtpCapabilities, spatialLayer: null });
  assert.equal(consumed.consumerParameters.kind, 'audio');
  assert.deepEqual(await b.client.request('resume-consumer', { consumerId: consumed.consumerParameters.id }), { _kTs: '1000.2' });

  b.client.send({ msgStr: 'sig-presence', msgData: 'sig-disconnect' });
  const left = await a.client.next((m) => m.msgStr === 'sig-presence' && m.leftReason);
  assert.equal(left.from, '22222222-2222-4222-8222-222222222222');
  a.client.ws.close();
  b.client.ws.close();
});

test('control: inject, delay, lookup failures, moves and drops', async () => {
  const a = await join('r3', '33333333-3333-4333-8333-333333333333');
  await service.control.inject({ room: 'localhost/r3', message: { msgStr: 'room-deleted' } });
  assert.deepEqual(await a.client.next((m) => m.msgStr === 'room-deleted'), { msgStr: 'room-deleted' });

  await service.control.delay({ msgStr: 'join-as-new-peer', ms: 200, count: 1 });
  const started = Date.now();
  await a.client.request('join-as-new-peer', {});
  assert.ok(Date.now() - started >= 150);

  await service.control.lookup({ fail: 1 });
  assert.equal((await get('/rooms/check/localhost/r3')).status, 503);
  assert.equal((await get('/rooms/check/localhost/r3')).status, 200);

  await service.control.move({ room: 'localhost/r3', form: 'shutdown' });
  const move = await a.client.next((m) => m.msgData?.moveMeeting);
  const worker = await get(`/_ks_/x-swsl/${move.msgData.moveMeeting}`);
  assert.equal(worker.body.best.workerId, 'local-2');

  const closed = new Promise((resolve) => a.client.ws.once('close', resolve));
  assert.deepEqual(await service.control.drop({ room: 'localhost/r3' }), { count: 1 });
  await closed;
  const frames = await service.control.frames({ room: 'localhost/r3' });
  assert.equal(frames[0].message.msgStr, 'join-for-sig');
});

test('a produced camera video hears the send settings that switch its adaptive layers on', async () => {
  const a = await join('r-send-settings', '33333333-3333-4333-8333-333333333333');
  await a.client.request('join-as-new-peer', { sigAuthz: a.lookup.sigAuthz });
  const send = await a.client.request('create-transport', { direction: 'send' });
  const video = (ssrc) => ({
    codecs: [{ mimeType: 'video/VP8', payloadType: 96, clockRate: 90000 }],
    encodings: [{ ssrc }],
  });
  const produce = (mediaTag, ssrc) => a.client.request('send-track', { transportId: send.transportOptions.id, kind: 'video', rtpParameters: video(ssrc), paused: false, appData: { mediaTag } });
  // Only the camera's video: a screen share hears nothing.
  await produce('screen-video', 2001);
  await produce('cam-video', 2002);
  const pushed = await a.client.next((m) => m.msgData?.sendSettings);
  assert.deepEqual(pushed.msgData, { sendSettings: { tracks: { 'cam-video': { enableAdaptiveLayer: true } } } });
  // A test may change what is pushed, or stop it.
  await service.control.sendSettings({ settings: null });
  await produce('cam-video', 2003);
  await assert.rejects(a.client.next((m) => m.msgData?.sendSettings), /no message in time/);
  await service.control.sendSettings({ settings: { tracks: { 'cam-video': { enableAdaptiveLayer: true } } } });
  a.client.ws.close();
});

// Regression: every room's camera was turned into one adaptive layer, and a receiver whose
// downlink could not carry it had no layer that fit. One layer follows only its publisher's
// uplink, so a server keeps it to a room of two; a third participant brings the layers back,
// and they go again when the room is two again.
test('a camera sends one adaptive layer only while its room has two participants', async () => {
  const ids = ['44444444-4444-4444-8444-444444444441', '44444444-4444-4444-8444-444444444442', '44444444-4444-4444-8444-444444444443'];
  const a = await join('r-layers', ids[0]);
  await a.client.request('join-as-new-peer', { sigAuthz: a.lookup.sigAuthz });
  const send = await a.client.request('create-transport', { direction: 'send' });
  await a.client.request('send-track', {
    transportId: send.transportOptions.id,
    kind: 'video',
    rtpParameters: { codecs: [{ mimeType: 'video/VP8', payloadType: 96, clockRate: 90000 }], encodings: [{ ssrc: 3001 }] },
    paused: false,
    appData: { mediaTag: 'cam-video' },
  });
  const layers = async () => (await a.client.next((m) => m.msgData?.sendSettings)).msgData.sendSettings.tracks['cam-video'].enableAdaptiveLayer;
  assert.equal(await layers(), true);
  const b = await join('r-layers', ids[1]);
  const c = await join('r-layers', ids[2]);
  assert.equal(await layers(), false);
  c.client.send({ msgStr: 'sig-presence', msgData: 'sig-disconnect' });
  assert.equal(await layers(), true);
  // Nothing more while nothing changes.
  await assert.rejects(a.client.next((m) => m.msgData?.sendSettings), /no message in time/);
  for (const x of [a, b, c]) x.client.ws.close();
});
