// The SFU side of the test service: one mediasoup worker with routers, WebRTC transports,
// producers and consumers addressed by id. Everything listens on 127.0.0.1 only.
import dgram from 'node:dgram';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
// The worker binary is built by ./setup from the npm package's own sources.
process.env.MEDIASOUP_WORKER_BIN ??= path.join(here, '.worker', 'mediasoup-worker');
// A sanitized Python suite preloads the sanitizer's runtime, and every child inherits it. The
// worker is not ours to check: under ASan's allocator it stopped at every shutdown on its own
// new/delete size mismatch (onCloseShutdown), which no suppression type covers.
if (/san\.so/.test(process.env.LD_PRELOAD ?? '')) delete process.env.LD_PRELOAD;
// mediasoup writes its debug lines (DEBUG=mediasoup*) with console.info, to stdout, where the
// control programs answer their requests: they go to stderr.
console.info = console.error;
const mediasoup = await import('mediasoup');

const transportWideUri = 'http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01';

export const mediaCodecs = [
  { kind: 'audio', mimeType: 'audio/opus', clockRate: 48000, channels: 2 },
  { kind: 'video', mimeType: 'video/VP8', clockRate: 90000 },
  {
    kind: 'video',
    mimeType: 'video/H264',
    clockRate: 90000,
    parameters: {
      'packetization-mode': 1,
      'profile-level-id': '42e01f',
      'level-asymmetry-allowed': 1,
    },
  },
  // The rest of the client's video codecs, after those the tests have always used.
  ...[
    ['640c1f', 1],
    ['640c1f', 0],
    ['42e01f', 0],
  ].map(([profile, mode]) => ({
    kind: 'video',
    mimeType: 'video/H264',
    clockRate: 90000,
    parameters: {
      'packetization-mode': mode,
      'profile-level-id': profile,
      'level-asymmetry-allowed': 1,
    },
  })),
  { kind: 'video', mimeType: 'video/H265', clockRate: 90000 },
];

// Stands between the client and one transport's UDP candidate, both sides on loopback, so a
// test can break the path: `broken` drops every packet both ways (ICE and media) until the
// transport's ICE is restarted; `blackhole` drops them for a while, whatever ICE does.
// Holds each packet `baseMs` plus a uniform random share of `jitterMs` before passing it on.
// In order (`reorder` false) a packet never leaves before the one ahead of it, as on a link
// whose queue varies; with `reorder`, each leaves at its own time and may overtake others.
export class DelayLine {
  #baseMs = 0;
  #jitterMs = 0;
  #reorder = false;
  #queue = []; // { at, send }, in order of `at`
  #timer = null;

  set({ baseMs = 0, jitterMs = 0, reorder = false } = {}) {
    if (!(baseMs >= 0 && jitterMs >= 0)) throw new Error('a delay is a time of 0 ms or more');
    this.#baseMs = baseMs;
    this.#jitterMs = jitterMs;
    this.#reorder = Boolean(reorder);
  }

  get settings() {
    return { baseMs: this.#baseMs, jitterMs: this.#jitterMs, reorder: this.#reorder };
  }

  pass(send) {
    if (this.#baseMs === 0 && this.#jitterMs === 0 && this.#queue.length === 0) {
      send();
      return;
    }
    const delay = this.#baseMs + Math.random() * this.#jitterMs;
    if (this.#reorder) {
      setTimeout(send, delay);
      return;
    }
    const last = this.#queue.length > 0 ? this.#queue[this.#queue.length - 1].at : 0;
    this.#queue.push({ at: Math.max(performance.now() + delay, last), send });
    this.#arm();
  }

  #arm() {
    if (this.#timer !== null || this.#queue.length === 0) return;
    this.#timer = setTimeout(() => {
      this.#timer = null;
      const now = performance.now();
      while (this.#queue.length > 0 && this.#queue[0].at <= now + 0.5) this.#queue.shift().send();
      this.#arm();
    }, Math.max(0, this.#queue[0].at - performance.now()));
  }
}

// performance.now() to the system's monotonic clock, in milliseconds: both read back to back,
// the closest of a few tries, since a reading interrupted in between (a loaded machine) is off
// by the interruption.
export function monotonicOffsetMs() {
  let best = null;
  for (let i = 0; i < 5; ++i) {
    const before = process.hrtime.bigint();
    const now = performance.now();
    const width = process.hrtime.bigint() - before;
    if (best === null || width < best.width) best = { width, offset: Number(before + width / 2n) / 1e6 - now };
  }
  return best.offset;
}

// Times the RTP packets of one stream on their way to the client against their RTP time, so a
// test can tell the delay its link was set to make from the delay the machine added: a sender,
// SFU or relay that did not get a CPU in time holds packets longer than any link setting does,
// and a receiver cannot tell such a packet from one its link delayed.
export class LatenessWatch {
  #ssrc;
  #clockRate;
  #last = null; // { timestamp, seq } of the packet recorded last
  #rtpTime = 0; // unwrapped, in units of the clock
  #seq = 0; // unwrapped
  #packets = []; // { seq, rtpMs, receivedAt, sentAt }

  constructor({ ssrc, clockRate }) {
    if (!Number.isInteger(ssrc) || !(clockRate > 0)) throw new Error('a watch needs an ssrc and a clock rate');
    this.#ssrc = ssrc;
    this.#clockRate = clockRate;
  }

  get ssrc() {
    return this.#ssrc;
  }

  // `message` came from the SFU at `receivedAt` and left for the client at `sentAt`
  // (performance.now()).
  record(message, receivedAt, sentAt) {
    const timestamp = message.readUInt32BE(4);
    const seq = message.readUInt16BE(2);
    if (this.#last !== null) {
      this.#rtpTime += (timestamp - this.#last.timestamp) | 0;
      this.#seq += ((seq - this.#last.seq + 0x8000) & 0xffff) - 0x8000;
    }
    this.#last = { timestamp, seq };
    this.#packets.push({ seq: this.#seq, rtpMs: (this.#rtpTime * 1000) / this.#clockRate, receivedAt, sentAt });
  }

  // How many packets left later than a link of `baseMs` plus up to `jitterMs` could make them,
  // by more than `marginMs`, counted from the shortest transit to the relay; and how many of
  // those a receiver may have had to give up (`atRisk`). A receiver without retransmissions gives
  // up only a packet that a later one overtook, and one that waits for the latest packet it has
  // seen plus a margin, up to a ceiling, gives up only a packet later by over `marginMs` than
  // every packet that left before it, or later than `ceilingMs` after its time.
  report({ baseMs = 0, jitterMs = 0, marginMs = 0, ceilingMs = Infinity } = {}) {
    const shortest = Math.min(...this.#packets.map((p) => p.receivedAt - p.rtpMs));
    let late = 0;
    let atRisk = 0;
    let highest = 0;
    let highestSeq = -Infinity;
    let worstAt = null;
    for (const p of [...this.#packets].sort((a, b) => a.sentAt - b.sentAt)) {
      const lateness = p.sentAt - p.rtpMs - shortest;
      const beyond = lateness - baseMs - jitterMs;
      if (beyond > marginMs) {
        ++late;
        if (p.seq < highestSeq && (beyond > highest + marginMs || lateness > ceilingMs)) ++atRisk;
      }
      if (beyond > highest) worstAt = p.sentAt;
      highest = Math.max(highest, beyond);
      highestSeq = Math.max(highestSeq, p.seq);
    }
    // `frameMs`: how far apart on average the sender made the stream's frames (packets of one
    // RTP time).
    const times = [...new Set(this.#packets.map((p) => p.rtpMs))].sort((a, b) => a - b);
    const frameMs = times.length < 2 ? null : (times[times.length - 1] - times[0]) / (times.length - 1);
    // `worstBeyondMs`: the longest the machine held a packet beyond the link, which is the most
    // it added to any wait of the receiver for the stream; `worstAtMs`: when that packet left,
    // on the system's monotonic clock (as a client's steady clock reads it), or null.
    return {
      packets: this.#packets.length,
      frameMs: frameMs === null ? null : Math.round(frameMs * 10) / 10,
      late,
      atRisk,
      worstBeyondMs: Math.round(highest),
      worstAtMs: worstAt === null ? null : Math.round(worstAt + monotonicOffsetMs()),
    };
  }
}

export class UdpRelay {
  broken = false;
  // Shares of the RTP packets dropped at random (0 to 1), from the client (`loss`) and to it
  // (`downLoss`); RTCP, STUN and DTLS pass.
  loss = 0;
  downLoss = 0;
  // When set, only the RTP packets of this SSRC are dropped.
  lossSsrc = null;
  // Every packet held for a fixed time plus a random share of the jitter, from the client
  // (`upDelay`) and to it (`downDelay`); see DelayLine.
  upDelay = new DelayLine();
  downDelay = new DelayLine();
  // Times some streams' packets to the client, by SSRC (see LatenessWatch).
  watches = new Map();
  #blackholed = false;
  #closed = false;
  #outer;
  #inner;
  #client;
  #waiters = []; // (direction) => void, told of each RTP packet passed on

  // RTP, not RTCP, STUN or DTLS: version 2 and a payload type outside RTCP's 192-223.
  static #isRtp(message) {
    return message.length >= 12 && (message[0] & 0xc0) === 0x80 && (message[1] < 192 || message[1] > 223);
  }

  #drops(message, fraction) {
    if (!UdpRelay.#isRtp(message)) return false;
    if (this.lossSsrc !== null && message.readUInt32BE(8) !== this.lossSsrc) return false;
    return Math.random() < fraction;
  }

  // What each socket may hold while the service waits for a CPU: the default (208 KiB, about
  // 90 packets of video) overflowed within half a second of a loaded machine's stall, which
  // dropped packets the test never asked to lose. The kernel caps it at net.core.rmem_max.
  static recvBufferBytes = 4 * 1024 * 1024;

  static async start(target) {
    const relay = new UdpRelay();
    const options = { type: 'udp4', recvBufferSize: UdpRelay.recvBufferBytes };
    relay.#outer = dgram.createSocket(options);
    relay.#inner = dgram.createSocket(options);
    await Promise.all(
      [relay.#outer, relay.#inner].map(
        (socket) => new Promise((resolve) => socket.bind(0, '127.0.0.1', resolve)),
      ),
    );
    relay.#outer.on('message', (message, from) => {
      relay.#client = from;
      if (relay.broken || relay.#blackholed) return;
      if (relay.loss > 0 && relay.#drops(message, relay.loss)) return;
      relay.upDelay.pass(() => {
        if (relay.broken || relay.#blackholed || relay.#closed) return;
        relay.#inner.send(message, target.port, target.ip);
        relay.#passed('fromClient', message);
      });
    });
    relay.#inner.on('message', (message) => {
      const client = relay.#client;
      if (relay.broken || relay.#blackholed || !client) return;
      if (relay.downLoss > 0 && relay.#drops(message, relay.downLoss)) return;
      const watch = UdpRelay.#isRtp(message) ? relay.watches.get(message.readUInt32BE(8)) : undefined;
      const receivedAt = performance.now();
      relay.downDelay.pass(() => {
        if (relay.broken || relay.#blackholed || relay.#closed) return;
        relay.#outer.send(message, client.port, client.address);
        watch?.record(message, receivedAt, performance.now());
        relay.#passed('toClient', message);
      });
    });
    return relay;
  }

  #passed(direction, message) {
    if (this.#waiters.length > 0 && UdpRelay.#isRtp(message)) {
      for (const waiter of [...this.#waiters]) waiter(direction);
    }
  }

  // Drops everything both ways for `ms`, then answers how long after the path returned the
  // first RTP packet passed each of the `expected` ways (null: none within `waitMs`), and when
  // it returned (`restoredAt`, milliseconds of the system clock).
  async blackhole(ms, { expected = ['fromClient', 'toClient'], waitMs = 10000 } = {}) {
    this.#blackholed = true;
    await new Promise((resolve) => setTimeout(resolve, ms));
    this.#blackholed = false;
    const restored = performance.now();
    const restoredAt = Date.now();
    const first = { fromClient: null, toClient: null };
    const self = this;
    await new Promise((resolve) => {
      const timer = setTimeout(done, waitMs);
      function waiter(direction) {
        if (first[direction] !== null) return;
        first[direction] = Math.round((performance.now() - restored) * 10) / 10;
        if (expected.every((d) => first[d] !== null)) done();
      }
      function done() {
        clearTimeout(timer);
        self.#waiters = self.#waiters.filter((w) => w !== waiter);
        resolve();
      }
      this.#waiters.push(waiter);
    });
    return { fromClientMs: first.fromClient, toClientMs: first.toClient, restoredAt };
  }

  get port() {
    return this.#outer.address().port;
  }

  close() {
    // Packets still held by a delay are dropped: their sockets are gone.
    this.#closed = true;
    this.#outer.close();
    this.#inner.close();
  }
}

export class Sfu {
  // Every new transport is relayed (see createWebRtcTransport).
  relayAll = false;
  #worker;
  #routers = new Map();
  #transports = new Map();
  #relays = new Map();
  #producers = new Map();
  #consumers = new Map();

  #logLevel = 'warn';

  static async start({ logLevel = 'warn' } = {}) {
    const sfu = new Sfu();
    sfu.#logLevel = logLevel;
    await sfu.#startWorker();
    return sfu;
  }

  async #startWorker() {
    this.#worker = await mediasoup.createWorker({
      logLevel: this.#logLevel,
      // e.g. "rtx,rtcp" (the worker's log tags): the NACKs it sends and the resends it declines.
      logTags: (process.env.PLOXA_SFU_LOG_TAGS ?? '').split(',').filter(Boolean),
      rtcMinPort: 40000,
      rtcMaxPort: 49999,
    });
    this.#worker.on('died', (error) => {
      console.error(`mediasoup worker died: ${error}`);
      process.exit(1);
    });
  }

  // A new worker in place of the old one, as after a restart of the server: every router,
  // transport, producer and consumer is gone, and their ids are unknown from now on.
  async restartWorker() {
    for (const relay of this.#relays.values()) relay.close();
    for (const map of [this.#relays, this.#consumers, this.#producers, this.#transports, this.#routers]) map.clear();
    this.#worker.removeAllListeners('died');
    this.#worker.close();
    await this.#startWorker();
  }

  async close() {
    for (const relay of this.#relays.values()) relay.close();
    this.#worker.close();
  }

  // The H.264 form ({ profile, mode }) that routers made from now on list before the other
  // H.264 forms, or null for the order above. A client that asks for "H264" by name takes the
  // first form the router and the client share.
  h264First = null;

  #routerCodecs() {
    const first = this.h264First;
    if (!first) return mediaCodecs;
    const chosen = (c) =>
      c.mimeType === 'video/H264' &&
      c.parameters['profile-level-id'] === first.profile &&
      c.parameters['packetization-mode'] === first.mode;
    const rest = mediaCodecs.filter((c) => !chosen(c));
    rest.splice(mediaCodecs.findIndex((c) => c.mimeType === 'video/H264'), 0, ...mediaCodecs.filter(chosen));
    return rest;
  }

  async createRouter() {
    const router = await this.#worker.createRouter({ mediaCodecs: this.#routerCodecs() });
    this.#routers.set(router.id, router);
    return { id: router.id, rtpCapabilities: router.rtpCapabilities };
  }

  #router(routerId) {
    if (routerId === undefined && this.#routers.size > 0) {
      return this.#routers.values().next().value;
    }
    return lookup(this.#routers, routerId, 'router');
  }

  // `relayed`: the client reaches the transport through a relay that `breakIce` can cut; its
  // one candidate is the relay's UDP port.
  async createWebRtcTransport({ routerId, relayed = this.relayAll } = {}) {
    const transport = await this.#router(routerId).createWebRtcTransport({
      listenIps: [{ ip: '127.0.0.1' }],
      enableUdp: true,
      enableTcp: !relayed,
      preferUdp: true,
      // Above the 2 Mbit/s one layer the adaptive layers may keep: with the SFU's default
      // 600 kbit/s a consumer of that layer got no layer at all, and so never a measure to grow.
      initialAvailableOutgoingBitrate: 3_000_000,
    });
    this.#transports.set(transport.id, transport);
    let { iceCandidates } = transport;
    if (relayed) {
      const [udp] = iceCandidates.filter((candidate) => candidate.protocol === 'udp');
      const relay = await UdpRelay.start(udp);
      this.#relays.set(transport.id, relay);
      iceCandidates = [{ ...udp, port: relay.port }];
    }
    return {
      id: transport.id,
      iceParameters: transport.iceParameters,
      iceCandidates,
      dtlsParameters: transport.dtlsParameters,
    };
  }

  // Drops everything between the client and a relayed transport until its ICE is restarted.
  async breakIce({ transportId }) {
    lookup(this.#relays, transportId, 'relayed transport').broken = true;
    return {};
  }

  // Drops `fraction` of the RTP packets between the client and a relayed transport, at random:
  // those it sends (`direction` "up"), those it receives ("down") or both; with `ssrc`, only
  // that stream's.
  async setLoss({ transportId, fraction, direction = 'up', ssrc = null }) {
    const relay = lookup(this.#relays, transportId, 'relayed transport');
    relay.lossSsrc = ssrc;
    if (!['up', 'down', 'both'].includes(direction)) throw new Error(`unknown direction ${direction}`);
    if (direction !== 'down') relay.loss = fraction;
    if (direction !== 'up') relay.downLoss = fraction;
    return {};
  }

  // Holds the packets between the client and a relayed transport (see DelayLine): those it
  // sends (`direction` "up"), those it receives ("down") or both.
  async setDelay({ transportId, baseMs = 0, jitterMs = 0, reorder = false, direction = 'down' }) {
    const relay = lookup(this.#relays, transportId, 'relayed transport');
    if (!['up', 'down', 'both'].includes(direction)) throw new Error(`unknown direction ${direction}`);
    const lines = [
      ...(direction !== 'down' ? [relay.upDelay] : []),
      ...(direction !== 'up' ? [relay.downDelay] : []),
    ];
    for (const line of lines) line.set({ baseMs, jitterMs, reorder });
    return {};
  }

  // Times the packets of stream `ssrc` (RTP clock `clockRate`) on their way to the client of a
  // relayed transport, from now on (see LatenessWatch).
  async watchLateness({ transportId, ssrc, clockRate }) {
    const watch = new LatenessWatch({ ssrc, clockRate });
    lookup(this.#relays, transportId, 'relayed transport').watches.set(ssrc, watch);
    return {};
  }

  // What the transport's watch saw against its downlink's present delay (see
  // LatenessWatch.report).
  async lateness({ transportId, ssrc, marginMs = 0, ceilingMs = Infinity }) {
    const { watches } = lookup(this.#relays, transportId, 'relayed transport');
    // Without an SSRC, the transport's one watch.
    const watch = ssrc === undefined && watches.size === 1 ? [...watches.values()][0] : watches.get(ssrc);
    if (watch === undefined) throw new Error(`no lateness watch for ssrc ${ssrc} on this transport`);
    return watch.report({ ...this.#relays.get(transportId).downDelay.settings, marginMs, ceilingMs });
  }

  // Every relayed transport of `transports` ({ id, expected }) blackholed for `ms` at once
  // (see UdpRelay).
  async blackhole({ transports, ms, waitMs }) {
    const relayed = transports.filter(({ id }) => this.#relays.has(id));
    const answers = await Promise.all(
      relayed.map(({ id, expected }) => this.#relays.get(id).blackhole(ms, { expected, waitMs })),
    );
    return relayed.map(({ id }, i) => ({ transportId: id, ...answers[i] }));
  }

  // Tells `record` (id, at: milliseconds of the system clock) of each key frame that the given
  // producers receive and consumers send, until the function it answers is called.
  async watchKeyFrames(ids, record) {
    const stops = [];
    for (const id of ids) {
      const entity = this.#producers.get(id) ?? this.#consumers.get(id);
      if (!entity || entity.closed || entity.kind !== 'video') continue;
      const listener = (trace) => {
        if (trace.type === 'keyframe') record(id, Date.now());
      };
      entity.on('trace', listener);
      await entity.enableTraceEvent(['keyframe']).catch(() => {});
      stops.push(() => {
        entity.off('trace', listener);
        if (!entity.closed) entity.enableTraceEvent([]).catch(() => {});
      });
    }
    return () => stops.forEach((stop) => stop());
  }

  // Tells `record` (id, entry) of the given producers' and consumers' trace events of `types`
  // ("rtp" and "keyframe" packets, "pli", "fir", "nack"), their consumers' layer changes and their
  // score changes, each with `at` in milliseconds of the system clock, until the function it
  // answers is called.
  async watchTrace(ids, types, record) {
    const stops = [];
    for (const id of ids) {
      const entity = this.#producers.get(id) ?? this.#consumers.get(id);
      if (!entity || entity.closed || entity.kind !== 'video') continue;
      const onTrace = (trace) => {
        const { ssrc, sequenceNumber, timestamp, marker, payloadSize, isRtx, isKeyFrame } = trace.info ?? {};
        record(id, { type: trace.type, direction: trace.direction, at: Date.now(), ssrc, sequenceNumber, timestamp, marker, payloadSize, isRtx, isKeyFrame });
      };
      const onLayers = (layers) => record(id, { type: 'layerschange', at: Date.now(), layers: layers ?? null });
      const onScore = (score) => record(id, { type: 'score', at: Date.now(), score });
      entity.on('trace', onTrace);
      entity.on('layerschange', onLayers);
      entity.on('score', onScore);
      await entity.enableTraceEvent(types).catch(() => {});
      stops.push(() => {
        entity.off('trace', onTrace);
        entity.off('layerschange', onLayers);
        entity.off('score', onScore);
        if (!entity.closed) entity.enableTraceEvent([]).catch(() => {});
      });
    }
    return () => stops.forEach((stop) => stop());
  }

  async connectTransport({ transportId, dtlsParameters }) {
    await lookup(this.#transports, transportId, 'transport').connect({ dtlsParameters });
    return {};
  }

  async restartIce({ transportId }) {
    const iceParameters = await lookup(this.#transports, transportId, 'transport').restartIce();
    const relay = this.#relays.get(transportId);
    if (relay) relay.broken = false;
    return { iceParameters };
  }

  async produce({ transportId, kind, rtpParameters, appData }) {
    const transport = lookup(this.#transports, transportId, 'transport');
    const producer = await transport.produce({ kind, rtpParameters, appData });
    this.#producers.set(producer.id, producer);
    return { id: producer.id };
  }

  // Whether consumers made from now on map the transport-wide sequence number (the default). A
  // consumer without it is offered abs-send-time and REMB feedback in its place, as a receiver
  // with no transport-wide feedback would be; the transport's first video consumer decides which
  // feedback its estimate reads.
  transportWide = true;

  async transportWideFeedback({ on = true } = {}) {
    this.transportWide = on;
    return {};
  }

  async consume({ transportId, producerId, rtpCapabilities, paused = false }) {
    const transport = lookup(this.#transports, transportId, 'transport');
    if (!this.transportWide && rtpCapabilities) {
      rtpCapabilities = {
        ...rtpCapabilities,
        headerExtensions: (rtpCapabilities.headerExtensions ?? []).filter((e) => e.uri !== transportWideUri),
      };
    }
    const consumer = await transport.consume({ producerId, rtpCapabilities, paused });
    this.#consumers.set(consumer.id, consumer);
    return {
      id: consumer.id,
      producerId,
      kind: consumer.kind,
      type: consumer.type,
      rtpParameters: consumer.rtpParameters,
    };
  }

  async pauseConsumer({ consumerId }) {
    await lookup(this.#consumers, consumerId, 'consumer').pause();
    return {};
  }

  async resumeConsumer({ consumerId }) {
    await lookup(this.#consumers, consumerId, 'consumer').resume();
    return {};
  }

  async pauseProducer({ producerId }) {
    await lookup(this.#producers, producerId, 'producer').pause();
    return {};
  }

  async resumeProducer({ producerId }) {
    await lookup(this.#producers, producerId, 'producer').resume();
    return {};
  }

  async setPreferredLayers({ consumerId, spatialLayer, temporalLayer }) {
    const consumer = lookup(this.#consumers, consumerId, 'consumer');
    await consumer.setPreferredLayers({ spatialLayer, temporalLayer });
    return { preferredLayers: consumer.preferredLayers ?? null };
  }

  async requestKeyFrame({ consumerId }) {
    await lookup(this.#consumers, consumerId, 'consumer').requestKeyFrame();
    return {};
  }

  async closeConsumer({ consumerId }) {
    lookup(this.#consumers, consumerId, 'consumer').close();
    this.#consumers.delete(consumerId);
    return {};
  }

  async closeProducer({ producerId }) {
    lookup(this.#producers, producerId, 'producer').close();
    this.#producers.delete(producerId);
    return {};
  }

  async closeTransport({ transportId }) {
    lookup(this.#transports, transportId, 'transport').close();
    this.#transports.delete(transportId);
    this.#relays.get(transportId)?.close();
    this.#relays.delete(transportId);
    return {};
  }

  // What the SFU holds of a producer: whether it still exists, whether it is paused, the bytes
  // it has received, and its repair counters and round trips.
  async producerState({ producerId }) {
    const producer = this.#producers.get(producerId);
    const stats = producer && !producer.closed ? await statsUnlessGone(producer) : null;
    if (!stats) return { exists: false };
    const { mimeType, parameters } = producer.rtpParameters.codecs[0];
    return { exists: true, paused: producer.paused, kind: producer.kind, codec: { mimeType, parameters }, byteCount: byteCount(stats), ...repair(stats),
      // Per stream received (rid, or the encoding's index): the round trip (ms) the SFU
      // measured to the publisher, null while it has none.
      roundTripTimes: Object.fromEntries(stats.filter((s) => s.type === 'inbound-rtp').map((s, i) => [s.rid ?? String(i), s.roundTripTime ?? null])) };
  }

  // What the SFU holds of a consumer: whether it still exists, whether it or its producer is
  // paused, the layers it forwards (null: none yet, or not simulcast), the bytes it has sent
  // to its receiver, and the round trip (ms) and loss (of 256) of the receiver's last report.
  async consumerState({ consumerId }) {
    const consumer = this.#consumers.get(consumerId);
    const stats = consumer && !consumer.closed ? await statsUnlessGone(consumer) : null;
    if (!stats) return { exists: false };
    const sent = stats.filter((s) => s.type === 'outbound-rtp');
    return { exists: true, paused: consumer.paused, producerPaused: consumer.producerPaused, kind: consumer.kind, currentLayers: consumer.currentLayers ?? null, byteCount: byteCount(sent), ...repair(sent),
      roundTripTime: sent.find((s) => s.roundTripTime !== undefined)?.roundTripTime ?? null,
      fractionLost: sent.find((s) => s.fractionLost !== undefined)?.fractionLost ?? null };
  }

  async getProducerStats({ producerId }) {
    return lookup(this.#producers, producerId, 'producer').getStats();
  }

  async getConsumerStats({ consumerId }) {
    return lookup(this.#consumers, consumerId, 'consumer').getStats();
  }

  async getTransportStats({ transportId }) {
    return lookup(this.#transports, transportId, 'transport').getStats();
  }

  async dump() {
    return this.#worker.dump();
  }
}

// A producer's or consumer's statistics, or null once the worker no longer has it: the worker
// may close it (its producer or transport closed) before its notice of that reaches us, and
// then answers "Channel request handler with ID ... not found".
async function statsUnlessGone(entity) {
  try {
    return await entity.getStats();
  } catch (error) {
    if (entity.closed || /request handler with ID .* not found/.test(String(error?.message))) return null;
    throw error;
  }
}

function byteCount(stats) {
  return stats.reduce((sum, s) => sum + (s.byteCount ?? 0), 0);
}

// Loss repair of a producer's or consumer's streams: NACKs, packets resent and repaired, key
// frames asked for, and whether a retransmission stream is known.
function repair(stats) {
  const sum = (key) => stats.reduce((total, s) => total + (s[key] ?? 0), 0);
  return {
    nackCount: sum('nackCount'),
    packetsRetransmitted: sum('packetsRetransmitted'),
    packetsRepaired: sum('packetsRepaired'),
    packetsLost: sum('packetsLost'),
    keyFrameRequests: sum('pliCount') + sum('firCount'),
    rtx: stats.some((s) => s.rtxSsrc !== undefined),
  };
}

function lookup(map, id, what) {
  const value = map.get(id);
  if (!value) {
    throw new Error(`unknown ${what} ${JSON.stringify(id)}`);
  }
  return value;
}
