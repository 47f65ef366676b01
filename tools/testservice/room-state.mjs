// The room-state requests of the local room service: cloud and raw-tracks recording, live
// streaming, transcription, dial-out, DTMF and SIP call transfer. Each is answered the way a
// room service would and, once accepted, followed by the room-state pushes ("action"-tagged)
// the real service sends to every participant of the room (inside "msgData"). Participants' rights are checked
// as the server does: live streaming needs the streaming right, transcription the
// transcription right, dial-out, DTMF and SIP the participants right.
//
// Tests steer it through `overrides`: the next requests of a name get a given answer and no
// pushes (a refusal, a conflict, an error), and `push` sends any update on demand.
import { randomUUID } from 'node:crypto';

export const roomStateRequests = new Set([
  'start-cloud-recording', 'update-cloud-recording', 'stop-cloud-recording',
  'start-recording-raw-tracks', 'stop-recording-raw-tracks',
  'start-rtmp-streaming', 'update-rtmp-streaming', 'stop-rtmp-streaming',
  'start-transcription', 'update-transcription', 'stop-transcription',
  'start-dialout', 'stop-dialout', 'send-dtmf', 'sip-call-transfer',
]);

const RAW_TRACKS_ID = 'e1f2f6b7-b1ac-4202-85e5-d446cb6c3d3f';

// Which admin right each request needs; the others need none.
const rights = {
  'start-rtmp-streaming': 'streaming', 'update-rtmp-streaming': 'streaming', 'stop-rtmp-streaming': 'streaming',
  'start-transcription': 'transcription', 'update-transcription': 'transcription', 'stop-transcription': 'transcription',
  'start-dialout': 'participants', 'stop-dialout': 'participants', 'send-dtmf': 'participants', 'sip-call-transfer': 'participants',
};

export function hasAdminRight(permissions, right) {
  const admin = permissions?.canAdmin;
  return admin === true || (Array.isArray(admin) && admin.includes(right));
}

// Per room: what runs, by instance or session id.
export class RoomState {
  recordings = new Map();
  streams = new Map();
  transcription = null;
  dialouts = new Map();
}

// Answers one request of `peer` in `room`; `push(message)` reaches every participant.
// `override`: an answer a test asked for instead (no pushes follow it).
export function answerRoomState(room, peer, name, data, override, push) {
  const right = rights[name];
  if (right && !hasAdminRight(peer.permissions, right)) return { ok: false, error: 'not allowed' };
  if (override) return override;
  const state = room.state;
  const by = peer.id;
  switch (name) {
    case 'start-cloud-recording': {
      if (state.recordings.has(data.instanceId)) return { ok: true, isConflict: true };
      const recordingId = randomUUID();
      state.recordings.set(data.instanceId, { recordingId });
      push({ action: 'start-cloud-recording', instanceId: data.instanceId, recordingId, startedBy: by, layout: data.layout ?? undefined });
      return { ok: true, recordingId };
    }
    case 'start-recording-raw-tracks': {
      if (state.recordings.has(RAW_TRACKS_ID)) return { ok: true, isConflict: true };
      const recordingId = randomUUID();
      state.recordings.set(RAW_TRACKS_ID, { recordingId });
      push({ action: 'start-recording-raw-tracks', instanceId: RAW_TRACKS_ID, recordingId, startedBy: by });
      return { ok: true, recordingId };
    }
    case 'update-cloud-recording':
      return { ok: state.recordings.has(data.instanceId) };
    case 'stop-cloud-recording':
    case 'stop-recording-raw-tracks': {
      const id = name === 'stop-cloud-recording' ? data.instanceId : RAW_TRACKS_ID;
      if (!state.recordings.delete(id)) return { ok: false };
      push({ action: name, instanceId: id });
      return { ok: true };
    }
    case 'start-rtmp-streaming': {
      if (state.streams.has(data.instanceId)) return { ok: true, isConflict: true };
      state.streams.set(data.instanceId, {});
      push({ action: 'start-live-streaming', instanceId: data.instanceId, startedBy: by, layout: data.layout ?? undefined });
      push({ action: 'live-streaming-updated', instanceId: data.instanceId, state: 'connected' });
      return { ok: true };
    }
    case 'update-rtmp-streaming':
      return { ok: state.streams.has(data.instanceId) };
    case 'stop-rtmp-streaming':
      if (!state.streams.delete(data.instanceId)) return { ok: false };
      push({ action: 'stop-live-streaming', instanceId: data.instanceId });
      return { ok: true };
    case 'start-transcription': {
      if (state.transcription) return { ok: false, error: 'transcription already running' };
      state.transcription = { instanceId: randomUUID(), transcriptId: randomUUID() };
      push({ action: 'start-transcription', ...state.transcription, language: data.language ?? 'en', model: data.model ?? undefined, tier: data.tier ?? undefined, startedBy: by });
      return { ok: true };
    }
    case 'update-transcription':
      if (!state.transcription) return { ok: false };
      push({ action: 'update-transcription', instanceId: data.instanceId ?? state.transcription.instanceId, participants: data.participants ?? undefined, updatedBy: by });
      return { ok: true };
    case 'stop-transcription':
      if (!state.transcription) return { ok: false };
      state.transcription = null;
      push({ action: 'stop-transcription', updatedBy: by });
      return { ok: true };
    case 'start-dialout': {
      const sessionId = randomUUID();
      state.dialouts.set(sessionId, { by });
      push({ action: 'dialout-connected', sessionId, actionTraceId: `trace-${sessionId.slice(0, 8)}` });
      push({ action: 'dialout-answered', sessionId, actionTraceId: `trace-${sessionId.slice(0, 8)}` });
      return { ok: true, sessionId };
    }
    case 'stop-dialout':
      if (!state.dialouts.delete(data.sessionId)) return { ok: false };
      push({ action: 'dialout-stopped', sessionId: data.sessionId });
      return { ok: true };
    case 'send-dtmf':
      return { ok: state.dialouts.has(data.sessionId) };
    case 'sip-call-transfer':
      if (!state.dialouts.has(data.sessionId)) return { ok: false, error: 'no such SIP call' };
      return { ok: true };
    default:
      return { error: `unsupported request ${JSON.stringify(name)}` };
  }
}
