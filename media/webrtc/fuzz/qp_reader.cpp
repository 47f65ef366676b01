// The quantizer reader on coded frames from a peer or an encoder, in two modes picked by the
// first byte's top bit.
//
// Raw (top bit clear): the first byte picks the codec and the H.264/H.265 form (start codes,
// or a length prefix of 1 to 4 bytes); the rest is a run of frames, each behind a two-byte
// big-endian size, read by one reader so that parameter sets carry over to later slices. Every
// QP read is in its codec's range, and a VP8 QP is the one this file's own reading of the
// frame header finds, whenever that header is one an encoder could have written.
//
// Written (top bit set): the rest of the input chooses the fields of an H.264 stream that this
// file writes (SPS, PPS and slice headers, then the input's bytes as slice data), in one of the
// five forms; its first access unit carries the parameter sets, the later ones only slices. The
// reader must give exactly the QP written, or nothing when that QP is outside 0..51.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ploxa/fuzz/fuzz.h"
#include "stats/qp_reader.h"

namespace {

using ploxa::webrtc::stats::QpCodec;
using ploxa::webrtc::stats::QpReader;

// VP8's boolean decoder over the first partition; a read past its end leaves the QP unknown.
class BoolDecoder {
 public:
  BoolDecoder(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {
    value_ = (next() << 8) | next();
  }
  bool overrun() const { return overrun_; }
  // An encoder's output keeps the value below the range; past that (garbage), decoders that
  // look ahead by more bits than this one part ways, and the header read is nobody's.
  bool outside() const { return outside_; }
  bool bit(unsigned prob = 128) {
    if (value_ >= (range_ << 8)) outside_ = true;
    const unsigned split = 1 + (((range_ - 1) * prob) >> 8);
    const unsigned big_split = split << 8;
    bool one = value_ >= big_split;
    if (one) {
      range_ -= split;
      value_ -= big_split;
    } else {
      range_ = split;
    }
    while (range_ < 128) {
      value_ <<= 1;
      range_ <<= 1;
      if (++bit_count_ == 8) {
        bit_count_ = 0;
        value_ |= next();
      }
    }
    return one;
  }
  unsigned literal(int bits) {
    unsigned v = 0;
    while (bits-- > 0) v = (v << 1) | (bit() ? 1 : 0);
    return v;
  }
  void skip_signed(int bits) {
    if (bit()) literal(bits + 1);
  }

 private:
  unsigned next() {
    if (at_ < size_) return data_[at_++];
    overrun_ = true;
    return 0;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  unsigned value_ = 0;
  unsigned range_ = 255;
  int bit_count_ = 0;
  bool overrun_ = false;
  bool outside_ = false;
};

// y_ac_qi of a VP8 frame header, read on its own; nothing when the header is cut short.
std::optional<int> vp8_qp(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return std::nullopt;
  const bool key = (data[0] & 1) == 0;
  const std::size_t first_part = (data[0] | (data[1] << 8) | (data[2] << 16)) >> 5;
  const std::size_t start = key ? 10 : 3;
  if (size < start) return std::nullopt;
  BoolDecoder d(data + start, std::min(size - start, first_part));
  if (key) d.literal(2);  // colour space, clamping
  if (d.bit()) {          // segmentation
    const bool update_map = d.bit();
    if (d.bit()) {  // segment feature data
      d.bit();
      for (int i = 0; i < 4; ++i) d.skip_signed(7);
      for (int i = 0; i < 4; ++i) d.skip_signed(6);
    }
    if (update_map) {
      for (int i = 0; i < 3; ++i) {
        if (d.bit()) d.literal(8);
      }
    }
  }
  d.literal(1 + 6 + 3);  // filter type, level, sharpness
  if (d.bit() && d.bit()) {
    for (int i = 0; i < 8; ++i) d.skip_signed(6);
  }
  d.literal(2);  // partitions
  const int qp = static_cast<int>(d.literal(7));
  if (d.overrun() || d.outside()) return std::nullopt;
  return qp;
}

void raw(const std::uint8_t* data, std::size_t size) {
  const QpCodec codec = static_cast<QpCodec>(data[0] % 3);
  QpReader reader(codec);
  if (codec != QpCodec::kVp8) reader.set_nal_length_size((data[0] / 3) % 5);
  const int max_qp = codec == QpCodec::kVp8 ? 127 : 51;
  std::size_t at = 1;
  while (at < size) {
    std::size_t frame = size - at;
    if (frame >= 2) {
      frame = std::min<std::size_t>(frame - 2, (std::size_t{data[at]} << 8) | data[at + 1]);
      at += 2;
    }
    const auto qp = reader.read(data + at, frame);
    if (qp) PLOXA_FUZZ_CHECK(*qp >= 0 && *qp <= max_qp);
    if (qp && codec == QpCodec::kVp8) {
      const auto expected = vp8_qp(data + at, frame);
      PLOXA_FUZZ_CHECK(!expected || *expected == *qp);
    }
    at += frame;
  }
}

// The input's bytes as choices; zeros once it runs out.
class Choices {
 public:
  Choices(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned byte() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned pick(unsigned count) { return byte() % count; }
  bool flag() { return (byte() & 1) != 0; }
  int in(int low, int high) { return low + static_cast<int>(pick(high - low + 1)); }
  std::vector<std::uint8_t> rest(std::size_t most) {
    const std::size_t n = std::min(most, size_ - std::min(at_, size_));
    std::vector<std::uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

class BitWriter {
 public:
  void bits(std::uint32_t value, int count) {
    while (count-- > 0) bit((value >> count) & 1);
  }
  void bit(unsigned b) {
    current_ = static_cast<std::uint8_t>((current_ << 1) | b);
    if (++used_ == 8) {
      bytes_.push_back(current_);
      current_ = 0;
      used_ = 0;
    }
  }
  void ue(std::uint32_t value) {
    const std::uint64_t v = std::uint64_t{value} + 1;
    int length = 0;
    while ((v >> (length + 1)) != 0) ++length;
    bits(0, length);
    for (int i = length; i >= 0; --i) bit((v >> i) & 1);
  }
  void se(int value) { ue(value > 0 ? 2 * value - 1 : -2 * value); }
  // rbsp_trailing_bits, then the slice data if any.
  std::vector<std::uint8_t> finish(const std::vector<std::uint8_t>& tail = {}) {
    bit(1);
    while (used_ != 0) bit(0);
    bytes_.insert(bytes_.end(), tail.begin(), tail.end());
    return std::move(bytes_);
  }

 private:
  std::vector<std::uint8_t> bytes_;
  std::uint8_t current_ = 0;
  int used_ = 0;
};

struct Sps {
  int id, log2_max_frame_num, poc_type, log2_max_poc_lsb;
  bool frame_mbs_only, delta_always_zero;
};
struct Pps {
  int id, init_qp_minus26;
  bool cabac, bottom_field_poc, redundant_pic_cnt, deblocking_control;
};

std::vector<std::uint8_t> write_sps(Choices& in, Sps& sps) {
  BitWriter w;
  w.bits(66, 8);  // Baseline
  w.bits(in.byte() & 0xe0, 8);
  w.bits(30, 8);
  sps.id = in.in(0, 31);
  w.ue(sps.id);
  sps.log2_max_frame_num = in.in(4, 16);
  w.ue(sps.log2_max_frame_num - 4);
  sps.poc_type = in.in(0, 2);
  w.ue(sps.poc_type);
  if (sps.poc_type == 0) {
    sps.log2_max_poc_lsb = in.in(4, 16);
    w.ue(sps.log2_max_poc_lsb - 4);
  } else if (sps.poc_type == 1) {
    sps.delta_always_zero = in.flag();
    w.bit(sps.delta_always_zero);
    w.se(in.in(-8, 8));
    w.se(in.in(-8, 8));
    const int cycle = in.in(0, 3);
    w.ue(cycle);
    for (int i = 0; i < cycle; ++i) w.se(in.in(-8, 8));
  }
  w.ue(in.in(0, 4));   // max_num_ref_frames
  w.bit(0);            // gaps_in_frame_num_value_allowed_flag
  w.ue(in.in(0, 79));  // width in macroblocks - 1
  w.ue(in.in(0, 44));  // height in map units - 1
  sps.frame_mbs_only = in.flag();
  w.bit(sps.frame_mbs_only);
  if (!sps.frame_mbs_only) w.bit(in.flag());
  w.bit(1);  // direct_8x8_inference_flag
  w.bit(0);  // frame_cropping_flag
  w.bit(0);  // vui_parameters_present_flag
  return w.finish();
}

std::vector<std::uint8_t> write_pps(Choices& in, const Sps& sps, Pps& pps) {
  BitWriter w;
  pps.id = in.in(0, 255);
  w.ue(pps.id);
  w.ue(sps.id);
  pps.cabac = in.flag();
  w.bit(pps.cabac);
  pps.bottom_field_poc = in.flag();
  w.bit(pps.bottom_field_poc);
  w.ue(0);             // one slice group
  w.ue(in.in(0, 31));  // num_ref_idx_l0_default_active_minus1
  w.ue(in.in(0, 31));  // num_ref_idx_l1_default_active_minus1
  w.bit(0);            // weighted_pred_flag
  w.bits(0, 2);        // weighted_bipred_idc
  pps.init_qp_minus26 = in.in(-26, 25);
  w.se(pps.init_qp_minus26);
  w.se(in.in(-26, 25));  // pic_init_qs_minus26
  w.se(in.in(-12, 12));  // chroma_qp_index_offset
  pps.deblocking_control = in.flag();
  w.bit(pps.deblocking_control);
  w.bit(in.flag());  // constrained_intra_pred_flag
  pps.redundant_pic_cnt = in.flag();
  w.bit(pps.redundant_pic_cnt);
  return w.finish();
}

// A slice NAL unit's payload; `qp` is the QP it carries.
std::vector<std::uint8_t> write_slice(Choices& in, const Sps& sps, const Pps& pps, bool idr,
                                      int ref_idc, int& qp) {
  BitWriter w;
  w.ue(0);  // first_mb_in_slice
  const bool p = idr ? false : in.flag();
  w.ue((p ? 0 : 2) + (in.flag() ? 5 : 0));
  w.ue(pps.id);
  w.bits(in.byte(), sps.log2_max_frame_num);
  bool field = false;
  if (!sps.frame_mbs_only) {
    field = in.flag();
    w.bit(field);
    if (field) w.bit(in.flag());
  }
  if (idr) w.ue(in.in(0, 65535));
  if (sps.poc_type == 0) {
    w.bits(in.byte(), sps.log2_max_poc_lsb);
    if (pps.bottom_field_poc && !field) w.se(in.in(-100, 100));
  }
  if (sps.poc_type == 1 && !sps.delta_always_zero) {
    w.se(in.in(-100, 100));
    if (pps.bottom_field_poc && !field) w.se(in.in(-100, 100));
  }
  if (pps.redundant_pic_cnt) w.ue(0);
  if (p) {
    const bool override = in.flag();
    w.bit(override);
    if (override) w.ue(in.in(0, field ? 31 : 15));
    w.bit(0);  // ref_pic_list_modification_flag_l0
  }
  if (ref_idc != 0) {
    if (idr) {
      w.bit(in.flag());  // no_output_of_prior_pics_flag
      w.bit(in.flag());  // long_term_reference_flag
    } else {
      w.bit(0);  // adaptive_ref_pic_marking_mode_flag
    }
  }
  if (pps.cabac && p) w.ue(in.in(0, 2));
  const int delta = in.in(-80, 80);
  w.se(delta);
  qp = 26 + pps.init_qp_minus26 + delta;
  if (pps.deblocking_control) {
    const int idc = in.in(0, 2);
    w.ue(idc);
    if (idc != 1) {
      w.se(in.in(-6, 6));  // slice_alpha_c0_offset_div2
      w.se(in.in(-6, 6));  // slice_beta_offset_div2
    }
  }
  return w.finish(in.rest(in.pick(64)));
}

// Escapes the payload (emulation prevention) behind a NAL header.
std::vector<std::uint8_t> nal_unit(int ref_idc, int type, const std::vector<std::uint8_t>& rbsp) {
  std::vector<std::uint8_t> out{static_cast<std::uint8_t>((ref_idc << 5) | type)};
  int zeros = 0;
  for (const std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// Start codes of 3 or 4 bytes, or a big-endian length prefix of `length_size` bytes.
void append_nal(std::vector<std::uint8_t>& frame, const std::vector<std::uint8_t>& nal,
                int length_size, bool long_start_code) {
  if (length_size == 0) {
    if (long_start_code) frame.push_back(0);
    frame.insert(frame.end(), {0, 0, 1});
  } else {
    for (int i = length_size - 1; i >= 0; --i) frame.push_back((nal.size() >> (8 * i)) & 0xff);
  }
  frame.insert(frame.end(), nal.begin(), nal.end());
}

void written(const std::uint8_t* data, std::size_t size) {
  Choices in(data, size);
  const int length_size = static_cast<int>(in.pick(5));
  QpReader reader(QpCodec::kH264);
  reader.set_nal_length_size(length_size);
  Sps sps{};
  Pps pps{};
  const int frames = in.in(1, 4);
  for (int f = 0; f < frames; ++f) {
    std::vector<std::uint8_t> frame;
    const bool long_start_code = in.flag();
    if (in.flag()) append_nal(frame, nal_unit(0, 9, {0xf0}), length_size, long_start_code);
    const bool idr = f == 0 || in.flag();
    if (f == 0) {
      append_nal(frame, nal_unit(3, 7, write_sps(in, sps)), length_size, long_start_code);
      append_nal(frame, nal_unit(3, 8, write_pps(in, sps, pps)), length_size, long_start_code);
    }
    const int ref_idc = idr ? in.in(1, 3) : in.in(0, 3);
    int qp = 0;
    const auto slice = nal_unit(ref_idc, idr ? 5 : 1, write_slice(in, sps, pps, idr, ref_idc, qp));
    // A one-byte prefix holds a unit of at most 255 bytes.
    if (length_size == 1 && slice.size() > 255) return;
    append_nal(frame, slice, length_size, long_start_code);
    const auto got = reader.read(frame.data(), frame.size());
    if (qp >= 0 && qp <= 51) {
      PLOXA_FUZZ_CHECK(got.has_value() && *got == qp);
    } else {
      PLOXA_FUZZ_CHECK(!got.has_value());
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  if ((data[0] & 0x80) != 0) {
    written(data + 1, size - 1);
  } else {
    raw(data, size);
  }
  return 0;
}
