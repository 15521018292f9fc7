// The strict JSON reader: generic values as the JSON library's own parse builds them.
#include "core/json_reader.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>

namespace zentrivo::json {
namespace {

std::string keys_of(const Ordered& v) {
  std::string out;
  for (const auto& [key, value] : v.items()) out += key + "=" + value.dump() + " ";
  return out;
}

TEST(JsonReader, ARepeatedKeyKeepsItsLastValueInItsFirstPlace) {
  std::string many = "{";
  for (int i = 0; i < 20; ++i) many += fmt::format("\"k{}\":{},", i, i);
  many += "\"k1\":\"again\",\"k19\":true}";
  const struct {
    std::string text, want;
  } cases[] = {
      {R"({"a":1,"b":2,"a":3})", "a=3 b=2 "},
      {R"({"a":{"x":1,"x":2},"a":[]})", "a=[] "},
      // past the members a scan looks through: the same rule through the index
      {many,
       "k0=0 k1=\"again\" k2=2 k3=3 k4=4 k5=5 k6=6 k7=7 k8=8 k9=9 k10=10 k11=11 k12=12 "
       "k13=13 k14=14 k15=15 k16=16 k17=17 k18=18 k19=true "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(keys_of(parse_json(c.text)), c.want);
  }
}

// An object from outside may hold as many members as its size cap allows; reading
// it must not cost the square of their number (a search per key took hours here).
TEST(JsonReader, AnObjectOfManyMembersIsReadInOnePass) {
  constexpr int kMembers = 400'000;
  std::string text = "{";
  for (int i = 0; i < kMembers; ++i) text += fmt::format("\"k{}\":{},", i, i);
  text += "\"k7\":\"last\"}";
  const Ordered v = parse_json(text);
  ASSERT_EQ(v.size(), static_cast<size_t>(kMembers));
  EXPECT_EQ(v.begin().key(), "k0");
  EXPECT_EQ(v.at("k7"), "last");
  EXPECT_EQ((--v.end()).key(), fmt::format("k{}", kMembers - 1));
}

}  // namespace
}  // namespace zentrivo::json
