/*
 * Checks how the host's remote-participant updates are read from JSON: a single record in object
 * or array form, the start of each error text, and the map of records keyed by participant id. The
 * first two tests walk tables whose row label goes into the trace, so a failure names its input.
 * Records reach the reader as parsed values, except in one row where the text itself matters.
 */
#include "ploxa/call_manager/state/remote_participant.h"

#include <gtest/gtest.h>

namespace ploxa::call_manager::remote_participant {
namespace {

std::string error_text(const wire_json::Result<RemoteParticipantUpdate>& result) {
  return result ? std::string("<ok>") : result.error().to_string();
}

TEST(RemoteParticipantUpdateTest, ReadsObjectsAndArraysOfMembers) {
  struct Row {
    const char* label;
    const char* json;
    // No value expects the whole record to be absent; an engaged but empty one expects it to be
    // present with no member set, as for {"camera": null}.
    std::optional<RemoteInputsEnabledUpdate> inputs;
    // Compares the presence of the permissions only, not what they hold.
    bool permissions;
  } rows[] = {
      {"empty object changes nothing", "{}", std::nullopt, false},
      {"only the screen share", R"({"inputsEnabled": {"screenShare": false}})",
       RemoteInputsEnabledUpdate{std::nullopt, std::nullopt, false}, false},
      {"unknown key ignored", R"({"permissions": {"hasPresence": true}, "colour": "red"})",
       std::nullopt, true},
      {"nulls leave members absent", R"({"permissions": null, "inputsEnabled": {"camera": null}})",
       RemoteInputsEnabledUpdate{}, false},
      {"array forms", R"([null, [true, false, null]])",
       RemoteInputsEnabledUpdate{true, false, std::nullopt}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    auto update = read_remote_participant_update(nlohmann::json::parse(row.json));
    ASSERT_TRUE(update) << update.error().to_string();
    EXPECT_EQ(update->inputs_enabled, row.inputs);
    EXPECT_EQ(update->permissions.has_value(), row.permissions);
  }
}

TEST(RemoteParticipantUpdateTest, ReadErrors) {
  struct Row {
    const char* label;
    const char* json;
    std::string error;  // a prefix of the reader's text
  } rows[] = {
      {"a non-boolean camera fails the whole update", R"({"inputsEnabled": {"camera": "yes"}})",
       "invalid type: string \"yes\", expected a boolean"},
      {"duplicate key", R"({"inputsEnabled": {"camera": true, "camera": false}})",
       "duplicate field `camera`"},
      {"short update array", R"([null])",
       "invalid length 1, expected struct RemoteParticipantUpdate with 2 elements"},
      {"short inputs array", R"([null, [true]])",
       "invalid length 1, expected struct RemoteInputsEnabledUpdate with 3 elements"},
      {"long array", R"([null, null, null])", "invalid length 3, expected fewer elements in array"},
      {"not a record", R"(5)",
       "invalid type: integer `5`, expected struct RemoteParticipantUpdate"},
      {"nested record of the wrong type", R"({"inputsEnabled": "on"})",
       "invalid type: string \"on\", expected struct RemoteInputsEnabledUpdate"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.label);
    // Duplicates survive only in text: read the text form for that row.
    const auto value = nlohmann::json::parse(row.json);
    // The label picks the reader, so renaming that row would send it through the parsed value.
    // There the second camera has replaced the first, and the row would read without an error.
    auto result = std::string(row.label) == "duplicate key"
                      ? wire_json::from_text<RemoteParticipantUpdate>(row.json)
                      : read_remote_participant_update(value);
    ASSERT_FALSE(result);
    EXPECT_EQ(error_text(result).substr(0, row.error.size()), row.error) << error_text(result);
  }
}

TEST(RemoteParticipantUpdateTest, ReadsTheHostsMapById) {
  const auto a = core_types::PeerId::new_random();
  const auto b = core_types::PeerId::new_random();
  auto updates = read_remote_participant_updates(nlohmann::json{
      {a.to_string(), {{"inputsEnabled", {{"microphone", false}}}}},
      {b.to_string(), nlohmann::json::object()},
  });
  ASSERT_TRUE(updates) << updates.error().to_string();
  ASSERT_EQ(updates->size(), 2u);
  // The member is optional, so equality with false also shows that it was set: an absent value
  // does not equal false.
  EXPECT_EQ(updates->at(a).inputs_enabled->microphone, false);
  EXPECT_EQ(updates->at(b), RemoteParticipantUpdate{});
  // One bad entry fails the map instead of being skipped, be it a key that is no id or a valid id
  // with a bad record.
  EXPECT_FALSE(read_remote_participant_updates(nlohmann::json{{"not-an-id", {}}}));
  EXPECT_FALSE(read_remote_participant_updates(
      nlohmann::json{{a.to_string(), {{"inputsEnabled", {{"camera", "yes"}}}}}}));
}

}  // namespace
}  // namespace ploxa::call_manager::remote_participant
