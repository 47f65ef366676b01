// Rooms of the local room service: who is in each room, their presence, and the SFU requests
// they make, answered by driving the mediasoup SFU (sfu.mjs). One room per URL path; any
// number of participants. Transport is not this file's concern: a peer is anything with
// `send(object)`. Each participant has the permissions a test gave its session id (or the
// defaults): they go out in its acknowledgements and relayed presence, and decide which of
// its requests to other participants ("mute-audio-please", ...) are relayed.
import { randomUUID } from 'node:crypto';
import { EventEmitter } from 'node:events';
import { RoomState, hasAdminRight } from './room-state.mjs';

export const defaultPermissions = { hasPresence: true, canSend: true, canReceive: { base: true }, canAdmin: false };

// Requests to another participant; only a participants admin's are relayed.
const remoteControlTags = new Set([
  'mute-audio-please', 'unmute-audio-please', 'mute-video-please', 'unmute-video-please',
  'stop-screenshare-please', 'eject-please',
]);

// What a camera publisher hears to go back to its simulcast layers.
const simulcastLayers = { tracks: { 'cam-video': { enableAdaptiveLayer: false } } };

// How often the SFU's estimate toward each receiver is read while a camera sends one adaptive
// layer, and how many readings in a row below that layer's rate make a downlink narrow.
const downlinkCheckMs = 1000;
const narrowReadings = 2;

export class Room {
  constructor(name, sfu, { sendSettings = () => null } = {}) {
    this.name = name;
    this.sfu = sfu;
    // The "sendSettings" that switch a camera publisher's adaptive layers on (null: the service
    // says nothing of layers).
    this.sendSettings = sendSettings;
    this.#downlinkTimer = null;
    this.peers = new Map(); // peer id -> Peer
    this.mtgSession = randomUUID();
    this.routerId = null;
    this.state = new RoomState();
    this.permissions = new Map(); // peer id -> permissions a test set
    this.ackPatch = null; // members a test laid over every acknowledgement
    // 'media' after every change of a producer or consumer, for tests that wait on one.
    this.changes = new EventEmitter();
    this.changes.setMaxListeners(0);
  }

  permissionsOf(peerId) {
    return this.permissions.get(peerId) ?? defaultPermissions;
  }

  async router() {
    if (!this.routerId) {
      const router = await this.sfu.createRouter();
      this.routerId = router.id;
      this.rtpCapabilities = router.rtpCapabilities;
    }
    return this.rtpCapabilities;
  }

  presences() {
    return [...this.peers.values()].filter((p) => p.presence).map((p) => p.relayedPresence());
  }

  counts() {
    const count = [...this.peers.values()].filter((p) => p.joined).length;
    return { fullParticipantsCount: count, activeCount: count, passiveCount: 0 };
  }

  ack(extra = {}) {
    return {
      msgStr: 'sig-ack',
      ...this.counts(),
      mtgSession: { id: this.mtgSession },
      presences: this.presences(),
      ...extra,
      ...(this.ackPatch ?? {}),
    };
  }

  broadcast(message, except) {
    for (const peer of this.peers.values()) {
      if (peer !== except && peer.joined) peer.send(message);
    }
  }

  // Every published track of the room, as [peerId, mediaTag] pairs.
  tracks() {
    const list = [];
    for (const peer of this.peers.values()) {
      for (const producer of peer.producers.values()) list.push([peer.id, producer.mediaTag]);
    }
    return list;
  }

  pushTracks() {
    this.broadcast({ msgData: { tracks: this.tracks() } });
  }

  // The SFU closed the consumers of a closed producer: their receivers hear of each, as
  // from the real server.
  closeConsumersOf(producerId) {
    for (const peer of this.peers.values()) {
      for (const [id, consumer] of peer.consumers) {
        if (consumer.producerId !== producerId) continue;
        peer.consumers.delete(id);
        peer.send({ msgData: { consumerClosed: id } });
      }
    }
  }

  async leave(peer, reason = 'leftCall') {
    if (this.peers.get(peer.id) !== peer) return;
    this.peers.delete(peer.id);
    const hadTracks = peer.producers.size > 0;
    await peer.closeMedia();
    this.changes.emit('media');
    if (peer.joined) this.broadcast({ msgStr: 'sig-presence', from: peer.id, leftReason: reason, ...this.counts() });
    if (hadTracks) this.pushTracks();
    this.reviewLayers();
  }

  // The camera's single adaptive layer, as a server uses it: the layer follows its publisher's
  // uplink alone, so it serves only a room of two whose one receiver's downlink carries it. With
  // a third participant, or once the SFU's estimate toward the receiver stays below what the
  // layer sends, each receiver needs a layer of its own downlink's size: the publishers are told
  // to send their simulcast layers again, and the SFU picks each receiver's. A receiver found on
  // a narrow downlink keeps the room on layers while it stays.
  singleLayerServes() {
    const joined = [...this.peers.values()].filter((p) => p.joined);
    return joined.length <= 2 && !joined.some((p) => p.narrowDownlink);
  }

  // Tells each camera publisher whose layers should change now. A publisher that was told
  // nothing sends its simulcast layers, so it hears only of a single layer.
  reviewLayers() {
    const settings = this.sendSettings();
    const single = settings !== null && this.singleLayerServes();
    for (const peer of this.peers.values()) {
      if (!peer.joined || !peer.hasCamera()) continue;
      const wanted = single ? 'single' : 'layers';
      if (peer.cameraLayers === wanted) continue;
      const told = peer.cameraLayers !== null || single;
      peer.cameraLayers = wanted;
      if (told) peer.send({ msgData: { sendSettings: single ? settings : simulcastLayers } });
    }
    this.#watchDownlinks();
  }

  #downlinkTimer;

  // While a camera sends one layer, the SFU's estimate toward each of its receivers is read.
  #watchDownlinks() {
    const needed = [...this.peers.values()].some((p) => p.cameraLayers === 'single');
    if (needed && !this.#downlinkTimer) {
      this.#downlinkTimer = setInterval(() => this.#checkDownlinks().catch(() => {}), downlinkCheckMs);
      this.#downlinkTimer.unref();
    } else if (!needed && this.#downlinkTimer) {
      clearInterval(this.#downlinkTimer);
      this.#downlinkTimer = null;
    }
  }

  async #checkDownlinks() {
    let narrowed = false;
    for (const receiver of this.peers.values()) {
      if (!receiver.joined || receiver.narrowDownlink) continue;
      const recv = receiver.recvTransport();
      const cameras = [...receiver.consumers.values()].filter((c) => c.mediaTag === 'cam-video');
      const sending = await Promise.all(cameras.map((c) => this.#singleLayerRate(c.mediaPeerId)));
      const needs = sending.reduce((sum, rate) => sum + rate, 0);
      if (!recv || needs === 0) {
        receiver.lowReadings = 0;
        continue;
      }
      const stats = await this.sfu.getTransportStats({ transportId: recv[0] }).catch(() => []);
      const estimate = stats.find((s) => s.availableOutgoingBitrate !== undefined)?.availableOutgoingBitrate;
      receiver.lowReadings = estimate !== undefined && estimate < needs ? receiver.lowReadings + 1 : 0;
      if (receiver.lowReadings >= narrowReadings) {
        receiver.narrowDownlink = true;
        narrowed = true;
      }
    }
    if (narrowed) this.reviewLayers();
  }

  // What a publisher's camera sends while it sends one adaptive layer (bits per second), else 0.
  async #singleLayerRate(publisherId) {
    const publisher = this.peers.get(publisherId);
    if (publisher?.cameraLayers !== 'single') return 0;
    let rate = 0;
    for (const [id, producer] of publisher.producers) {
      if (producer.mediaTag !== 'cam-video') continue;
      const stats = await this.sfu.getProducerStats({ producerId: id }).catch(() => []);
      for (const s of stats) rate += s.bitrate ?? 0;
    }
    return rate;
  }

  close() {
    if (this.#downlinkTimer) clearInterval(this.#downlinkTimer);
    this.#downlinkTimer = null;
  }
}

// One participant's connection, from "join-for-sig" on.
export class Peer {
  constructor(room, send) {
    this.room = room;
    this.send = send;
    this.id = null;
    this.joined = false;
    this.presence = null;
    this.transports = new Map(); // transport id -> direction
    this.ports = new Map(); // transport id -> the UDP port the client sends to (SFU or relay)
    this.producers = new Map(); // producer id -> { mediaTag, kind }
    this.consumers = new Map(); // consumer id -> { mediaTag, mediaPeerId, producerId }
    // What this publisher's camera was told of its layers: 'single' (one adaptive layer),
    // 'layers' (its simulcast layers) or null (nothing yet).
    this.cameraLayers = null;
    // Set once the SFU's estimate toward this receiver stayed below a single layer's rate.
    this.narrowDownlink = false;
    this.lowReadings = 0;
  }

  hasCamera() {
    return [...this.producers.values()].some((p) => p.mediaTag === 'cam-video' && p.kind === 'video');
  }

  // A camera video was produced: the service says again what its layers should be.
  cameraProduced() {
    this.cameraLayers = null;
    this.room.reviewLayers();
  }

  get permissions() {
    return this.room.permissionsOf(this.id);
  }

  relayedPresence() {
    return { ...this.presence, permissions: this.permissions };
  }

  async closeMedia() {
    for (const id of this.transports.keys()) {
      await this.room.sfu.closeTransport({ transportId: id }).catch(() => {});
    }
    this.transports.clear();
    this.ports.clear();
    this.producers.clear();
    this.consumers.clear();
  }

  // Handles one client message; returns the answer's "msgData" for an SFU request.
  async handle(message) {
    const { msgStr, msgData } = message;
    switch (msgStr) {
      case 'join-for-sig':
        return this.#joinForSig(message);
      case 'sig-ack':
        this.send(this.room.ack({ permissions: this.permissions }));
        return undefined;
      case 'sig-presence':
        return this.#presence(msgData);
      case 'sig-bye':
        await this.room.leave(this, 'leftCall');
        return undefined;
      case 'sig-update-permissions':
        this.#updatePermissions(msgData);
        return undefined;
      default:
        return undefined;
    }
  }

  #joinForSig(message) {
    const { msgData, from } = message;
    if (typeof msgData?.sigAuthz !== 'string' || !msgData.sigAuthz) {
      this.send({ msgStr: 'error-meeting', error: { type: 'not-allowed', msg: 'no sigAuthz' } });
      return undefined;
    }
    const previous = this.room.peers.get(from);
    if (previous && previous !== this) previous.replaced = true;
    this.id = from ?? msgData.presence?.id ?? randomUUID();
    this.presence = msgData.presence ?? null;
    this.joined = true;
    this.room.peers.set(this.id, this);
    this.send(this.room.ack({ sigAuthz: `${msgData.sigAuthz}`, permissions: this.permissions }));
    if (this.presence) {
      this.room.broadcast({ msgStr: 'sig-presence', from: this.id, msgData: this.relayedPresence(), ...this.room.counts() }, this);
    }
    this.room.reviewLayers();
    return undefined;
  }

  // A participants admin's changes to permissions (its own included), merged key by key; the
  // changed participants' presence goes to everyone, them too. Anyone else's are ignored.
  #updatePermissions(updates) {
    if (!hasAdminRight(this.permissions, 'participants') || !updates || typeof updates !== 'object') return;
    for (const [id, update] of Object.entries(updates)) {
      this.room.permissions.set(id, { ...this.room.permissionsOf(id), ...update });
      const peer = this.room.peers.get(id);
      if (peer?.joined && peer.presence) {
        this.room.broadcast({ msgStr: 'sig-presence', from: id, msgData: peer.relayedPresence(), ...this.room.counts() });
      }
    }
  }

  async #presence(msgData) {
    if (!this.joined) return undefined;
    if (msgData === 'sig-disconnect') {
      await this.room.leave(this, 'leftCall');
      return undefined;
    }
    this.presence = msgData;
    this.room.broadcast({ msgStr: 'sig-presence', from: this.id, msgData: this.relayedPresence(), ...this.room.counts() }, this);
    return undefined;
  }

  // The SFU requests; each answers an object for "msgData" (or { error }).
  async request(name, data) {
    const sfu = this.room.sfu;
    switch (name) {
      case 'join-as-new-peer':
        return { routerRtpCapabilities: await this.room.router() };
      case 'create-transport': {
        await this.room.router();
        const options = await sfu.createWebRtcTransport({ routerId: this.room.routerId });
        this.transports.set(options.id, data.direction);
        this.ports.set(options.id, options.iceCandidates.find((c) => c.protocol === 'udp')?.port ?? null);
        return { transportOptions: options };
      }
      case 'connect-transport':
        this.#own(this.transports, data.transportId, 'transport');
        return sfu.connectTransport(data);
      case 'restart-ice':
        this.#own(this.transports, data.transportId, 'transport');
        return sfu.restartIce(data);
      case 'send-track':
        return this.#sendTrack(data);
      case 'recv-track':
        return this.#recvTrack(data);
      case 'pause-producer':
      case 'resume-producer':
      case 'close-producer': {
        this.#own(this.producers, data.producerId, 'producer');
        const op = { 'pause-producer': 'pauseProducer', 'resume-producer': 'resumeProducer', 'close-producer': 'closeProducer' }[name];
        await sfu[op]({ producerId: data.producerId });
        if (name === 'close-producer') {
          this.producers.delete(data.producerId);
          this.room.closeConsumersOf(data.producerId);
          this.room.pushTracks();
        }
        this.room.changes.emit('media');
        return {};
      }
      case 'pause-consumer':
      case 'resume-consumer':
      case 'close-consumer': {
        this.#own(this.consumers, data.consumerId, 'consumer');
        const op = { 'pause-consumer': 'pauseConsumer', 'resume-consumer': 'resumeConsumer', 'close-consumer': 'closeConsumer' }[name];
        await sfu[op]({ consumerId: data.consumerId });
        if (name === 'close-consumer') this.consumers.delete(data.consumerId);
        this.room.changes.emit('media');
        return {};
      }
      case 'set-consumer-layers':
        this.#own(this.consumers, data.consumerId, 'consumer');
        await sfu.setPreferredLayers({ consumerId: data.consumerId, spatialLayer: data.spatialLayer });
        return {};
      default:
        return { error: `unsupported request ${JSON.stringify(name)}` };
    }
  }

  // An app message or a request to another participant, relayed as "sig-msg" with the sender;
  // an app message's "fields" (any JSON value) travel as the relayed message's "msgData".
  // Answers only a refusal ({ error }); a relayed message is not answered, as its sender
  // awaits no answer.
  relay({ tag, envelopeTo, fields } = {}) {
    if (typeof tag !== 'string') return { error: 'no tag' };
    if (remoteControlTags.has(tag) && !hasAdminRight(this.permissions, 'participants')) {
      return { error: 'not allowed' };
    }
    // Ejection is the server's own business; nothing reaches the participant.
    if (tag === 'eject-please') return undefined;
    const message = remoteControlTags.has(tag)
      ? { msgStr: 'sig-msg', tag, from: this.id }
      : { msgStr: 'sig-msg', tag, from: this.id, msgData: fields ?? null };
    for (const peer of this.room.peers.values()) {
      if (peer !== this && peer.joined && (envelopeTo === '*' || envelopeTo === peer.id)) peer.send(message);
    }
    return undefined;
  }

  #own(collection, id, what) {
    if (!collection.has(id)) throw new Error(`unknown ${what} ${JSON.stringify(id)}`);
  }

  async #sendTrack({ transportId, kind, rtpParameters, paused, appData }) {
    if (this.transports.get(transportId) !== 'send') throw new Error(`unknown send transport ${JSON.stringify(transportId)}`);
    const mediaTag = appData?.mediaTag ?? appData?.tag ?? null;
    const { id } = await this.room.sfu.produce({ transportId, kind, rtpParameters, appData });
    if (paused) await this.room.sfu.pauseProducer({ producerId: id });
    this.producers.set(id, { mediaTag, kind });
    this.room.changes.emit('media');
    this.room.pushTracks();
    return { producerInfo: { id } };
  }

  // The peer's latest receive transport: one the client made anew (after a failed one)
  // supersedes the one before, which stays open until the peer leaves.
  recvTransport() {
    return [...this.transports].filter(([, direction]) => direction === 'recv').at(-1);
  }

  async #recvTrack({ mediaTag, mediaPeerId, rtpCapabilities }) {
    const publisher = this.room.peers.get(mediaPeerId);
    const entry = publisher && [...publisher.producers].find(([, p]) => p.mediaTag === (mediaTag ?? null));
    if (!entry) return { error: `no track ${JSON.stringify(mediaTag)} of ${mediaPeerId}` };
    const recv = this.recvTransport();
    if (!recv) return { error: 'no receive transport' };
    const consumer = await this.room.sfu.consume({ transportId: recv[0], producerId: entry[0], rtpCapabilities, paused: true });
    this.consumers.set(consumer.id, { mediaTag, mediaPeerId, producerId: entry[0] });
    this.room.changes.emit('media');
    return { consumerParameters: { ...consumer, appData: { mediaTag, mediaPeerId } } };
  }
}
