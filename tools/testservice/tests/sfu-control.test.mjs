// The control interface answers in order, reports errors as text and leaves with stdin.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import dgram from 'node:dgram';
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

test('a blackholed relay drops both ways for a while, then times the first RTP each way', async () => {
  const { UdpRelay } = await import('../sfu.mjs');
  const bind = async () => {
    const socket = dgram.createSocket('udp4');
    await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
    return socket;
  };
  // The far side echoes every packet, as a transport answers its client.
  const echo = await bind();
  echo.on('message', (message, from) => echo.send(message, from.port, from.address));
  const relay = await UdpRelay.start({ ip: '127.0.0.1', port: echo.address().port });
  const client = await bind();
  const received = [];
  const arrivals = new Map(); // sequence number -> resolve
  const arrived = (seq) => new Promise((resolve) => arrivals.set(seq, resolve));
  client.on('message', (message) => {
    received.push(message[2]);
    arrivals.get(message[2])?.();
  });
  const rtp = (seq) => Buffer.from([0x80, 111, seq, 0, 0, 0, 0, 0, 0, 0, 0, 1]);
  const send = (seq) => client.send(rtp(seq), relay.port, '127.0.0.1');

  const first = arrived(1);
  send(1);
  await first;
  const cut = relay.blackhole(300);
  send(2); // dropped on the way in
  await new Promise((resolve) => setTimeout(resolve, 100));
  const third = arrived(3);
  const sender = setInterval(() => send(3), 20);
  const answer = await cut;
  await third;
  clearInterval(sender);
  assert.ok(answer.fromClientMs >= 0 && answer.fromClientMs < 200, JSON.stringify(answer));
  assert.ok(answer.toClientMs >= answer.fromClientMs, JSON.stringify(answer));
  assert.equal(received[0], 1);
  assert.ok(!received.includes(2));
  assert.ok(received.includes(3));
  relay.close();
  client.close();
  echo.close();
});

// The delay line holds every packet at least its fixed delay and at most that plus the jitter;
// in order, none overtakes another; reordered, some do.
for (const reorder of [false, true]) {
  test(`a delay line holds each packet 20 to 60 ms, ${reorder ? 'reordered' : 'in order'}`, async () => {
    const { DelayLine } = await import('../sfu.mjs');
    const line = new DelayLine();
    line.set({ baseMs: 20, jitterMs: 40, reorder });
    const out = [];
    const held = [];
    const count = 200;
    await new Promise((resolve) => {
      let sent = 0;
      const sender = setInterval(() => {
        for (let i = 0; i < 4 && sent < count; ++i, ++sent) {
          const seq = sent;
          const at = performance.now();
          line.pass(() => {
            out.push(seq);
            held.push(performance.now() - at);
            if (out.length === count) resolve();
          });
        }
        if (sent === count) clearInterval(sender);
      }, 2);
    });
    assert.ok(Math.min(...held) >= 19, `shortest hold ${Math.min(...held)} ms`);
    const overtaken = out.filter((seq, i) => i > 0 && seq < out[i - 1]).length;
    if (reorder) {
      assert.ok(overtaken > 0, 'no packet overtook another');
    } else {
      assert.equal(overtaken, 0);
      assert.ok(held.some((ms) => ms >= 50), `longest hold ${Math.max(...held)} ms`);
    }
  });
}

// A lateness watch tells the delay a link was set to make from the delay the machine added: 48 kHz
// packets every 20 ms, held 10 to 30 ms by a link of 10 ms plus up to 20, some of them late by
// more than that on the way to the relay (a sender or SFU that waited for a CPU) or in it. At
// risk are those overtaken and later than every packet before them, or than the ceiling.
// The worst is how long the machine held a packet beyond the link, and when that packet left.
for (const { label, first, upstreamLate = {}, leaveAt = {}, ceilingMs = 300, late, atRisk, worst, worstAt = null } of [
  { label: 'a link within its setting', first: 1000, late: 0, atRisk: 0, worst: 0 },
  { label: 'numbers wrapping around', first: 2 ** 32 - 3, late: 0, atRisk: 0, worst: 0 },
  { label: 'one packet late to the relay', first: 1000, upstreamLate: { 10: 150 }, late: 1, atRisk: 1, worst: 140, worstAt: 1370 },
  { label: 'the last packet late', first: 2 ** 32 - 3, upstreamLate: { 19: 150 }, late: 1, atRisk: 0, worst: 140, worstAt: 1550 },
  { label: 'a stalled relay', first: 2 ** 32 - 3, leaveAt: { 5: 300, 6: 300, 7: 300, 8: 300 }, late: 4, atRisk: 1, worst: 170, worstAt: 1300 },
  { label: 'a stall beyond the ceiling', first: 1000, leaveAt: { 5: 300, 6: 300, 7: 300, 8: 300 }, ceilingMs: 100, late: 4, atRisk: 4, worst: 170, worstAt: 1300 },
  { label: 'a shorter stall after a longer one', first: 1000, upstreamLate: { 4: 120, 15: 90 }, late: 2, atRisk: 1, worst: 110, worstAt: 1220 },
  { label: 'a longer stall after a shorter one', first: 1000, upstreamLate: { 4: 60, 15: 120 }, late: 2, atRisk: 2, worst: 100, worstAt: 1430 },
]) {
  test(`a lateness watch counts what the link did not make: ${label}`, async () => {
    const { LatenessWatch, monotonicOffsetMs } = await import('../sfu.mjs');
    const watch = new LatenessWatch({ ssrc: 7, clockRate: 48000 });
    for (let i = 0; i < 20; ++i) {
      const rtp = Buffer.alloc(12);
      rtp[0] = 0x80;
      rtp.writeUInt16BE((first + i) % 2 ** 16, 2);
      rtp.writeUInt32BE((first + i * 960) % 2 ** 32, 4);
      rtp.writeUInt32BE(7, 8);
      const receivedAt = 1000 + i * 20 + (upstreamLate[i] ?? 0);
      watch.record(rtp, receivedAt, leaveAt[i] !== undefined ? 1000 + leaveAt[i] : receivedAt + 10 + (i % 3) * 10);
    }
    const report = watch.report({ baseMs: 10, jitterMs: 20, marginMs: 15, ceilingMs });
    assert.equal(report.packets, 20);
    assert.equal(report.late, late, JSON.stringify(report));
    assert.equal(report.atRisk, atRisk, JSON.stringify(report));
    assert.equal(report.frameMs, 20, JSON.stringify(report));
    assert.equal(report.worstBeyondMs, worst, JSON.stringify(report));
    // On the monotonic clock: performance.now()'s origin is the process's start.
    const offset = monotonicOffsetMs();
    if (worstAt === null) assert.equal(report.worstAtMs, null);
    else assert.ok(Math.abs(report.worstAtMs - offset - worstAt) < 2, JSON.stringify(report));
  });
}

// A relay closed with packets still held by its delay sent them on its closed sockets when
// their time came, and the exception ended the whole service.
test('a relay closed while it holds delayed packets drops them', async () => {
  const { UdpRelay } = await import('../sfu.mjs');
  const far = dgram.createSocket('udp4');
  await new Promise((resolve) => far.bind(0, '127.0.0.1', resolve));
  const relay = await UdpRelay.start({ ip: '127.0.0.1', port: far.address().port });
  relay.upDelay.set({ baseMs: 30, jitterMs: 0, reorder: false });
  const client = dgram.createSocket('udp4');
  const rtp = Buffer.from([0x80, 111, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1]);
  // Sent, and in the relay's hands once the relay saw it: close while it waits.
  await new Promise((resolve) => client.send(rtp, relay.port, '127.0.0.1', resolve));
  await new Promise((resolve) => setTimeout(resolve, 10));
  relay.close();
  await new Promise((resolve) => setTimeout(resolve, 60));
  client.close();
  far.close();
});

// A consumer's state asked for just after its producer closed failed ("Channel request handler
// ... not found") while the worker's notice of the consumer's end was still on its way.
test('a consumer whose producer just closed reads as gone, not as an error', async () => {
  const control = startControl();
  assert.deepEqual(await control.next(), { ready: true });
  const router = (await control.call('createRouter')).result;
  const send = (await control.call('createWebRtcTransport')).result;
  const recv = (await control.call('createWebRtcTransport')).result;
  const rtpParameters = {
    codecs: [{ mimeType: 'audio/opus', payloadType: 111, clockRate: 48000, channels: 2 }],
    encodings: [{ ssrc: 1111 }],
  };
  for (let round = 0; round < 5; ++round) {
    const producer = (await control.call('produce', { transportId: send.id, kind: 'audio', rtpParameters })).result;
    const consumer = (await control.call('consume', {
      transportId: recv.id, producerId: producer.id, rtpCapabilities: router.rtpCapabilities,
    })).result;
    assert.equal((await control.call('consumerState', { consumerId: consumer.id })).result.exists, true);
    const closed = control.call('closeProducer', { producerId: producer.id });
    const state = control.call('consumerState', { consumerId: consumer.id });
    assert.deepEqual((await closed).result, {});
    const answer = await state;
    assert.deepEqual(answer.result, { exists: false }, `round ${round}: ${answer.error}`);
  }
  const exited = new Promise((resolve) => control.child.on('exit', resolve));
  control.child.stdin.end();
  assert.equal(await exited, 0);
});

test('a consumer made without transport-wide feedback is offered REMB in its place', async () => {
  const control = startControl();
  assert.deepEqual(await control.next(), { ready: true });
  const router = (await control.call('createRouter')).result;
  const send = (await control.call('createWebRtcTransport')).result;
  const recv = (await control.call('createWebRtcTransport')).result;
  const producer = (await control.call('produce', {
    transportId: send.id,
    kind: 'video',
    rtpParameters: {
      codecs: [{ mimeType: 'video/VP8', payloadType: 96, clockRate: 90000 }],
      encodings: [{ ssrc: 2222 }],
    },
  })).result;
  const offered = async () => {
    const { rtpParameters } = (await control.call('consume', {
      transportId: recv.id, producerId: producer.id, rtpCapabilities: router.rtpCapabilities,
    })).result;
    return {
      extensions: rtpParameters.headerExtensions.map((e) => e.uri.split('/').at(-1)).sort(),
      feedback: rtpParameters.codecs[0].rtcpFeedback.map((f) => f.type)
        .filter((t) => t !== 'nack' && t !== 'ccm'),
    };
  };
  const transportWide = 'draft-holmer-rmcat-transport-wide-cc-extensions-01';
  const usual = await offered();
  assert.ok(usual.extensions.includes(transportWide));
  assert.deepEqual(usual.feedback, ['transport-cc']);
  assert.deepEqual((await control.call('transportWideFeedback', { on: false })).result, {});
  const remb = await offered();
  assert.ok(!remb.extensions.includes(transportWide) && remb.extensions.includes('abs-send-time'));
  assert.deepEqual(remb.feedback, ['goog-remb']);
  const exited = new Promise((resolve) => control.child.on('exit', resolve));
  control.child.stdin.end();
  assert.equal(await exited, 0);
});

test('a lossy relay drops RTP only the way and of the stream it is told', async () => {
  const { UdpRelay } = await import('../sfu.mjs');
  const bind = async () => {
    const socket = dgram.createSocket('udp4');
    await new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve));
    return socket;
  };
  // The far side echoes every packet, as a transport answers its client.
  const echo = await bind();
  let up = [];
  echo.on('message', (message, from) => {
    up.push(message.readUInt32BE(8));
    echo.send(message, from.port, from.address);
  });
  const relay = await UdpRelay.start({ ip: '127.0.0.1', port: echo.address().port });
  const client = await bind();
  let down = [];
  client.on('message', (message) => down.push(message.readUInt32BE(8)));
  const rtp = (ssrc) => {
    const packet = Buffer.from([0x80, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0]);
    packet.writeUInt32BE(ssrc, 8);
    return packet;
  };
  const cases = [
    // label, relay settings, SSRCs of 1 and 2 that reached the far side, then the client
    ['all of one stream up', { loss: 1, downLoss: 0, lossSsrc: 2 }, [1], [1]],
    ['all of one stream down', { loss: 0, downLoss: 1, lossSsrc: 2 }, [1, 2], [1]],
    ['the other stream both ways', { loss: 1, downLoss: 1, lossSsrc: 1 }, [2], [2]],
    ['nothing', { loss: 0, downLoss: 0, lossSsrc: null }, [1, 2], [1, 2]],
  ];
  for (const [label, settings, wantUp, wantDown] of cases) {
    Object.assign(relay, settings);
    up = [];
    down = [];
    // Stream 3 is never dropped: once it is back, the round's packets have all been handled.
    const back = new Promise((resolve) => {
      const check = (message) => {
        if (message.readUInt32BE(8) !== 3) return;
        client.off('message', check);
        resolve();
      };
      client.on('message', check);
    });
    for (const ssrc of [1, 2, 3]) client.send(rtp(ssrc), relay.port, '127.0.0.1');
    await back;
    const without3 = (list) => list.filter((s) => s !== 3).sort();
    assert.deepEqual(without3(up), wantUp, label);
    assert.deepEqual(without3(down), wantDown, label);
  }
  relay.close();
  client.close();
  echo.close();
});

// A relay whose service waited for a CPU dropped what came meanwhile beyond about 90 packets
// of video, though the test had asked for no loss. Here its thread is held while another
// sends it a burst.
test('a relay held up for a while passes on every packet that came meanwhile', async () => {
  const { UdpRelay } = await import('../sfu.mjs');
  const { Worker } = await import('node:worker_threads');
  const far = dgram.createSocket({ type: 'udp4', recvBufferSize: UdpRelay.recvBufferBytes });
  await new Promise((resolve) => far.bind(0, '127.0.0.1', resolve));
  let arrived = 0;
  far.on('message', () => ++arrived);
  const relay = await UdpRelay.start({ ip: '127.0.0.1', port: far.address().port });
  // 150 packets of 1200 bytes: the default buffer held 92, and the relay's ask, capped at
  // net.core.rmem_max and doubled, holds about 180 even where that is the kernel's default.
  const count = 150;
  const done = new Int32Array(new SharedArrayBuffer(4));
  const sender = new Worker(
    `const dgram = require('node:dgram');
     const { workerData } = require('node:worker_threads');
     const socket = dgram.createSocket('udp4');
     const packet = Buffer.alloc(1200);
     packet[0] = 0x80;
     packet[1] = 96;
     let left = workerData.count;
     const next = () => {
       if (left-- > 0) return socket.send(packet, workerData.port, '127.0.0.1', next);
       socket.close();
       Atomics.store(workerData.done, 0, 1);
     };
     next();`,
    { eval: true, workerData: { count, port: relay.port, done } });
  await new Promise((resolve) => sender.once('online', resolve));
  const limit = Date.now() + 5000;
  while (Atomics.load(done, 0) === 0 && Date.now() < limit);
  await new Promise((resolve) => sender.once('exit', resolve));
  const deadline = Date.now() + 2000;
  while (arrived < count && Date.now() < deadline) {
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
  assert.equal(arrived, count);
  relay.close();
  far.close();
});
