// The ident exchange: request bytes, split across reads as a client may send them,
// against what it decides: the one reply, the outcome and the event-log entry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "service/exchange.h"

// Outcomes by name in failure messages.
static void PrintTo(request_outcome outcome, std::ostream* out) {
  // The array is indexed by the outcome's integer value, so its order has to follow
  // request_outcome's enumerators from 0 to 3; a new outcome needs a name added here in its place.
  constexpr const char* names[] = {"incomplete", "answered", "refused", "overflowed"};
  *out << names[static_cast<int>(outcome)];
}

namespace {

constexpr const char* peer = "192.0.2.7";

// The reply as sent for the fixture's identity: user ID alice and the OS name that a default
// settings gives, which the cases show as UNIX.
std::string userid_reply(const std::string& ports) {
  return ports + " : USERID : UNIX : alice\r\n";
}
std::string good_entry(const std::string& ports) {
  return "GOOD: success for 192.0.2.7 on ports " + ports + "\r\n";
}
// The numbers are echoed as parsed, not as sent: a line without a comma comes back as "0, 0".
std::string invalid_reply(const std::string& numbers) {
  return numbers + " : ERROR : INVALID-PORT\r\n";
}
std::string invalid_entry(const std::string& numbers) {
  return "ERROR: 192.0.2.7 invalid port " + numbers + "\r\n";
}
// The overflow reply and entry are fixed text, whatever the request held, and are compared byte
// for byte.
const std::string overflow_reply = "1, 1: ERROR : UNKNOWN-ERROR\r\n";
const std::string overflow_entry = "ERROR: 192.0.2.7 overflowed the buffer\r\n";

// The request cut into reads of `size` bytes.
std::vector<std::string> reads_of(const std::string& request, std::size_t size) {
  std::vector<std::string> reads;
  for (std::size_t at = 0; at < request.size(); at += size) reads.push_back(request.substr(at, size));
  return reads;
}

// A request line of exactly `length` characters that reads as 555, 25.
std::string line_of(std::size_t length) {
  return "555,25" + std::string(length - 6, 'x');
}

// Each case is run against a fresh request_buffer, so cases never share state.
struct exchange_case {
  const char* name;
  std::vector<std::string> reads;  // the bytes of each read, in order
  request_outcome outcome;         // of the last read; every read before it is incomplete
  std::string reply;               // all that is sent, and only after the last read
  std::string log_entry;           // the one entry, without its time stamp
};

// Around the limit, 1019 characters before the line end are answered, but a 1020th overflows even
// when a line end follows it. The saturating cases hold 2^32 + 1 and 2^32 + 555, which would wrap
// to 1 and 555 in 32 bits.
std::vector<exchange_case> exchange_cases() {
  using enum request_outcome;
  // A std::string holding one NUL byte. Appending it keeps the NUL in the request, where a "\0"
  // inside a literal would end the C string there.
  const std::string nul(1, '\0');
  return {
      {"worked example", {"555, 25\r\n"}, answered, "555, 25 : USERID : UNIX : alice\r\n",
       "GOOD: success for 192.0.2.7 on ports 555, 25\r\n"},
      {"blanks around the numbers and the comma", {" 555 , 25 \r\n"}, answered, userid_reply("555, 25"),
       good_entry("555, 25")},
      {"TAB, VT and FF count as blanks", {"\t\v\f555,\f\v\t25\r\n"}, answered, userid_reply("555, 25"),
       good_entry("555, 25")},
      {"LF alone ends the line", {"555,25\n"}, answered, userid_reply("555, 25"), good_entry("555, 25")},
      {"CR alone ends the line", {"555,25\r"}, answered, userid_reply("555, 25"), good_entry("555, 25")},
      {"NUL ends the line at once", {"1,2" + nul}, answered, userid_reply("1, 2"), good_entry("1, 2")},
      {"what follows a NUL is not part of the line", {"1" + nul + ",2\r\n"}, refused, invalid_reply("0, 0"),
       invalid_entry("0, 0")},
      {"split in two reads", {"55", "5,25\r\n"}, answered, userid_reply("555, 25"), good_entry("555, 25")},
      {"one byte per read", reads_of("555,25\n", 1), answered, userid_reply("555, 25"),
       good_entry("555, 25")},
      {"line end alone in the last read", {"555,25", "\n"}, answered, userid_reply("555, 25"),
       good_entry("555, 25")},
      {"lowest valid pair", {"1,1\r\n"}, answered, userid_reply("1, 1"), good_entry("1, 1")},
      {"highest valid pair", {"65535,65535\r\n"}, answered, userid_reply("65535, 65535"),
       good_entry("65535, 65535")},
      {"plus signs are not echoed", {"+555,+25\r\n"}, answered, userid_reply("555, 25"), good_entry("555, 25")},
      {"leading zeros are not echoed", {"0555,+25\r\n"}, answered, userid_reply("555, 25"),
       good_entry("555, 25")},
      {"a second comma ends the second number", {"555,25,99\r\n"}, answered, userid_reply("555, 25"),
       good_entry("555, 25")},
      {"what follows the digits is ignored", {"555abc,25 xyz\r\n"}, answered, userid_reply("555, 25"),
       good_entry("555, 25")},
      {"two lines in one read: only the first is answered", {"1,2\r\n3,4\r\n"}, answered, userid_reply("1, 2"),
       good_entry("1, 2")},
      {"zero", {"0,25\r\n"}, refused, invalid_reply("0, 25"), invalid_entry("0, 25")},
      {"second number zero", {"25,0\r\n"}, refused, invalid_reply("25, 0"), invalid_entry("25, 0")},
      {"above 65535", {"65536,25\r\n"}, refused, invalid_reply("65536, 25"), invalid_entry("65536, 25")},
      {"second above 65535", {"25,65536\r\n"}, refused, invalid_reply("25, 65536"), invalid_entry("25, 65536")},
      {"negative", {"-5,25\r\n"}, refused, invalid_reply("-5, 25"), invalid_entry("-5, 25")},
      {"letters without a comma", {"hello world\r\n"}, refused, invalid_reply("0, 0"), invalid_entry("0, 0")},
      {"digits without a comma", {"555 25\r\n"}, refused, invalid_reply("0, 0"), invalid_entry("0, 0")},
      {"empty line", {"\r\n"}, refused, invalid_reply("0, 0"), invalid_entry("0, 0")},
      {"a comma alone", {",\r\n"}, refused, invalid_reply("0, 0"), invalid_entry("0, 0")},
      {"signs without digits", {"+,-\r\n"}, refused, invalid_reply("0, 0"), invalid_entry("0, 0")},
      {"a blank between sign and digits", {"- 5,+ 25\r\n"}, refused, invalid_reply("0, 0"),
       invalid_entry("0, 0")},
      {"two signs", {"+-5,25\r\n"}, refused, invalid_reply("0, 25"), invalid_entry("0, 25")},
      {"a byte above 127 is not white space", {"\xA0" "555,\x85" "25\r\n"}, refused, invalid_reply("0, 0"),
       invalid_entry("0, 0")},
      {"too many digits saturate instead of wrapping to 1", {"4294967297,25\r\n"}, refused,
       invalid_reply("2147483647, 25"), invalid_entry("2147483647, 25")},
      {"too many digits saturate instead of wrapping to 555", {"25,4294967851\r\n"}, refused,
       invalid_reply("25, 2147483647"), invalid_entry("25, 2147483647")},
      {"too many negative digits saturate low", {"-99999999999,5\r\n"}, refused,
       invalid_reply("-2147483648, 5"), invalid_entry("-2147483648, 5")},
      {"the extremes of int32", {"2147483647,-2147483648\r\n"}, refused, invalid_reply("2147483647, -2147483648"),
       invalid_entry("2147483647, -2147483648")},
      {"1019 characters then the line end", {line_of(1019) + "\r\n"}, answered, userid_reply("555, 25"),
       good_entry("555, 25")},
      {"1019 characters over several reads, line end in its own read", {line_of(1019).substr(0, 500),
       line_of(1019).substr(500), "\r\n"}, answered, userid_reply("555, 25"), good_entry("555, 25")},
      {"a 1020th character overflows", {line_of(1020)}, overflowed, overflow_reply, overflow_entry},
      {"a 1020th character overflows even with a line end after it", {line_of(1020) + "\r\n"}, overflowed,
       overflow_reply, overflow_entry},
      {"overflow reached across several reads", reads_of(line_of(1200), 400), overflowed, overflow_reply,
       overflow_entry},
      {"overflow on the first byte of a read after 1019 held", {line_of(1019), "x\r\n"}, overflowed,
       overflow_reply, overflow_entry},
      {"a full read of 1024 bytes without a line end", {line_of(1024)}, overflowed, overflow_reply,
       overflow_entry},
  };
}

// What the exchange decides for the bytes of each read: nothing to do until the
// line is complete, then the reply and the entry. The entry is shown as the loop
// would write it for a client named 192.0.2.7.
class Exchange : public testing::Test {
 protected:
  // Only the user ID is set; every other setting keeps its default, which gives the OS name UNIX
  // in the expected replies.
  Exchange() { config.user_id = "alice"; }

  // The size is passed along with the data, so a NUL inside the bytes still reaches the exchange.
  request_decision handle(request_buffer& c, const std::string& bytes) {
    return handle_request_bytes(c, bytes.data(), bytes.size(), config);
  }

  // The entry is formatted into a buffer of entry_text_limit + 1 and copied up to its first NUL;
  // an entry of kind none comes back as "".
  static std::string entry_text(const request_decision& decision, const char* peer_name = peer) {
    char text[entry_text_limit + 1];
    return std::string(format_client_entry(decision.entry, peer_name, text));
  }

  settings config;
};

// Every read before the last must leave the exchange incomplete, with no reply and no entry; only
// the last read decides.
TEST_F(Exchange, EachRequestGetsItsReplyOutcomeAndLogEntry) {
  for (const exchange_case& test : exchange_cases()) {
    SCOPED_TRACE(test.name);
    // A fresh buffer for each case, so bytes held from the case before cannot join this request.
    request_buffer c;
    for (std::size_t i = 0; i + 1 < test.reads.size(); ++i) {
      request_decision decision = handle(c, test.reads[i]);
      ASSERT_EQ(decision.outcome, request_outcome::incomplete) << "read " << i;
      EXPECT_FALSE(decision.line_complete()) << "read " << i;
      EXPECT_EQ(decision.entry.kind, entry_kind::none) << "read " << i;
      EXPECT_EQ(decision.reply(), "") << "read " << i;
    }
    request_decision decision = handle(c, test.reads.back());
    EXPECT_EQ(decision.outcome, test.outcome);
    EXPECT_TRUE(decision.line_complete());
    EXPECT_EQ(decision.reply(), test.reply);
    EXPECT_EQ(entry_text(decision), test.log_entry);
  }
}

TEST_F(Exchange, IdentityWithBlanksAndColonsIsSentUnchanged) {
  // Blanks and colons in the identity are sent as they are, with nothing quoted or escaped.
  config.user_id = "Jo Bloggs : admin";
  config.os_name = "OTHER : x";
  request_buffer c;
  request_decision decision = handle(c, "113,4242\r\n");
  EXPECT_EQ(decision.outcome, request_outcome::answered);
  EXPECT_EQ(decision.reply(), "113, 4242 : USERID : OTHER : x : Jo Bloggs : admin\r\n");
}

// A user ID of printf conversions is text like any other.
TEST_F(Exchange, IdentityHoldingFormatConversionsIsSentAsText) {
  // The reply must hold the conversions literally, so the identity is never used as a format.
  config.user_id = "al%s%n%dice";
  request_buffer c;
  EXPECT_EQ(handle(c, "1,2\n").reply(), "1, 2 : USERID : UNIX : al%s%n%dice\r\n");
}

TEST_F(Exchange, LongestIdentityIsSentWhole) {
  // The reply must carry a 512-character OS name and a 512-character user ID in full, with nothing
  // cut.
  config.user_id = std::string(512, 'u');
  config.os_name = std::string(512, 'o');
  request_buffer c;
  request_decision decision = handle(c, "1,2\n");
  EXPECT_EQ(decision.outcome, request_outcome::answered);
  EXPECT_EQ(decision.reply(), "1, 2 : USERID : " + config.os_name + " : " + config.user_id + "\r\n");
}

// The entries with the longest name a client can have and the widest numbers
// fill the entry buffer exactly: nothing is cut.
TEST(ClientEntry, LongestEntriesAreWrittenWhole) {
  // The widest GOOD entry comes to 18 + 79 + 10 + 24 + 2 = 133 characters: the prefix, the name, "
  // on ports ", the two INT32_MIN values with their separator, then CR LF.
  const std::string name(79, 'h');
  struct entry_case {
    client_entry entry;
    std::string text;
  };
  // -2147483647 - 1 is written out because the literal 2147483648 does not fit an int, so negating
  // it would give a wider type.
  const entry_case cases[] = {
      {{entry_kind::good, -2147483647 - 1, -2147483647 - 1},
       "GOOD: success for " + name + " on ports -2147483648, -2147483648\r\n"},
      {{entry_kind::invalid_port, -2147483647 - 1, 2147483647},
       "ERROR: " + name + " invalid port -2147483648, 2147483647\r\n"},
      {{entry_kind::overflowed}, "ERROR: " + name + " overflowed the buffer\r\n"},
      {{entry_kind::timed_out}, "ERROR: " + name + " timed out\r\n"},
      {{entry_kind::none}, ""},
  };
  // An entry of kind none formats to the empty string.
  for (const entry_case& test : cases) {
    char text[entry_text_limit + 1];
    EXPECT_EQ(format_client_entry(test.entry, name.c_str(), text), test.text);
  }
}

// Random bytes, cut into random reads: whatever a client sends, the exchange stays
// silent until the first line end or the 1020th character, then sends exactly one
// reply of the three kinds, and a USERID reply only for two numbers in 1..65535.
TEST_F(Exchange, AnyBytesInAnyReadsGetOneWellFormedReplyAtTheRightByte) {
  // The seed is fixed, so a failure repeats on every run and the SCOPED_TRACE request can be
  // replayed.
  std::mt19937 random(20261211);  // fixed: a failure can be replayed
  // The last three bytes must stay CR, LF and NUL so that `alphabet.size() - 3` leaves them out.
  // The blank appears twice, doubling its weight, and 0xFF and 0x80 are bytes above 127.
  const std::string alphabet = std::string("0123456789+-,  \t\v\f\xff" "\x80" "ab\r\n") + '\0';  // line ends last
  auto pick = [&](std::size_t below) { return std::uniform_int_distribution<std::size_t>(0, below - 1)(random); };

  for (int round = 0; round < 2000; ++round) {
    // Mostly short or long random requests; one in four a line that ends right
    // around the most a request may hold.
    const bool near_the_limit = pick(4) == 0;
    // A near-the-limit request has 1015 to 1024 characters before its CR LF, so its line end falls
    // on either side of the 1020th character.
    std::size_t length = near_the_limit ? 1015 + pick(10) : pick(2) == 0 ? pick(16) : pick(1200);
    std::size_t letters = near_the_limit ? alphabet.size() - 3 : alphabet.size();  // no line ends
    std::string request;
    for (std::size_t i = 0; i < length; ++i) request += alphabet[pick(letters)];
    if (near_the_limit) request += "\r\n";
    SCOPED_TRACE(testing::PrintToString(request));

    // The first CR, LF or NUL ends the line; npos means the request holds no line end.
    const std::size_t line_end = request.find_first_of(std::string("\r\n") + '\0');
    // More than request_limit characters before the line end means overflow. A line end at index
    // 1020 overflows, and the byte at index request_limit is then the one that finishes.
    const bool overflows = std::min(line_end, request.size()) > static_cast<std::size_t>(request_limit);
    const bool finishes = overflows || line_end != std::string::npos;
    // The byte whose read must finish the exchange.
    const std::size_t last_byte = overflows ? request_limit : line_end;

    request_buffer c;
    request_decision decision;
    request_outcome outcome = request_outcome::incomplete;
    // Once the outcome is decided, the loop stops, so no byte after the finishing read is ever
    // handed to the exchange.
    for (std::size_t at = 0; at < request.size() && outcome == request_outcome::incomplete;) {
      // Each read takes 1 to 1024 bytes, capped at what is left of the request.
      std::size_t size = std::min<std::size_t>(1 + pick(1024), request.size() - at);  // a read is 1 to 1024 bytes
      decision = handle(c, request.substr(at, size));
      outcome = decision.outcome;
      // The read covers the indexes at to at + size - 1, so exactly one read may hold the
      // finishing byte.
      bool read_holds_last_byte = finishes && last_byte >= at && last_byte < at + size;
      ASSERT_EQ(outcome != request_outcome::incomplete, read_holds_last_byte) << "read at " << at;
      at += size;
    }
    // However many reads came in, the buffer never holds more than request_limit bytes.
    ASSERT_LE(c.request_len, request_limit);

    std::string reply(decision.reply());
    if (!finishes) {
      EXPECT_EQ(reply, "");
    } else if (overflows) {
      EXPECT_EQ(outcome, request_outcome::overflowed);
      EXPECT_EQ(reply, overflow_reply);
    } else {
      int first = 0;
      int second = 0;
      int consumed = 0;
      // %n records where "numbers : " ends, so the rest of the reply can be compared whole against
      // the two allowed tails.
      ASSERT_EQ(std::sscanf(reply.c_str(), "%d, %d : %n", &first, &second, &consumed), 2) << reply;
      // Both numbers must lie in 1..65535 for a USERID reply; any other pair gets INVALID-PORT.
      bool valid = first >= 1 && first <= 65535 && second >= 1 && second <= 65535;
      EXPECT_EQ(outcome, valid ? request_outcome::answered : request_outcome::refused);
      EXPECT_EQ(reply.substr(static_cast<std::size_t>(consumed)),
                valid ? "USERID : UNIX : alice\r\n" : "ERROR : INVALID-PORT\r\n");
    }
  }
}

// The cases pin these rules: leading space, TAB, VT and FF are skipped, but LF and bytes above 127
// are not. One sign is allowed, digits stop at the first other byte, and no digits gives 0. Values
// out of range saturate at INT32_MAX or INT32_MIN.
TEST(ReadNumber, ReadsOneSignedDecimalNumber) {
  struct number_case {
    std::string text;
    std::int32_t expected;
  };
  const number_case cases[] = {
      {"", 0},
      {"0", 0},
      {"555", 555},
      {"  \t\v\f555", 555},
      {"+555", 555},
      {"-555", -555},
      {"000000000000000000000555", 555},
      {"555abc", 555},
      {"5 55", 5},
      {"55-5", 55},
      {"abc", 0},
      {"+", 0},
      {"-", 0},
      {"+-5", 0},
      {"- 5", 0},
      {"\n5", 0},
      {"\xA0" "5", 0},
      {"2147483647", 2147483647},
      {"2147483648", 2147483647},
      {"4294967297", 2147483647},
      {"99999999999999999999999999999", 2147483647},
      {"-2147483647", -2147483647},
      {"-2147483648", INT32_MIN},
      {"-2147483649", INT32_MIN},
      {"-99999999999999999999999999999", INT32_MIN},
  };
  for (const number_case& test : cases) {
    // The text is quoted in the failure message, so an empty or blank-led case can be told apart.
    EXPECT_EQ(read_number(test.text), test.expected) << '"' << test.text << '"';
  }
}

}  // namespace
