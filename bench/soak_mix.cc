#include "soak_mix.h"

#include <cstdio>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace soak {

const char* behaviour_name(behaviour kind) {
  switch (kind) {
    case behaviour::valid: return "valid";
    case behaviour::invalid: return "invalid";
    case behaviour::overflowed: return "overflowed";
    case behaviour::partial_then_silent: return "partial_then_silent";
    case behaviour::reset_after_connect: return "reset_after_connect";
    case behaviour::reset_after_query: return "reset_after_query";
    case behaviour::half_closed: return "half_closed";
    case behaviour::byte_at_a_time: return "byte_at_a_time";
  }
  return "?";
}

namespace {

// splitmix64: cheap, and every index gets its own independent stream.
class dice {
 public:
  dice(std::uint64_t index, std::uint64_t seed) : state_(index * 0x9e3779b97f4a7c15ULL ^ seed) {}
  std::uint64_t next() {
    std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
  }
  unsigned below(unsigned bound) { return static_cast<unsigned>(next() % bound); }

 private:
  std::uint64_t state_;
};

// Out of ten clients: three valid, one of each other kind.
behaviour pick_behaviour(dice& roll) {
  unsigned slot = roll.below(10);
  return slot < 3 ? behaviour::valid : static_cast<behaviour>(slot - 2);
}

// A request line without its end, and the two numbers the server reads from it.
struct query {
  std::string line;
  long long first = 0;
  long long second = 0;
};

// Different for every index below 65535 * 65535, so each valid query's log
// entry belongs to one client; 7919 is prime to 65535, so the second port
// runs over the whole range.
std::pair<long long, long long> ports_for(std::uint64_t index) {
  return {static_cast<long long>(1 + (index / 65535) % 65535), static_cast<long long>(1 + (index * 7919) % 65535)};
}

std::string text(long long number) { return std::to_string(number); }

// Appends the parts in order. Spelled out rather than as `"literal" + text(n)`:
// GCC 12 at -O2 inlines that operator into an insert at the front and then warns
// (-Wrestrict) about an overlap that cannot happen.
std::string joined(std::initializer_list<std::string_view> parts) {
  std::string whole;
  for (std::string_view part : parts) whole.append(part);
  return whole;
}

query valid_query(std::uint64_t index, dice& roll) {
  auto [a, b] = ports_for(index);
  const std::string spellings[] = {
      text(a) + ", " + text(b),
      text(a) + "," + text(b),
      joined({" ", text(a), " , ", text(b), " "}),
      joined({"\t+", text(a), ",\t", text(b)}),
      joined({"0", text(a), ", +", text(b)}),
      text(a) + ", " + text(b) + ", 99",
      text(a) + " junk, " + text(b) + " more junk",
  };
  return {spellings[roll.below(std::size(spellings))], a, b};
}

query invalid_query(std::uint64_t index, dice& roll) {
  auto [a, b] = ports_for(index);
  switch (roll.below(9)) {
    case 0: return {joined({"0, ", text(b)}), 0, b};
    case 1: return {text(a) + ", 0", a, 0};
    case 2: return {joined({"65536, ", text(b)}), 65536, b};
    case 3: return {joined({"-", text(a), ", ", text(b)}), -a, b};
    case 4: return {text(b) + ", 70000", b, 70000};
    case 5: return {"hello", 0, 0};
    case 6: return {"", 0, 0};
    case 7: return {text(a) + " " + text(b), 0, 0};  // no comma: both read as 0
    default: return {joined({"99999999999, ", text(b)}), 2147483647, b};  // held at the largest 32-bit value
  }
}

std::string line_end(dice& roll) {
  const char* ends[] = {"\r\n", "\r\n", "\n", "\r"};
  return ends[roll.below(4)];
}

bool is_valid(const query& asked) {
  return asked.first >= 1 && asked.first <= 65535 && asked.second >= 1 && asked.second <= 65535;
}

std::string reply_to(const query& asked, const identity& who) {
  std::string numbers = text(asked.first) + ", " + text(asked.second);
  return is_valid(asked) ? numbers + " : USERID : " + who.os_name + " : " + who.user_id + "\r\n"
                         : numbers + " : ERROR : INVALID-PORT\r\n";
}

owed_entry entry_for(const query& asked, unsigned at_least = 1) {
  std::string numbers = text(asked.first) + ", " + text(asked.second);
  return {(is_valid(asked) ? "GOOD " : "INVALID ") + numbers, at_least, 1};
}

// A whole query sent at once and read to the close.
client_plan answered(const query& asked, const identity& who, dice& roll) {
  client_plan plan;
  plan.script.request = asked.line + line_end(roll);
  plan.script.expected = reply_to(asked, who);
  plan.entry = entry_for(asked);
  return plan;
}

std::string overlong_request(dice& roll) {
  static const char alphabet[] = "0123456789, abcxyz+-\t";
  std::string bytes(1020 + roll.below(200), ' ');
  for (char& byte : bytes) byte = alphabet[roll.below(sizeof alphabet - 1)];
  return bytes;
}

}  // namespace

client_plan plan_for(std::uint64_t index, std::uint64_t seed, const identity& who) {
  dice roll(index, seed);
  const behaviour kind = pick_behaviour(roll);
  client_plan plan;
  switch (kind) {
    case behaviour::valid:
      plan = answered(valid_query(index, roll), who, roll);
      break;
    case behaviour::invalid:
      plan = answered(invalid_query(index, roll), who, roll);
      break;
    case behaviour::overflowed:
      plan.script.request = overlong_request(roll);
      plan.script.expected = "1, 1: ERROR : UNKNOWN-ERROR\r\n";
      plan.entry = {"OVERFLOW", 1, 1};
      break;
    case behaviour::partial_then_silent: {
      std::string line = valid_query(index, roll).line;
      plan.script.request = line.substr(0, 1 + roll.below(static_cast<unsigned>(line.size())));
      plan.script.then = load::ending::silence_then_close;
      plan.script.silence = std::chrono::milliseconds(50 + roll.below(350));
      break;
    }
    case behaviour::reset_after_connect:
      plan.script.reset_on_connect = true;
      break;
    case behaviour::reset_after_query: {
      query asked = valid_query(index, roll);
      plan.script.request = asked.line + "\r\n";
      plan.script.then = load::ending::reset;
      plan.entry = entry_for(asked, 0);
      break;
    }
    case behaviour::half_closed:
      plan = answered(valid_query(index, roll), who, roll);
      plan.script.then = load::ending::half_close_then_read;
      break;
    case behaviour::byte_at_a_time:
      plan = answered(roll.below(4) == 0 ? invalid_query(index, roll) : valid_query(index, roll), who, roll);
      plan.script.byte_gap = std::chrono::milliseconds(1 + roll.below(3));
      break;
  }
  plan.script.kind = static_cast<int>(kind);
  return plan;
}

}  // namespace soak
