/*
 * Pins down how host pixel buffers turn into I420 frames and back. The conversion tests paint a
 * buffer in one colour using a byte layout from the table, pass it through to_video_frame, and
 * compare what from_frame returns, so a misplaced channel shows up as a wrong colour. A table of
 * bad sizes and lengths then fixes which error each one yields. The last two tests work on the
 * frame class itself: packing padded planes for the engine, and sharing an engine frame's pixels
 * until the first write.
 */
#include "ploxa/devices/video_frame.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace ploxa::devices {
namespace {

struct Rgb {
  int r, g, b;
};

// Where R, G, B and A sit in one pixel of each packed host format (-1: no alpha).
struct Layout {
  ColorFormat format;
  int r, g, b, a;
};
// Offsets follow the name read left to right in memory, so ABGR has alpha at byte 0 and red at
// byte 3. Row order matters too: a test below picks RGBA as index 3 and BGRA as index 2.
constexpr Layout kLayouts[] = {
    {ColorFormat::ABGR, 3, 2, 1, 0}, {ColorFormat::ARGB, 1, 2, 3, 0},
    {ColorFormat::BGRA, 2, 1, 0, 3}, {ColorFormat::RGBA, 0, 1, 2, 3},
    {ColorFormat::RGB, 0, 1, 2, -1},
};

// Rows are packed without padding, so the buffer has exactly the length the format needs: 4x2 RGB
// gives 24 bytes. Offsets in the layout are relative to the pixel start p, which advances by one
// pixel size per step.
std::vector<std::uint8_t> fill(const Layout& layout, int width, int height, Rgb colour) {
  const int bpp = bytes_per_pixel(layout.format);
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(width) * height * bpp);
  for (std::size_t p = 0; p < bytes.size(); p += bpp) {
    bytes[p + layout.r] = static_cast<std::uint8_t>(colour.r);
    bytes[p + layout.g] = static_cast<std::uint8_t>(colour.g);
    bytes[p + layout.b] = static_cast<std::uint8_t>(colour.b);
    // RGB has offset -1, which would land on the byte before the pixel.
    if (layout.a >= 0) bytes[p + layout.a] = 255;
  }
  return bytes;
}

// Colours get a tolerance but alpha does not: I420 carries no alpha, so the way back has to fill
// in exactly 255.
void expect_colour(const std::uint8_t* pixel, const Layout& layout, Rgb colour, int tolerance) {
  EXPECT_NEAR(pixel[layout.r], colour.r, tolerance);
  EXPECT_NEAR(pixel[layout.g], colour.g, tolerance);
  EXPECT_NEAR(pixel[layout.b], colour.b, tolerance);
  if (layout.a >= 0) {
    EXPECT_EQ(pixel[layout.a], 255);
  }
}

TEST(ColorFormatTest, ParsesExactlyTheSixTextsAndPrintsThemBack) {
  for (const char* text : {"ABGR", "ARGB", "BGRA", "RGBA", "RGB", "I420"}) {
    SCOPED_TRACE(text);
    auto format = color_format_from_str(text);
    ASSERT_TRUE(format.has_value());
    EXPECT_STREQ(to_string(*format), text);
  }
  // Matching is case-sensitive, does not trim spaces on either side and has no default for an
  // empty text.
  for (const char* text : {"rgba", "YUV", " RGB", "RGBA ", ""}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(color_format_from_str(text).has_value());
  }
  // The first and last of the six values are pinned, so putting a new format in front of or
  // between them fails here.
  EXPECT_EQ(static_cast<int>(ColorFormat::ABGR), 0);
  EXPECT_EQ(static_cast<int>(ColorFormat::I420), 5);
}

TEST(VideoFrameConversionTest, EveryPackedFormatKeepsItsByteOrderThroughI420) {
  // A swapped pair of channels is off by 255 for the pure colours. The mixed one has three
  // different values at least 30 apart, far beyond the tolerance of 6. One colour per buffer also
  // keeps chroma averaging from blending neighbours.
  const Rgb colours[] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {200, 60, 30}};
  for (const auto& layout : kLayouts) {
    for (const auto& colour : colours) {
      SCOPED_TRACE(::testing::Message() << to_string(layout.format) << " " << colour.r << ","
                                        << colour.g << "," << colour.b);
      const auto bytes = fill(layout, 4, 2, colour);
      auto frame =
          to_video_frame(RawVideoFrame::borrow(bytes.data(), bytes.size(), 4, 2, layout.format));
      ASSERT_TRUE(frame) << frame.error().message;
      EXPECT_EQ(frame.value()->width(), 4);
      EXPECT_EQ(frame.value()->height(), 2);
      auto back = RawVideoFrame::from_frame(*frame.value(), layout.format);
      ASSERT_TRUE(back);
      ASSERT_EQ(back->size(), bytes.size());
      // libyuv's limited-range BT.601 rounds by a few steps each way.
      expect_colour(back->data(), layout, colour, 6);
    }
  }
}

TEST(VideoFrameConversionTest, RgbaWrittenReadsBackAsBgraBytes) {
  // A channel swap made the same way when reading and writing one format cancels out in a round
  // trip. Writing RGBA and reading BGRA uses two layouts, so such a mistake in just one of them
  // becomes visible.
  const Layout rgba = kLayouts[3];
  const auto bytes = fill(rgba, 2, 2, {255, 0, 0});
  auto frame = to_video_frame(RawVideoFrame::borrow(bytes.data(), bytes.size(), 2, 2, rgba.format));
  ASSERT_TRUE(frame);
  auto bgra = RawVideoFrame::from_frame(*frame.value(), ColorFormat::BGRA);
  ASSERT_TRUE(bgra);
  // All four pixels of a 2x2 frame share a single U and a single V sample, and each must still
  // come back red.
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE(p);
    expect_colour(bgra->data() + 4 * p, kLayouts[2], {255, 0, 0}, 3);
  }
}

TEST(VideoFrameConversionTest, HostI420PlanesAreReadEndToEnd) {
  // 3x3: Y is 9 bytes, then U and V of 2x2 each, at offsets 9 and 13.
  std::vector<std::uint8_t> bytes(17);
  // Each value gives away its offset as 10 + i. Y ends at offset 8 (18), U covers 9 to 12 (19 to
  // 22) and V covers 13 to 16 (23 to 26). The odd size rounds chroma up: (3 + 1) / 2 = 2.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(10 + i);
  auto frame =
      to_video_frame(RawVideoFrame::borrow(bytes.data(), bytes.size(), 3, 3, ColorFormat::I420));
  ASSERT_TRUE(frame);
  const auto& f = *frame.value();
  // Rows are reached through the frame's own strides, as nothing here requires them to equal the
  // width.
  EXPECT_EQ(f.data_y()[f.stride_y() * 2 + 2], 18);
  EXPECT_EQ(f.data_u()[0], 19);
  EXPECT_EQ(f.data_u()[f.stride_u() + 1], 22);
  EXPECT_EQ(f.data_v()[0], 23);
  EXPECT_EQ(f.data_v()[f.stride_v() + 1], 26);
  // And the host gets all three planes back in the same layout.
  auto back = RawVideoFrame::from_frame(f, ColorFormat::I420);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->size(), bytes.size());
  // No colour conversion takes place between I420 and I420, so the bytes must match exactly.
  EXPECT_EQ(std::vector<std::uint8_t>(back->data(), back->data() + back->size()), bytes);
}

TEST(VideoFrameConversionTest, ShortOrMissingHostBuffersAreRefused) {
  struct Case {
    const char* label;
    ColorFormat format;
    int width, height;
    std::size_t size;
    // Passes a null pointer together with the full length, so that a check of the length alone
    // would let it through.
    bool null_bytes;
    VideoFrameError::Kind kind;
  };
  // Needed sizes are 64 bytes for 4x4 RGBA, 48 for 4x4 RGB, 17 for 3x3 I420 and 24 for 4x4 I420.
  // The 40000x40000 case needs 6.4 billion bytes, above 2^32, and must be reported as a bad size,
  // not as a short buffer.
  const Case cases[] = {
      {"RGBA one byte short", ColorFormat::RGBA, 4, 4, 63, false,
       VideoFrameError::Kind::kBufferTooShort},
      {"RGB sized as RGBA of fewer rows", ColorFormat::RGB, 4, 4, 47, false,
       VideoFrameError::Kind::kBufferTooShort},
      {"I420 without its last V byte", ColorFormat::I420, 3, 3, 16, false,
       VideoFrameError::Kind::kBufferTooShort},
      {"I420 with only the Y plane", ColorFormat::I420, 4, 4, 16, false,
       VideoFrameError::Kind::kBufferTooShort},
      {"null bytes", ColorFormat::ARGB, 2, 2, 16, true, VideoFrameError::Kind::kBufferTooShort},
      {"zero width", ColorFormat::BGRA, 0, 2, 16, false, VideoFrameError::Kind::kInvalidSize},
      {"negative height", ColorFormat::ABGR, 2, -2, 16, false, VideoFrameError::Kind::kInvalidSize},
      {"larger than 32-bit counts", ColorFormat::RGBA, 40000, 40000, 64, false,
       VideoFrameError::Kind::kInvalidSize},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The buffer is exactly `size` bytes: ASan catches any read past it.
    std::vector<std::uint8_t> bytes(c.size, 7);
    auto frame = to_video_frame(RawVideoFrame::borrow(c.null_bytes ? nullptr : bytes.data(),
                                                      bytes.size(), c.width, c.height, c.format));
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().kind, c.kind);
  }
  std::vector<std::uint8_t> short_rgba(100);
  auto frame = to_video_frame(
      RawVideoFrame::borrow(short_rgba.data(), short_rgba.size(), 8, 8, ColorFormat::RGBA));
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message,
            "Video frame buffer too short: 8x8 RGBA needs 256 bytes, got 100");
}

TEST(PloxaVideoFrameTest, PaddedStridesArePackedForTheEngine) {
  // The arguments are width, height and the Y, U and V strides. A 5x3 frame has 3x2 chroma, so
  // every plane here has padding after each row.
  auto created = PloxaVideoFrame::Create(5, 3, 8, 4, 6);
  ASSERT_TRUE(created);
  auto& frame = *created.value();
  EXPECT_FALSE(frame.is_packed());
  for (int row = 0; row < 3; ++row) {
    for (int col = 0; col < 5; ++col) frame.mut_data_y()[row * 8 + col] = 100;
  }
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) {
      frame.mut_data_u()[row * 4 + col] = 50;
      frame.mut_data_v()[row * 6 + col] = 200;
    }
  }
  const auto engine = frame.to_engine_frame();
  ASSERT_EQ(engine.size(), webrtc::VideoFrame::i420_size(5, 3));
  // Packed planes hold 5 * 3 = 15 luma bytes and 3 * 2 = 6 for each chroma plane, 27 in all.
  // Carrying any padding along would change the size or shift U and V.
  const std::vector<std::uint8_t> expected = [] {
    std::vector<std::uint8_t> v(15, 100);
    v.insert(v.end(), 6, 50);
    v.insert(v.end(), 6, 200);
    return v;
  }();
  EXPECT_EQ(std::vector<std::uint8_t>(engine.data(), engine.data() + engine.size()), expected);
  EXPECT_FALSE(PloxaVideoFrame::Create(5, 3, 4, 3, 3)) << "a Y stride below the width";
  EXPECT_FALSE(PloxaVideoFrame::Create(5, 3, 5, 2, 3)) << "a U stride below the chroma width";
}

TEST(PloxaVideoFrameTest, ReceivedFramesShareTheEngineBufferUntilWritten) {
  webrtc::VideoFrame engine(4, 2, 1234);
  std::fill(engine.mutable_data(), engine.mutable_data() + engine.size(), 9);
  auto frame = PloxaVideoFrame::Create(engine);
  // Comparing addresses, not pixels, shows that wrapping the engine's frame made no copy.
  EXPECT_EQ(frame->data_y(), engine.data());
  EXPECT_EQ(frame->timestamp_us(), 1234);
  EXPECT_EQ(frame->stride_u(), 2);
  // Asking for writable data has to detach the frame first, otherwise this store would reach every
  // holder of the engine's buffer.
  frame->mut_data_y()[0] = 1;
  EXPECT_EQ(engine.data()[0], 9) << "the engine's frame must not change under it";
  EXPECT_EQ(frame->data_y()[0], 1);
}

}  // namespace
}  // namespace ploxa::devices
