// The settings model: every host-facing settings record of a call, as one include.
//
// What it is: the records the host passes as JSON (inputs, publishing with encodings,
// subscriptions and subscription profiles, streaming, recording, live streaming,
// transcription, dial-out and SIP), their strict or lenient readers with the exact error
// texts the host sees, their merges, their resolution into effective settings and their
// host-facing JSON (`as_user_facing`).
// What it owns: plain values only. Three-state fields (`helpers::TOrDefault`) make partial
// updates work: absent/null keeps what is stored, "fromDefaults" resets, a value replaces
// or merges; effective values decide equality, so spelling out a default is no change.
// Threads: none of its own. The stores (`InputSettingsStore`, `SubscriptionSettingsStore`)
// belong to the call manager's state and are touched only on its thread. The one shared
// cell, `ConnectionSettings`, is input/connection_settings.h, kept out of this include.
// Callers: the exported interface (reading the host's arguments), the call manager's
// handlers (merging, resolving, comparing) and the event emitter (rendering). It calls the
// wire-JSON kit, the call data model, the RTP records of the media client binding and the
// media track constraints.
#pragma once

#include "ploxa/api_settings/commands/dialout.h"
#include "ploxa/api_settings/commands/live_stream.h"
#include "ploxa/api_settings/commands/recording.h"
#include "ploxa/api_settings/commands/transcription.h"
#include "ploxa/api_settings/helpers/json_api_error.h"
#include "ploxa/api_settings/helpers/t_or_default.h"
#include "ploxa/api_settings/input/inputs.h"
#include "ploxa/api_settings/property.h"
#include "ploxa/api_settings/publishing/publishing.h"
#include "ploxa/api_settings/streaming/settings.h"
#include "ploxa/api_settings/subscription/changeset.h"
