// Summary statistics: each store's recorded reads condensed into maxima, minima, averages,
// totals and last values per stream.
#include <cmath>
#include <map>
#include <set>
#include <utility>

#include "ploxa/telemetry/connection_datastore.h"

namespace ploxa::telemetry {

namespace {

using C = SummaryCalc;
using MetricCalcs = std::vector<std::pair<std::string_view, std::vector<SummaryCalc>>>;

// These lists must stand above kRemoteInbound, which copies them while it is initialised; within
// one file, initialisation follows the order of definition.
const std::vector<SummaryCalc> kLastFour = {C::Max, C::Min, C::Avg, C::LastValue};
const std::vector<SummaryCalc> kMaxMinAvg = {C::Max, C::Min, C::Avg};
const std::vector<SummaryCalc> kMaxMin = {C::Max, C::Min};

const MetricCalcs kRemoteInbound = {{"packetsLost", {C::Total}},    {"packetLossPct", kLastFour},
                                    {"packetsLostPerSec", kMaxMin}, {"jitter", kLastFour},
                                    {"roundTripTime", kLastFour},   {"fractionLost", kLastFour}};

// Says which figures each metric of a family gets. A metric not listed here is dropped from the
// summary, so this is the place to add one. The table is built on the first call and never
// destroyed, so references and views into it stay valid to the end of the program.
const std::map<DataFamily, MetricCalcs>& calc_table() {
  static const auto& table = *new std::map<DataFamily, MetricCalcs>{
      {DataFamily::CandidatePair,
       {{"bytesSent", {C::Avg}},
        {"bytesReceived", {C::Avg}},
        {"bytesSentPerSec", kMaxMinAvg},
        {"bytesReceivedPerSec", kMaxMinAvg},
        {"availableOutgoingBitrate", kMaxMinAvg}}},
      {DataFamily::OutboundRtpAudio,
       {{"packetsSentPerSec", kMaxMin},
        {"bitsSentPerSec", {C::Avg}},
        {"packetsSent", {C::Total}},
        {"packetsLost", {C::Total}},
        {"nackCount", {C::Total}}}},
      {DataFamily::OutboundRtpVideo,
       {{"qpsumPerFrame", kMaxMin},
        {"encodeTimePerFrame", kLastFour},
        {"packetsSentPerSec", kMaxMin},
        {"bitsSentPerSec", {C::Avg}},
        {"framesEncodedPerSec", kMaxMin},
        {"packetsSent", {C::Total}},
        {"packetsLost", {C::Total}},
        {"nackCount", {C::Total}},
        {"pliCount", {C::Total}},
        {"firCount", {C::Total}},
        {"frameHeight", kMaxMin},
        {"frameWidth", kMaxMin},
        {"hugeFramesSent", {C::Total}},
        {"keyFramesEncoded", {C::Total}},
        {"rtpStreamID", {C::LastValue}}}},
      {DataFamily::InboundRtpAudio,
       {{"bitsReceivedPerSec", {C::Avg}},
        {"packetsReceivedPerSec", kMaxMin},
        {"packetsLostPerSec", kMaxMin},
        {"jitter", kLastFour},
        {"packetsLost", {C::Total}},
        {"packetsReceived", {C::Total}},
        {"packetLossPct", kLastFour},
        {"concealmentEvents", {C::Total}},
        {"totalAudioEnergy", kMaxMinAvg},
        {"totalSamplesReceived", {C::Total}},
        {"concealedSamples", {C::Total}},
        {"silentConcealedSamples", {C::Total}},
        {"insertedSamplesForDeceleration", {C::Total}},
        {"removedSamplesForAcceleration", {C::Total}},
        {"insertedSamplesForDecelerationPerSec", {C::Max}},
        {"removedSamplesForAccelerationPerSec", {C::Max}},
        {"jitterBufferDelayPerEmittedCount", {C::Avg}}}},
      {DataFamily::InboundRtpVideo,
       {{"bitsReceivedPerSec", {C::Avg}},
        {"packetsReceivedPerSec", kMaxMin},
        {"packetsLostPerSec", kMaxMin},
        {"packetsLost", {C::Total}},
        {"packetsReceived", {C::Total}},
        {"packetLossPct", kLastFour},
        {"qpsumPerFrame", {C::Max, C::Min, C::LastValue}},
        {"decodeTimePerFrame", {C::Min, C::Avg, C::LastValue}},
        {"framesDecodedPerSec", kMaxMin},
        {"keyFramesDecoded", {C::Total}},
        {"framesDropped", {C::Total}},
        {"jitter", kLastFour},
        {"frameHeight", kMaxMin},
        {"frameWidth", kMaxMin},
        {"jitterBufferDelayPerEmittedCount", {C::Avg}},
        {"pauseCount", {C::Total}},
        {"freezeCount", {C::Total}},
        {"totalPausesDuration", {C::Total}},
        {"totalFreezesDuration", {C::Total}}}},
      {DataFamily::AudioReceiverTrack,
       {{"jitterBufferDelayPerEmittedCount", {C::Avg}},
        {"interruptionCount", {C::Max}},
        {"totalInterruptionDuration", {C::Total}}}},
      {DataFamily::VideoReceiverTrack, {{"jitterBufferDelayPerEmittedCount", {C::Avg}}}},
      {DataFamily::MediaSourceAudio,
       {{"totalAudioEnergy", kMaxMinAvg}, {"audioLevel", kMaxMinAvg}}},
      {DataFamily::MediaSourceVideo,
       {{"height", kMaxMinAvg}, {"width", kMaxMinAvg}, {"framesPerSecond", kMaxMinAvg}}},
      {DataFamily::RemoteInboundRtpVideo, kRemoteInbound},
      {DataFamily::RemoteInboundRtpAudio, kRemoteInbound},
  };
  return table;
}

// One summary figure while it is being built: absent until a read supplies a value.
struct Accumulator {
  std::optional<double> value;
  // The sum and count serve only the average; the other figures need just the value.
  double sum = 0;
  std::uint64_t count = 0;
};

// Folds one value into a figure. The first value becomes the extreme directly, so no artificial
// starting number can show up in the result.
void accumulate(SummaryCalc calc, Accumulator& acc, double value) {
  switch (calc) {
    case C::Max:
    case C::Min:
      if (std::isnan(value)) return;  // a NaN leaves the extreme as it was
      if (!acc.value || std::isnan(*acc.value)) {
        acc.value = value;
      } else {
        acc.value = calc == C::Max ? std::max(*acc.value, value) : std::min(*acc.value, value);
      }
      return;
    case C::Total:
      // Adds up the value of each read, starting from 0 at the first one.
      acc.value = acc.value.value_or(0) + value;
      return;
    case C::LastValue:
      acc.value = value;
      return;
    case C::Avg:
      acc.sum += value;
      ++acc.count;
      // The mean is brought up to date with each value, so no closing step is needed: 10, 20 and
      // 60 give 10, then 15, then 30.
      acc.value = acc.sum / static_cast<double>(acc.count);
      return;
  }
}

}  // namespace

// The names are indexed by the enumerator's number and must keep its order. They are also the
// endings of the summary names, and the loss percentage looks up two names ending in Total, so
// renaming that one here alone would lose the percentage.
std::string_view calc_name(SummaryCalc calc) {
  static constexpr std::string_view kNames[] = {"Max", "Min", "Avg", "Total", "LastValue"};
  return kNames[static_cast<std::size_t>(calc)];
}

// An unknown family or metric gives an empty list rather than an error, which get_summary takes as
// a sign to skip the value.
const std::vector<SummaryCalc>& get_calc_list_for_data_family_metric(DataFamily family,
                                                                     std::string_view metric) {
  static const auto& kNone = *new std::vector<SummaryCalc>();
  auto found = calc_table().find(family);
  if (found == calc_table().end()) return kNone;
  for (const auto& [name, calcs] : found->second) {
    if (name == metric) return calcs;
  }
  return kNone;
}

const std::vector<DataFamily>& summarised_families() {
  static const auto& kOrder = *new std::vector<DataFamily>{
      DataFamily::CandidatePair,         DataFamily::InboundRtpAudio,
      DataFamily::InboundRtpVideo,       DataFamily::OutboundRtpVideo,
      DataFamily::OutboundRtpAudio,      DataFamily::AudioReceiverTrack,
      DataFamily::VideoReceiverTrack,    DataFamily::RemoteInboundRtpVideo,
      DataFamily::RemoteInboundRtpAudio, DataFamily::MediaSourceAudio,
      DataFamily::MediaSourceVideo};
  return kOrder;
}

const std::vector<std::string_view>& summarised_metrics(DataFamily family) {
  // Derived once from calc_table, so the two cannot drift apart. The views copied here refer to
  // string literals and outlive the loop. Families outside the table get the shared empty list.
  static const auto& lists = *new auto([] {
    std::map<DataFamily, std::vector<std::string_view>> out;
    for (const auto& [f, metrics] : calc_table()) {
      for (const auto& [name, calcs] : metrics) out[f].push_back(name);
    }
    return out;
  }());
  static const auto& kNone = *new std::vector<std::string_view>();
  auto found = lists.find(family);
  return found == lists.end() ? kNone : found->second;
}

// Families in kStreamFamilies are recorded per stream and use the metric name alone; the others
// carry the family name in front.
bool is_bare_name_family(DataFamily family) {
  for (auto f : kStreamFamilies) {
    if (f == family) return true;
  }
  return false;
}

// A figure that no read supplied is left out of the summary: sending the extremes' starting
// values (the largest finite numbers) or zeros would report measurements never made.
std::optional<StoreSummary> ConnectionDataStore::get_summary(StringInterner& interner) {
  // No reads since the last summary gives no summary, which differs from one that is empty.
  if (stats_list_.empty()) return std::nullopt;
  std::map<SummaryKey, Accumulator> figures;
  for (const auto& read : stats_list_) {
    for (const auto& [key, value] : read) {
      const auto& calcs = get_calc_list_for_data_family_metric(key.family, key.metric);
      const bool bare = is_bare_name_family(key.family);
      // A per-stream family needs a stream id and the others must have none. Values that break
      // this, or have no figures listed, are skipped before their names are interned.
      if (calcs.empty() || (bare && !key.stream_id) || (!bare && key.stream_id)) continue;
      // With the figure's name added, a bare packetsLost becomes packetsLostTotal, while a family
      // that is not bare gets a form like name-metricAvg.
      const std::string base =
          bare ? key.metric : std::string(family_name(key.family)) + "-" + key.metric;
      // Stream 0 stands for no stream, and the percentage step below relies on that.
      const std::uint32_t stream = key.stream_id ? interner.intern(*key.stream_id) : 0;
      for (auto calc : calcs) {
        const auto name = interner.intern(base + std::string(calc_name(calc)));
        // The first value for a key creates its accumulator; the family is part of the key, so
        // equal names in two families stay separate.
        accumulate(calc, figures[SummaryKey{name, stream, key.family}], value);
      }
    }
  }
  StoreSummary summary;
  for (const auto& [key, acc] : figures) {
    if (acc.value) summary[key.family][key] = *acc.value;
  }
  // The packet-loss percentage of each inbound stream over the whole window.
  const auto lost_name = interner.intern("packetsLostTotal");
  const auto received_name = interner.intern("packetsReceivedTotal");
  // The name has no ending, so it does not collide with packetLossPctMax and the others built from
  // the per-read percentages.
  const auto pct_name = interner.intern("packetLossPct");
  for (auto family : {DataFamily::InboundRtpAudio, DataFamily::InboundRtpVideo}) {
    auto found = summary.find(family);
    if (found == summary.end()) continue;
    // The percentages are collected first and stored afterwards, so the figures do not change
    // while the loop walks over them.
    std::map<std::uint32_t, double> percentages;
    for (const auto& [key, value] : found->second) {
      if (key.name != lost_name || key.stream == 0) continue;
      auto received = found->second.find(SummaryKey{received_name, key.stream, family});
      // Without a received total for the same stream there is no base for a percentage, so none is
      // written.
      if (received == found->second.end()) continue;
      // Lost packets are not among the received ones, so both make up the whole: 5 lost and 95
      // received give 5 percent.
      percentages[key.stream] = value * 100 / (received->second + value);
    }
    for (const auto& [stream, pct] : percentages) {
      found->second[SummaryKey{pct_name, stream, family}] = pct;
    }
  }
  // Each summary covers only the reads since the one before it; keeping them would count their
  // totals twice.
  stats_list_.clear();
  return summary;
}

}  // namespace ploxa::telemetry
