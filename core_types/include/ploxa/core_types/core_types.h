// The call data model: the records the whole engine shares, with their wire JSON (towards
// the signalling server, the SFU and the room-lookup service) and their host-facing JSON.
//
// What it owns: identifiers (`PeerId`, `CallId`, `MeetingSessionData`), media and track
// tags, the presence record with its sub-records, mute state and time encodings,
// participants and their permissions with the predicates the engine asks, room information
// with its validation and accessors, the call configuration and join result, the worker
// record and token wrappers, and the signalling errors with their exact texts.
//
// Threads: none. Every type is a plain value, copied or moved between the engine's actors;
// every function is pure (the predicates may log a warning). Nothing here does I/O.
//
// Callers: the call client and call manager, the signalling client, the media session
// manager and the event emitter. Calls: the wire-JSON kit (lib/wire_json) for every reader
// and writer, the lenient readers (lib/lenient_json), and the log facility with its
// redaction helpers (lib/common_utils/log).
//
// Each record's and enumeration's wire form is described once, as the kit's field table in its
// *_json.h header (`wire_record`, `wire_enum`); fields with rules of their own take the adapters
// of wire_adapters.h; only the values that are not records (identifiers, tokens, mute states,
// permission sets, untagged unions) keep a custom codec.
//
// Reading rules: server records skip unknown keys and use the kit's standard error texts;
// the host's permission updates and ICE servers have readers with their own fixed texts.
// Diagnostic forms never show tokens, TURN credentials or proxy passwords in clear.
#pragma once

#include "ploxa/core_types/call_client.h"
#include "ploxa/core_types/call_config.h"
#include "ploxa/core_types/id.h"
#include "ploxa/core_types/id_json.h"
#include "ploxa/core_types/media_tag.h"
#include "ploxa/core_types/media_tag_json.h"
#include "ploxa/core_types/participant.h"
#include "ploxa/core_types/participant_json.h"
#include "ploxa/core_types/participant_permissions.h"
#include "ploxa/core_types/participant_permissions_json.h"
#include "ploxa/core_types/presence/presence.h"
#include "ploxa/core_types/presence/presence_json.h"
#include "ploxa/core_types/recording.h"
#include "ploxa/core_types/room.h"
#include "ploxa/core_types/room_json.h"
#include "ploxa/core_types/signalling.h"
#include "ploxa/core_types/soup_types.h"
#include "ploxa/core_types/soup_types_json.h"
#include "ploxa/core_types/time.h"
#include "ploxa/core_types/wire_adapters.h"
