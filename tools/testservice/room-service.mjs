// The local room service: what a client of the maker's service talks to, on loopback.
//
//   GET /rooms/check/{domain}/{room}   room lookup: room information naming a worker
//   GET /rooms/ice/{domain}/{room}     ICE configuration (no servers: loopback needs none)
//   GET /_ks_/x-swsl/{text}            available worker for a meeting move
//   wss  /sig/{domain}/{room}          the signalling WebSocket, driving the SFU (rooms.mjs)
//
// One HTTPS server bound to 127.0.0.1 serves all of it, with the test CA's certificate made by
// ./setup (clients trust it through SSL_CERT_FILE=.tls/ca.pem). The control methods at the
// bottom let tests inject pushes (a room-state update is {"msgData": {"action": ...}}), drop
// or silence connections, delay answers, fail lookups, move meetings, steer the answers of
// the room-state requests (room-state.mjs) and give participants permissions; every frame a
// client sends is recorded for them.
import { randomUUID } from 'node:crypto';
import fs from 'node:fs';
import https from 'node:https';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { WebSocketServer } from 'ws';
import { answerRoomState, roomStateRequests } from './room-state.mjs';
import { Peer, Room, defaultPermissions } from './rooms.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const tlsDir = path.join(here, '.tls');

function wrongTyped(msgData) {
  const out = {};
  for (const [name, value] of Object.entries(msgData ?? {})) {
    out[name] = value && typeof value === 'object' && !Array.isArray(value)
      ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, k === 'id' ? v : 7]))
      : value;
  }
  return out;
}

export class RoomService {
  #sfu;
  #server;
  #wss;
  #rooms = new Map(); // "domain/room" -> Room
  #connections = new Set(); // { ws, socket, room, peer, worker, silent }
  #frames = [];
  #frameWaiters = new Set(); // () => void, called after every recorded frame
  #httpLog = [];
  #delays = new Map(); // request name -> { ms, count }
  #lookup = { fail: 0, noWorker: false };
  #answerPatch = null; // members laid over every room lookup answer
  #rejectJoins = { count: 0, mode: 'error' };
  #answers = new Map(); // request name -> { answer, count }: room-state answers a test asked for
  // What the service pushes to a camera publisher to switch its adaptive layers on, as the real
  // server does where one layer serves (see Room.singleLayerServes); null pushes nothing.
  #sendSettings = { tracks: { 'cam-video': { enableAdaptiveLayer: true } } };
  #garbled = new Map(); // request name -> { count }: SFU answers spoiled after the work
  #refused = new Map(); // request name -> { count, error }: SFU requests refused unread
  #dtlsClash = { send: 0, recv: 0 }; // per direction: transports whose DTLS roles are made to clash
  #badFingerprints = { send: 0, recv: 0 }; // per direction: transports named with wrong fingerprints
  #downUntil = 0; // Date.now() until which the signalling WebSocket refuses connections
  // room -> { entries: [{ peer, mediaTag, role, at }], stop }: the video key frames the SFU
  // received and sent from a blackhole's start, for a while after the path is back
  #keyFrames = new Map();
  #traces = new Map(); // room -> { entries, stop } of traceMedia
  port = 0;

  static async start(sfu, { port = 0 } = {}) {
    const service = new RoomService();
    service.#sfu = sfu;
    service.#server = https.createServer({
      key: fs.readFileSync(path.join(tlsDir, 'server.key')),
      cert: fs.readFileSync(path.join(tlsDir, 'server.pem')),
    });
    service.#server.on('request', (req, res) => service.#http(req, res));
    service.#wss = new WebSocketServer({ noServer: true });
    service.#server.on('upgrade', (req, socket, head) => service.#upgrade(req, socket, head));
    await new Promise((resolve, reject) => {
      service.#server.once('error', reject);
      service.#server.listen(port, '127.0.0.1', resolve);
    });
    service.port = service.#server.address().port;
    return service;
  }

  get origin() {
    return `https://localhost:${this.port}`;
  }

  meetingUrl(room = 'hello') {
    return `${this.origin}/${encodeURIComponent(room)}?bypassRegionDetection=true`;
  }

  worker(key, workerId = 'local-1') {
    const [domain, room] = key.split('/');
    return {
      dnsName: 'localhost',
      workerId,
      group: 'local',
      env: 'local',
      wssUri: `wss://localhost:${this.port}/sig/${encodeURIComponent(domain)}/${encodeURIComponent(room)}?worker=${encodeURIComponent(workerId)}`,
      sigGroupTs: 0,
    };
  }

  async close() {
    for (const room of this.#rooms.values()) room.close();
    for (const c of this.#connections) c.ws.terminate();
    this.#wss.close();
    await new Promise((resolve) => this.#server.close(resolve));
  }

  #room(key) {
    let room = this.#rooms.get(key);
    if (!room) {
      room = new Room(key, this.#sfu, { sendSettings: () => this.#sendSettings });
      this.#rooms.set(key, room);
    }
    return room;
  }

  #http(req, res) {
    const url = new URL(req.url, this.origin);
    const parts = url.pathname.split('/').slice(1).map(decodeURIComponent);
    this.#httpLog.push({ path: url.pathname, sessionId: req.headers['x-ploxasessionid'] ?? null, about: req.headers['x-ploxaaboutclient'] ?? null, token: req.headers['x-ploxajointoken'] ?? null });
    const json = (status, body) => {
      res.writeHead(status, { 'content-type': 'application/json' });
      res.end(JSON.stringify(body));
    };
    if (req.method !== 'GET') return json(405, { error: 'method not allowed' });
    if (parts[0] === 'rooms' && parts[1] === 'check' && parts.length === 4) {
      if (this.#lookup.fail > 0) {
        this.#lookup.fail -= 1;
        return json(503, { error: 'lookup unavailable' });
      }
      const key = `${parts[2]}/${parts[3]}`;
      const room = this.#room(key);
      if (this.#answerPatch?.error !== undefined && Object.keys(this.#answerPatch).length === 1) {
        return json(200, this.#answerPatch);
      }
      return json(200, Object.assign({
        roomName: parts[3],
        sigAuthz: `local-${parts[3]}`,
        domainProps: { api_plan_id: 'PLAN_PAID' },
        roomProps: {},
        joinProps: {},
        worker: this.#lookup.noWorker ? null : this.worker(key),
        stun: '',
        iceConfig: { iceServers: [] },
        permissions: room.permissionsOf(req.headers['x-ploxasessionid'] ?? ''),
      }, this.#answerPatch));
    }
    if (parts[0] === 'rooms' && parts[1] === 'ice' && parts.length === 4) {
      return json(200, { iceConfig: { iceServers: [] } });
    }
    if (parts[0] === '_ks_' && parts[1] === 'x-swsl' && parts.length === 3) {
      // The text of a move names the room it moves: "domain~room".
      const [domain, room] = parts[2].split('~');
      if (!room) return json(200, { error: `unknown move ${parts[2]}` });
      return json(200, { best: this.worker(`${domain}/${room}`, 'local-2') });
    }
    return json(404, { error: 'not found' });
  }

  #upgrade(req, socket, head) {
    const url = new URL(req.url, this.origin);
    const parts = url.pathname.split('/').slice(1).map(decodeURIComponent);
    if (parts[0] !== 'sig' || parts.length !== 3) {
      socket.end('HTTP/1.1 404 Not Found\r\n\r\n');
      return;
    }
    if (Date.now() < this.#downUntil) {
      socket.destroy();
      return;
    }
    this.#wss.handleUpgrade(req, socket, head, (ws) => {
      this.#connect(ws, socket, `${parts[1]}/${parts[2]}`, url.searchParams.get('worker') ?? 'local-1');
    });
  }

  #connect(ws, socket, key, worker) {
    const room = this.#room(key);
    const connection = { ws, socket, room, worker, silent: false, peer: null };
    const send = (message) => {
      if (!connection.silent && ws.readyState === ws.OPEN) ws.send(JSON.stringify(message));
    };
    connection.peer = new Peer(room, send);
    this.#connections.add(connection);
    let queue = Promise.resolve();
    ws.on('message', (data, isBinary) => {
      const text = data.toString();
      let message;
      try {
        message = JSON.parse(text);
      } catch {
        return;
      }
      this.#frames.push({ room: key, peer: connection.peer.id, worker, binary: isBinary, message, at: Date.now() });
      for (const wake of [...this.#frameWaiters]) wake();
      if (connection.silent) return;
      queue = queue.then(() => this.#handle(connection, message)).catch((error) => console.error(`room service: ${error?.stack ?? error}`));
    });
    ws.on('close', () => {
      this.#connections.delete(connection);
      if (!connection.peer.replaced) room.leave(connection.peer).catch(() => {});
    });
    ws.on('error', () => {});
  }

  async #handle(connection, message) {
    if (message?.msgStr === 'join-for-sig' && this.#rejectJoins.count > 0) {
      this.#rejectJoins.count -= 1;
      // "ignore": never acknowledged.
      if (this.#rejectJoins.mode === 'error') {
        connection.peer.send({ msgStr: 'error-meeting', error: { type: 'join-rejected', msg: 'rejected by control' } });
      }
      return undefined;
    }
    // Metrics rows and log uploads carry a send key but are signals, not requests: recorded
    // with every frame (above) and never answered, as the real server does.
    if (message?.msgStr === 'sig-ks-row' || message?.msgStr === 'sig-logs') return undefined;
    // App messages and requests to other participants carry a send key too, but their sender
    // awaits no answer: only a refusal is answered.
    if (message?.msgStr === 'sig-msg' && typeof message.msgData?._sendTs === 'string') {
      const refused = connection.peer.relay(message.msgData);
      if (refused) connection.peer.send({ msgData: { ...refused, _kTs: message.msgData._sendTs } });
      return undefined;
    }
    const key = message?.msgData?._sendTs;
    if (typeof key !== 'string') {
      await connection.peer.handle(message);
      return;
    }
    // An SFU request: its answer carries the key back as "_kTs".
    const refusal = this.#refused.get(message.msgStr);
    if (refusal) {
      if (--refusal.count <= 0) this.#refused.delete(message.msgStr);
      connection.peer.send({ msgData: { error: refusal.error, _kTs: key } });
      return undefined;
    }
    if (message.msgStr === 'connect-transport') message = this.#clashed(connection, message);
    const delay = this.#delays.get(message.msgStr);
    const work = async () => {
      try {
        if (roomStateRequests.has(message.msgStr)) return this.#roomState(connection, message.msgStr, message.msgData);
        return this.#steered(message.msgStr) ?? await connection.peer.request(message.msgStr, message.msgData);
      } catch (error) {
        return { error: String(error?.message ?? error) };
      }
    };
    const answer = async (done = undefined) => {
      let msgData = done ?? await work();
      if (message.msgStr === 'create-transport') msgData = this.#misnamed(message.msgData?.direction, msgData);
      const garble = this.#garbled.get(message.msgStr);
      if (garble) {
        if (--garble.count <= 0) this.#garbled.delete(message.msgStr);
        msgData = wrongTyped(msgData);
      }
      connection.peer.send({ msgData: { ...msgData, _kTs: key } });
      // A newcomer hears of the tracks already published, as every other participant did.
      if (message.msgStr === 'join-as-new-peer' && !msgData?.error) {
        connection.peer.send({ msgData: { tracks: connection.peer.room.tracks() } });
      }
      // The camera's adaptive layers, once its video is produced: on where one layer serves
      // (Room.singleLayerServes).
      const appData = message.msgData?.appData;
      if (message.msgStr === 'send-track' && !msgData?.error && message.msgData?.kind === 'video' && (appData?.mediaTag ?? appData?.tag) === 'cam-video') {
        connection.peer.cameraProduced();
      }
    };
    if (!delay) return answer();
    if (delay.count !== undefined && --delay.count <= 0) this.#delays.delete(message.msgStr);
    if (delay.workFirst) {
      // Done at once; only the answer waits, or is lost.
      const done = await work();
      if (delay.ms >= 0) setTimeout(() => answer(done).catch(() => {}), delay.ms);
      return undefined;
    }
    if (delay.ms < 0) return undefined; // never answered
    setTimeout(() => answer().catch(() => {}), delay.ms);
    return undefined;
  }

  // A "connect-transport" as the SFU gets it: with a clash asked for, the client's DTLS role
  // reversed, so that both ends take the same role and the handshake fails at setup.
  #clashed(connection, message) {
    const { transportId, dtlsParameters } = message.msgData ?? {};
    const role = dtlsParameters?.role;
    const direction = connection.peer.transports.get(transportId);
    if (!(this.#dtlsClash[direction] > 0)) return message;
    if (role !== 'client' && role !== 'server') return message;
    this.#dtlsClash[direction] -= 1;
    const reversed = { ...dtlsParameters, role: role === 'client' ? 'server' : 'client' };
    return { ...message, msgData: { ...message.msgData, dtlsParameters: reversed } };
  }

  // A "create-transport" answer as the client gets it: with wrong fingerprints asked for, every
  // fingerprint of the SFU's certificate has each hex digit inverted, so that the client finds the
  // certificate its DTLS peer shows not the one named and fails the transport for good.
  #misnamed(direction, msgData) {
    if (!(this.#badFingerprints[direction] > 0)) return msgData;
    const dtls = msgData?.transportOptions?.dtlsParameters;
    if (!Array.isArray(dtls?.fingerprints)) return msgData;
    this.#badFingerprints[direction] -= 1;
    const invert = (value) => value.replace(/[0-9a-f]/gi, (c) => (15 - parseInt(c, 16)).toString(16).toUpperCase());
    const fingerprints = dtls.fingerprints.map((f) => ({ ...f, value: invert(f.value) }));
    return { ...msgData, transportOptions: { ...msgData.transportOptions, dtlsParameters: { ...dtls, fingerprints } } };
  }

  // The answer a test steered for the next SFU request named `name`, if any.
  #steered(name) {
    const steer = this.#answers.get(name);
    if (!steer) return undefined;
    if (--steer.count <= 0) this.#answers.delete(name);
    return steer.answer;
  }

  #roomState(connection, name, data) {
    const { peer } = connection;
    const room = peer.room;
    let override;
    const steer = this.#answers.get(name);
    if (steer) {
      override = steer.answer;
      if (--steer.count <= 0) this.#answers.delete(name);
    }
    return answerRoomState(room, peer, name, data ?? {}, override, (update) => room.broadcast({ msgData: update }));
  }

  // What `current` answers once `accept` takes it, checked at each media change of the room;
  // fails after `timeoutMs` with `describe` of the last answer.
  #waitForMedia(room, current, accept, timeoutMs, describe) {
    const changes = this.#room(room).changes;
    return new Promise((resolve, reject) => {
      let done = false;
      let checks = Promise.resolve();
      const finish = (error, value) => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        changes.off('media', check);
        if (error) reject(error);
        else resolve(value);
      };
      function check() {
        checks = checks.then(async () => {
          const seen = await current();
          if (!done && accept(seen)) finish(null, seen);
        }).catch((error) => finish(error));
      }
      const timer = setTimeout(() => {
        current().then((seen) => finish(new Error(describe(seen))), finish);
      }, timeoutMs);
      changes.on('media', check);
      check();
    });
  }

  async #trackState({ room, peer, mediaTag, receiver }) {
    if (receiver === undefined) {
      const producer = (await this.control.producers({ room, peer })).find((p) => p.mediaTag === mediaTag && p.exists);
      if (!producer) return 'closed';
      return producer.paused ? 'paused' : 'active';
    }
    const consumers = (await this.control.consumers({ room, peer: receiver })).filter((c) => c.mediaPeerId === peer && c.mediaTag === mediaTag);
    if (consumers.length === 0) return 'closed';
    return consumers.some((c) => !c.paused && !c.producerPaused) ? 'active' : 'paused';
  }

  #matching({ room, peer } = {}) {
    return [...this.#connections].filter((c) => (room === undefined || c.room.name === room) && (peer === undefined || c.peer.id === peer));
  }

  // Control methods (service.mjs exposes them to tests).
  control = {
    info: async ({ room } = {}) => ({ port: this.port, origin: this.origin, meetingUrl: this.meetingUrl(room), caFile: path.join(tlsDir, 'ca.pem') }),
    inject: async ({ room, peer, message, text }) => {
      const targets = this.#matching({ room, peer });
      for (const c of targets) c.ws.send(text ?? JSON.stringify(message));
      return { count: targets.length };
    },
    // Cuts the signalling connections of the room (`peer`: one): "close" with a WebSocket
    // close, "terminate" at once, "fin" as a TCP FIN with no close frame, as a proxy or a NAT
    // ends a connection, or "reset" as a TCP RST.
    drop: async ({ room, peer, mode = 'terminate' } = {}) => {
      const targets = this.#matching({ room, peer });
      for (const c of targets) {
        if (mode === 'close') c.ws.close(1000, 'dropped');
        else if (mode === 'fin') (c.socket._parent ?? c.socket).end();
        else if (mode === 'reset') {
          // Under TLS the TCP socket is the parent; the TLS socket cannot reset.
          (c.socket._parent ?? c.socket).resetAndDestroy();
          c.socket.destroy();
        }
        else c.ws.terminate();
      }
      return { count: targets.length };
    },
    // Pushes `count` presences of new participants (the client's own presence as their
    // template) to the room's clients (`peer`: one), a chunk per turn of the event loop so
    // the service still answers meanwhile; answers at once, with the connections served.
    flood: async ({ room, peer, count, chunk = 2000 }) => {
      const targets = this.#matching({ room, peer });
      for (const c of targets) {
        const template = c.peer?.relayedPresence() ?? {};
        let sent = 0;
        const push = () => {
          for (const end = Math.min(count, sent + chunk); sent < end; ++sent) {
            if (c.ws.readyState !== c.ws.OPEN) return;
            const id = randomUUID();
            const msgData = { ...template, id, name: `guest ${sent}` };
            c.ws.send(JSON.stringify({ msgStr: 'sig-presence', from: id, msgData, fullParticipantsCount: sent + 2, activeCount: sent + 2, passiveCount: 0 }));
          }
          if (sent < count) setImmediate(push);
        };
        push();
      }
      return { count: targets.length };
    },
    silence: async ({ room, peer, on = true } = {}) => {
      const targets = this.#matching({ room, peer });
      for (const c of targets) c.silent = on;
      return { count: targets.length };
    },
    // The next `count` requests named `msgStr` are answered `answer` ("msgData" without the
    // key): a room-state request (recording, streaming, transcription, dial-out, DTMF, SIP)
    // with no room-state pushes, an SFU request without the SFU.
    answerNext: async ({ msgStr, answer, count = 1 }) => {
      if (count > 0) this.#answers.set(msgStr, { answer, count });
      else this.#answers.delete(msgStr);
      return {};
    },
    // Acknowledges the room's clients (`peer`: one) once more, with the room as it is, unasked.
    sendAck: async ({ room, peer }) => {
      const targets = this.#matching({ room, peer }).filter((c) => c.peer.joined);
      for (const c of targets) c.peer.send(c.room.ack({ permissions: c.peer.permissions }));
      return { count: targets.length };
    },
    // Members laid over every acknowledgement of the room (null: none).
    ackPatch: async ({ room, patch = null }) => {
      this.#room(room).ackPatch = patch;
      return {};
    },
    // The permissions of a participant (by session id) from the next lookup, acknowledgement
    // and relayed presence on; they decide its admin requests.
    permissions: async ({ room, peer, permissions }) => {
      this.#room(room).permissions.set(peer, { ...defaultPermissions, ...permissions });
      return {};
    },
    // What a participant hears once its camera video is produced (null: nothing), from the
    // next "send-track" on.
    sendSettings: async ({ settings = null } = {}) => {
      this.#sendSettings = settings;
      return {};
    },
    // The answers to the next `count` SFU requests named `msgStr` are done as usual (an SFU
    // consumer made, ...) but reach the client with wrong types: every member of their objects
    // but "id" a number.
    garble: async ({ msgStr, count = 1 }) => {
      if (count > 0) this.#garbled.set(msgStr, { count });
      else this.#garbled.delete(msgStr);
      return {};
    },
    // The next `count` SFU requests named `msgStr` are answered { error } and nothing is done,
    // as by an SFU whose worker is gone.
    refuse: async ({ msgStr, count = 1, error = 'Channel closed' }) => {
      if (count > 0) this.#refused.set(msgStr, { count, error });
      else this.#refused.delete(msgStr);
      return {};
    },
    // Participant `peer`'s transports of `direction` ("send", "recv"; none: all) are closed at
    // the SFU and forgotten, with what they carried, as by an SFU that restarted: the client's
    // ICE restarts of them are answered "unknown transport".
    forgetTransports: async ({ room, peer, direction }) => {
      const owner = this.#room(room).peers.get(peer);
      if (!owner) return { count: 0 };
      const ids = [...owner.transports].filter(([, d]) => direction === undefined || d === direction).map(([id]) => id);
      for (const id of ids) {
        await this.#sfu.closeTransport({ transportId: id }).catch(() => {});
        owner.transports.delete(id);
      }
      // What the SFU closed with them.
      for (const [id] of owner.producers) {
        if (!(await this.#sfu.producerState({ producerId: id })).exists) owner.producers.delete(id);
      }
      for (const [id] of owner.consumers) {
        if (!(await this.#sfu.consumerState({ consumerId: id })).exists) owner.consumers.delete(id);
      }
      this.#room(room).changes.emit('media');
      this.#room(room).pushTracks();
      return { count: ids.length };
    },
    // The next `count` transports of `direction` ("send", "recv") that connect tell the SFU
    // the client's DTLS role reversed: both ends take one role and their handshake fails.
    // Each direction keeps its own count. Answers the clashes still to come, per direction.
    clashDtlsRoles: async ({ direction, count = 1 }) => {
      if (direction === 'send' || direction === 'recv') this.#dtlsClash[direction] = count;
      return { ...this.#dtlsClash };
    },
    // The next `count` transports of `direction` ("send", "recv") made are named to the client
    // with fingerprints that are not their certificate's: the client's DTLS completes, finds the
    // SFU's certificate not the one named, and the transport fails for good. Each direction keeps
    // its own count. Answers the transports still to come, per direction.
    wrongFingerprints: async ({ direction, count = 1 }) => {
      if (direction === 'send' || direction === 'recv') this.#badFingerprints[direction] = count;
      return { ...this.#badFingerprints };
    },
    // The SFU closes participant `peer`'s producer of `mediaTag` on its own, as a server does
    // that drops a producer: its receivers hear "consumerClosed", everyone the new tracks, and
    // the participant "producersClosed". Answers the producer's id (null: none).
    // The whole service restarts as a server does: every signalling connection ends at once, the
    // WebSocket refuses new ones for `downMs`, and the SFU comes back with a new worker, so the
    // rooms start new sessions and every transport, producer and consumer id is unknown.
    restartService: async ({ downMs = 1000 } = {}) => {
      this.#downUntil = Date.now() + downMs;
      const count = this.#connections.size;
      for (const c of this.#connections) {
        // Their rooms are gone with the old worker: nothing to leave there.
        c.peer.replaced = true;
        c.ws.terminate();
      }
      this.#connections.clear();
      for (const room of this.#rooms.values()) room.close();
      this.#rooms.clear();
      await this.#sfu.restartWorker();
      return { count };
    },
    closeProducer: async ({ room, peer, mediaTag }) => {
      const owner = this.#room(room).peers.get(peer);
      const entry = owner && [...owner.producers].find(([, p]) => p.mediaTag === mediaTag);
      if (!entry) return { id: null };
      const [id] = entry;
      await this.#sfu.closeProducer({ producerId: id });
      owner.producers.delete(id);
      owner.room.closeConsumersOf(id);
      owner.room.changes.emit('media');
      owner.room.pushTracks();
      owner.send({ msgData: { producersClosed: [id] } });
      return { id };
    },
    // Participant `peer`'s relayed transports of `direction` ("send", "recv") carry nothing
    // until their ICE is restarted.
    breakPeerIce: async ({ room, peer, direction }) => {
      const owner = this.#room(room).peers.get(peer);
      const ids = owner ? [...owner.transports].filter(([, d]) => d === direction).map(([id]) => id) : [];
      for (const id of ids) await this.#sfu.breakIce({ transportId: id });
      return { count: ids.length };
    },
    // The next `count` requests named `msgStr` (all: no count) are answered `ms` later (< 0:
    // never). With `workFirst` an SFU request's work (a consumer made, ...) is done at once and
    // only its answer waits, or is lost: the SFU holds what the client never hears of.
    delay: async ({ msgStr, ms, count, workFirst = false }) => {
      this.#delays.set(msgStr, { ms, count, workFirst });
      return {};
    },
    rejectJoins: async ({ count = 1, mode = 'error' } = {}) => {
      this.#rejectJoins = { count, mode };
      return {};
    },
    lookup: async ({ fail = 0, noWorker = false } = {}) => {
      this.#lookup = { fail, noWorker };
      return {};
    },
    // Members laid over the room lookup's answer (null: none); {error} alone answers only it.
    roomAnswer: async ({ patch = null } = {}) => {
      this.#answerPatch = patch;
      return {};
    },
    move: async ({ room, form }) => {
      const [domain, name] = room.split('/');
      const moves = {
        worker: { moveMeeting: this.worker(room, 'local-2') },
        shutdown: { moveMeeting: `${domain}~${name}` },
        lookup: { moveMeeting: `${domain}~${name}`, lu: true },
      };
      if (!moves[form]) throw new Error(`unknown move form ${JSON.stringify(form)}`);
      const targets = this.#matching({ room });
      for (const c of targets) c.ws.send(JSON.stringify({ msgData: moves[form] }));
      return { count: targets.length };
    },
    frames: async ({ room, peer } = {}) => this.#frames.filter((f) => (room === undefined || f.room === room) && (peer === undefined || f.peer === peer)),
    // Resolves with the frames of the room named `msgStr` once there are `count` of them;
    // fails after `ms`.
    waitFrames: ({ room, msgStr, count = 1, ms = 5000 }) => new Promise((resolve, reject) => {
      const matching = () => this.#frames.filter((f) => f.room === room && f.message?.msgStr === msgStr);
      let timer;
      const check = () => {
        const found = matching();
        if (found.length < count) return;
        this.#frameWaiters.delete(check);
        clearTimeout(timer);
        resolve(found);
      };
      timer = setTimeout(() => {
        this.#frameWaiters.delete(check);
        reject(new Error(`${count} ${msgStr} frame(s) not received in ${ms} ms`));
      }, ms);
      this.#frameWaiters.add(check);
      check();
    }),
    clearFrames: async () => {
      this.#frames = [];
      return {};
    },
    // Every producer of the room's participants as the SFU holds it: whether it is paused.
    producers: async ({ room, peer }) => {
      const out = [];
      for (const p of this.#room(room).peers.values()) {
        if (peer !== undefined && p.id !== peer) continue;
        for (const [id, { mediaTag, kind }] of p.producers) {
          out.push({ peer: p.id, id, mediaTag, kind, ...(await this.#sfu.producerState({ producerId: id })) });
        }
      }
      return out;
    },
    // Every consumer of the room's participants (`peer`: one receiver): whose track it carries
    // and what the SFU holds of it (paused, its producer paused, bytes sent to the receiver).
    consumers: async ({ room, peer }) => {
      const out = [];
      for (const p of this.#room(room).peers.values()) {
        if (peer !== undefined && p.id !== peer) continue;
        for (const [id, { mediaTag, mediaPeerId }] of p.consumers) {
          const state = await this.#sfu.consumerState({ consumerId: id });
          if (state.exists) out.push({ peer: p.id, id, mediaTag, mediaPeerId, ...state });
        }
      }
      return out;
    },
    // Waits until participant `peer`'s track `mediaTag` is in `state` ("active", "paused" or
    // "closed", or a list of them) at the SFU: its producer or, with `receiver`, that receiver's consumer of it.
    // Woken by the room's media changes; fails after `timeoutMs` naming the state it saw.
    waitForTrack: async ({ room, peer, mediaTag, receiver, state, timeoutMs = 5000 }) => {
      const wanted = [].concat(state);
      const seen = await this.#waitForMedia(room, () => this.#trackState({ room, peer, mediaTag, receiver }), (value) => wanted.includes(value), timeoutMs,
        (value) => `track ${mediaTag} of ${peer}${receiver ? ` at ${receiver}` : ''} not ${state} in time: ${value}`);
      return { state: seen };
    },
    // Waits until receiver `peer` holds `count` consumers at the SFU; fails after `timeoutMs`
    // with the consumers it saw.
    waitConsumers: async ({ room, peer, count, timeoutMs = 5000 }) => {
      const consumers = await this.#waitForMedia(room, () => this.control.consumers({ room, peer }), (value) => value.length === count, timeoutMs,
        (value) => `${count} consumer(s) of ${peer} not reached in time: ${JSON.stringify(value)}`);
      return { count: consumers.length };
    },
    // The bytes each producer of the room received and each consumer sent during `windowMs`
    // ("bytes"), with their states at the end; the window opens `settleMs` from now, so what
    // was on the wire before a change is not counted.
    flow: async ({ room, windowMs = 500, settleMs = 0 }) => {
      if (settleMs > 0) await new Promise((resolve) => setTimeout(resolve, settleMs));
      const counts = async () => [
        ...(await this.control.producers({ room })).map((p) => ({ role: 'producer', ...p })),
        ...(await this.control.consumers({ room })).map((c) => ({ role: 'consumer', ...c })),
      ];
      const before = new Map((await counts()).map((entry) => [entry.id, entry.byteCount ?? 0]));
      await new Promise((resolve) => setTimeout(resolve, windowMs));
      return (await counts()).map((entry) => ({ ...entry, bytes: (entry.byteCount ?? 0) - (before.get(entry.id) ?? 0) }));
    },
    // Transports created from now on reach the SFU through a relay (`on`), or directly.
    relayTransports: async ({ on = true } = {}) => {
      this.#sfu.relayAll = on;
      return {};
    },
    // The H.264 form rooms made from now on list first ({ profile, mode }; none: the usual).
    h264First: async ({ profile, mode } = {}) => {
      this.#sfu.h264First = profile === undefined ? null : { profile, mode };
      return {};
    },
    // Blackholes every relayed transport of the room's participants for `ms`; per transport,
    // how long after the path returned the first RTP packet passed the way its media go
    // (null: none within `waitMs`).
    blackhole: async ({ room, ms, waitMs = 10000 }) => {
      const owners = new Map();
      for (const p of this.#room(room).peers.values()) {
        for (const [id, direction] of p.transports) owners.set(id, { peer: p.id, direction });
      }
      const transports = [...owners].map(([id, { direction }]) => ({
        id,
        expected: [direction === 'send' ? 'fromClient' : 'toClient'],
      }));
      const media = new Map(); // producer or consumer id -> { peer, mediaTag, role }
      for (const p of this.#room(room).peers.values()) {
        for (const [id, { mediaTag }] of p.producers) media.set(id, { peer: p.id, mediaTag, role: 'producer' });
        for (const [id, { mediaTag }] of p.consumers) media.set(id, { peer: p.id, mediaTag, role: 'consumer' });
      }
      this.#keyFrames.get(room)?.stop();
      const entries = [];
      const stop = await this.#sfu.watchKeyFrames([...media.keys()], (id, at) => entries.push({ ...media.get(id), at }));
      this.#keyFrames.set(room, { entries, stop });
      const answers = await this.#sfu.blackhole({ transports, ms, waitMs });
      // Long enough for a late return to show.
      setTimeout(() => {
        if (this.#keyFrames.get(room)?.stop === stop) stop();
      }, 30000);
      return answers.map((a) => ({ ...owners.get(a.transportId), ...a }));
    },
    // The video key frames the SFU received from publishers ("producer") and sent to receivers
    // ("consumer") during the room's last blackhole and up to 30 s after it, from `since`
    // (milliseconds of the system clock): { peer, mediaTag, role, at }, in order.
    keyFrames: async ({ room, since = 0 }) => (this.#keyFrames.get(room)?.entries ?? []).filter((e) => e.at >= since),
    // Starts recording the trace of every video producer and consumer of the room (see the
    // SFU's watchTrace; `types` of its trace events), dropping an earlier recording of it.
    traceMedia: async ({ room, types = ['keyframe', 'pli', 'fir', 'nack'] }) => {
      const media = new Map(); // producer or consumer id -> { peer, mediaTag, role }
      for (const p of this.#room(room).peers.values()) {
        for (const [id, { mediaTag }] of p.producers) media.set(id, { peer: p.id, mediaTag, role: 'producer' });
        for (const [id, { mediaTag }] of p.consumers) media.set(id, { peer: p.id, mediaTag, role: 'consumer' });
      }
      this.#traces.get(room)?.stop();
      const entries = [];
      const stop = await this.#sfu.watchTrace([...media.keys()], types, (id, entry) => entries.push({ ...media.get(id), ...entry }));
      this.#traces.set(room, { entries, stop });
      // Which stream each SSRC the producers receive is (rid, or the encoding's index).
      const streams = [];
      for (const [id, { role }] of media) {
        if (role !== 'producer') continue;
        const stats = await this.#sfu.getProducerStats({ producerId: id }).catch(() => []);
        for (const s of stats) if (s.ssrc !== undefined) streams.push({ producer: id, ssrc: s.ssrc, rid: s.rid ?? null, kind: s.kind, roundTripTime: s.roundTripTime ?? null });
      }
      return { watched: media.size, streams };
    },
    // Stops the room's trace recording; answers its entries in order.
    mediaTrace: async ({ room }) => {
      const trace = this.#traces.get(room);
      trace?.stop();
      this.#traces.delete(room);
      return trace?.entries ?? [];
    },
    // Holds the packets on the relayed transports of the room's participants (`peer`: one of
    // them) for a fixed time plus random jitter: `uplink` and `downlink` are each
    // { baseMs, jitterMs, reorder } (absent: unchanged). Answers the transports.
    setDelay: async ({ room, peer, uplink, downlink }) => {
      const changed = [];
      for (const p of this.#room(room).peers.values()) {
        if (peer !== undefined && p.id !== peer) continue;
        for (const [transportId, direction] of p.transports) {
          const delay = direction === 'send' ? uplink : downlink;
          if (delay === undefined) continue;
          await this.#sfu.setDelay({ transportId, ...delay, direction: direction === 'send' ? 'up' : 'down' });
          changed.push({ peer: p.id, transportId, direction, ...delay });
        }
      }
      return changed;
    },
    // Drops RTP at random on the relayed transports of the room's participants (`peer`: one of
    // them): `uplink` of what their send transports carry to the SFU, `downlink` of what their
    // receive transports get from it (shares, 0 to 1; absent: unchanged). Answers the transports.
    setLoss: async ({ room, peer, uplink, downlink }) => {
      const changed = [];
      for (const p of this.#room(room).peers.values()) {
        if (peer !== undefined && p.id !== peer) continue;
        for (const [transportId, direction] of p.transports) {
          const fraction = direction === 'send' ? uplink : downlink;
          if (fraction === undefined) continue;
          await this.#sfu.setLoss({ transportId, fraction, direction: direction === 'send' ? 'up' : 'down' });
          changed.push({ peer: p.id, transportId, direction, fraction });
        }
      }
      return changed;
    },
    // The UDP port each transport of the room's participants reaches the SFU at, so a test can
    // shape what goes to one participant (source port) or comes from it (destination port).
    transportPorts: async ({ room }) =>
      [...this.#room(room).peers.values()].flatMap((p) =>
        [...p.transports].map(([transportId, direction]) => ({ peer: p.id, direction, transportId, port: p.ports.get(transportId) ?? null }))),
    // What the SFU thinks it may send each receive transport of the room's participants (bits
    // per second; null before it has an estimate), with what it sends there and how much of that
    // is probe padding (bits per second over its last second).
    downlinkEstimates: async ({ room }) => {
      const out = [];
      for (const p of this.#room(room).peers.values()) {
        for (const [transportId, direction] of p.transports) {
          if (direction !== 'recv') continue;
          const stats = await this.#sfu.getTransportStats({ transportId }).catch(() => []);
          const estimate = stats.find((s) => s.availableOutgoingBitrate !== undefined)?.availableOutgoingBitrate;
          const sending = stats.find((s) => s.sendBitrate !== undefined);
          out.push({ peer: p.id, transportId, estimate: estimate ?? null, sendBitrate: sending?.sendBitrate ?? null,
            probationBitrate: sending?.probationSendBitrate ?? null });
        }
      }
      return out;
    },
    connections: async ({ room } = {}) => this.#matching({ room }).map((c) => ({ peer: c.peer.id, worker: c.worker })),
    httpLog: async () => this.#httpLog,
  };
}
