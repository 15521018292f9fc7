// Keeps the fake GitHub honest: every route it serves, and every request the
// program sends to it anywhere in this test process, must exist in GitHub's
// published OpenAPI description (method, path template, query parameter names,
// JSON body property names and types), and every GraphQL document sent to it
// must name only fields and arguments of GitHub's published GraphQL schema. The
// request check runs when the process ends, over whatever tests ran in it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

#include "fakes/github_server.hpp"
#include "providers/host_setup.hpp"
#include "providers/mod.hpp"
#include "test_paths.hpp"

namespace zentrivo::providers {
namespace {

using nlohmann::json;

// Each file is parsed once per process and kept in a static map. Map nodes do not move when others
// are added, so the references handed out here, and pointers into the documents such as those
// gql_type keeps, stay valid across later loads. A file that cannot be opened throws, which fails
// the test that asked for it.
const json& load(const std::string& relative) {
  static std::map<std::string, json> docs;
  auto it = docs.find(relative);
  if (it != docs.end()) return it->second;
  std::ifstream in(std::string(ZENTRIVO_NODE_MODULES) + "/" + relative);
  if (!in) throw std::runtime_error("missing " + relative + ": run npm ci in third_party/");
  return docs[relative] = json::parse(in);
}
const json& openapi() {
  return load("@octokit/openapi/generated/api.github.com.json");
}
const json& graphql_schema() {
  return load("@octokit/graphql-schema/schema.json");
}

// Follows "$ref" links until it reaches a node without one, so a reference to a reference works
// too. Any other node comes back unchanged, which lets callers pass inline and shared definitions
// alike.
const json& resolve(const json& node) {
  if (!node.is_object() || !node.contains("$ref")) return node;
  std::string ref = node["$ref"];  // "#/components/parameters/owner"
  const json* cur = &openapi();
  // Starts behind "#/", so only references within the same document can be followed. The example
  // above is walked as components, then parameters, then owner.
  size_t pos = 2;
  while (pos < ref.size()) {
    size_t next = ref.find('/', pos);
    std::string part = ref.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
    // The lookup is on a const document, so it adds nothing: every segment of the reference has to
    // exist there.
    cur = &(*cur)[part];
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return resolve(*cur);
}

// Expects a leading slash and starts behind it: "/repos/o/r" gives repos, o, r. A trailing slash
// gives a last empty segment, which template_for does not accept as a parameter's value. An empty
// path gives no segments.
std::vector<std::string> split(const std::string& path) {
  std::vector<std::string> out;
  size_t start = 1;
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    out.push_back(
        path.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return out;
}

// The OpenAPI path template that a raw request path matches best (most literal
// segments), or "" when none does.
std::string template_for(const std::string& raw_path) {
  auto segs = split(raw_path);
  std::string best;
  // Below any real count, so a template made of parameters alone (0 literals) can still win when
  // nothing better matches.
  int best_literals = -1;
  for (const auto& [tmpl, item] : openapi()["paths"].items()) {
    auto parts = split(tmpl);
    bool multi_last = false;
    if (!parts.empty() && parts.back().front() == '{') {
      // A path item may hold members other than operations, hence the object test. One operation
      // that marks the last parameter as multi-segment is enough for the whole template.
      for (const auto& op : item) {
        if (!op.is_object() || !op.contains("parameters")) continue;
        for (const auto& p : op["parameters"]) {
          const json& rp = resolve(p);
          multi_last |= "{" + rp.value("name", std::string()) + "}" == parts.back() &&
                        rp.value("x-multi-segment", false);
        }
      }
    }
    // A path may be longer than its template only when the last parameter can span slashes. A
    // shorter one never matches, which also keeps segs[i] in range in the loop below.
    if (segs.size() < parts.size() || (segs.size() > parts.size() && !multi_last)) continue;
    int literals = 0;
    bool ok = true;
    // Walks the template's parts, not the path's, so surplus segments count as part of the last
    // parameter's value.
    for (size_t i = 0; i < parts.size() && ok; ++i) {
      if (parts[i].front() == '{') {
        // Any text but the empty one fills a parameter, even "{owner}" itself. That is why a
        // template passed in as a path can match itself.
        ok = !segs[i].empty();
      } else {
        ok = parts[i] == segs[i];
        ++literals;
      }
    }
    // For a path "/x/y", the template "/x/y" scores 2 and beats "/x/{p}" with 1. On a tie the
    // first template in key order stays.
    if (ok && literals > best_literals) {
      best = tmpl;
      best_literals = literals;
    }
  }
  return best;
}

std::string json_type(const json& v) {
  if (v.is_string()) return "string";
  if (v.is_boolean()) return "boolean";
  // Has to come before the general number test, which is true for integers as well.
  if (v.is_number_integer()) return "integer";
  if (v.is_number()) return "number";
  if (v.is_array()) return "array";
  if (v.is_object()) return "object";
  return "null";
}

// Compares only the outermost type: array items, nested properties and enum values are not looked
// into. With alternatives, one that fits is enough, and a schema that states no type accepts every
// value.
bool type_allows(const json& schema, const json& value) {
  const json& s = resolve(schema);
  if (s.contains("oneOf") || s.contains("anyOf")) {
    for (const auto& alt : s.contains("oneOf") ? s["oneOf"] : s["anyOf"]) {
      if (type_allows(alt, value)) return true;
    }
    return false;
  }
  if (!s.contains("type")) return true;
  std::string got = json_type(value);
  // An integer is fine where a number is asked for, but not the reverse: 1.5 does not pass as an
  // integer.
  auto one = [&](const std::string& t) { return t == got || (t == "number" && got == "integer"); };
  // A list of types, such as string and null, accepts a value of any one of them.
  if (s["type"].is_array()) {
    for (const auto& t : s["type"]) {
      if (one(t)) return true;
    }
    return false;
  }
  return one(s["type"]);
}

// Problems of one request against the description; empty when it conforms.
std::vector<std::string> rest_problems(const std::string& method, const std::string& raw_path,
                                       const std::multimap<std::string, std::string>& query,
                                       const std::string& body) {
  std::vector<std::string> out;
  std::string tmpl = template_for(raw_path);
  // Without a template, and below without an operation, there is nothing to compare the rest with,
  // so these two return at once. Later problems are collected together.
  if (tmpl.empty()) return {method + " " + raw_path + ": no such path in GitHub's API"};
  std::string m = method;
  // The description keys its operations in lower case: "GET" is looked up as "get".
  for (auto& c : m) c = static_cast<char>(std::tolower(c));
  const json& item = openapi()["paths"][tmpl];
  if (!item.contains(m)) return {method + " " + tmpl + ": GitHub has no such operation"};
  const json& op = item[m];
  std::set<std::string> query_names;
  // Parameters may be declared for the whole path or for one operation; a request may use both
  // sets.
  for (const auto* params : {&item, &op}) {
    if (!params->contains("parameters")) continue;
    for (const auto& p : (*params)["parameters"]) {
      const json& rp = resolve(p);
      if (rp.value("in", std::string()) == "query") query_names.insert(rp["name"]);
    }
  }
  // Only names are compared. Values are not, and a required parameter left out is not reported.
  for (const auto& [name, value] : query) {
    if (!query_names.count(name))
      out.push_back(method + " " + tmpl + ": unknown query parameter " + name);
  }
  if (!body.empty()) {
    // With exceptions off, text that is not JSON becomes a discarded value, which is no object,
    // instead of ending the check with a throw.
    json b = json::parse(body, nullptr, false);
    const json* schema = nullptr;
    if (op.contains("requestBody")) {
      const json& rb = resolve(op["requestBody"]);
      if (rb.contains("content") && rb["content"].contains("application/json")) {
        // Keeping the address is sound because resolve returns a reference into the cached
        // document.
        schema = &resolve(rb["content"]["application/json"]["schema"]);
      }
    }
    if (!schema) {
      out.push_back(method + " " + tmpl + ": GitHub takes no JSON body here");
    } else if (b.is_object()) {
      // One branch is a temporary, so the expression yields a copy, and the reference keeps it
      // alive to the end of the block. A schema without properties gives an empty object, and
      // every member of the body is then unknown.
      const json& props = schema->contains("properties") ? (*schema)["properties"] : json::object();
      for (const auto& [k, v] : b.items()) {
        if (!props.contains(k)) {
          out.push_back(method + " " + tmpl + ": unknown body property " + k);
        } else if (!type_allows(props[k], v)) {
          out.push_back(method + " " + tmpl + ": body property " + k + " has the wrong type");
        }
      }
    }
  }
  return out;
}

// ---- GraphQL -------------------------------------------------------------------------

const json* gql_type(const std::string& name) {
  // Built on the first call, from pointers into the schema that load keeps, so nothing is copied.
  // An unknown name gives null, which callers must test for.
  static std::map<std::string, const json*> index;
  if (index.empty()) {
    for (const auto& t : graphql_schema()["__schema"]["types"]) index[t["name"]] = &t;
  }
  auto it = index.find(name);
  return it == index.end() ? nullptr : it->second;
}

// List and non-null wrappers have a null name and hold the inner type in ofType. For [T!]! three
// wrappers are peeled off before T is returned.
std::string named(const json& type) {
  const json* t = &type;
  while (t->at("name").is_null()) t = &t->at("ofType");
  return t->at("name");
}

// Splits the whole document up front, then serves as a cursor over the tokens. Whitespace, commas
// and comments are dropped, since they carry no meaning in GraphQL. At the end peek and next give
// an empty string instead of failing, so loops that wait for a closing token must also test
// done().
struct GqlTokens {
  std::vector<std::string> toks;
  size_t i = 0;
  explicit GqlTokens(const std::string& s) {
    for (size_t p = 0; p < s.size();) {
      char c = s[p];
      if (std::isspace(static_cast<unsigned char>(c)) || c == ',') {
        ++p;
      } else if (c == '#') {
        while (p < s.size() && s[p] != '\n') ++p;
      } else if (c == '"') {
        // A backslash skips the character after it, so an escaped quote does not end the string.
        // The string stays one token, quotes included, so a brace inside it cannot upset
        // skip_group's count.
        size_t q = p + 1;
        while (q < s.size() && s[q] != '"') q += s[q] == '\\' ? 2 : 1;
        toks.push_back(s.substr(p, q + 1 - p));
        p = q + 1;
      } else if (s.compare(p, 3, "...") == 0) {
        toks.push_back("...");
        p += 3;
      } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '-') {
        // Only the first character may be $ or a minus sign; a dot may follow later. "$owner" and
        // "-1.5" are therefore one token each.
        size_t q = p + 1;
        while (q < s.size() &&
               (std::isalnum(static_cast<unsigned char>(s[q])) || s[q] == '_' || s[q] == '.'))
          ++q;
        toks.push_back(s.substr(p, q - p));
        p = q;
      } else {
        toks.push_back(std::string(1, c));
        ++p;
      }
    }
  }
  bool done() const { return i >= toks.size(); }
  const std::string& peek() const {
    // peek returns a reference, so the end needs an empty string that outlives the call.
    static const std::string end;
    return done() ? end : toks[i];
  }
  std::string next() { return done() ? std::string() : toks[i++]; }
  // Skips a balanced group starting at the current opener.
  void skip_group(const std::string& open, const std::string& close) {
    // The body runs before the test, so the opener itself is consumed and raises the depth to 1.
    // For {a: {b: 1}} the depth goes 1, 2, 1, 0 and the cursor ends behind the last brace.
    int depth = 0;
    do {
      std::string t = next();
      if (t == open) ++depth;
      if (t == close) --depth;
    } while (depth > 0 && !done());
  }
};

// Expects the cursor on the opening brace and leaves it behind the matching closing one; the
// recursion relies on that. Problems are appended and the walk goes on, so one pass reports them
// all in document order.
void check_selection(GqlTokens& t, const std::string& type_name, std::vector<std::string>& out) {
  t.next();  // "{"
  while (!t.done() && t.peek() != "}") {
    if (t.peek() == "...") {
      t.next();
      if (t.peek() == "on") {
        t.next();
        std::string on = t.next();
        // The selection is still walked after this, so fields inside an unknown type are reported
        // as well.
        if (!gql_type(on)) out.push_back("unknown type " + on);
        check_selection(t, on, out);
      } else {
        t.next();  // named fragment spread: its definition is checked on its own
      }
      continue;
    }
    std::string name = t.next();
    // In "a: b" the first name is only the caller's label; the schema knows b.
    if (t.peek() == ":") {  // alias
      t.next();
      name = t.next();
    }
    const json* type = gql_type(type_name);
    const json* field = nullptr;
    // Unions and scalars have null here instead of a list, so only __typename and fragments pass
    // on them.
    if (type && type->contains("fields") && (*type)["fields"].is_array()) {
      for (const auto& f : (*type)["fields"]) {
        if (f["name"] == name) field = &f;
      }
    }
    // __typename is allowed on every composite type but is not listed among its fields.
    if (name == "__typename") field = nullptr;
    if (!field && name != "__typename") out.push_back(type_name + " has no field " + name);
    if (t.peek() == "(") {
      t.next();
      while (!t.done() && t.peek() != ")") {
        std::string arg = t.next();
        // Arguments of an unknown field are read past but not judged, so one wrong name gives one
        // problem.
        if (field) {
          bool known = false;
          for (const auto& a : (*field)["args"]) known |= a["name"] == arg;
          if (!known) out.push_back(type_name + "." + name + " has no argument " + arg);
        }
        t.next();  // ":"
        // A value is skipped, not checked: a whole object or list, or else a single token such as
        // $owner or 100. Members of input objects are thus not compared with the schema.
        if (t.peek() == "{") {
          t.skip_group("{", "}");
        } else if (t.peek() == "[") {
          t.skip_group("[", "]");
        } else {
          t.next();
        }
      }
      t.next();  // ")"
    }
    if (t.peek() == "{") {
      // Below an unknown field there is no type to check against, but its selection must still be
      // consumed to keep the cursor in step.
      if (field) {
        check_selection(t, named((*field)["type"]), out);
      } else {
        t.skip_group("{", "}");
      }
    }
  }
  t.next();  // "}"
}

// Problems of one GraphQL document (operations and fragments) against the schema.
std::vector<std::string> graphql_problems(const std::string& document) {
  std::vector<std::string> out;
  GqlTokens t(document);
  while (!t.done()) {
    // A document that opens directly with a brace is the short form of a query.
    std::string root = "Query";
    std::string kw = t.peek();
    if (kw == "query" || kw == "mutation") {
      root = kw == "query" ? "Query" : "Mutation";
      t.next();
      if (t.peek() != "(" && t.peek() != "{") t.next();  // operation name
      // Variable definitions are passed over; neither their types nor their use is checked.
      if (t.peek() == "(") t.skip_group("(", ")");
    } else if (kw == "fragment") {
      t.next();
      t.next();  // name
      t.next();  // "on"
      // A fragment's fields are checked against the type it is declared on, which is why a spread
      // of it needs no check.
      root = t.next();
    } else if (kw != "{") {
      // From here the cursor cannot be lined up with the next definition, so the rest is left
      // unread.
      out.push_back("unexpected token " + kw);
      break;
    }
    if (t.peek() != "{") {
      out.push_back("expected a selection set");
      break;
    }
    check_selection(t, root, out);
  }
  return out;
}

// ---- the checks ------------------------------------------------------------------------

std::vector<std::string> problems_of(const fakes::HostRequest& r) {
  if (r.raw_path == "/graphql") {
    json b = json::parse(r.body, nullptr, false);
    // A body that is not valid JSON ends up here too, as the discarded value is no object.
    if (!b.is_object() || !b.contains("query") || !b["query"].is_string()) {
      return {"GraphQL request without a query document"};
    }
    for (const auto& [k, v] : b.items()) {
      if (k != "query" && k != "variables" && k != "operationName") {
        return {"GraphQL request with an unknown member " + k};
      }
    }
    return graphql_problems(b["query"]);
  }
  return rest_problems(r.method, r.raw_path, r.query, r.body);
}

// After every test of the process: all requests the GitHub fakes received.
class EveryRequestConforms : public ::testing::Environment {
 public:
  void TearDown() override {
    std::vector<fakes::HostRequest> log;
    {
      std::lock_guard lock(fakes::github_request_log_mutex());
      // Copied under the lock and checked afterwards, so the mutex is not held while the
      // descriptions are loaded and compared.
      log = fakes::github_request_log();
    }
    std::set<std::string> seen;
    for (const auto& r : log) {
      // Unrouted requests are those of fault and redirect tests, which aim at
      // paths GitHub does not have on purpose.
      if (r.route.empty()) continue;
      // insert reports whether the key was new, so a request repeated by many tests is checked and
      // reported once.
      if (!seen.insert(r.method + " " + r.target + " " + r.body).second) continue;
      for (const auto& p : problems_of(r)) ADD_FAILURE() << "request to the fake GitHub: " << p;
    }
  }
};
// The variable exists only so that the registration runs during static initialization, before the
// tests start. GoogleTest takes ownership of the environment and deletes it.
const auto* const kRegistered = ::testing::AddGlobalTestEnvironment(new EveryRequestConforms);

TEST(GitHubApiConformance, EveryFakeRouteIsAGitHubEndpoint) {
  fakes::GitHubServer gh;
  for (const auto& route : gh.routes()) {
    SCOPED_TRACE(route.name);
    if (route.api_template == "/graphql") continue;  // GraphQL, checked below
    const json& paths = openapi()["paths"];
    // Must be an ASSERT: the lookups below index the const document by this template, which needs
    // the key to be there.
    ASSERT_TRUE(paths.contains(route.api_template)) << route.api_template;
    std::string m = route.method;
    for (auto& c : m) c = static_cast<char>(std::tolower(c));
    EXPECT_TRUE(paths[route.api_template].contains(m)) << route.method;
    // The route's raw-path pattern and the template name the same endpoint.
    EXPECT_EQ(template_for(route.api_template), route.api_template);
  }
}

TEST(GitHubApiConformance, TheClientsRequestsConform) {
  fakes::GitHubServer gh;
  const std::string head(40, 'e');
  gh.put_pull("o/r", 1, "t", "main", head, "alice");
  gh.put_check_runs("o/r", head, {nlohmann::ordered_json{{"name", "x"}}});
  gh.put_files("o/r", 1, {nlohmann::ordered_json{{"filename", "a"}, {"patch", "@@\n"}}});
  gh.put_file("o/r", "main", "dir/a b.txt", "x");
  gh.put_big_file("o/r", "main", "big", "y");
  HostSettings settings = host_settings(testing::host_config());
  settings.github_api_base = gh.base_url();
  http::Client client;
  open(ProviderKind::GitHub, client, settings, "o/r", 1)->meta();
  open(ProviderKind::GitHub, client, settings, "o/r", 1)->diff();
  open(ProviderKind::GitHub, client, settings, "o/r", 1)->file_at("main", "dir/a b.txt");
  open(ProviderKind::GitHub, client, settings, "o/r", 1)->file_at("main", "big");
  auto reqs = gh.requests();
  // Pins the count so that the loop below cannot pass on an empty or shortened log.
  EXPECT_EQ(reqs.size(), 8u);
  for (const auto& r : reqs) {
    SCOPED_TRACE(r.target);
    EXPECT_EQ(problems_of(r), std::vector<std::string>{});
  }
}

TEST(GitHubApiConformance, TheCheckRejectsWhatGitHubDoesNotHave) {
  std::multimap<std::string, std::string> q{{"per_page", "1"}, {"pagee", "1"}};
  EXPECT_EQ(
      rest_problems("GET", "/repos/o/r/pulls/1/files", q, ""),
      std::vector<std::string>{
          "GET /repos/{owner}/{repo}/pulls/{pull_number}/files: unknown query parameter pagee"});
  // No template matches "pull", so the check stops at the path. In the DELETE case below the path
  // is known and only the operation is missing.
  EXPECT_EQ(rest_problems("GET", "/repos/o/r/pull/1", {}, "").size(), 1u);
  EXPECT_EQ(rest_problems("DELETE", "/repos/o/r/pulls/1", {}, "").size(), 1u);
  EXPECT_EQ(rest_problems("POST", "/repos/o/r/pulls/1/reviews", {},
                          R"({"body":"b","event":"COMMENT","comments":[]})"),
            std::vector<std::string>{});
  // One problem for the number given as body, one for the unknown name evnt.
  EXPECT_EQ(
      rest_problems("POST", "/repos/o/r/pulls/1/reviews", {}, R"({"body":5,"evnt":"x"})").size(),
      2u);
  // Seven segments against five template parts: a, b and c.txt all belong to {path}.
  EXPECT_EQ(template_for("/repos/o/r/contents/a/b/c.txt"), "/repos/{owner}/{repo}/contents/{path}");
}

TEST(GitHubApiConformance, GraphQLDocumentsAreCheckedAgainstTheSchema) {
  const std::string threads = R"(query($owner: String!, $name: String!, $pr: Int!, $after: String) {
    repository(owner: $owner, name: $name) {
      pullRequest(number: $pr) {
        reviewThreads(first: 100, after: $after) {
          pageInfo { hasNextPage endCursor }
          nodes { id isResolved path line
            comments(first: 1) { nodes { databaseId body originalCommit { oid } author { login } } } }
        }
      }
    }
  })";
  EXPECT_EQ(graphql_problems(threads), std::vector<std::string>{});
  // Covers the Mutation root and an object argument, whose contents are skipped as a group.
  EXPECT_EQ(
      graphql_problems(
          R"(mutation { resolveReviewThread(input: {threadId: "x"}) { thread { id isResolved } } })"),
      std::vector<std::string>{});
  // Two problems, not three: the selection under reviewThreadz is skipped, so its id is not
  // reported.
  EXPECT_EQ(
      graphql_problems(
          R"(query { repository(owner: "o", name: "r", color: 1) { pullRequest(number: 1) { reviewThreadz { id } } } })"),
      (std::vector<std::string>{"Query.repository has no argument color",
                                "PullRequest has no field reviewThreadz"}));
}

}  // namespace
}  // namespace zentrivo::providers
