// Quantizers of coded frames; see qp_reader.h.
#include "stats/qp_reader.h"

#include <gst/codecparsers/gsth264parser.h>
#include <gst/codecparsers/gsth265parser.h>
#include <gst/codecparsers/gstvp8parser.h>

namespace ploxa::webrtc::stats {

// Finds a frame's quantizer by parsing only as far as needed: the frame header for VP8, the first
// slice header for H.264 and H.265. The constructor makes the parser of the one codec, read()
// picks the matching walk, and the destructor frees what was made. For H.264 and H.265 the parser
// lives as long as the reader, because parameter sets from an earlier access unit serve the slices
// of later ones. So frames must reach read() in stream order, including those whose figure is not
// wanted.
struct QpReader::Parsers {
  GstVp8Parser vp8{};
  GstH264NalParser* h264 = nullptr;
  GstH265Parser* h265 = nullptr;
};

namespace {

// The parsers check the picture's initial QP but not a slice's delta, so a corrupt slice can
// give any figure; only an 8-bit stream's range is a QP (deeper streams' negative QPs too
// are left out).
std::optional<int> slice_qp(int qp) {
  if (qp < 0 || qp > 51) return std::nullopt;
  return qp;
}

// Walks the access unit from NAL unit to NAL unit and stops at the first slice, whether or not its
// QP can be read. Any other unit goes to the parser, which remembers parameter sets.
std::optional<int> read_h264(GstH264NalParser* parser, const guint8* data, gsize size,
                             int length_size) {
  GstH264NalUnit nalu{};
  guint offset = 0;
  for (;;) {
    const GstH264ParserResult found =
        length_size > 0 ? gst_h264_parser_identify_nalu_avc(parser, data, offset, size,
                                                            static_cast<guint8>(length_size), &nalu)
                        : gst_h264_parser_identify_nalu(parser, data, offset, size, &nalu);
    // The last unit of the access unit has no start code after it.
    if (found != GST_H264_PARSER_OK && found != GST_H264_PARSER_NO_NAL_END) return std::nullopt;
    if (nalu.type == GST_H264_NAL_SLICE || nalu.type == GST_H264_NAL_SLICE_IDR) {
      GstH264SliceHdr slice{};
      if (gst_h264_parser_parse_slice_hdr(parser, &nalu, &slice, FALSE, FALSE) !=
          GST_H264_PARSER_OK)
        return std::nullopt;
      // The PPS is filled in only by a successful parse, so it may be followed only here. An
      // initial value of 2 and a delta of -3 give 26 + 2 - 3 = 25.
      return slice_qp(26 + slice.pps->pic_init_qp_minus26 + slice.slice_qp_delta);
    }
    // Keeps the SPS and PPS for the slices.
    gst_h264_parser_parse_nal(parser, &nalu);
    // That was the last unit and it was no slice, so there is no QP.
    if (found == GST_H264_PARSER_NO_NAL_END) return std::nullopt;
    // The unit's offset already lies past its start code or length prefix, so adding its size
    // lands on the next unit's prefix.
    offset = nalu.offset + nalu.size;
  }
}

// Slices lie in two ranges of types; the reserved types between them are not taken for slices.
bool is_h265_slice(guint8 type) {
  return type <= GST_H265_NAL_SLICE_RASL_R ||
         (type >= GST_H265_NAL_SLICE_BLA_W_LP && type <= GST_H265_NAL_SLICE_CRA_NUT);
}

std::optional<int> read_h265(GstH265Parser* parser, const guint8* data, gsize size,
                             int length_size) {
  GstH265NalUnit nalu{};
  guint offset = 0;
  for (;;) {
    const GstH265ParserResult found =
        length_size > 0 ? gst_h265_parser_identify_nalu_hevc(
                              parser, data, offset, size, static_cast<guint8>(length_size), &nalu)
                        : gst_h265_parser_identify_nalu(parser, data, offset, size, &nalu);
    if (found != GST_H265_PARSER_OK && found != GST_H265_PARSER_NO_NAL_END) return std::nullopt;
    if (is_h265_slice(nalu.type)) {
      GstH265SliceHdr slice{};
      const GstH265ParserResult parsed = gst_h265_parser_parse_slice_hdr(parser, &nalu, &slice);
      std::optional<int> qp;
      if (parsed == GST_H265_PARSER_OK)
        qp = slice_qp(26 + slice.pps->init_qp_minus26 + slice.qp_delta);
      // The slice header may own memory, so it is released after a failed parse too, and only once
      // the QP has been taken from it.
      gst_h265_slice_hdr_free(&slice);
      return qp;
    }
    gst_h265_parser_parse_nal(parser, &nalu);
    if (found == GST_H265_PARSER_NO_NAL_END) return std::nullopt;
    offset = nalu.offset + nalu.size;
  }
}

}  // namespace

QpReader::QpReader(QpCodec codec) : codec_(codec), parsers_(std::make_unique<Parsers>()) {
  switch (codec_) {
    case QpCodec::kVp8:
      gst_vp8_parser_init(&parsers_->vp8);
      break;
    case QpCodec::kH264:
      parsers_->h264 = gst_h264_nal_parser_new();
      break;
    case QpCodec::kH265:
      parsers_->h265 = gst_h265_parser_new();
      break;
  }
}

// Defined here, where Parsers is complete, as the unique_ptr needs. The parsers of the other
// codecs were left null.
QpReader::~QpReader() {
  if (parsers_->h264 != nullptr) gst_h264_nal_parser_free(parsers_->h264);
  if (parsers_->h265 != nullptr) gst_h265_parser_free(parsers_->h265);
}

std::optional<int> QpReader::read(const std::uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) return std::nullopt;
  switch (codec_) {
    case QpCodec::kVp8: {
      GstVp8FrameHdr frame{};
      if (gst_vp8_parser_parse_frame_header(&parsers_->vp8, &frame, data, size) !=
          GST_VP8_PARSER_OK)
        return std::nullopt;
      return frame.quant_indices.y_ac_qi;
    }
    case QpCodec::kH264:
      return read_h264(parsers_->h264, data, size, nal_length_size_);
    case QpCodec::kH265:
      return read_h265(parsers_->h265, data, size, nal_length_size_);
  }
  return std::nullopt;
}

}  // namespace ploxa::webrtc::stats
