// The text the tray icon and the session status show.
#include "desktop/tooltip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace {

using desktop::copy_valid_utf8;

std::string tooltip_text(std::string_view user_id, std::int64_t answered_count) {
  return std::string(desktop::tooltip_text(user_id, answered_count).view());
}

std::string valid_utf8(std::string_view text) {
  char buffer[256];
  return std::string(copy_valid_utf8(text, buffer));
}

std::string cut_at_character(std::string_view text, std::size_t limit) {
  char buffer[64];
  return std::string(copy_valid_utf8(text, std::span<char>(buffer, limit + 1)));
}

const std::string replacement = "\xEF\xBF\xBD";

TEST(TooltipText, ShowsTheUserIdAndTheCount) {
  EXPECT_EQ(tooltip_text("alice", 0), "alice : 0");
  EXPECT_EQ(tooltip_text("alice", 3), "alice : 3");
  EXPECT_EQ(tooltip_text("", 2147483647), " : 2147483647");
  EXPECT_EQ(tooltip_text("alice", 2147483648), "alice : 2147483648");
  EXPECT_EQ(tooltip_text("alice", 9223372036854775807), "alice : 9223372036854775807");
  EXPECT_EQ(tooltip_text("J. Random", -1), "J. Random : -1");
}

TEST(TooltipText, IsCutTo63Bytes) {
  const std::string hundred(100, 'u');
  EXPECT_EQ(tooltip_text(hundred, 7), hundred.substr(0, 63));
  // 60 characters leave room for " :" and nothing of the count.
  EXPECT_EQ(tooltip_text(std::string(60, 'u'), 12345), std::string(60, 'u') + " : ");
}

TEST(TooltipText, ACutNeverSplitsACharacter) {
  // 62 ASCII bytes and a two-byte character: it would end at byte 64, so it goes whole.
  std::string user = std::string(62, 'a') + "\xC3\xA9";
  EXPECT_EQ(tooltip_text(user, 1), std::string(62, 'a'));
  // 61 and a three-byte euro sign: the same.
  user = std::string(61, 'a') + "\xE2\x82\xAC" + "b";
  EXPECT_EQ(tooltip_text(user, 1), std::string(61, 'a'));
  // 60 and a four-byte character ending at byte 64.
  user = std::string(60, 'a') + "\xF0\x9F\x98\x80";
  EXPECT_EQ(tooltip_text(user, 1), std::string(60, 'a'));
  // A character that ends exactly at byte 63 stays.
  user = std::string(61, 'a') + "\xC3\xA9" + "z";
  EXPECT_EQ(tooltip_text(user, 1), std::string(61, 'a') + "\xC3\xA9");
}

TEST(TooltipText, InvalidUtf8IsMadeValidBeforeTheCut) {
  EXPECT_EQ(tooltip_text("b\xFFob", 0), "b" + replacement + "ob : 0");
  // Replacements count with their three bytes: 62 bytes, then one more would not fit.
  std::string user = std::string(60, 'a') + "\x80\x80";
  EXPECT_EQ(tooltip_text(user, 0), std::string(60, 'a') + replacement);
}

// The Windows tooltip is ANSI: the bytes of the user ID are characters of the
// system's code page, kept as they are and cut at 63 bytes whatever they are.
TEST(AnsiTooltipText, KeepsEveryByteAndCutsAt63Bytes) {
  struct example {
    const char* what;
    std::string user_id;
    std::int64_t answered_count;
    std::string tooltip;
  };
  const std::string hundred(100, 'u');
  const example examples[] = {
      {"at start", "alice", 0, "alice : 0"},
      {"a count beyond 32 bits", "alice", 9223372036854775807, "alice : 9223372036854775807"},
      {"a Latin-1 name", "Ren\xE9" "e", 3, "Ren\xE9" "e : 3"},
      {"bytes no UTF-8 text holds", "\x80\xFF\xC0", 1, "\x80\xFF\xC0 : 1"},
      {"100 characters", hundred, 7, hundred.substr(0, 63)},
      {"cut inside what UTF-8 would read as one character", std::string(62, 'a') + "\xC3\xA9", 1,
       std::string(62, 'a') + "\xC3"},
      {"60 characters leave room for the colon only", std::string(60, 'u'), 12345, std::string(60, 'u') + " : "},
  };
  for (const example& e : examples) {
    desktop::tooltip_string tooltip = desktop::ansi_tooltip_text(e.user_id, e.answered_count);
    EXPECT_EQ(std::string(tooltip.view()), e.tooltip) << e.what;
    EXPECT_EQ(tooltip.c_str()[tooltip.length], '\0') << e.what;
  }
}

TEST(CopyValidUtf8, ReplacesEachByteOutsideAWellFormedSequence) {
  struct example {
    const char* what;
    std::string text;
    std::string valid;
  };
  const example examples[] = {
      {"ASCII", "plain text", "plain text"},
      {"well-formed, one to four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
       "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + replacement + "z"},
      {"Latin-1 byte", "caf\xE9", "caf" + replacement},
      {"truncated at the end", "a\xE2\x82", "a" + replacement + replacement},
      {"lead followed by ASCII", "\xC3z", replacement + "z"},
      {"overlong slash", "\xC0\xAF", replacement + replacement},
      {"overlong three-byte", "\xE0\x80\xAF", replacement + replacement + replacement},
      {"surrogate", "\xED\xA0\x80", replacement + replacement + replacement},
      {"above U+10FFFF", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
      {"never used bytes", "\xF5\xFE\xFF", replacement + replacement + replacement},
      {"largest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
  };
  for (const example& e : examples) {
    EXPECT_EQ(valid_utf8(e.text), e.valid) << e.what;
  }
}

TEST(CopyValidUtf8, CopiesOnlyWholeCharactersThatFit) {
  EXPECT_EQ(cut_at_character("short", 63), "short");
  EXPECT_EQ(cut_at_character("ab\xC3\xA9", 3), "ab");
  EXPECT_EQ(cut_at_character("ab\xC3\xA9", 4), "ab\xC3\xA9");
  EXPECT_EQ(cut_at_character("\xF0\x9F\x98\x80", 3), "");
  EXPECT_EQ(cut_at_character("ab\xFF", 4), "ab") << "a replacement takes three bytes";
  EXPECT_EQ(cut_at_character("ab\xFF", 5), "ab\xEF\xBF\xBD");
  EXPECT_EQ(copy_valid_utf8("abc", std::span<char>()), "") << "no room even for the terminator";
}

}  // namespace
