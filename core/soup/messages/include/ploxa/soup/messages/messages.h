// The SFU message model: every message the engine exchanges with the SFU over the signalling
// channel, in its exact JSON form.
//
// What it owns: plain records, each described once for the wire-JSON kit, and their readers,
// writers and diagnostic forms:
// - soup_request.h: `SoupRequest`, the 28 requests, with their names and time-outs, written as
//   {"msgData": {...}, "msgStr": name};
// - soup_response.h: `SoupResponse` (the answer envelope) and the join and media answers;
// - recording.h, live_streaming.h, transcription.h, dial.h: the answers of those commands and
//   the variants of `RoomStateUpdateMsg` (room_state_update.h), the pushes tagged by "action";
// - top_level.h: `TopLevelSoupMessage`, the untagged media pushes and the other pushes the
//   signalling client hands to the call client; sig_message.h: relayed app messages and
//   remote requests; partial_tracks.h, soup_direction.h, permissions.h: small records.
//
// Threads: none. Every function is pure; values are copied between actors. Reading failures
// are values (`wire_json::Result`) carrying the kit's texts ("missing field `k`", "unknown
// variant `x`, expected ..."); callers wrap them ("Failed to deserialize response: {}").
// Diagnostic forms never show tokens, stream keys, phone numbers or SIP addresses in clear.
//
// Callers: the signalling client (writes requests, reads envelopes and pushes), the call
// manager's handlers and the media session manager (build requests, read answers). Calls only
// the data and settings models, the RTP records and the kit.
#pragma once

#include "ploxa/soup/messages/debug.h"
#include "ploxa/soup/messages/partial_tracks.h"
#include "ploxa/soup/messages/permissions.h"
#include "ploxa/soup/messages/room_state_update.h"
#include "ploxa/soup/messages/sig_message.h"
#include "ploxa/soup/messages/soup_direction.h"
#include "ploxa/soup/messages/soup_request.h"
#include "ploxa/soup/messages/soup_response.h"
#include "ploxa/soup/messages/top_level.h"
